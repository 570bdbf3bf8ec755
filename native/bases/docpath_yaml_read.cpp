// DictBase: the YAML reader's parser, composer and constructors.
//
// The tokens are read by the loader's grammar (its Parser's states, written
// as functions) into nodes, as its Composer makes them: each scalar typed by
// the resolver's table, anchors named once, an alias standing for its
// anchor's node. The nodes are then built into Python objects as the
// loader's constructors build them, each node once, so an alias gives the
// very object its anchor gave; mappings are flattened first, merge keys
// (`<<`) included, in the loader's order and with its override rules.
//
// Nesting is bounded (kMaxNesting levels of collections and of merges,
// kMaxDepth levels of nodes built inside nodes through aliases); past it the
// reader declines, as it does on anything the loader would fail on.
#include "bases/docpath_yaml.h"

#include "bases/docpath_yaml_resolve.h"
#include "runtime/signals.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace valkin::docpath::yaml {

namespace {

// Bounds the recursion of Constructor::build. Composition stops at kMaxNesting, but an alias
// places an already composed subtree under a new parent, so construction can go deeper than
// composition did. Past 512 levels the reader declines.
constexpr int kMaxDepth = 512;
// Marks "no node". Only document() sets it, for a stream with no document; read then returns None.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// One composed node. Nodes live in one vector and refer to each other by index, because push_back
// can move the storage while a parent is still being composed. An alias reuses its anchor's index,
// so both share one Node and one built object.
struct Node {
    enum Kind : std::uint8_t { Scalar, Sequence, Mapping } kind;
    Implicit tag = Implicit::Str;      // Scalar: the resolved tag
    // Set while a collection's children are composed. An alias that reaches an open node would
    // make the document recursive, so it declines.
    bool open = false;                 // being composed
    bool anchored = false;
    // Keeps flatten from rewriting `items` a second time when the same mapping is reached again
    // through an alias or a merge.
    bool flattened = false;            // Mapping: merges applied
    // Set while a collection's children are built. A node reached again during its own
    // construction declines instead of recursing.
    bool building = false;             // being constructed
    bool shared = false;               // Scalar: the escape table's str (see Token::shared)
    // Points into the Tokens' text or arena. read keeps the Tokens alive until construction has
    // finished.
    std::string_view value{};            // Scalar: UTF-8 text
    std::vector<std::uint32_t> items{};  // Sequence: the items; Mapping: key, value, key, value, ...
    // Filled by build on success. Every later build of the same node, from an alias, returns this
    // same object.
    Ref object{};                        // once constructed
};

// ---- parsing and composing -----------------------------------------------------------

class Composer {
public:
    // Holds references only. The tokens and the node vector belong to read.
    Composer(const Tokens& tokens, std::vector<Node>* nodes) : t_(tokens), nodes_(*nodes) {}

    // The document's root node, kNone for an empty stream; false to decline.
    bool document(std::uint32_t* root) {
        *root = kNone;
        // document() accepts only one document. It takes either an implicit document that starts
        // straight after StreamStart, or, after any leading `...`, at most one `---` document.
        if (!expect(Token::StreamStart)) return false;
        // An implicit document, or explicit ones after any `...`.
        if (!is(Token::DocumentStart) && !is(Token::StreamEnd)) {
            // The root is in block context, so block collections are allowed here.
            if (!node(true, false, root)) return false;
            if (is(Token::DocumentEnd)) ++i_;
        } else {
            while (is(Token::DocumentEnd)) ++i_;
            if (is(Token::DocumentStart)) {
                ++i_;
                // A `---` followed directly by another `---`, a `...` or the end is an empty
                // document. Its root is a null scalar, so "---\n" gives None.
                if (is(Token::DocumentStart) || is(Token::DocumentEnd) || is(Token::StreamEnd)) {
                    *root = empty_scalar();
                } else if (!node(true, false, root)) {
                    return false;
                }
                if (is(Token::DocumentEnd)) ++i_;
            }
        }
        // No second document.
        while (is(Token::DocumentEnd)) ++i_;
        // Anything left after the document, such as a second `---`, is not StreamEnd, and the
        // reader declines.
        return is(Token::StreamEnd) && root_ok(*root);
    }

private:
    bool root_ok(std::uint32_t root) const { return root == kNone || root < nodes_.size(); }
    // Past the last token this reports StreamEnd, so node_inner's switch goes to its default case.
    Token::Kind kind() const { return i_ < t_.list.size() ? t_.list[i_].kind : Token::StreamEnd; }
    bool is(Token::Kind k) const { return i_ < t_.list.size() && t_.list[i_].kind == k; }
    bool expect(Token::Kind k) {
        if (!is(k)) return false;
        ++i_;
        return true;
    }

    // Returns the new node's index. Any Node& taken before this call may dangle afterwards.
    std::uint32_t add(Node::Kind kind) {
        nodes_.push_back(Node{kind});
        return static_cast<std::uint32_t>(nodes_.size() - 1);
    }
    // The empty scalar the parser puts where a node is left out: null.
    std::uint32_t empty_scalar() {
        std::uint32_t n = add(Node::Scalar);
        nodes_[n].tag = Implicit::Null;
        return n;
    }

