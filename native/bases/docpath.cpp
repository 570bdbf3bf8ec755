// DictBase: JSONPath queries, updates and deletion on nested documents, and
// YAML files; the module itself and the query chain.
//
// Namespace, in order: yaml, parse, _valkin_except, DictBase.
#include "bases/docpath.h"

#include "runtime/imports.h"
#include "runtime/klass.h"
#include "runtime/module.h"
#include "runtime/text.h"

#include <new>
#include <unordered_set>

namespace valkin::docpath {

namespace {

// Bound on the parse cache: cached_entry evicts oldest entries while the dict holds 1024 or more,
// so after an insert it holds at most 1024.
constexpr Py_ssize_t kCacheSize = 1024;

// ---- docstrings ------------------------------------------------------------

constexpr const char* kParseDoc = "DictBase._dict_parse(cls, path)";
constexpr const char* kParseFindDoc = "DictBase._dict_parse_find(cls, obj, path)";

constexpr const char* kFindDoc =
    "DictBase._dict_find(cls, obj, path, except_result='valkin_except_result')\n"
    "在给定的字典对象中，根据指定的 JsonPath 查找第一个匹配的值。\n"
    "\n"
    "参数:\n"
    "- cls: 类方法，表示当前类。\n"
    "- obj (dict): 要搜索的字典对象。\n"
    "- path (str): JsonPath 表达式，用于指定搜索路径。\n"
    "- except_result (any, optional): 如果未找到匹配项，返回的默认值。默认为 None。\n"
    "\n"
    "返回值:\n"
    "- any: 返回第一个匹配的值。如果未找到匹配项，则返回 except_result 或 None。";

constexpr const char* kFindAllDoc =
    "DictBase._dict_find_all(cls, obj, path, except_result='valkin_except_result')\n"
    "从给定的字典对象中查找所有符合指定 JsonPath 的值。\n"
    "\n"
    "参数:\n"
    "- obj (dict): 要搜索的字典对象。\n"
    "- path (str): JsonPath 表达式，用于指定要查找的路径。\n"
    "- except_result (any, optional): 如果查找过程中发生异常，返回的默认值。默认为 None。\n"
    "\n"
    "返回值:\n"
    "- list: 包含所有符合 JsonPath 的值的列表。如果未找到任何值，返回空列表。";

constexpr const char* kUpdateDoc =
    "DictBase._dict_update(cls, obj, path, value=None, except_result='valkin_except_result')\n"
    "更新指定路径下的字典对象的值。\n"
    "\n"
    "参数:\n"
    "- cls: 类方法所属的类。\n"
    "- obj: 需要更新的字典对象。\n"
    "- path: JsonPath 路径，用于定位需要更新的键。\n"
    "- value: 需要更新的值，默认为 None。\n"
    "- except_result: 异常处理时的返回值，默认为 None。\n"
    "\n"
    "返回值:\n"
    "- 更新后的字典对象。";

// ---- parsing -----------------------------------------------------------------

// `parse(path)` with `parse` looked up in the module namespace now.
Ref parse_now(State* st, PyObject* path) {
    Ref parse = st->env.lookup(st->n_parse.get());
    if (!parse) return {};
    // Nothing here is cached or compiled; each call parses afresh, unlike cached_entry.
    return call(parse.get(), path);
}

// Whether the expression tree has a `Descendants` node, following `left`
// and `right` through the library's own node objects only (at most a
// bounded number of them). -1 with the error set.
int has_descendants(State* st, PyObject* expr) {
    // An explicit stack instead of recursion, so a deep left/right chain cannot exhaust the C
    // stack. Each popped node, library node or not, spends one unit of the 100000 budget; when it
    // runs out the loop ends and the answer is 0.
    std::vector<Ref> stack{borrow(expr)};
    auto* base = reinterpret_cast<PyTypeObject*>(st->jsonpath_class.get());
    for (int budget = 100000; !stack.empty() && budget > 0; --budget) {
        Ref node = std::move(stack.back());
        stack.pop_back();
        // Values that are not JSONPath instances (or subclass instances) are skipped, never looked
        // into.
        if (!PyObject_TypeCheck(node.get(), base)) continue;
        // An exact type test: an instance of a Descendants subclass is walked into, not counted.
        if (Py_TYPE(node.get()) == reinterpret_cast<PyTypeObject*>(st->descendants_class.get())) return 1;
        // The instance dict is read directly, so no __getattr__ or property code runs; a node
        // without a usable dict is skipped with its error cleared.
        Ref dict = steal(PyObject_GenericGetDict(node.get(), nullptr));
        if (!dict || !PyDict_Check(dict.get())) {
            PyErr_Clear();
            continue;
        }
        for (PyObject* side : {st->n_left.get(), st->n_right.get()}) {
            PyObject* found = nullptr;
            int rc = PyDict_GetItemRef(dict.get(), side, &found);  // instance attributes, no code runs
            if (rc < 0) return -1;
            // `found` is a new reference, handed to the stack.
            if (rc == 1) stack.push_back(steal(found));
        }
    }
    return 0;
}

// Capsule destructor: the Program lives as long as its capsule, which lives inside the cache entry
// tuple; the name must match the one given to PyCapsule_New and PyCapsule_GetPointer.
void release_program(PyObject* capsule) {
    delete static_cast<Program*>(PyCapsule_GetPointer(capsule, "valkin.docpath.program"));
}

// The cache entry for `path` (an exact str): (expression, program capsule or None).
Ref cached_entry(State* st, PyObject* path) {
    PyObject* found = nullptr;
    int rc = PyDict_GetItemRef(st->cache.get(), path, &found);
    if (rc < 0) return {};
    if (rc == 1) {
        Ref entry = steal(found);
        // Identity, not equality: a hit on the key inserted or moved last needs no move, while an
        // equal but distinct str still takes the delete-and-reinsert.
        if (st->last_key.get() != path) {
            // Least recently used first: move the entry to the end.
            if (PyDict_DelItem(st->cache.get(), path) < 0 || PyDict_SetItem(st->cache.get(), path, entry.get()) < 0) {
                return {};
            }
            st->last_key = borrow(path);
        }
        return entry;
    }
    // A miss: the library's own parser (pinned), then the compiled form.
    Ref expr = call(st->parse.get(), path);
    if (!expr) return {};  // a malformed path is not cached
    // None stays in the entry when compile declines without an error, so the expression is still
    // cached and only the native walk is unavailable.
    Ref program_ref = none();
    Program* program = new (std::nothrow) Program;
    if (program == nullptr) {
        PyErr_NoMemory();
        return {};
    }
    // Three outcomes: true with the program filled, false with no error (not compilable natively),
    // false with an error (propagated, nothing cached).
    if (compile(st, expr.get(), program)) {
        program_ref = steal(PyCapsule_New(program, "valkin.docpath.program", release_program));
        // Until the capsule exists the Program is owned here, so a failed PyCapsule_New deletes
        // it.
        if (!program_ref) {
            delete program;
            return {};
        }
    } else {
        delete program;
        if (PyErr_Occurred()) return {};
    }
    // Computed once per path and stored with the entry, so hits skip the tree walk.
    int descends = has_descendants(st, expr.get());
    if (descends < 0) return {};
    // Entry layout (expression, capsule or None, True/False), read back by expression().
    Ref entry = steal(PyTuple_Pack(3, expr.get(), program_ref.get(), descends ? Py_True : Py_False));
    if (!entry) return {};
    // Hits move their key to the end, so the first key in insertion order is the least recently
    // used. With 1024 entries a miss removes exactly one, then inserts, leaving 1024.
    while (PyDict_GET_SIZE(st->cache.get()) >= kCacheSize) {
        Py_ssize_t pos = 0;
        PyObject* oldest = nullptr;
        if (!PyDict_Next(st->cache.get(), &pos, &oldest, nullptr)) break;
        // The key is held across the delete, which drops the dict's own reference to it.
        Ref key = borrow(oldest);
        if (PyDict_DelItem(st->cache.get(), key.get()) < 0) return {};
    }
    if (PyDict_SetItem(st->cache.get(), path, entry.get()) < 0) return {};
    st->last_key = borrow(path);
    return entry;
}

}  // namespace

// Three routes: this class's own _dict_parse with an exact str and the parse pins holding goes
// through the cache; the own method otherwise parses anew each call; an override is called as
// cls._dict_parse(path). Only the cached route assigns `program`.
bool expression(State* st, PyObject* cls, PyObject* path, Expression* out) {
    if (st->own_parse.is_own(cls)) {
        if (PyUnicode_CheckExact(path) && st->parse_pins.holds()) {
            Ref entry = cached_entry(st, path);
            if (!entry) return false;
            // These pointers are borrowed from the tuple; storing the tuple in out->entry keeps
            // the expression and the capsule's Program alive for the life of `out`, even if the
            // cache evicts the entry meanwhile.
            out->expr = borrow(PyTuple_GET_ITEM(entry.get(), 0));
            PyObject* capsule = PyTuple_GET_ITEM(entry.get(), 1);
            out->program = capsule == Py_None
                               ? nullptr
                               : static_cast<const Program*>(PyCapsule_GetPointer(capsule, "valkin.docpath.program"));
            out->descends = PyTuple_GET_ITEM(entry.get(), 2) == Py_True;
            out->entry = std::move(entry);
            return true;
        }
        out->expr = parse_now(st, path);
    } else {
        out->expr = call_method(cls, st->n_dict_parse.get(), path);
    }
    if (!out->expr) return false;
    // Uncached routes rescan the tree on every call.
    int descends = has_descendants(st, out->expr.get());
    if (descends < 0) return false;
    out->descends = descends == 1;
    return true;
}

// The walk is made only when the expression has a Descendants node; otherwise the answer is true
// with *plain false. *plain becomes true only when every container met is an exact list or dict
// and every scalar value and dict key passes plain_scalar.
bool walkable(State* st, const Expression& e, PyObject* doc, bool* plain) {
    if (plain != nullptr) *plain = false;
    if (!e.descends) return true;
    bool all_plain = true;
    // Depth-first over lists and dicts; a container met again while it is
    // still being walked is a cycle. Shared (acyclic) parts are walked once.
    struct Frame {
        PyObject* container;
        Py_ssize_t pos;
    };
    std::vector<Frame> path;
    std::unordered_set<PyObject*> open, done;
    std::vector<Ref> keep;  // everything walked stays alive while it is walked
    // Returns -1 only when v is still open, i.e. on the current path. Example: d = {}; d["a"] = d
    // opens d, then meets d again as a value and fails. With x = [] and doc [x, x], the second x
    // is already done and is skipped without error.
    auto push = [&](PyObject* v) -> int {
        if (!PyList_Check(v) && !PyDict_Check(v)) {
            all_plain = all_plain && plain_scalar(v);
            return 0;
        }
        // Subclasses of list and dict are still walked, but make the document not plain.
        all_plain = all_plain && (PyList_CheckExact(v) || PyDict_CheckExact(v));
        if (open.count(v)) return -1;
        if (!done.insert(v).second) return 0;
        open.insert(v);
        keep.push_back(borrow(v));
        path.push_back({v, 0});
        return 0;
    };
    if (push(doc) < 0) return false;
    SignalPoll poll(4096);
    while (!path.empty()) {
        // A failing tick ends the walk with false.
        if (!poll.tick()) return false;
        // `f` is not used after push, which may reallocate `path` and leave this reference
        // dangling.
        Frame& f = path.back();
        PyObject* next = nullptr;
        if (PyList_Check(f.container)) {
            if (f.pos < PyList_GET_SIZE(f.container)) next = PyList_GET_ITEM(f.container, f.pos++);
        } else {
            PyObject* key;
            PyObject* value;
            if (PyDict_Next(f.container, &f.pos, &key, &value)) {
                all_plain = all_plain && plain_scalar(key);
                next = value;
            }
        }
        // An exhausted container leaves `open` but stays in `done`, so later meetings skip it
        // instead of flagging a cycle.
        if (next == nullptr) {
            open.erase(f.container);
            path.pop_back();
            continue;
        }
        if (push(next) < 0) {
            PyErr_SetObject(PyExc_ValueError, st->m_cyclic.get());
            return false;
        }
    }
    if (plain != nullptr) *plain = all_plain;
    return true;
}

// Honors an override of _dict_parse_find; otherwise the same checks as dict_parse_find, cycle
// check before the library's find.
Ref parse_find_through_cls(State* st, PyObject* cls, PyObject* obj, PyObject* path) {
    if (!st->own_parse_find.is_own(cls)) {
        return call_method(cls, st->n_dict_parse_find.get(), obj, path);
    }
    Expression e;
    if (!expression(st, cls, path, &e) || !walkable(st, e, obj)) return {};
    return call_method(e.expr.get(), st->n_find.get(), obj);
}

namespace {

// ---- _dict_parse, _dict_parse_find ----------------------------------------------

Ref dict_parse(Function* self, PyObject* const* a) { return parse_now(state(self), a[1]); }

const Operation kDictParse{
    nullptr,
    {"_dict_parse", "DictBase._dict_parse", kParseDoc},
    {{"cls"}, {"path"}},
    dict_parse,
    Binding::ClassMethod,
};

Ref dict_parse_find(Function* self, PyObject* const* a) {
    State* st = state(self);
    Expression e;
    // Argument order is (cls, obj, path); the cycle check runs first so a cyclic document with a
    // descendants path raises ValueError instead of reaching find.
    if (!expression(st, a[0], a[2], &e) || !walkable(st, e, a[1])) return {};
    return call_method(e.expr.get(), st->n_find.get(), a[1]);
}

const Operation kDictParseFind{
    nullptr,
    {"_dict_parse_find", "DictBase._dict_parse_find", kParseFindDoc},
    {{"cls"}, {"obj"}, {"path"}},
    dict_parse_find,
    Binding::ClassMethod,
};

// ---- _dict_find_all, _dict_find --------------------------------------------------

Ref values_of(State* st, PyObject* matches) {
    // PyIter_Next gives null both at exhaustion and on error; the PyErr_Occurred check after the
    // loop tells them apart.
    Ref out = steal(PyList_New(0));
    if (!out) return {};
    Ref it = steal(PyObject_GetIter(matches));
    if (!it) return {};
    while (Ref match = steal(PyIter_Next(it.get()))) {
        Ref value = getattr(match.get(), st->n_value.get());
        if (!value || PyList_Append(out.get(), value.get()) < 0) return {};
    }
    if (PyErr_Occurred()) return {};
    return out;
}

// Each Ref's reference moves into the list slot (PyList_SET_ITEM steals), leaving `values` holding
// empty Refs.
Ref list_of(std::vector<Ref>& values) {
    Ref out = steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
    if (!out) return {};
    for (size_t i = 0; i < values.size(); ++i) PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), values[i].release());
    return out;
}

