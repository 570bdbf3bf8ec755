// DictBase: the YAML text `yaml.dump` writes, rendered natively.
//
// `yaml.dump(obj, stream, ...)` runs the default dumper's three stages: the
// representer turns the document into a graph of nodes (one node per dict,
// list, date and datetime object, however often it occurs; a new node for
// every other scalar), the serializer numbers the nodes met twice (`id001`,
// ... in the order of their second meeting, depth first) and the emitter
// writes the text. The three stages below follow the dumper's own code step
// by step for what they take: exact dicts, lists, str, int, float, bool,
// None, dates and datetimes (naive, or with a fixed `timezone`), keys
// sortable as `sorted` sorts them or left unsorted where it fails with a
// TypeError, no deeper than `kMaxDepth`, with the options
// `default_style` "" or None, `default_flow_style` True, False or None,
// `canonical` False or None, `indent` None or an int, `allow_unicode` True,
// False or None and `sort_keys` True or False. `encoding` does not change
// the text written to a text stream (the emitter encodes only for a stream
// without an `encoding` attribute). Anything else is declined before any
// side effect and the dumper itself renders.
//
// The stages run no Python code but the signal handlers a poll lets
// through; every object a node stands for is held by the node.
#include "bases/docpath.h"

#include "bases/docpath_yaml_resolve.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>

namespace valkin::docpath {

namespace {

// Deeper documents go to the dumper (whose own recursion ends them).
constexpr int kMaxDepth = 100;
// The emitter's defaults: line width and the longest simple key.
constexpr long kWidth = 80;
constexpr long kSimpleKeyLimit = 128;

// The tag of a node, and what the emitter writes for it where it must.
enum class Tag : std::uint8_t { Str, Int, Float, Bool, Null, Timestamp, Seq, Map };

constexpr const char* tag_text(Tag t) {
    switch (t) {
        case Tag::Str: return "!!str";
        case Tag::Int: return "!!int";
        case Tag::Float: return "!!float";
        case Tag::Bool: return "!!bool";
        case Tag::Null: return "!!null";
        case Tag::Timestamp: return "!!timestamp";
        case Tag::Seq: return "!!seq";
        case Tag::Map: return "!!map";
    }
    return "";
}

// The tag the resolver gives a plain scalar, as a node tag (merge, value and
// yaml match no node's tag: Seq stands for "another tag").
Tag implicit_tag(PyObject* text) {
    // Every pattern is ASCII: a text with any other character is a str.
    if (!PyUnicode_IS_ASCII(text)) return Tag::Str;
    std::string_view s(static_cast<const char*>(PyUnicode_DATA(text)), PyUnicode_GET_LENGTH(text));
    switch (yaml::resolve_plain(s)) {
        case yaml::Implicit::Str: return Tag::Str;
        case yaml::Implicit::Bool: return Tag::Bool;
        case yaml::Implicit::Float: return Tag::Float;
        case yaml::Implicit::Int: return Tag::Int;
        case yaml::Implicit::Null: return Tag::Null;
        case yaml::Implicit::Timestamp: return Tag::Timestamp;
        default: return Tag::Seq;
    }
}

struct Node {
    Tag tag;
    bool flow = false;      // a collection written in flow style
    bool visited = false;   // met by the anchor pass
    bool written = false;   // written once: an alias from now on
    int anchor = 0;         // 0: none; n: `id{n:03d}`
    Ref object;             // a collection, date or datetime: what the node stands for
    Ref text;               // a scalar's value
    std::vector<int> items; // a sequence's items; a mapping's keys and values, alternating

    bool scalar() const { return tag != Tag::Seq && tag != Tag::Map; }
};

enum class Render { Done, Declined, Failed };

// ---- representing ---------------------------------------------------------------

class Representer {
public:
    Representer(State* st, bool sort_keys, PyObject* flow_style)
        : st_(st), sort_keys_(sort_keys), flow_style_(flow_style) {}

    std::vector<Node> nodes;

