// DictBase: shared declarations of the docpath translation units.
//
// docpath.cpp         module set-up, the class, parsing and the query chain
// docpath_walk.cpp    compiled expressions and the native walk over documents
// docpath_delete.cpp  deletion of the chosen matches
// docpath_yaml.cpp    reading and writing YAML files
// docpath_yaml_read.cpp, docpath_yaml_scan.cpp  the native YAML reader (docpath_yaml.h)
// docpath_yaml_write.cpp  the text the YAML dumper writes, rendered natively
//
// Every operation parses its path with the module's `parse` through
// `cls._dict_parse`. While `cls._dict_parse` is the class's own and the
// module's `parse` is still the library's, expressions are kept in a bounded
// cache keyed by the exact path text; while the library's node classes are
// unchanged, expressions made only of plain steps (root, this, names,
// indexes, slices, the wildcard) are walked natively over documents of exact
// dicts and lists, giving what the library's own walk gives. Anything else
// goes through the library.
//
// Deletion fails where the library has no removal at the path (its removal
// of nothing fails on the document as it is: a union, an intersection, a
// parent step). While the library's removal methods are unchanged, that
// removal is not asked for where it cannot fail: over what the native walk
// located, and at a path of descendants and plain steps over a document of
// exact dicts, lists and plain scalars.
#pragma once

#include "runtime/call.h"
#include "runtime/class_call.h"
#include "runtime/errors.h"
#include "runtime/isinstance.h"
#include "runtime/signals.h"
#include "runtime/context.h"
#include "runtime/datetime_api.h"
#include "runtime/function.h"
#include "runtime/module.h"
#include "runtime/names.h"
#include "runtime/operation.h"
#include "runtime/pins.h"
#include "runtime/ref.h"

#include <vector>

namespace valkin::docpath {

// One step of a compiled expression.
struct Step {
    enum Kind { Root, This, Fields, Index, Slice, Wildcard } kind;
    Ref items;                 // Fields: tuple of str; Index: tuple of int
    std::vector<Py_ssize_t> indices;  // Index: the indices; one too large for any list is PY_SSIZE_T_MIN
    bool max_huge = false;     // Index: max(indices) does not fit a Py_ssize_t
    Py_ssize_t max_index = 0;  // Index: max(indices) otherwise
    Ref slice;                 // Slice: slice(start, end, step)
    bool step_zero = false;    // Slice: step == 0 selects nothing
    bool whole = false;        // Slice: [:] with no bounds
};

// A chain of steps, each applied to every value the previous one gave.
struct Program {
    std::vector<Step> steps;
};

// Names looked up or called, message pieces, keyword tuples, numbers.
#define DOCPATH_NAMES(X) \
    X(name, n_parse, "parse")                                                                                                      \
    X(name, n_yaml, "yaml")                                                                                                        \
    X(name, n_load, "load")                                                                                                        \
    X(name, n_dump, "dump")                                                                                                        \
    X(name, n_write, "write")                                                                                                      \
    X(name, n_getvalue, "getvalue")                                                                                                \
    X(name, n_read, "read")                                                                                                        \
    X(name, n_seek, "seek")                                                                                                        \
    X(name, n_seekable, "seekable")                                                                                                \
    X(name, n_tell, "tell")                                                                                                        \
    X(name, n_name, "name")                                                                                                        \
    X(name, n_dict_parse, "_dict_parse")                                                                                           \
    X(name, n_dict_parse_find, "_dict_parse_find")                                                                                 \
    X(name, n_dict_find_all, "_dict_find_all")                                                                                     \
    X(name, n_find, "find")                                                                                                        \
    X(name, n_find_or_create, "find_or_create")                                                                                    \
    X(name, n_update, "update")                                                                                                    \
    X(name, n_filter, "filter")                                                                                                    \
    X(name, n_value, "value")                                                                                                      \
    X(name, n_context, "context")                                                                                                  \
    X(name, n_path, "path")                                                                                                        \
    X(name, n_fields, "fields")                                                                                                    \
    X(name, n_indices, "indices")                                                                                                  \
    X(name, n_start, "start")                                                                                                      \
    X(name, n_end, "end")                                                                                                          \
    X(name, n_step, "step")                                                                                                        \
    X(name, n_left, "left")                                                                                                        \
    X(name, n_right, "right")                                                                                                      \
    X(name, n_wildcard_use, "_deprecated_wildcard_use")                                                                            \
    X(text, m_not_a_location, "JsonPath 匹配的值不是字典的键或列表的元素，无法删除")                                                                    \
    X(text, m_cyclic, "文档中有循环引用，无法遍历其后代")                                                                                          \
    X(keywords, kw_encoding, "encoding")                                                                                           \
    X(keywords, kw_loader, "Loader")                                                                                               \
    X(keywords, kw_dump, "default_style", "default_flow_style", "canonical", "indent", "allow_unicode", "encoding", "sort_keys")   \
    X(name, n_utcoffset, "utcoffset")                                                                                              \
    X(text, t_null, "null")                                                                                                        \
    X(text, t_true, "true")                                                                                                        \
    X(text, t_false, "false")                                                                                                      \
    X(integer, c_zero, 0)                                                                                                          \
    X(integer, c_one, 1)                                                                                                          

struct State {
    VALKIN_NAMES(DOCPATH_NAMES)
    ModuleEnv env;
    Pins parse_pins;  // the module's `parse` is the library's own, with its parser
    Pins walk_pins;   // the node classes are unchanged and auto ids are off
    Pins removal_pins;  // the removal methods of the node classes the walk covers are unchanged
    Pins descent_pins;  // and those of descendants, root and this
    Pins yaml_pins;     // docpath.yaml, yaml.load and the loaders the native reader stands in for are as at import
    Pins dump_pins;     // `yaml.dump` and its default dumper are the ones found at import