// With an overridden _dict_parse_find its matches' `value`s are listed. Otherwise the compiled
// program runs natively when one exists and the walk pins hold; a result other than Failed or Done
// falls through to the library's find, after the cycle check.
Ref dict_find_all(Function* self, PyObject* const* a) {
    State* st = state(self);
    PyObject* cls = a[0];
    PyObject* obj = a[1];
    PyObject* path = a[2];
    if (!st->own_parse_find.is_own(cls)) {
        Ref matches = call_method(cls, st->n_dict_parse_find.get(), obj, path);
        if (!matches) return {};
        return values_of(st, matches.get());
    }
    Expression e;
    if (!expression(st, cls, path, &e)) return {};
    if (e.program != nullptr && st->walk_pins.holds()) {
        std::vector<Ref> values;  // a failed allocation reaches the trampoline as MemoryError
        Walk w = find_values(*e.program, obj, &values);
        if (w == Walk::Failed) return {};
        if (w == Walk::Done) return list_of(values);
    }
    if (!walkable(st, e, obj)) return {};
    Ref matches = call_method(e.expr.get(), st->n_find.get(), obj);
    if (!matches) return {};
    return values_of(st, matches.get());
}

const Operation kDictFindAll{
    "期望从 json 中搜索所有符合 JsonPath 的值",
    {"_dict_find_all", "DictBase._dict_find_all", kFindAllDoc},
    {{"cls"}, {"obj"}, {"path"}, except_result_param},
    dict_find_all,
};