    // The root's node, 0; -1 when declined (no error) or failed (error set).
    int represent(PyObject* obj, int depth) {
        if (!poll_.tick()) return fail();
        if (depth > kMaxDepth) return decline();
        if (PyUnicode_CheckExact(obj)) return scalar(Tag::Str, borrow(obj));
        if (PyBool_Check(obj)) return scalar(Tag::Bool, borrow(obj == Py_True ? st_->t_true.get() : st_->t_false.get()));
        if (obj == Py_None) return scalar(Tag::Null, st_->t_null);
        if (PyLong_CheckExact(obj)) {
            Ref text = steal(PyObject_Str(obj));
            return text ? scalar(Tag::Int, std::move(text)) : fail();
        }
        if (PyFloat_CheckExact(obj)) return scalar(Tag::Float, float_text(PyFloat_AS_DOUBLE(obj)));
        bool list = PyList_CheckExact(obj), dict = PyDict_CheckExact(obj);
        bool date = is_exact(st_->datetime->DateType, obj), datetime = is_exact(st_->datetime->DateTimeType, obj);
        if (!list && !dict && !date && !datetime) return decline();
        // What can be aliased: the node made at the first meeting.
        auto [at, fresh] = memo_.try_emplace(obj, static_cast<int>(nodes.size()));
        if (!fresh) return at->second;
        if (date || datetime) {
            Ref text = date ? date_text(obj) : datetime_text(obj);
            if (!text) return status_ == Render::Declined ? -1 : fail();
            int n = scalar(Tag::Timestamp, std::move(text));
            if (n >= 0) nodes[n].object = borrow(obj);
            return n;
        }
        int n = add(list ? Tag::Seq : Tag::Map);
        if (n < 0) return n;
        nodes[n].object = borrow(obj);
        bool best = true;  // every item a scalar (the dumper's best style)
        auto child = [&](PyObject* item) {
            int c = represent(item, depth + 1);
            if (c < 0) return false;
            if (!nodes[c].scalar()) best = false;
            try {
                nodes[n].items.push_back(c);
            } catch (const std::bad_alloc&) {
                PyErr_NoMemory();
                fail();
                return false;
            }
            return true;
        };
        if (list) {
            // The items are held while they are represented: a signal
            // handler could shrink the list meanwhile.
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(obj); ++i) {
                Ref item = borrow(PyList_GET_ITEM(obj, i));
                if (!child(item.get())) return -1;
            }
        } else {
            Ref keys = steal(PyDict_Keys(obj));
            if (!keys) return fail();
            // Keys of other types are declined before they are sorted,
            // hashed or compared: that would run their own code.
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
                if (!native_key(PyList_GET_ITEM(keys.get(), i))) return decline();
            }
            if (sort_keys_ && PyList_Sort(keys.get()) < 0) {
                // `sorted` on the (key, value) pairs: the keys of a dict never
                // compare equal, so the pairs sort as their keys do, and a
                // TypeError leaves the dict's order.
                if (!PyErr_ExceptionMatches(PyExc_TypeError)) return fail();
                PyErr_Clear();
                keys = steal(PyDict_Keys(obj));
                if (!keys) return fail();
            }
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
                PyObject* key = PyList_GET_ITEM(keys.get(), i);
                if (!child(key)) return -1;
                Ref value = borrow(PyDict_GetItemWithError(obj, key));
                if (!value) return PyErr_Occurred() ? fail() : decline();  // gone meanwhile
                if (!child(value.get())) return -1;
            }
        }
        nodes[n].flow = flow_style_ == Py_None ? best : flow_style_ == Py_True;
        return n;
    }

    Render status() const { return status_; }