    // Sets `anchored` even when the name is a duplicate. In that case the false return makes the
    // whole read decline.
    bool anchor(std::string_view name, std::uint32_t n) {
        nodes_[n].anchored = true;
        return anchors_.emplace(name, n).second;  // a second anchor of the name fails in the loader
    }

    // parse_node(block, indentless_sequence) and the composing of its node.
    bool node(bool block, bool indentless, std::uint32_t* out) {
        // depth_ counts nested node() calls. The 65th level declines, and each return undoes the
        // increment so that sibling items are counted again from the parent's depth.
        if (++depth_ > kMaxNesting) return false;
        bool ok = node_inner(block, indentless, out);
        --depth_;
        return ok;
    }

    bool node_inner(bool block, bool indentless, std::uint32_t* out) {
        // Composes nothing new. The alias gives the anchor's own index, so both places end up with
        // the same object.
        if (is(Token::Alias)) {
            auto found = anchors_.find(t_.value(t_.list[i_]));
            if (found == anchors_.end() || nodes_[found->second].open) return false;  // undefined, or recursive
            ++i_;
            *out = found->second;
            return true;
        }
        // Properties: an anchor and a tag, in either order.
        std::string_view name;
        bool anchored = false;
        Token::TagName tag = Token::NoTag;
        // Two passes take an anchor and a tag in either order, each at most once.
        for (int k = 0; k < 2; ++k) {
            if (!anchored && is(Token::Anchor)) {
                name = t_.value(t_.list[i_++]);
                anchored = true;
            } else if (tag == Token::NoTag && is(Token::Tag)) {
                tag = t_.list[i_++].tag;
            }
        }
        // A collection's tag must be its own kind's; the others fail in
        // the loader's constructors.
        auto collection = [&](Node::Kind kind) -> bool {
            // An untagged collection, or one tagged `!!seq` or `!!map` to match its kind, is
            // accepted. Any other tag declines.
            return tag == Token::NoTag || tag == (kind == Node::Sequence ? Token::SeqTag : Token::MapTag);
        };
        // Without an anchor this always succeeds. With one, it fails only on a name that is
        // already in use.
        auto named = [&](std::uint32_t n) { return !anchored || anchor(name, n); };
        // A sequence of `-` entries at the same indentation as its mapping key. block_mapping
        // alone passes indentless = true, so this form appears only as a block mapping's key or
        // value.
        if (indentless && is(Token::BlockEntry)) {
            std::uint32_t n = add(Node::Sequence);
            if (!collection(Node::Sequence) || !named(n)) return false;
            *out = n;
            return indentless_sequence(n);
        }
        switch (kind()) {
            case Token::Scalar: {
                // The token is consumed before `add`, and `node` is taken after `add`, so the
                // reference is into the vector's current storage.
                const Token& token = t_.list[i_++];
                std::uint32_t n = add(Node::Scalar);
                Node& node = nodes_[n];
                node.value = t_.value(token);
                node.shared = token.shared;
                if (tag != Token::NoTag) {
                    if (!scalar_tag(tag, &node.tag)) return false;
                } else {
                    // Only plain scalars are resolved. `123` resolves by the resolver's table,
                    // while `"123"` or a block scalar stays str.
                    node.tag = token.plain ? resolve_plain(node.value) : Implicit::Str;
                }
                // The value tag changes to str where it keys a mapping, at a
                // moment that depends on the loader's order of construction.
                if (anchored && node.tag == Implicit::Value) return false;
                // The anchor is registered only after the scalar has passed every check above.
                if (!named(n)) return false;
                *out = n;
                return true;
            }
            case Token::FlowSequenceStart: {
                std::uint32_t n = add(Node::Sequence);
                if (!collection(Node::Sequence) || !named(n)) return false;
                *out = n;
                return flow_sequence(n);
            }
            case Token::FlowMappingStart: {
                std::uint32_t n = add(Node::Mapping);
                if (!collection(Node::Mapping) || !named(n)) return false;
                *out = n;
                return flow_mapping(n);
            }
            case Token::BlockSequenceStart:
                if (block) {
                    std::uint32_t n = add(Node::Sequence);
                    if (!collection(Node::Sequence) || !named(n)) return false;
                    *out = n;
                    return block_sequence(n);
                }
                break;
            case Token::BlockMappingStart:
                if (block) {
                    std::uint32_t n = add(Node::Mapping);
                    if (!collection(Node::Mapping) || !named(n)) return false;
                    *out = n;
                    return block_mapping(n);
                }
                break;
            default:
                break;
        }
        // For example, `key: &a` gives a null node named `a`, and `key: !!str` gives a scalar with
        // empty text, which builds as "".
        if (anchored || tag != Token::NoTag) {
            // Properties on nothing: an empty scalar, null unless tagged.
            std::uint32_t n = empty_scalar();
            if (tag != Token::NoTag && !scalar_tag(tag, &nodes_[n].tag)) return false;
            if (!named(n)) return false;
            *out = n;
            return true;
        }
        return false;  // "expected the node content"
    }