Ref dict_find(Function* self, PyObject* const* a) {
    State* st = state(self);
    PyObject* cls = a[0];
    // Called through the class, so an override of _dict_find_all, and the guard around the own
    // method, both apply.
    Ref values = st->own_find_all(cls, a[1], a[2]);
    if (!values) return {};
    if (PyList_CheckExact(values.get())) {
        // An empty result gives None, not except_result.
        return PyList_GET_SIZE(values.get()) > 0 ? borrow(PyList_GET_ITEM(values.get(), 0)) : none();
    }
    int truth = PyObject_IsTrue(values.get());
    if (truth < 0) return {};
    if (!truth) return none();
    // A non-list result: falsy gives None, otherwise its item 0.
    return steal(PyObject_GetItem(values.get(), st->c_zero.get()));
}

const Operation kDictFind{
    "期望从 json 中搜索第一个符合 JsonPath 的值",
    {"_dict_find", "DictBase._dict_find", kFindDoc},
    {{"cls"}, {"obj"}, {"path"}, except_result_param},
    dict_find,
};

// ---- _dict_update ----------------------------------------------------------------

Ref dict_update(Function* self, PyObject* const* a) {
    State* st = state(self);
    PyObject* obj = a[1];
    PyObject* value = a[3];
    Expression e;
    if (!expression(st, a[0], a[2], &e)) return {};
    // Same native-then-library order as dict_find_all; a Done walk has already written into obj.
    if (e.program != nullptr && st->walk_pins.holds()) {
        Walk w = update(*e.program, obj, value);
        if (w == Walk::Failed) return {};
        if (w == Walk::Done) return borrow(obj);
    }
    if (!walkable(st, e, obj)) return {};
    // The find_or_create result is discarded; only its failure stops the update.
    if (!call_method(e.expr.get(), st->n_find_or_create.get(), obj)) return {};
    if (!call_method(e.expr.get(), st->n_update.get(), obj, value)) return {};
    // obj itself is returned, changed in place, not a copy.
    return borrow(obj);
}