private:
    // A key of a type represented here, whose hash and comparisons are the
    // interpreter's own.
    bool native_key(PyObject* key) const {
        if (is_exact(st_->datetime->DateTimeType, key)) {
            PyObject* zone = tzinfo_of(key);
            return zone == Py_None || is_fixed_zone(st_->datetime, zone);
        }
        return PyUnicode_CheckExact(key) || PyLong_CheckExact(key) || PyFloat_CheckExact(key) || PyBool_Check(key) ||
               key == Py_None || is_exact(st_->datetime->DateType, key);
    }

    int add(Tag tag) {
        try {
            nodes.emplace_back();
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
            return fail();
        }
        nodes.back().tag = tag;
        return static_cast<int>(nodes.size()) - 1;
    }
    int scalar(Tag tag, Ref text) {
        if (!text) return fail();
        int n = add(tag);
        if (n >= 0) nodes[n].text = std::move(text);
        return n;
    }
    int fail() {
        status_ = Render::Failed;
        return -1;
    }
    int decline() {
        status_ = Render::Declined;
        return -1;
    }

    // `repr(value).lower()`, with `.0` before the exponent where the repr
    // has no point; `.nan`, `.inf` and `-.inf` for the others.
    static Ref float_text(double value) {
        if (std::isnan(value)) return str(".nan");
        if (std::isinf(value)) return str(value > 0 ? ".inf" : "-.inf");
        char* repr = PyOS_double_to_string(value, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
        if (repr == nullptr) return {};
        std::string text(repr);
        PyMem_Free(repr);
        for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (text.find('.') == std::string::npos) {
            std::size_t e = text.find('e');
            if (e != std::string::npos) text.insert(e, ".0");
        }
        return steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    }

    // Digits of `value` into `p`, `width` of them, zero-padded.
    static char* digits(char* p, int value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10) p[i] = static_cast<char>('0' + value % 10);
        return p + width;
    }

    // `date.isoformat()`.
    static Ref date_text(PyObject* d) {
        char buf[16];
        char* p = digits(buf, PyDateTime_GET_YEAR(d), 4);
        *p++ = '-';
        p = digits(p, PyDateTime_GET_MONTH(d), 2);
        *p++ = '-';
        p = digits(p, PyDateTime_GET_DAY(d), 2);
        return steal(PyUnicode_FromStringAndSize(buf, p - buf));
    }

    // `datetime.isoformat(' ')`, for a naive datetime or one whose zone is a
    // fixed `timezone` (whose offset runs no Python code and is asked once a
    // zone); declined for any other zone.
    Ref datetime_text(PyObject* d) {
        char buf[64];
        char* p = digits(buf, PyDateTime_GET_YEAR(d), 4);
        *p++ = '-';
        p = digits(p, PyDateTime_GET_MONTH(d), 2);
        *p++ = '-';
        p = digits(p, PyDateTime_GET_DAY(d), 2);
        *p++ = ' ';
        p = digits(p, PyDateTime_DATE_GET_HOUR(d), 2);
        *p++ = ':';
        p = digits(p, PyDateTime_DATE_GET_MINUTE(d), 2);
        *p++ = ':';
        p = digits(p, PyDateTime_DATE_GET_SECOND(d), 2);
        if (int us = PyDateTime_DATE_GET_MICROSECOND(d)) {
            *p++ = '.';
            p = digits(p, us, 6);
        }
        PyObject* zone = tzinfo_of(d);
        if (zone != Py_None) {
            if (!is_fixed_zone(st_->datetime, zone)) {
                decline();
                return {};
            }
            const std::string* offset = zone_offset(zone);
            if (offset == nullptr) return {};
            std::memcpy(p, offset->data(), offset->size());
            p += offset->size();
        }
        return steal(PyUnicode_FromStringAndSize(buf, p - buf));
    }

    // The offset `isoformat` writes for a fixed zone: +HH:MM, then :SS
    // where there are seconds or microseconds, then .ffffff where there are
    // microseconds; nullptr with the error set.
    const std::string* zone_offset(PyObject* zone) {
        for (auto& [z, text] : zones_) {
            if (z.get() == zone) return &text;
        }
        Ref offset = call_method(zone, st_->n_utcoffset.get(), Py_None);
        if (!offset) return nullptr;
        if (!is_exact(st_->datetime->DeltaType, offset.get())) {
            PyErr_SetString(PyExc_SystemError, "timezone.utcoffset gave no timedelta");
            return nullptr;
        }
        long long total = (static_cast<long long>(PyDateTime_DELTA_GET_DAYS(offset.get())) * 86400 +
                           PyDateTime_DELTA_GET_SECONDS(offset.get())) * 1000000 +
                          PyDateTime_DELTA_GET_MICROSECONDS(offset.get());
        char buf[24];
        char* p = buf;
        *p++ = total < 0 ? '-' : '+';
        if (total < 0) total = -total;
        int us = static_cast<int>(total % 1000000);
        int seconds = static_cast<int>(total / 1000000);  // under a day
        p = digits(p, seconds / 3600, 2);
        *p++ = ':';
        p = digits(p, seconds / 60 % 60, 2);
        if (seconds % 60 || us) {
            *p++ = ':';
            p = digits(p, seconds % 60, 2);
        }
        if (us) {
            *p++ = '.';
            p = digits(p, us, 6);
        }
        try {
            zones_.emplace_back(borrow(zone), std::string(buf, p));
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
            return nullptr;
        }
        return &zones_.back().second;
    }

    State* st_;
    bool sort_keys_;
    PyObject* flow_style_;
    std::unordered_map<PyObject*, int> memo_;
    std::deque<std::pair<Ref, std::string>> zones_;  // the offsets written so far, by zone
    Render status_ = Render::Done;
    SignalPoll poll_;
};

// The serializer's anchors: a node met a second time (depth first, keys
// before their values) takes the next number.
void number_anchors(std::vector<Node>& nodes, int n, int* last) {
    Node& node = nodes[n];
    if (node.visited) {
        if (node.anchor == 0) node.anchor = ++*last;
        return;
    }
    node.visited = true;
    for (int item : node.items) number_anchors(nodes, item, last);
}

// ---- emitting ---------------------------------------------------------------------

// A str's code points, read as the code units of its kind.
template <class T>
struct Chars {
    const T* p;
    Py_ssize_t size;
    Py_UCS4 operator[](Py_ssize_t i) const { return p[i]; }
};

// `f(Chars<T>)` for the kind of the str `s`.
template <class F>
decltype(auto) with_chars(PyObject* s, F&& f) {
    Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    switch (PyUnicode_KIND(s)) {
        case PyUnicode_1BYTE_KIND: return f(Chars<Py_UCS1>{PyUnicode_1BYTE_DATA(s), n});
        case PyUnicode_2BYTE_KIND: return f(Chars<Py_UCS2>{PyUnicode_2BYTE_DATA(s), n});
        default: return f(Chars<Py_UCS4>{PyUnicode_4BYTE_DATA(s), n});
    }
}