    // The constructor a scalar's explicit tag names.
    static bool scalar_tag(Token::TagName tag, Implicit* out) {
        // A tag on a scalar picks its constructor directly, without resolve_plain. A `!!str 12`
        // therefore builds as the string "12".
        switch (tag) {
            case Token::StrTag: *out = Implicit::Str; return true;
            case Token::IntTag: *out = Implicit::Int; return true;
            case Token::FloatTag: *out = Implicit::Float; return true;
            case Token::BoolTag: *out = Implicit::Bool; return true;
            case Token::NullTag: *out = Implicit::Null; return true;
            case Token::TimestampTag: *out = Implicit::Timestamp; return true;
            default: return false;  // a collection's tag on a scalar
        }
    }

    // Appends a child to `n` (whose storage may move while the child is
    // composed; nodes are found by number).
    void append(std::uint32_t n, std::uint32_t child) { nodes_[n].items.push_back(child); }

    // The parent is addressed by its index, which stays valid while node() adds the child and any
    // grandchildren.
    bool item(bool block, bool indentless, std::uint32_t parent) {
        std::uint32_t child;
        if (!node(block, indentless, &child)) return false;
        append(parent, child);
        return true;
    }

    bool block_sequence(std::uint32_t n) {
        nodes_[n].open = true;
        // Steps past BlockSequenceStart.
        ++i_;
        for (;;) {
            if (is(Token::BlockEntry)) {
                ++i_;
                // A `-` followed directly by another `-` or by the block's end is an empty entry.
                // `- \n- a` gives [None, 'a'].
                if (!is(Token::BlockEntry) && !is(Token::BlockEnd)) {
                    if (!item(true, false, n)) return false;
                } else {
                    append(n, empty_scalar());
                }
                continue;
            }
            // Any token other than another entry or BlockEnd is outside the grammar here, so the
            // reader declines.
            if (!expect(Token::BlockEnd)) return false;
            break;
        }
        nodes_[n].open = false;
        return true;
    }

    // This form has no start or end token. It ends at the first token that is not BlockEntry, and
    // that token is left for the enclosing block_mapping.
    bool indentless_sequence(std::uint32_t n) {
        nodes_[n].open = true;
        while (is(Token::BlockEntry)) {
            ++i_;
            // Key, Value and BlockEnd also close an empty entry, because they belong to the
            // enclosing mapping.
            if (!is(Token::BlockEntry) && !is(Token::Key) && !is(Token::Value) && !is(Token::BlockEnd)) {
                if (!item(true, false, n)) return false;
            } else {
                append(n, empty_scalar());
            }
        }
        nodes_[n].open = false;
        return true;
    }

    // Pushes items as key, value, key, value, so items.size() stays even. A missing key or value
    // becomes a null node. `a:` gives {'a': None}.
    bool block_mapping(std::uint32_t n) {
        nodes_[n].open = true;
        ++i_;
        for (;;) {
            if (is(Token::Key)) {
                ++i_;
                if (!is(Token::Key) && !is(Token::Value) && !is(Token::BlockEnd)) {
                    // Keys and values may be indentless sequences (indentless = true).
                    if (!item(true, true, n)) return false;
                } else {
                    append(n, empty_scalar());
                }
                if (is(Token::Value)) {
                    ++i_;
                    if (!is(Token::Key) && !is(Token::Value) && !is(Token::BlockEnd)) {
                        if (!item(true, true, n)) return false;
                    } else {
                        append(n, empty_scalar());
                    }
                } else {
                    // A key with no Value token at all still gets a null value, which keeps the
                    // pairs aligned.
                    append(n, empty_scalar());
                }
                continue;
            }
            if (!expect(Token::BlockEnd)) return false;
            break;
        }
        nodes_[n].open = false;
        return true;
    }

    // A comma is required only between entries. Because the end is checked first, a trailing comma
    // is accepted: `[a, b,]` gives ['a', 'b'].
    bool flow_sequence(std::uint32_t n) {
        nodes_[n].open = true;
        ++i_;
        for (bool first = true;; first = false) {
            if (is(Token::FlowSequenceEnd)) break;
            if (!first && !expect(Token::FlowEntry)) return false;
            // The scanner emits Key inside a flow sequence only for `k: v`-style entries. `[a: 1]`
            // gives [{'a': 1}].
            if (is(Token::Key)) {
                // A single pair: a flow mapping of one entry.
                ++i_;
                // The pair is added and marked open before its children, so an alias inside it to
                // the pair itself declines as recursive.
                std::uint32_t pair = add(Node::Mapping);
                nodes_[pair].open = true;
                if (!is(Token::Value) && !is(Token::FlowEntry) && !is(Token::FlowSequenceEnd)) {
                    if (!item(false, false, pair)) return false;
                } else {
                    append(pair, empty_scalar());
                }
                if (is(Token::Value)) {
                    ++i_;
                    if (!is(Token::FlowEntry) && !is(Token::FlowSequenceEnd)) {
                        if (!item(false, false, pair)) return false;
                    } else {
                        append(pair, empty_scalar());
                    }
                } else {
                    append(pair, empty_scalar());
                }
                nodes_[pair].open = false;
                append(n, pair);
            } else if (!is(Token::FlowSequenceEnd)) {
                if (!item(false, false, n)) return false;
            }
        }
        // Steps past FlowSequenceEnd. The loop breaks only while looking at that token.
        ++i_;
        nodes_[n].open = false;
        return true;
    }