const Operation kDictUpdate{
    "期望从 json 中更新 JsonPath 的值",
    {"_dict_update", "DictBase._dict_update", kUpdateDoc},
    {{"cls"}, {"obj"}, {"path"}, {"value", none_default}, except_result_param},
    dict_update,
};

// ---- module set-up -------------------------------------------------------------

// The predicate of the library's removal that keeps every value.
Ref remove_nothing(Function*, PyObject* const*) { return borrow(Py_False); }

// The library pieces the cache and the native walk stand in for.
bool pin_library(State* st) {
    // parse_pins holds only while the namespace's `parse` is still the imported st->parse and the
    // parser and lexer methods and node class globals checked here keep their bindings;
    // expression() tests it before using the cache.
    Ref jsonpath = import_from("jsonpath_ng", "jsonpath");
    Ref parser = import_from("jsonpath_ng", "parser");
    if (!jsonpath || !parser) return false;
    {
        PinBuilder pin(st->env, st->parse_pins);
        PyObject* parse = pin.global("parse");
        pin.require(parse == st->parse.get());
        PyObject* parser_class = pin.global_of(parse, "JsonPathParser");
        pin.attr(parser_class, "__init__");
        pin.attr(parser_class, "parse");
        pin.attr(parser_class, "parse_token_stream");
        PyObject* lexer = pin.global_of(parse, "JsonPathLexer");
        pin.attr(lexer, "tokenize");
        for (const char* name : {"Child", "Root", "This", "Fields", "Index", "Slice", "Wildcard"}) {
            pin.global_of(parse, name);
        }
        if (!pin.finish()) return false;
    }
    // Nine library classes copied into the state; the walk and cycle checks compare node types
    // against these.
    struct {
        Ref* slot;
        const char* name;
    } classes[] = {{&st->child_class, "Child"}, {&st->root_class, "Root"},   {&st->this_class, "This"},
                   {&st->fields_class, "Fields"}, {&st->index_class, "Index"}, {&st->slice_class, "Slice"},
                   {&st->wildcard_class, "Wildcard"}, {&st->descendants_class, "Descendants"},
                   {&st->jsonpath_class, "JSONPath"}};
    for (auto& c : classes) {
        *c.slot = getattr(jsonpath.get(), c.name);
        if (!*c.slot) return false;
    }
    PinBuilder pin(st->env, st->walk_pins);
    // The native walk needs auto_id_field unset (None), every fetched class a real type, and the
    // listed step and DatumInContext methods unchanged.
    PyObject* auto_id = pin.attr(jsonpath.get(), "auto_id_field");
    pin.require(auto_id == Py_None);
    for (auto& c : classes) pin.require(PyType_Check(c.slot->get()));
    const char* child_methods[] = {"find", "find_or_create", "update", "_update_with_root", "child"};
    for (const char* m : child_methods) pin.attr(st->child_class.get(), m);
    for (const char* m : {"find", "find_or_create", "update", "_update_with_root"}) {
        pin.attr(st->root_class.get(), m);
        pin.attr(st->this_class.get(), m);
    }
    for (const char* m : {"find", "find_or_create", "_find_base", "get_field_datum", "reified_fields", "update",
                          "_update_base", "_update_with_root", "_is_wildcard_on_array"}) {
        pin.attr(st->fields_class.get(), m);
    }
    for (const char* m : {"find", "find_or_create", "_find_base", "update", "_update_base", "_pad_value",
                          "_update_with_root"}) {
        pin.attr(st->index_class.get(), m);
    }
    for (const char* m : {"find", "find_or_create", "update", "_update_with_root"}) pin.attr(st->slice_class.get(), m);
    for (const char* m : {"find", "find_or_create", "update", "update_or_create", "_update_with_root", "_keys"}) {
        pin.attr(st->wildcard_class.get(), m);
    }
    PyObject* datum = pin.attr(jsonpath.get(), "DatumInContext");
    for (const char* m : {"__init__", "wrap", "value"}) pin.attr(datum, m);
    for (const char* name : {"_find_array_elements", "_update_array_elements", "_create_list_key", "NOT_SET"}) {
        pin.attr(jsonpath.get(), name);
    }
    if (!pin.finish()) return false;
    // What the library's removal of nothing runs over what the walk covers:
    // the chain's own removal, and each step's on the values before it. The
    // steps inherit `_filter_with_root` from the base class: a change of
    // theirs moves their own version tag, which `filter` pins.
    {
        // Pins on the removal path of the chain and each step kind, including the base class's
        // _filter_with_root.
        PinBuilder removal(st->env, st->removal_pins);
        for (const Ref* c : {&st->child_class, &st->fields_class, &st->index_class, &st->slice_class, &st->wildcard_class}) {
            removal.attr(c->get(), "filter");
        }
        removal.attr(st->child_class.get(), "_filter_with_root");
        removal.attr(st->jsonpath_class.get(), "_filter_with_root");
        removal.attr(jsonpath.get(), "_filter_array_elements");
        if (!removal.finish()) return false;
    }
    // And what it runs, besides, at descendants, the root and this.
    PinBuilder descent(st->env, st->descent_pins);
    // Removal methods of Descendants, Root and This, and the module's Fields, Index and Root
    // bindings.
    for (const Ref* c : {&st->descendants_class, &st->root_class, &st->this_class}) descent.attr(c->get(), "filter");
    descent.attr(st->descendants_class.get(), "_filter_with_root");
    descent.attr(st->descendants_class.get(), "find");
    for (const char* name : {"Fields", "Index", "Root"}) descent.attr(jsonpath.get(), name);
    return descent.finish();
}