constexpr bool is_break(Py_UCS4 c) { return c == '\n' || c == 0x85 || c == 0x2028 || c == 0x2029; }
// '\0 \t\r\n\x85\u2028\u2029'
constexpr bool is_blank_or_break(Py_UCS4 c) {
    return c == 0 || c == ' ' || c == '\t' || c == '\r' || is_break(c);
}

// ASCII letters and digits.
constexpr auto kWordChar = [] {
    std::array<bool, 128> t{};
    for (int c = '0'; c <= '9'; ++c) t[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
    return t;
}();

// What `analyze_scalar` finds; allow_double_quoted is always true and block
// styles are never asked for.
struct Analysis {
    bool empty = false, multiline = false, spaces = false;
    bool flow_plain = true, block_plain = true, single_quoted = true;
};

template <class C>
Analysis analyze(const C& s, bool allow_unicode) {
    Analysis a;
    Py_ssize_t n = s.size;
    if (n == 0) {
        a.empty = true;
        a.flow_plain = false;
        return a;
    }
    bool block_indicators = false, flow_indicators = false, line_breaks = false, special = false;
    bool leading_space = false, leading_break = false, trailing_space = false, trailing_break = false;
    bool break_space = false, space_break = false;
    if (n >= 3 && ((s[0] == '-' && s[1] == '-' && s[2] == '-') || (s[0] == '.' && s[1] == '.' && s[2] == '.'))) {
        block_indicators = flow_indicators = true;
    }
    bool preceded_by_whitespace = true;
    bool followed_by_whitespace = n == 1 || is_blank_or_break(s[1]);
    bool previous_space = false, previous_break = false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        Py_UCS4 ch = s[i];
        // A letter or digit past the first character changes nothing but
        // the state the next character looks at.
        if (i > 0 && ch < 0x80 && kWordChar[ch]) {
            previous_space = previous_break = preceded_by_whitespace = false;
            followed_by_whitespace = i + 2 >= n || is_blank_or_break(s[i + 2]);
            continue;
        }
        if (i == 0) {
            switch (ch) {
                case '#': case ',': case '[': case ']': case '{': case '}': case '&': case '*': case '!':
                case '|': case '>': case '\'': case '"': case '%': case '@': case '`':
                    flow_indicators = block_indicators = true;
                    break;
                case '?': case ':':
                    flow_indicators = true;
                    if (followed_by_whitespace) block_indicators = true;
                    break;
                case '-':
                    if (followed_by_whitespace) flow_indicators = block_indicators = true;
                    break;
                default: break;
            }
        } else {
            if (ch == ',' || ch == '?' || ch == '[' || ch == ']' || ch == '{' || ch == '}') flow_indicators = true;
            if (ch == ':') {
                flow_indicators = true;
                if (followed_by_whitespace) block_indicators = true;
            }
            if (ch == '#' && preceded_by_whitespace) flow_indicators = block_indicators = true;
        }
        if (is_break(ch)) line_breaks = true;
        if (!(ch == '\n' || (ch >= 0x20 && ch <= 0x7E))) {
            if ((ch == 0x85 || (ch >= 0xA0 && ch <= 0xD7FF) || (ch >= 0xE000 && ch <= 0xFFFD) ||
                 (ch >= 0x10000 && ch < 0x10FFFF)) &&
                ch != 0xFEFF) {
                if (!allow_unicode) special = true;
            } else {
                special = true;
            }
        }
        if (ch == ' ') {
            a.spaces = true;
            if (i == 0) leading_space = true;
            if (i == n - 1) trailing_space = true;
            if (previous_break) break_space = true;
            previous_space = true;
            previous_break = false;
        } else if (is_break(ch)) {
            if (i == 0) leading_break = true;
            if (i == n - 1) trailing_break = true;
            if (previous_space) space_break = true;
            previous_space = false;
            previous_break = true;
        } else {
            previous_space = previous_break = false;
        }
        preceded_by_whitespace = is_blank_or_break(ch);
        followed_by_whitespace = i + 2 >= n || is_blank_or_break(s[i + 2]);
    }
    if (leading_space || leading_break || trailing_space || trailing_break) a.flow_plain = a.block_plain = false;
    if (break_space) a.flow_plain = a.block_plain = a.single_quoted = false;
    if (space_break || special) a.flow_plain = a.block_plain = a.single_quoted = false;
    if (line_breaks) a.flow_plain = a.block_plain = false;
    if (flow_indicators) a.flow_plain = false;
    if (block_indicators) a.block_plain = false;
    a.multiline = line_breaks;
    return a;
}

class Emitter {
public:
    Emitter(std::vector<Node>& nodes, int best_indent, bool allow_unicode)
        : nodes_(nodes), best_indent_(best_indent), allow_unicode_(allow_unicode) {}

    // The document: its root, the end of the document, the end of the stream.
    Render document() {
        if (!node(0, Context::Root)) return status_;
        write_indent();
        if (open_ended_) {
            write_indicator("...", true);
            write_indent();
        }
        return status_;
    }