    // Same shape as flow_sequence, but each entry always adds two items.
    bool flow_mapping(std::uint32_t n) {
        nodes_[n].open = true;
        ++i_;
        for (bool first = true;; first = false) {
            if (is(Token::FlowMappingEnd)) break;
            if (!first && !expect(Token::FlowEntry)) return false;
            if (is(Token::Key)) {
                ++i_;
                if (!is(Token::Value) && !is(Token::FlowEntry) && !is(Token::FlowMappingEnd)) {
                    if (!item(false, false, n)) return false;
                } else {
                    append(n, empty_scalar());
                }
                if (is(Token::Value)) {
                    ++i_;
                    if (!is(Token::FlowEntry) && !is(Token::FlowMappingEnd)) {
                        if (!item(false, false, n)) return false;
                    } else {
                        append(n, empty_scalar());
                    }
                } else {
                    append(n, empty_scalar());
                }
            } else if (!is(Token::FlowMappingEnd)) {
                if (!item(false, false, n)) return false;
                append(n, empty_scalar());
            }
        }
        // Steps past FlowMappingEnd.
        ++i_;
        nodes_[n].open = false;
        return true;
    }

    const Tokens& t_;
    std::vector<Node>& nodes_;
    std::size_t i_ = 0;
    int depth_ = 0;
    // Maps anchor names, as views into the tokens' storage, to node indices. A name keeps its
    // first node because a duplicate declines.
    std::unordered_map<std::string_view, std::uint32_t> anchors_;
};

// ---- constructing ---------------------------------------------------------------------

class Constructor {
public:
    // Builds from the node vector the Composer filled. It never adds nodes, so Node references
    // taken inside one call stay valid.
    Constructor(const Loaded& loaded, std::vector<Node>* nodes) : loaded_(loaded), nodes_(*nodes) {}

    // The object for node `n`, built once.
    Outcome build(std::uint32_t n, int depth, PyObject** out) {
        Node& node = nodes_[n];
        // This is the path an alias takes the second time its node is reached.
        if (node.object) {
            *out = node.object.get();
            return Outcome::Done;
        }
        if (node.building || depth > kMaxDepth) return Outcome::Declined;
        // Polls for signals during construction. A false return means a signal handler raised, and
        // the read fails with that exception set.
        if (!poll_.tick()) return Outcome::Failed;
        Ref object;
        Outcome o;
        switch (node.kind) {
            case Node::Scalar:
                o = scalar(node, &object);
                break;
            case Node::Sequence:
                o = sequence(n, depth, &object);
                break;
            default:
                o = mapping(n, depth, &object);
                break;
        }
        // On Declined or Failed the node keeps no object. read abandons the whole document in that
        // case, so nothing half-built is reused.
        if (o != Outcome::Done) return o;
        nodes_[n].object = std::move(object);
        *out = nodes_[n].object.get();
        return Outcome::Done;
    }

private:
    Outcome sequence(std::uint32_t n, int depth, Ref* out) {
        nodes_[n].building = true;
        // The list is sized up front and each slot is set in order. On an early return the Ref
        // discards the partly filled list.
        Py_ssize_t size = static_cast<Py_ssize_t>(nodes_[n].items.size());
        Ref list = steal(PyList_New(size));
        if (!list) return Outcome::Failed;
        for (Py_ssize_t k = 0; k < size; ++k) {
            PyObject* item;
            Outcome o = build(nodes_[n].items[static_cast<std::size_t>(k)], depth + 1, &item);
            if (o != Outcome::Done) return o;
            // build hands back a pointer owned by the child node's `object`. The list takes its
            // own reference.
            PyList_SET_ITEM(list.get(), k, Py_NewRef(item));
        }
        // Cleared only on success. After a failure, the flag no longer matters because
        // construction stops.
        nodes_[n].building = false;
        *out = std::move(list);
        return Outcome::Done;
    }