int exec(PyObject* m) {
    State* st = module_state<State>(m);
    if (!st || !st->init_names() || !st->with_names.init() || !st->env.init(m)) return -1;
    st->cache = steal(PyDict_New());
    if (!st->cache) return -1;

    Ref yaml = import_module("yaml");
    if (!bind(m, "yaml", yaml)) return -1;
    // Must be assigned and bound before pin_library, whose parse pin compares the namespace's
    // `parse` with st->parse.
    st->parse = import_from("jsonpath_ng.parser", "parse");
    if (!bind(m, "parse", st->parse)) return -1;
    Ref guard = import_relative(m, "guardrail", "_valkin_except");
    if (!bind(m, "_valkin_except", guard)) return -1;

    // The builtin `open`, fetched once; StringIO renders YAML before a file is opened.
    st->open = st->env.lookup(interned("open").get());
    st->string_io = import_from("io", "StringIO");
    if (!st->open || !st->string_io) return -1;
    // Pinning needs the namespace bindings made above; a failure here fails module execution.
    if (!pin_library(st)) return -1;
    st->yaml = yaml;
    st->datetime = import_datetime_api();
    if (!st->datetime || !pin_yaml(st) || !pin_dumper(st)) return -1;

    // Built once and kept in the state as a callable predicate that returns False for every value.
    st->remove_nothing = make_function(m, {"_remove_nothing", "_remove_nothing"}, {{"value"}}, remove_nothing);
    if (!st->remove_nothing) return -1;

    ClassBuilder cls(m, "DictBase");
    // The handles passed with _dict_parse, _dict_parse_find and _dict_find_all let is_own(cls)
    // tell whether cls still uses these methods unoverridden, which picks the cached and native
    // routes above.
    cls.guarded_by(guard.get())
        .add(kDictParse, &st->own_parse)
        .add(kDictParseFind, &st->own_parse_find)
        .add(kDictFind)
        .add(kDictFindAll, &st->own_find_all)
        .add(kDictUpdate)
        .add(kDictDelete)
        .add(kDictReadYaml)
        .add(kDictWriteYaml);
    return cls.bind_in_module() ? 0 : -1;
}

}  // namespace

}  // namespace valkin::docpath

VALKIN_MODULE(docpath, valkin::docpath::State, valkin::docpath::exec)