    std::string out;

private:
    enum Context : unsigned { None = 0, Root = 1, Sequence = 2, Mapping = 4, SimpleKey = 8 };

    // ---- nodes (expect_node and the collection states) ----

    bool node(int n, unsigned context) {
        if (!poll_.tick()) return failed();
        root_ = context & Root;
        mapping_ = context & Mapping;
        simple_key_ = context & SimpleKey;
        Node& nd = nodes_[n];
        if (nd.written) {
            write_anchor('*', nd.anchor);
            return true;
        }
        nd.written = true;
        if (nd.anchor) write_anchor('&', nd.anchor);
        if (nd.scalar()) return scalar(n, nd);
        bool empty = nd.items.empty();
        bool flow = flow_level_ || nd.flow || empty;
        if (nd.tag == Tag::Seq) return flow ? flow_sequence(nd) : block_sequence(nd);
        return flow ? flow_mapping(nd) : block_mapping(nd);
    }

    bool flow_sequence(const Node& nd) {
        write_indicator("[", true, true);
        ++flow_level_;
        int saved = indent_;
        increase_indent(true, false);
        for (std::size_t i = 0; i < nd.items.size(); ++i) {
            if (i) write_indicator(",", false);
            if (column_ > kWidth) write_indent();
            if (!node(nd.items[i], Sequence)) return false;
        }
        indent_ = saved;
        --flow_level_;
        write_indicator("]", false);
        return true;
    }

    bool flow_mapping(const Node& nd) {
        write_indicator("{", true, true);
        ++flow_level_;
        int saved = indent_;
        increase_indent(true, false);
        for (std::size_t i = 0; i < nd.items.size(); i += 2) {
            if (i) write_indicator(",", false);
            if (column_ > kWidth) write_indent();
            if (simple_key(nd.items[i])) {
                if (!node(nd.items[i], Mapping | SimpleKey)) return false;
                write_indicator(":", false);
            } else {
                write_indicator("?", true);
                if (!node(nd.items[i], Mapping)) return false;
                if (column_ > kWidth) write_indent();
                write_indicator(":", true);
            }
            if (!node(nd.items[i + 1], Mapping)) return false;
        }
        indent_ = saved;
        --flow_level_;
        write_indicator("}", false);
        return true;
    }

    bool block_sequence(const Node& nd) {
        int saved = indent_;
        increase_indent(false, mapping_ && !indention_);
        for (int item : nd.items) {
            write_indent();
            write_indicator("-", true, false, true);
            if (!node(item, Sequence)) return false;
        }
        indent_ = saved;
        return true;
    }

    bool block_mapping(const Node& nd) {
        int saved = indent_;
        increase_indent(false, false);
        for (std::size_t i = 0; i < nd.items.size(); i += 2) {
            write_indent();
            if (simple_key(nd.items[i])) {
                if (!node(nd.items[i], Mapping | SimpleKey)) return false;
                write_indicator(":", false);
            } else {
                write_indicator("?", true, false, true);
                if (!node(nd.items[i], Mapping)) return false;
                write_indent();
                write_indicator(":", true, false, true);
            }
            if (!node(nd.items[i + 1], Mapping)) return false;
        }
        indent_ = saved;
        return true;
    }

    // check_simple_key: short enough (anchor, tag and text together) and
    // an alias, a one-line non-empty scalar or an empty collection. The
    // analysis of a scalar is kept for its writing, which comes next.
    bool simple_key(int n) {
        const Node& nd = nodes_[n];
        long length = nd.anchor ? anchor_length(nd.anchor) : 0;
        if (nd.written) return length < kSimpleKeyLimit;  // an alias, which has no tag
        length += static_cast<long>(std::char_traits<char>::length(tag_text(nd.tag)));
        if (nd.scalar()) {
            length += static_cast<long>(PyUnicode_GET_LENGTH(nd.text.get()));
            analysis_ = with_chars(nd.text.get(), [&](const auto& s) { return analyze(s, allow_unicode_); });
            analyzed_ = n;
            return length < kSimpleKeyLimit && !analysis_.empty && !analysis_.multiline;
        }
        return length < kSimpleKeyLimit && nd.items.empty();
    }

    // ---- scalars ----

    bool scalar(int n, const Node& nd) {
        return with_chars(nd.text.get(), [&](const auto& s) { return scalar_as(s, n, nd); });
    }