    // The identity of a key's value for the merge's deduplication, which
    // goes by the str object: the empty str and the one-character str of a
    // Latin-1 character are the interpreter's shared objects, any other
    // value is its node's own.
    std::uint64_t key_identity(std::uint32_t k) const {
        // Distinct keys map to distinct numbers. Node indices are below 2^32. The empty str is
        // 2^40. A one-Latin-1-character str c is 2^40 + 1 + c (at most 2^40 + 256). The two escape
        // objects are 2^41 plus their last UTF-8 byte, 0xA8 for U+2028 and 0xA9 for U+2029. Keys
        // "a" in two merged mappings share 2^40 + 98 and are merged once. Two "ab" keys are
        // different nodes and are both kept.
        const Node& key = nodes_[k];
        if (key.kind == Node::Scalar) {
            if (key.shared) return (std::uint64_t{1} << 41) + static_cast<unsigned char>(key.value.back());
            std::uint32_t only = 0;
            if (key.value.empty()) return std::uint64_t{1} << 40;
            if (one_latin1_character(key.value, &only)) return (std::uint64_t{1} << 40) + 1 + only;
        }
        return k;
    }

    // flatten_mapping: the merge keys' mappings before the node's own pairs,
    // each merged key once (by identity), in the order met; the value tag of
    // a key becomes str.
    Outcome flatten(std::uint32_t n, int depth) {
        // A mapping reached through several aliases or merges is flattened only once, and later
        // calls return immediately.
        if (nodes_[n].flattened) return Outcome::Done;
        // `depth` counts merges of merges, starting at 0 from mapping(), separately from build's
        // depth.
        if (depth > kMaxNesting) return Outcome::Declined;
        std::vector<std::uint32_t> merge;
        std::unordered_set<std::uint64_t> seen;
        // take flattens the source first, so that source's own merges are already in its items. It
        // then adds only the pairs whose key identity is new. With `<<: [*a, *b]` and a key x in
        // both, a's x is kept.
        auto take = [&](std::uint32_t source) -> Outcome {
            Outcome o = flatten(source, depth + 1);
            if (o != Outcome::Done) return o;
            const std::vector<std::uint32_t>& pairs = nodes_[source].items;
            for (std::size_t k = 0; k + 1 < pairs.size(); k += 2) {
                if (seen.insert(key_identity(pairs[k])).second) {
                    merge.push_back(pairs[k]);
                    merge.push_back(pairs[k + 1]);
                }
            }
            return Outcome::Done;
        };
        std::size_t index = 0;
        // A merge key's pair is erased, so `index` stays where it is. Any other pair advances it
        // by 2. The loop ends at items.size(), which shrinks as merges are removed.
        while (index + 1 < nodes_[n].items.size()) {
            std::uint32_t key = nodes_[n].items[index], value = nodes_[n].items[index + 1];
            Node& key_node = nodes_[key];
            if (key_node.kind == Node::Scalar && key_node.tag == Implicit::Merge) {
                // The items are reached through nodes_[n] again because `key_node` and `value`
                // were read before the erase.
                auto& items = nodes_[n].items;
                items.erase(items.begin() + static_cast<std::ptrdiff_t>(index),
                            items.begin() + static_cast<std::ptrdiff_t>(index) + 2);
                const Node& source = nodes_[value];
                if (source.kind == Node::Mapping) {
                    Outcome o = take(value);
                    if (o != Outcome::Done) return o;
                } else if (source.kind == Node::Sequence) {
                    std::vector<std::uint32_t> subnodes = source.items;
                    for (std::uint32_t sub : subnodes) {
                        // A merge sequence that holds a scalar or a sequence fails in the loader,
                        // so the reader declines.
                        if (nodes_[sub].kind != Node::Mapping) return Outcome::Declined;
                        Outcome o = take(sub);
                        if (o != Outcome::Done) return o;
                    }
                } else {
                    // A scalar as the value of `<<` also fails in the loader.
                    return Outcome::Declined;
                }
            } else {
                // Only keys that stay in the mapping change here. A `=` key that came in through a
                // merge was already changed when its own mapping was flattened.
                if (key_node.kind == Node::Scalar && key_node.tag == Implicit::Value) key_node.tag = Implicit::Str;
                index += 2;
            }
        }
        // The merged pairs go first. mapping() then sets the node's own pairs later, and
        // PyDict_SetItem keeps the last value, so `<<: *a` followed by `x: 2` overrides a's x.
        if (!merge.empty()) {
            auto& items = nodes_[n].items;
            items.insert(items.begin(), merge.begin(), merge.end());
        }
        nodes_[n].flattened = true;
        return Outcome::Done;
    }

    Outcome mapping(std::uint32_t n, int depth, Ref* out) {
        // Flattening comes before `building` is set, and it works on indices only, so it
        // constructs nothing.
        Outcome o = flatten(n, 0);
        if (o != Outcome::Done) return o;
        nodes_[n].building = true;
        Ref dict = steal(PyDict_New());
        if (!dict) return Outcome::Failed;
        std::size_t size = nodes_[n].items.size();
        for (std::size_t k = 0; k + 1 < size; k += 2) {
            std::uint32_t key_node = nodes_[n].items[k], value_node = nodes_[n].items[k + 1];
            // A collection is not hashable: the loader fails.
            if (nodes_[key_node].kind != Node::Scalar) return Outcome::Declined;
            PyObject* key;
            PyObject* value;
            // The key is built before its value, and pairs are built in their flattened order.
            if ((o = build(key_node, depth + 1, &key)) != Outcome::Done) return o;
            if ((o = build(value_node, depth + 1, &value)) != Outcome::Done) return o;
            // A repeated key keeps its last value. `a: 1\na: 2` gives {'a': 2}.
            if (PyDict_SetItem(dict.get(), key, value) < 0) return Outcome::Failed;
        }
        nodes_[n].building = false;
        *out = std::move(dict);
        return Outcome::Done;
    }