    ContextNames with_names;

    // What the module found at import.
    Ref parse, open, string_io;
    const PyDateTime_CAPI* datetime = nullptr;  // the reader's and the writer's dates
    // The library's node classes.
    Ref child_class, root_class, this_class, fields_class, index_class, slice_class, wildcard_class,
        descendants_class, jsonpath_class;
    // The class's own operations, as the others call them through `cls`.
    OwnMethod own_parse, own_parse_find, own_find_all;
    // The predicate that removes nothing, for the library's removal.
    Ref remove_nothing;

    // The YAML reader's: the module seen at import, the loaders it stands in
    // for, the text file type `open` gives for a read, and what construction
    // takes from the loaders (see docpath_yaml.h).
    Ref yaml, text_io_wrapper, nan_value, line_separator, paragraph_separator;
    Ref loaders[4];

    // Parsed expressions: exact path text -> (expression, compiled program or None).
    Ref cache;
    Ref last_key;  // the most recently used key; a hit on it needs no reordering

    template <class F>
    void each(F&& f) {
        each_name(f);
        env.each(f);
        parse_pins.each(f);
        walk_pins.each(f);
        removal_pins.each(f);
        descent_pins.each(f);
        yaml_pins.each(f);
        dump_pins.each(f);
        with_names.each(f);
        f(parse), f(open), f(string_io);
        f(child_class), f(root_class), f(this_class), f(fields_class), f(index_class), f(slice_class);
        f(wildcard_class), f(descendants_class), f(jsonpath_class);
        own_parse.each(f), own_parse_find.each(f), own_find_all.each(f);
        f(remove_nothing);
        f(yaml), f(text_io_wrapper), f(nan_value), f(line_separator), f(paragraph_separator);
        for (Ref& loader : loaders) f(loader);
        f(cache), f(last_key);
    }
};

inline State* state(Function* f) { return module_state<State>(f); }

// ---- expressions -------------------------------------------------------------

// What `cls._dict_parse(path)` gives, with its compiled program when the
// expression came from the cache and can be walked natively.
struct Expression {
    Ref expr;
    Ref entry;                       // keeps `program` alive
    const Program* program = nullptr;
    bool descends = false;           // has a descendant step (`..`)
};

// Before the library walks descendants of `doc`: fails (ValueError) when a
// list or dict of the document contains itself, where the library's walk
// would never end; true otherwise. With `plain`, also tells whether it walked
// the document and met only exact dicts and lists, plain scalars as keys and
// plain scalars as the other values (false when it had nothing to walk).
bool walkable(State* st, const Expression& e, PyObject* doc, bool* plain = nullptr);

// An exact str, int, float or bytes, a bool or None: a value no step matches
// anything in and whose comparisons run no Python code.
inline bool plain_scalar(PyObject* v) {
    return PyUnicode_CheckExact(v) || PyLong_CheckExact(v) || PyFloat_CheckExact(v) || PyBool_Check(v) ||
           v == Py_None || PyBytes_CheckExact(v);
}

// `cls._dict_parse(path)`, from the cache where that is allowed.
bool expression(State* st, PyObject* cls, PyObject* path, Expression* out);

// Compiles `expr` into `out`; false (no error) when it has a step the
// native walk does not reproduce, false with the error set on a failure.
bool compile(State* st, PyObject* expr, Program* out);

// Whether `expr` is made only of chains, descendants and the steps the
// native walk reads, each of the library's own node classes: then the
// library's removal of nothing at it cannot fail over a document `walkable`
// found plain. 1 or 0, -1 with the error set.
int removal_certain(State* st, PyObject* expr);

// `cls._dict_parse_find(obj, path)`: the list of matches.
Ref parse_find_through_cls(State* st, PyObject* cls, PyObject* obj, PyObject* path);

// ---- the native walk -----------------------------------------------------------

enum class Walk { Done, Declined, Failed };

// The values `program` finds in `doc`, in the library's order. Declined when
// the walk meets a value the native walk does not cover (nothing changed).
Walk find_values(const Program& program, PyObject* doc, std::vector<Ref>* out);

// `find_or_create(doc)` then `update(doc, value)`. Declined before any change
// when some step would meet what the native walk does not cover.
Walk update(const Program& program, PyObject* doc, PyObject* value);

// Where matches stand: a key of an exact dict, or a run of `count`
// consecutive positions of an exact list (one match per position).
struct Location {
    Ref container;
    Ref key;               // dict: the key
    Py_ssize_t pos = 0;    // list: the first position
    Py_ssize_t count = 1;  // list: how many positions from `pos` (a dict key counts 1)
};

// The locations of the matches of `program` in `doc`, in match order.
Walk locate(const Program& program, PyObject* doc, std::vector<Location>* out);

// ---- YAML writing (docpath_yaml_write.cpp) ---------------------------------------

// The dumper's options as `_dict_write_yaml` passes them on.
struct DumpOptions {
    PyObject *default_style, *default_flow_style, *canonical, *indent, *allow_unicode, *sort_keys;
};

// What `yaml.dump(obj, stream, **options)` writes to a text stream, rendered
// natively. An empty Ref with `*declined` set (no error) where the document,
// an option or the dumper is outside what is rendered natively: the dumper
// must render; an empty Ref with the error set on a failure.
Ref render_yaml(State* st, PyObject* obj, const DumpOptions& options, bool* declined);

// Pins the dumper the native rendering mirrors (at exec, after `st->yaml`
// is set); false with the error set.
bool pin_dumper(State* st);

// ---- operation bodies ------------------------------------------------------------

extern const Operation kDictDelete;                    // docpath_delete.cpp
extern const Operation kDictReadYaml, kDictWriteYaml;  // docpath_yaml.cpp

// Pins the loaders the YAML reader stands in for and fills what it needs
// from them (docpath_yaml.cpp); false with the error set.
bool pin_yaml(State* st);

}  // namespace valkin::docpath