    template <class C>
    bool scalar_as(const C& s, int n, const Node& nd) {
        Analysis a = analyzed_ == n ? analysis_ : analyze(s, allow_unicode_);
        analyzed_ = -1;
        bool implicit = implicit_tag(nd.text.get()) == nd.tag;
        // choose_scalar_style, for a scalar without a style of its own.
        char style = '"';
        if (implicit && !(simple_key_ && (a.empty || a.multiline)) &&
            (flow_level_ ? a.flow_plain : a.block_plain)) {
            style = 0;
        } else if (a.single_quoted && !(simple_key_ && a.multiline)) {
            style = '\'';
        }
        // process_tag: a quoted scalar that is not a str keeps its tag.
        if (style != 0 && nd.tag != Tag::Str) write_indicator(tag_text(nd.tag), true);
        int saved = indent_;
        increase_indent(true, false);
        bool split = !simple_key_;
        if (style == '"') {
            write_double_quoted(s, split);
        } else if (style == '\'') {
            write_single_quoted(s, split);
        } else {
            write_plain(s, split, a.spaces);
        }
        indent_ = saved;
        return status_ != Render::Failed && status_ != Render::Declined;
    }

    template <class C>
    void write_plain(const C& s, bool split, bool has_spaces) {
        if (root_) open_ended_ = true;
        if (s.size == 0) return;
        if (!whitespace_) {
            out += ' ';
            ++column_;
        }
        whitespace_ = indention_ = false;
        // The analysis keeps line breaks out of plain scalars; without a
        // space there is nothing to fold at.
        if (!has_spaces) {
            write_text(s, 0, s.size);
            return;
        }
        bool spaces = false;
        Py_ssize_t start = 0;
        for (Py_ssize_t end = 0; end <= s.size; ++end) {
            Py_UCS4 ch = end < s.size ? s[end] : kEnd;
            if (spaces) {
                if (ch != ' ') {
                    if (start + 1 == end && column_ > kWidth && split) {
                        write_indent();
                        whitespace_ = indention_ = false;
                    } else {
                        write_text(s, start, end);
                    }
                    start = end;
                }
            } else if (ch == kEnd || ch == ' ' || is_break(ch)) {
                write_text(s, start, end);
                start = end;
            }
            if (ch != kEnd) spaces = ch == ' ';
        }
    }

    template <class C>
    void write_single_quoted(const C& s, bool split) {
        write_indicator("'", true);
        bool spaces = false, breaks = false;
        Py_ssize_t start = 0;
        for (Py_ssize_t end = 0; end <= s.size; ++end) {
            Py_UCS4 ch = end < s.size ? s[end] : kEnd;
            if (spaces) {
                if (ch == kEnd || ch != ' ') {
                    if (start + 1 == end && column_ > kWidth && split && start != 0 && end != s.size) {
                        write_indent();
                    } else {
                        write_text(s, start, end);
                    }
                    start = end;
                }
            } else if (breaks) {
                if (ch == kEnd || !is_break(ch)) {
                    if (s[start] == '\n') write_line_break('\n');
                    for (Py_ssize_t i = start; i < end; ++i) write_line_break(s[i]);
                    write_indent();
                    start = end;
                }
            } else if (ch == kEnd || ch == ' ' || is_break(ch) || ch == '\'') {
                if (start < end) {
                    write_text(s, start, end);
                    start = end;
                }
            }
            if (ch == '\'') {
                out += "''";
                column_ += 2;
                start = end + 1;
            }
            if (ch != kEnd) {
                spaces = ch == ' ';
                breaks = is_break(ch);
            }
        }
        write_indicator("'", false);
    }

    template <class C>
    void write_double_quoted(const C& s, bool split) {
        write_indicator("\"", true);
        Py_ssize_t start = 0;
        for (Py_ssize_t end = 0; end <= s.size; ++end) {
            Py_UCS4 ch = end < s.size ? s[end] : kEnd;
            if (ch == kEnd || ch == '"' || ch == '\\' || ch == 0x85 || ch == 0x2028 || ch == 0x2029 ||
                ch == 0xFEFF ||
                !((ch >= 0x20 && ch <= 0x7E) ||
                  (allow_unicode_ && ((ch >= 0xA0 && ch <= 0xD7FF) || (ch >= 0xE000 && ch <= 0xFFFD))))) {
                if (start < end) {
                    write_text(s, start, end);
                    start = end;
                }
                if (ch != kEnd) {
                    write_escape(ch);
                    start = end + 1;
                }
            }
            if (0 < end && end < s.size - 1 && (ch == ' ' || start >= end) && column_ + (end - start) > kWidth &&
                split) {
                if (start < end) {
                    write_text(s, start, end);
                    start = end;
                }
                out += '\\';
                ++column_;
                write_indent();
                whitespace_ = indention_ = false;
                if (s[start] == ' ') {
                    out += '\\';
                    ++column_;
                }
            }
        }
        write_indicator("\"", false);
    }