    Outcome scalar(const Node& node, Ref* out) {
        std::string_view v = node.value;
        switch (node.tag) {
            case Implicit::Str:
                if (node.shared) {
                    *out = borrow(v.back() == '\xA8' ? loaded_.line_separator : loaded_.paragraph_separator);
                    return Outcome::Done;
                }
                *out = steal(PyUnicode_DecodeUTF8(v.data(), static_cast<Py_ssize_t>(v.size()), "strict"));
                return *out ? Outcome::Done : Outcome::Failed;
            case Implicit::Null:
                *out = none();
                return Outcome::Done;
            case Implicit::Bool:
                return boolean_of(v, out);
            case Implicit::Int:
                return integer(v, out);
            case Implicit::Float:
                return real(v, out);
            case Implicit::Timestamp:
                return timestamp(v, out);
            default:
                return Outcome::Declined;  // merge, value, or what no plain scalar is
        }
    }

    // bool_values[value.lower()]; a tagged scalar may hold any text, and
    // other words fail in the loader.
    static Outcome boolean_of(std::string_view v, Ref* out) {
        // "false" is the longest word in the table, so any longer text cannot match and declines.
        if (v.size() > 5) return Outcome::Declined;
        char lower[6] = {};
        for (std::size_t k = 0; k < v.size(); ++k) {
            char c = v[k];
            // Only ASCII capitals are lowered. `TRUE` and `Yes` match, while `y` is not in the
            // table and declines.
            lower[k] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        }
        std::string_view word(lower, v.size());
        static constexpr struct {
            std::string_view word;
            bool truth;
        } kWords[] = {{"yes", true}, {"no", false}, {"true", true}, {"false", false}, {"on", true}, {"off", false}};
        for (const auto& w : kWords) {
            if (w.word == word) {
                *out = boolean(w.truth);
                return Outcome::Done;
            }
        }
        return Outcome::Declined;
    }

    // An error the loader would meet too (ValueError) declines; others fail.
    static Outcome declined_if_value_error() {
        // Any other exception, such as MemoryError, stays set and the read fails.
        if (PyErr_ExceptionMatches(PyExc_ValueError)) {
            PyErr_Clear();
            return Outcome::Declined;
        }
        return Outcome::Failed;
    }

    // construct_yaml_int: underscores dropped, the sign, then 0, 0b..., 0x...,
    // 0... (octal), sexagesimal parts or decimal.
    static Outcome integer(std::string_view v, Ref* out) {
        // For example, `0x1_F` becomes `0x1F`, which is base 16 with digits "1F", giving 31.
        std::string s;
        s.reserve(v.size());
        for (char c : v) {
            if (c != '_') s.push_back(c);
        }
        if (s.empty()) return Outcome::Declined;
        bool negative = s[0] == '-';
        std::size_t start = (s[0] == '-' || s[0] == '+') ? 1 : 0;
        std::string body = s.substr(start);
        if (body.empty()) return Outcome::Declined;
        Ref value;
        // `0`, `+0` and `-0` all give 0, before a leading 0 could choose octal.
        if (body == "0") {
            *out = steal(PyLong_FromLong(0));
            return *out ? Outcome::Done : Outcome::Failed;
        }
        if (body.find(':') != std::string::npos) {
            value = sexagesimal(body);
            // sexagesimal returns null without an error for an empty or non-digit part, such as
            // `1::2`. That case declines.
            if (!value) return PyErr_Occurred() ? declined_if_value_error() : Outcome::Declined;
        } else {
            int base = 10;
            std::size_t from = 0;
            // The prefixes are matched in lower case only. `0X1F` falls to the octal branch, where
            // the `X` declines.
            if (body.compare(0, 2, "0b") == 0) {
                base = 2, from = 2;
            } else if (body.compare(0, 2, "0x") == 0) {
                base = 16, from = 2;
            } else if (body[0] == '0') {
                // A leading 0 keeps its place in `digits` as an octal digit. `-017` gives -15, and
                // `09` declines on the 9.
                base = 8;
            }
            std::string digits = body.substr(from);
            if (digits.empty()) return Outcome::Declined;  // int('', base) fails
            for (char c : digits) {
                bool ok = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c < '0' + (base == 2 ? 2 : base == 8 ? 8 : 10));
                if (!ok) return Outcome::Declined;
            }
            // 18 decimal digits stay below 10^18, which is less than 2^63, so the long long cannot
            // overflow. Longer numbers use PyLong_FromString.
            if (base == 10 && digits.size() <= 18) {
                long long x = 0;
                for (char c : digits) x = x * 10 + (c - '0');
                value = steal(PyLong_FromLongLong(x));
                if (!value) return Outcome::Failed;
            } else {
                value = steal(PyLong_FromString(digits.c_str(), nullptr, base));
                if (!value) return declined_if_value_error();
            }
        }
        if (negative) {
            value = steal(PyNumber_Negative(value.get()));
            if (!value) return Outcome::Failed;
        }
        *out = std::move(value);
        return Outcome::Done;
    }

