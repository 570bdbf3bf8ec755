// Names that callers may patch, and the native paths that stand in for them.
//
// The operations look the names their module imported (`os`, `Decimal`,
// `parse`, `open`, ...) up in the module namespace at every call, so that
// rebinding or `mock.patch` takes effect. A native fast path may stand in for
// what the Python version would do only while every name it relies on, and
// every attribute of those that the Python version would reach
// (`os.path.isfile`, and `os.stat` inside it), is still the object captured
// at import. That is what a `Pins` group records.
//
// Declaring (at module exec, once per fast path):
//
//     PinBuilder pin(st->env, st->walk_pins);
//     PyObject* os = pin.global("os");        // module namespace, then builtins
//     PyObject* path = pin.attr(os, "path");  // a module's or a class's attribute
//     pin.attr(path, "join");
//     if (!pin.finish()) return -1;           // false only on a Python error
//
// A pin that cannot be made (the name is missing, `os` is not a module) turns
// the group off for good: the general path then serves every call.
//
// Checking (at every call, and again after any step that ran Python code):
//
//     if (st->walk_pins.holds()) { ...native... } else { ...call what is found... }
//
// Every dict a pin reads is watched by the package's one dict watcher; while
// no watched dict has changed, `holds()` is one integer comparison (plus one
// per pinned Python function, whose `__code__`, `__defaults__` and
// `__kwdefaults__` can change without touching any dict, and one per
// attribute pinned on a mutable class, by the class's version tag). After any
// change the entries are read again one by one. Without a free watcher they
// are read at every call.
//
// The interpreter gives a class a new version tag at every store into it or
// into a base, and never gives an old one back: after `mock.patch.object`
// has put the original back, the tag still differs. So a moved tag only
// means "look again": the attribute is looked up anew, and when it is still
// the object captured, the pin takes the class's current tag and holds as
// before. A class that has run out of version tags is looked up at every
// call.
#pragma once

#include "internals.h"

#include <vector>

namespace valkin {

// A module's view of its names: its namespace, the interpreter's builtins and
// the package's shared record. Part of the module state (`each` it there).
struct ModuleEnv {
    Ref anchor;    // the capsule that owns `in`
    Internals* in = nullptr;
    Ref globals;   // the module's namespace
    Ref builtins;  // the interpreter's builtins dict

    // Fills the view for `module` at exec; false with the error set.
    bool init(PyObject* module);
    // `name` (an interned str) as the module's code finds it: the module
    // namespace, then the builtins; NameError as the interpreter words it.
    Ref lookup(PyObject* name) const;

    template <class F>
    void each(F&& f) {
        f(anchor), f(globals), f(builtins);
    }
};

class Pins {
public:
    // Whether every pinned name still holds the object captured at exec.
    // Never raises.
    bool holds() const noexcept {
        if (!anchor_) return false;
        if (checked_ != in_->generation || in_->watcher < 0) recheck();
        if (!valid_) return false;
        return (functions_.empty() && types_.empty() && lists_.empty()) || extras_hold();
    }

    template <class F>
    void each(F&& f) {
        f(anchor_);
        for (Entry& e : entries_) f(e.dict), f(e.key), f(e.value);
        for (FunctionPin& p : functions_) f(p.function), f(p.code), f(p.defaults), f(p.kwdefaults);
        for (TypePin& p : types_) f(p.type), f(p.name), f(p.value);
        for (SizePin& p : sizes_) f(p.dict);
        for (ListPin& p : lists_) {
            f(p.list);
            for (Ref& item : p.items) f(item);
        }
    }

private:
    friend class PinBuilder;
    struct Entry {
        Ref dict, key, value;  // an empty value: the key must stay absent
    };
    struct FunctionPin {
        Ref function, code, defaults, kwdefaults;
    };
    // `type.<name>` found `value` (held here, so that identity is a sound
    // test) while the class had version tag `version`; 0: look it up again.
    struct TypePin {
        Ref type, name, value;
        mutable unsigned int version;
    };
    // A dict read whole has exactly `size` entries (its entries are pinned
    // one by one as well).
    struct SizePin {
        Ref dict;
        Py_ssize_t size;
    };
    struct ListPin {
        Ref list;
        std::vector<Ref> items;
    };
    void recheck() const noexcept;
    bool extras_hold() const noexcept;
    static bool type_pin_holds(const TypePin& p) noexcept;

    Ref anchor_;  // empty until the group is complete and usable, and after clear
    const Internals* in_ = nullptr;
    std::vector<Entry> entries_;
    std::vector<FunctionPin> functions_;
    std::vector<TypePin> types_;
    std::vector<SizePin> sizes_;
    std::vector<ListPin> lists_;
    mutable std::uint64_t checked_ = 0;
    mutable bool valid_ = false;
};

class PinBuilder {
public:
    PinBuilder(ModuleEnv& env, Pins& pins);

    // `name` as the module's code finds it (namespace, then builtins); the
    // absence from the namespace is pinned too. Borrowed, or nullptr (off).
    PyObject* global(const char* name);
    // `obj.name` where `obj` is a module (its namespace entry is pinned) or a
    // class (the attribute found along its MRO; on a mutable class the pin
    // is checked by the class's version tag, and by a new lookup when that
    // moved). nullptr for anything else, or when `obj` is nullptr: the group
    // is then off. A Python function found is pinned to its code.
    PyObject* attr(PyObject* obj, const char* name);
    // `name` as the Python function `function` finds it at run time: its
    // globals, then its builtins. nullptr (off) when it is not a function.
    PyObject* global_of(PyObject* function, const char* name);
    // `dict[key]`, with no builtins fallback. nullptr when absent (not off).
    PyObject* entry(PyObject* dict, const char* key);
    PyObject* entry(PyObject* dict, PyObject* key);
    // A table read whole: `dict` keeps exactly the entries it has now (no key
    // added, removed or rebound), and each list among its values keeps
    // exactly its items (see `items`).
    void table(PyObject* dict);
    // `list` keeps exactly the items it has now, the same objects in the same
    // order. Lists have no watcher: checked at every call, one comparison an
    // item.
    void items(PyObject* list);
    // A library class whose methods and tables a native path mirrors: the
    // namespace of `type` and of every base but `object` read whole (see
    // `table`), and every dict among their attributes read whole too.
    void classes(PyObject* type);
    // `module.name` must stay undefined (a library module that does not
    // shadow a builtin it calls).
    void absent(PyObject* module, const char* name);
    // Keeps the group off unless `condition` holds now (a type check of what
    // was found, say).
    void require(bool condition);

    // Completes the group; false with the error set only on a Python error.
    bool finish();

private:
    PyObject* pin_entry(PyObject* dict, const char* key, bool must_exist);
    PyObject* pin_entry(PyObject* dict, PyObject* key, bool must_exist);
    void pin_value(PyObject* value);
    ModuleEnv& env_;
    Pins& pins_;
    bool off_ = false;
    bool failed_ = false;
};

// Whether `obj` is the interpreter's own builtin function `name` (a
// function of the builtins module by that name), as a fast path standing in
// for library code that calls it needs. Never raises.
bool is_builtin(PyObject* obj, const char* name) noexcept;

// `getattr(obj, name)` where absence is an answer: 1 with the value in
// `out`, 0 when there is no such attribute, -1 with the error set.
int optional_attr(PyObject* obj, PyObject* name, Ref* out);

}  // namespace valkin