    void write_escape(Py_UCS4 ch) {
        char buf[12];
        int len;
        char short_form = 0;
        switch (ch) {
            case 0: short_form = '0'; break;
            case 0x07: short_form = 'a'; break;
            case 0x08: short_form = 'b'; break;
            case 0x09: short_form = 't'; break;
            case 0x0A: short_form = 'n'; break;
            case 0x0B: short_form = 'v'; break;
            case 0x0C: short_form = 'f'; break;
            case 0x0D: short_form = 'r'; break;
            case 0x1B: short_form = 'e'; break;
            case '"': short_form = '"'; break;
            case '\\': short_form = '\\'; break;
            case 0x85: short_form = 'N'; break;
            case 0xA0: short_form = '_'; break;
            case 0x2028: short_form = 'L'; break;
            case 0x2029: short_form = 'P'; break;
            default: break;
        }
        if (short_form) {
            buf[0] = '\\', buf[1] = short_form, len = 2;
        } else if (ch <= 0xFF) {
            len = std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(ch));
        } else if (ch <= 0xFFFF) {
            len = std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(ch));
        } else {
            len = std::snprintf(buf, sizeof buf, "\\U%08X", static_cast<unsigned>(ch));
        }
        out.append(buf, static_cast<std::size_t>(len));
        column_ += len;
    }

    // ---- the writer's state ----

    void increase_indent(bool flow, bool indentless) {
        if (indent_ < 0) {
            indent_ = flow ? best_indent_ : 0;
        } else if (!indentless) {
            indent_ += best_indent_;
        }
    }

    void write_anchor(char indicator, int anchor) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "%cid%03d", indicator, anchor);
        write_indicator(buf, true);
    }

    static long anchor_length(int anchor) {
        char buf[24];
        return std::snprintf(buf, sizeof buf, "id%03d", anchor);
    }

    // ASCII indicators only.
    void write_indicator(const char* indicator, bool need_whitespace, bool whitespace = false,
                         bool indention = false) {
        if (!whitespace_ && need_whitespace) {
            out += ' ';
            ++column_;
        }
        std::size_t len = std::char_traits<char>::length(indicator);
        out.append(indicator, len);
        column_ += static_cast<long>(len);
        whitespace_ = whitespace;
        indention_ = indention_ && indention;
        open_ended_ = false;
    }

    void write_indent() {
        int indent = indent_ < 0 ? 0 : indent_;
        if (!indention_ || column_ > indent || (column_ == indent && !whitespace_)) write_line_break('\n');
        if (column_ < indent) {
            whitespace_ = true;
            out.append(static_cast<std::size_t>(indent - column_), ' ');
            column_ = indent;
        }
    }

    void write_line_break(Py_UCS4 br) {
        whitespace_ = indention_ = true;
        column_ = 0;
        append(br);
    }

    template <class C>
    void write_text(const C& s, Py_ssize_t start, Py_ssize_t end) {
        column_ += static_cast<long>(end - start);
        Py_ssize_t i = start;
        while (i < end) {
            Py_ssize_t j = i;
            while (j < end && s.p[j] < 0x80) ++j;
            if (j > i) {
                if constexpr (sizeof(s.p[0]) == 1) {
                    out.append(reinterpret_cast<const char*>(s.p + i), static_cast<std::size_t>(j - i));
                } else {
                    for (Py_ssize_t k = i; k < j; ++k) out += static_cast<char>(s.p[k]);
                }
            }
            if (j < end) append(s.p[j++]);
            i = j;
        }
    }

    // One code point as UTF-8. The styles keep surrogates escaped; one met
    // here would be a fault of this writer, and the dumper renders instead.
    void append(Py_UCS4 c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            if (c >= 0xD800 && c <= 0xDFFF) status_ = Render::Declined;
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    bool failed() {
        status_ = Render::Failed;
        return false;
    }

    static constexpr Py_UCS4 kEnd = 0xFFFFFFFF;  // past the last character

    Analysis analysis_;   // of the scalar key `analyzed_` (-1: none)
    int analyzed_ = -1;

    std::vector<Node>& nodes_;
    int best_indent_;
    bool allow_unicode_;
    int indent_ = -1;  // None
    int flow_level_ = 0;
    bool root_ = false, mapping_ = false, simple_key_ = false;
    long column_ = 0;
    bool whitespace_ = true, indention_ = true, open_ended_ = false;
    Render status_ = Render::Done;
    SignalPoll poll_;
};

// The options the native rendering takes, read as the dumper reads them;
// false for any other.
bool read_options(const DumpOptions& o, int* indent, bool* allow_unicode, bool* sort_keys) {
    bool style_ok = o.default_style == Py_None ||
                    (PyUnicode_CheckExact(o.default_style) && PyUnicode_GET_LENGTH(o.default_style) == 0);
    bool flow_ok = o.default_flow_style == Py_None || PyBool_Check(o.default_flow_style);
    bool canonical_ok = o.canonical == Py_None || o.canonical == Py_False;
    bool unicode_ok = o.allow_unicode == Py_None || PyBool_Check(o.allow_unicode);
    if (!style_ok || !flow_ok || !canonical_ok || !unicode_ok || !PyBool_Check(o.sort_keys)) return false;
    // `if indent and 1 < indent < 10`, else 2.
    *indent = 2;
    if (o.indent != Py_None) {
        if (!PyLong_CheckExact(o.indent)) return false;
        int overflow = 0;
        long value = PyLong_AsLongAndOverflow(o.indent, &overflow);
        if (value == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        if (!overflow && value > 1 && value < 10) *indent = static_cast<int>(value);
    }
    *allow_unicode = o.allow_unicode == Py_True;
    *sort_keys = o.sort_keys == Py_True;
    return true;
}

}  // namespace