    // Sexagesimal parts, most significant first, each a decimal int().
    static Ref sexagesimal(const std::string& body) {
        // Each part is folded in as total * 60 + part. `1:30:00` gives ((1 * 60) + 30) * 60 + 0 =
        // 5400.
        Ref total = steal(PyLong_FromLong(0));
        Ref sixty = steal(PyLong_FromLong(60));
        if (!total || !sixty) return {};
        std::size_t from = 0;
        for (;;) {
            std::size_t colon = body.find(':', from);
            std::string part = body.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
            if (part.empty()) return {};
            for (char c : part) {
                if (c < '0' || c > '9') return {};
            }
            Ref digit = steal(PyLong_FromString(part.c_str(), nullptr, 10));
            if (!digit) return {};
            total = steal(PyNumber_Multiply(total.get(), sixty.get()));
            if (!total) return {};
            total = steal(PyNumber_Add(total.get(), digit.get()));
            if (!total) return {};
            if (colon == std::string::npos) break;
            from = colon + 1;
        }
        return total;
    }

    // float() of ASCII text with no underscores; false when it is not one.
    static bool parse_double(const std::string& text, double* out) {
        if (text.empty()) return false;
        char* end = nullptr;
        double d = PyOS_string_to_double(text.c_str(), &end, nullptr);
        // The call reports failure as -1.0 with an error set, and that error is cleared here. A
        // real -1.0 has no error set, so it passes.
        if (d == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        // A trailing part that does not parse makes the whole text not a float.
        if (end != text.c_str() + text.size()) return false;
        *out = d;
        return true;
    }

    // construct_yaml_float: underscores dropped, lower case, the sign, then
    // .inf, .nan (the constructor's own object), sexagesimal or float().
    Outcome real(std::string_view v, Ref* out) const {
        std::string s;
        s.reserve(v.size());
        // Lowering here lets `.INF`, `.NaN` and an exponent `1E3` match the checks below.
        // `1_000.5` gives 1000.5.
        for (char c : v) {
            if (c != '_') s.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
        }
        if (s.empty()) return Outcome::Declined;
        bool negative = s[0] == '-';
        std::string body = s.substr((s[0] == '-' || s[0] == '+') ? 1 : 0);
        double value;
        if (body == ".inf") {
            value = HUGE_VAL;
        } else if (body == ".nan") {
            *out = borrow(loaded_.nan);
            return Outcome::Done;
        } else if (body.find(':') != std::string::npos) {
            std::vector<double> digits;
            std::size_t from = 0;
            for (;;) {
                std::size_t colon = body.find(':', from);
                double d;
                if (!parse_double(body.substr(from, colon == std::string::npos ? std::string::npos : colon - from), &d)) {
                    return Outcome::Declined;
                }
                digits.push_back(d);
                if (colon == std::string::npos) break;
                from = colon + 1;
            }
            // 60 ** k stays exact as a double for the parts allowed here.
            if (digits.size() > 10) return Outcome::Declined;
            value = 0.0;
            double base = 1.0;
            // The parts are summed from the least significant. `1:30.5` gives 30.5 * 1 + 1 * 60 =
            // 90.5.
            for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
                value += *it * base;
                base *= 60.0;
            }
        } else if (!parse_double(body, &value)) {
            return Outcome::Declined;
        }
        // sign * value: a NaN (from float("nan") under a tag) keeps its sign.
        *out = steal(PyFloat_FromDouble(negative && !std::isnan(value) ? -value : value));
        return *out ? Outcome::Done : Outcome::Failed;
    }