Ref render_yaml(State* st, PyObject* obj, const DumpOptions& options, bool* declined) {
    *declined = true;
    int indent;
    bool allow_unicode, sort_keys;
    if (!st->dump_pins.holds() || !read_options(options, &indent, &allow_unicode, &sort_keys)) return {};
    try {
        Representer representer(st, sort_keys, options.default_flow_style);
        if (representer.represent(obj, 0) < 0) {
            *declined = representer.status() == Render::Declined;
            return {};
        }
        int last = 0;
        number_anchors(representer.nodes, 0, &last);
        Emitter emitter(representer.nodes, indent, allow_unicode);
        Render r = emitter.document();
        *declined = r == Render::Declined;
        if (r != Render::Done) return {};
        return steal(PyUnicode_DecodeUTF8(emitter.out.data(), static_cast<Py_ssize_t>(emitter.out.size()), "strict"));
    } catch (const std::bad_alloc&) {
        *declined = false;
        PyErr_NoMemory();
        return {};
    }
}

// The dumper `yaml.dump` uses by default and everything of it the stages
// above mirror: its classes' own attributes, the representer and resolver
// tables, the emitter's tables, and the globals its modules' code finds.
bool pin_dumper(State* st) {
    PinBuilder pin(st->env, st->dump_pins);
    PyObject* yaml = pin.global("yaml");
    pin.require(yaml == st->yaml.get());
    PyObject* dump = pin.attr(yaml, "dump");
    PyObject* dump_all = pin.global_of(dump, "dump_all");
    PyObject* dumper = pin.attr(yaml, "Dumper");
    // dump(data, stream=None, Dumper=Dumper, **kwds): its default is the dumper pinned.
    PyObject* defaults = dump && PyFunction_Check(dump) ? PyFunction_GetDefaults(dump) : nullptr;
    pin.require(defaults != nullptr && PyTuple_Check(defaults) && PyTuple_GET_SIZE(defaults) == 2 &&
                PyTuple_GET_ITEM(defaults, 1) == dumper);
    pin.require(dumper != nullptr && PyType_Check(dumper));
    if (dumper != nullptr && PyType_Check(dumper)) {
        // Every class of the dumper but `object`, with the representers',
        // resolvers' and emitter's tables.
        pin.classes(dumper);
        // The module globals of the code mirrored: node and event classes,
        // and the builtins it calls.
        struct {
            const char* method;
            const char* names[12];  // to the first nullptr
        } reached[] = {
            {"represent_data", {"ScalarNode", "id", "type", "str"}},
            {"represent_mapping", {"ScalarNode", "MappingNode", "hasattr", "list", "sorted", "isinstance", "TypeError"}},
            {"represent_sequence", {"ScalarNode", "SequenceNode", "isinstance"}},
            {"represent_float", {"repr"}},
            {"represent_int", {"str"}},
            {"ignore_aliases", {"isinstance", "str", "bytes", "bool", "int", "float", "tuple"}},
            {"serialize_node", {"ScalarNode", "SequenceNode", "MappingNode", "AliasEvent", "ScalarEvent",
                                "SequenceStartEvent", "SequenceEndEvent", "MappingStartEvent", "MappingEndEvent",
                                "isinstance"}},
            {"serialize", {"StreamStartEvent", "StreamEndEvent", "DocumentStartEvent", "DocumentEndEvent"}},
            {"need_events", {"DocumentStartEvent", "CollectionStartEvent", "DocumentEndEvent", "CollectionEndEvent",
                             "StreamEndEvent", "isinstance", "len"}},
            {"check_simple_key", {"NodeEvent", "ScalarEvent", "CollectionStartEvent", "AliasEvent", "isinstance",
                                  "len"}},
            {"analyze_scalar", {"ScalarAnalysis", "len"}},
            {"write_double_quoted", {"len", "ord"}},
            {"prepare_tag", {"sorted", "len"}},
            {"resolve", {"ScalarNode", "SequenceNode", "MappingNode"}},
        };
        for (auto& r : reached) {
            PyObject* method = pin.attr(dumper, r.method);
            for (const char* name : r.names) {
                if (name == nullptr) break;
                PyObject* found = pin.global_of(method, name);
                // A library class reached (a node or event class): its
                // attributes and its bases' too.
                if (found != nullptr && PyType_Check(found) &&
                    (PyType_GetFlags(reinterpret_cast<PyTypeObject*>(found)) & Py_TPFLAGS_HEAPTYPE)) {
                    pin.classes(found);
                }
            }
        }
    }
    pin.require(dump_all != nullptr);
    return pin.finish();
}

}  // namespace valkin::docpath