    // construct_yaml_timestamp: a date, or a datetime with the fraction cut
    // to microseconds and a fixed-offset zone (UTC for Z and for +00).
    Outcome timestamp(std::string_view v, Ref* out) const {
        // `i` is the read position shared by `number` and `eat`. Each successful match advances
        // it.
        std::size_t i = 0;
        auto digit = [&](std::size_t k) { return k < v.size() && v[k] >= '0' && v[k] <= '9'; };
        // Up to `most` digits, at least `least`: their value, or -1.
        auto number = [&](int least, int most) -> int {
            int value = 0, count = 0;
            while (count < most && digit(i)) value = value * 10 + (v[i++] - '0'), ++count;
            return count >= least ? value : -1;
        };
        auto eat = [&](char c) {
            if (i < v.size() && v[i] == c) {
                ++i;
                return true;
            }
            return false;
        };
        // The year takes exactly four digits. Month, day and hour take one or two.
        int year = number(4, 4);
        if (year < 0 || !eat('-')) return Outcome::Declined;
        int month = number(1, 2);
        if (month < 0 || !eat('-')) return Outcome::Declined;
        int day = number(1, 2);
        if (day < 0) return Outcome::Declined;
        static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        // Checks the same limits date() would enforce, so that make_date is not called with values
        // it refuses. For example, 2000-02-29 passes, and 1900-02-29 declines.
        if (year < 1 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1] + (month == 2 && leap)) {
            return Outcome::Declined;  // date() refuses it
        }
        // A bare date such as `2002-12-14` builds a date, not a datetime.
        if (i == v.size()) {
            *out = make_date(loaded_.datetime, year, month, day);
            return *out ? Outcome::Done : Outcome::Failed;
        }
        // Date and time are separated by `T`, `t`, or one or more spaces or tabs.
        if (!eat('T') && !eat('t')) {
            std::size_t spaces = i;
            while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
            if (i == spaces) return Outcome::Declined;
        }
        int hour = number(1, 2);
        if (hour < 0 || !eat(':')) return Outcome::Declined;
        int minute = number(2, 2);
        if (minute < 0 || !eat(':')) return Outcome::Declined;
        int second = number(2, 2);
        if (second < 0) return Outcome::Declined;
        int fraction = 0;
        if (eat('.')) {
            int count = 0;
            while (digit(i)) {
                // Digits after the sixth are dropped, not rounded. `.1234567` gives 123456
                // microseconds, and `.10` is padded to 100000.
                if (count < 6) fraction = fraction * 10 + (v[i] - '0');
                ++count, ++i;
            }
            for (int k = count; k < 6; ++k) fraction *= 10;
        }
        while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
        Ref zone;
        if (eat('Z')) {
            zone = borrow(loaded_.datetime->TimeZone_UTC);
        } else if (i < v.size() && (v[i] == '+' || v[i] == '-')) {
            // `-05:00` gives a west offset of 5 * 3600 = 18000 seconds, so the delta is -18000.
            bool west = v[i++] == '-';
            int zone_hour = number(1, 2);
            if (zone_hour < 0) return Outcome::Declined;
            int zone_minute = 0;
            if (eat(':')) {
                zone_minute = number(2, 2);
                if (zone_minute < 0) return Outcome::Declined;
            }
            int seconds = zone_hour * 3600 + zone_minute * 60;
            // An offset of 24 hours or more declines.
            if (seconds >= 86400) return Outcome::Declined;  // timezone() refuses it
            Ref delta = make_delta(loaded_.datetime, 0, west ? -seconds : seconds, 0);
            if (!delta) return Outcome::Failed;
            zone = make_fixed_zone(loaded_.datetime, delta.get());
            if (!zone) return Outcome::Failed;
        } else if (i < v.size() && i > 0 && (v[i - 1] == ' ' || v[i - 1] == '\t')) {
            return Outcome::Declined;
        }
        // Any text left after the zone also declines.
        if (i != v.size()) return Outcome::Declined;
        if (hour > 23 || minute > 59 || second > 59) return Outcome::Declined;  // datetime() refuses it
        *out = make_datetime(loaded_.datetime, year, month, day, hour, minute, second, fraction,
                             zone ? zone.get() : Py_None);
        return *out ? Outcome::Done : Outcome::Failed;
    }

    const Loaded& loaded_;
    std::vector<Node>& nodes_;
    // build calls tick() on every node, and tick() reports a Python error through its false
    // return.
    SignalPoll poll_{1024};
};

}  // namespace

Outcome read(const Loaded& loaded, PyObject* text, Ref* out) {
    Py_ssize_t size;
    // The UTF-8 buffer belongs to `text`, and the Tokens only view it. The caller's `text` is
    // therefore kept alive through the whole read.
    const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
    if (utf8 == nullptr) {
        // A lone surrogate has no UTF-8; the loader's reader refuses it.
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return Outcome::Failed;
        PyErr_Clear();
        return Outcome::Declined;
    }
    Tokens tokens;
    Outcome o = scan(std::string_view(utf8, static_cast<std::size_t>(size)), &tokens);
    if (o != Outcome::Done) return o;
    std::vector<Node> nodes;
    // This only guesses the node count to limit reallocation. Nodes are referenced by index, so
    // the result does not depend on the guess.
    nodes.reserve(tokens.list.size() / 2 + 4);
    std::uint32_t root;
    {
        Composer composer(tokens, &nodes);
        // The Composer and its anchor map end here. A refusal while composing always declines, and
        // no Python error is set.
        if (!composer.document(&root)) return Outcome::Declined;
    }
    // A stream with no document, such as empty text, loads as None.
    if (root == kNone) {
        *out = none();
        return Outcome::Done;
    }
    Constructor constructor(loaded, &nodes);
    PyObject* object;
    o = constructor.build(root, 0, &object);
    if (o != Outcome::Done) return o;
    *out = borrow(object);
    return Outcome::Done;
}

}  // namespace valkin::docpath::yaml
