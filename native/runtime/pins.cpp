/*
 * Records what a fast path relies on and later tests whether it still holds. A PinBuilder fills
 * one Pins group at module exec, using a ModuleEnv for the module namespace, the builtins and the
 * shared record. The group can hold dict entries (including absences), whole-dict sizes, Python
 * functions' code and defaults, class attributes with version tags, and list items. Any pin that
 * cannot be made sets `off_`, and the group is emptied and stays unusable; a Python error sets
 * `failed_`, and `finish` reports it. `holds()` calls `recheck` when the shared generation has
 * moved, then `extras_hold` for pins that no dict watcher covers.
 */
#include "pins.h"

#include "errors.h"

#include <cstring>
#include <new>

namespace valkin {

// ---- ModuleEnv ---------------------------------------------------------------

bool ModuleEnv::init(PyObject* module) {
    // The capsule is held before `internals()` is read, so the record that `in` points to lives as
    // long as this environment does.
    anchor = internals_capsule();
    if (!anchor) return false;
    in = internals();
    PyObject* ns = PyModule_GetDict(module);
    if (in == nullptr || ns == nullptr) return false;
    // Both dicts are held with new references; `lookup` and `PinBuilder` treat an empty one as a
    // cleared or unusable environment.
    globals = borrow(ns);
    builtins = borrow(in->builtins);
    return true;
}

Ref ModuleEnv::lookup(PyObject* name) const {
    PyObject* found = nullptr;
    if (!globals || !builtins) return fail(PyExc_SystemError, "module namespace used after it was cleared");
    // PyDict_GetItemRef gives 1 with a new reference, 0 when the key is absent, or -1 with an
    // error and a null result. So any nonzero result becomes either the value or an empty Ref with
    // the error set.
    if (PyDict_GetItemRef(globals.get(), name, &found) != 0) return steal(found);  // found, or an error
    if (PyDict_GetItemRef(builtins.get(), name, &found) != 0) return steal(found);
    // The key is in neither dict, so this is the interpreter's NameError, returned as an empty
    // Ref.
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    return {};
}

// ---- Pins --------------------------------------------------------------------

void Pins::recheck() const noexcept {
    bool ok = true;
    // A key's `__eq__` can raise during the lookups, yet `holds()` must never raise. The caller's
    // pending exception is set aside here and put back after the walk.
    PyObject* exc = PyErr_GetRaisedException();
    for (const Entry& e : entries_) {
        // A dict reference emptied after the group was built makes the whole group fail.
        if (!e.dict) {
            ok = false;
            break;
        }
        PyObject* now = nullptr;
        int found = PyDict_GetItemRef(e.dict.get(), e.key.get(), &now);
        Py_XDECREF(now);  // identity is all that is compared
        // A lookup error counts as "does not hold" and is discarded so that nothing leaks to the
        // caller.
        if (found < 0) {
            PyErr_Clear();
            ok = false;
            break;
        }
        // Only identity counts, and an absent key yields null. So an entry pinned as absent holds
        // exactly while the key stays absent.
        if (now != e.value.get()) {
            ok = false;
            break;
        }
    }
    for (const SizePin& p : sizes_) {
        if (!ok) break;
        // Size pins are only checked while every entry still matches. This catches keys added to a
        // table, which no per-key entry names.
        ok = p.dict && PyDict_GET_SIZE(p.dict.get()) == p.size;
    }
    PyErr_SetRaisedException(exc);
    // The verdict is cached together with the generation it was computed at, so `holds()` can skip
    // `recheck` until a watched dict changes.
    valid_ = ok;
    checked_ = in_->generation;
}

bool Pins::extras_hold() const noexcept {
    for (const FunctionPin& p : functions_) {
        PyObject* f = p.function.get();
        // A function's code and defaults can be replaced without any dict write, so they are
        // compared here at every check.
        if (f == nullptr || PyFunction_GET_CODE(f) != p.code.get() || PyFunction_GET_DEFAULTS(f) != p.defaults.get() ||
            PyFunction_GET_KW_DEFAULTS(f) != p.kwdefaults.get()) {
            return false;
        }
    }
    for (const ListPin& p : lists_) {
        PyObject* list = p.list.get();
        // Lists have no watcher, so the length and then each item's identity are compared on every
        // call.
        if (list == nullptr || PyList_GET_SIZE(list) != static_cast<Py_ssize_t>(p.items.size())) return false;
        for (std::size_t i = 0; i < p.items.size(); ++i) {
            if (PyList_GET_ITEM(list, static_cast<Py_ssize_t>(i)) != p.items[i].get()) return false;
        }
    }
    for (const TypePin& p : types_) {
        if (!p.type) return false;
        unsigned int tag = reinterpret_cast<PyTypeObject*>(p.type.get())->tp_version_tag;
        // Tag 0 means the class has no tag to compare, so the attribute is looked up every time.
        // For example, a pin made at tag 7 whose class now reads tag 9 triggers a lookup; if the
        // object is unchanged, the pin moves to 9.
        if ((tag == 0 || tag != p.version) && !type_pin_holds(p)) return false;
    }
    return true;
}

// The class changed somewhere since the pin last saw it (or has no tag to
// watch): whether the attribute is still the captured object. If so the pin
// takes the class's current tag, so that the next call is one comparison
// again.
bool Pins::type_pin_holds(const TypePin& p) noexcept {
    auto* type = reinterpret_cast<PyTypeObject*>(p.type.get());
    // The lookup may clear an error of its own; the caller's pending one is kept.
    PyObject* exc = PyErr_GetRaisedException();
    // `_PyType_Lookup` walks the MRO without calling descriptors and returns a borrowed pointer,
    // which is compared only by identity with the value the pin holds.
    bool same = p.name && _PyType_Lookup(type, p.name.get()) == p.value.get();
    // `version` is mutable, so a pin reached through a const reference can still take the new tag.
    // If no tag can be assigned, it stays 0.
    if (same) p.version = PyUnstable_Type_AssignVersionTag(type) ? type->tp_version_tag : 0;
    PyErr_SetRaisedException(exc);
    return same;
}

// ---- PinBuilder --------------------------------------------------------------

PinBuilder::PinBuilder(ModuleEnv& env, Pins& pins) : env_(env), pins_(pins) {
    // The anchor is dropped first, so `holds()` answers false while the group is rebuilt and after
    // any failed build.
    pins_.anchor_.reset();
    pins_.entries_.clear();
    pins_.functions_.clear();
    pins_.types_.clear();
    pins_.sizes_.clear();
    pins_.lists_.clear();
    pins_.in_ = env.in;
    // An environment whose `init` did not complete turns the group off before anything is pinned.
    if (env.in == nullptr || !env.globals || !env.builtins) off_ = true;
}

PyObject* PinBuilder::pin_entry(PyObject* dict, const char* key, bool must_exist) {
    // A missing dict, such as one from a module without a namespace, turns the group off rather
    // than raising.
    if (failed_ || dict == nullptr) {
        off_ = true;
        return nullptr;
    }
    Ref name = interned(key);
    // Interning fails only with a Python error, so this is `failed_` rather than off.
    if (!name) {
        failed_ = true;
        return nullptr;
    }
    return pin_entry(dict, name.get(), must_exist);
}

PyObject* PinBuilder::pin_entry(PyObject* dict, PyObject* key, bool must_exist) {
    if (failed_ || dict == nullptr) {
        off_ = true;
        return nullptr;
    }
    Ref name = borrow(key);
    PyObject* found = nullptr;
    if (PyDict_GetItemRef(dict, name.get(), &found) < 0) {
        failed_ = true;
        return nullptr;
    }
    Ref value = steal(found);
    // A missing key that must exist turns the group off. A missing key that need not exist is
    // still recorded, as a pinned absence.
    if (!value && must_exist) off_ = true;
    // The dict is registered with the package's watcher when there is one. Without a watcher,
    // `holds()` rechecks every entry on each call.
    if (env_.in->watcher >= 0 && PyDict_Watch(env_.in->watcher, dict) < 0) {
        failed_ = true;
        return nullptr;
    }
    try {
        pins_.entries_.push_back({borrow(dict), name, value});
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        failed_ = true;
        return nullptr;
    }
    return value.get();  // kept alive by the entry
}

void PinBuilder::pin_value(PyObject* value) {
    // Only Python functions get a second pin; any other value is pinned through the entry alone.
    if (value == nullptr || failed_) return;
    try {
        if (PyFunction_Check(value)) {
            pins_.functions_.push_back({borrow(value), borrow(PyFunction_GET_CODE(value)),
                                        borrow(PyFunction_GET_DEFAULTS(value)),
                                        borrow(PyFunction_GET_KW_DEFAULTS(value))});
        }
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        failed_ = true;
    }
}

PyObject* PinBuilder::global(const char* name) {
    if (off_ || failed_) return nullptr;
    // The namespace lookup may miss. Recording that miss means a later module-level binding that
    // shadows the builtin invalidates the group.
    PyObject* value = pin_entry(env_.globals.get(), name, false);
    if (value == nullptr && !failed_) value = pin_entry(env_.builtins.get(), name, true);
    pin_value(value);
    return value;
}

PyObject* PinBuilder::attr(PyObject* obj, const char* name) {
    if (off_ || failed_ || obj == nullptr) {
        off_ = true;
        return nullptr;
    }
    // Only exact modules use their namespace dict; a module subclass falls through and turns the
    // group off.
    if (Py_IS_TYPE(obj, &PyModule_Type)) {
        PyObject* value = pin_entry(PyModule_GetDict(obj), name, true);
        pin_value(value);
        return value;
    }
    // Only classes whose metaclass is exactly `type` are accepted; a class with a custom metaclass
    // turns the group off.
    if (PyType_Check(obj) && Py_IS_TYPE(obj, &PyType_Type)) {
        auto* type = reinterpret_cast<PyTypeObject*>(obj);
        Ref key = interned(name);
        if (!key) {
            failed_ = true;
            return nullptr;
        }
        PyObject* value = _PyType_Lookup(type, key.get());  // borrowed
        if (value == nullptr) {
            off_ = true;
            return nullptr;
        }
        // An immutable type's attributes cannot be rebound, so no type pin is needed; only the
        // value's own pin applies.
        if (!(type->tp_flags & Py_TPFLAGS_IMMUTABLETYPE)) {
            // Without a tag left for the class, 0: looked up at every check.
            unsigned int version = PyUnstable_Type_AssignVersionTag(type) ? type->tp_version_tag : 0;
            try {
                pins_.types_.push_back({borrow(obj), key, borrow(value), version});  // the pin keeps the value
            } catch (const std::bad_alloc&) {
                PyErr_NoMemory();
                failed_ = true;
                return nullptr;
            }
        }
        pin_value(value);
        return value;
    }
    // Any other object could compute its attributes in code, so the group turns off.
    off_ = true;
    return nullptr;
}

PyObject* PinBuilder::global_of(PyObject* function, const char* name) {
    if (off_ || failed_ || function == nullptr || !PyFunction_Check(function)) {
        off_ = true;
        return nullptr;
    }
    auto* fn = reinterpret_cast<PyFunctionObject*>(function);
    // These are the globals and builtins the function itself uses at run time, which may differ
    // from this module's own.
    PyObject* value = pin_entry(fn->func_globals, name, false);
    if (value == nullptr && !failed_) {
        PyObject* builtins = fn->func_builtins;
        if (builtins == nullptr || !PyDict_Check(builtins)) {
            off_ = true;
            return nullptr;
        }
        value = pin_entry(builtins, name, true);
    }
    pin_value(value);
    return value;
}

PyObject* PinBuilder::entry(PyObject* dict, const char* key) {
    if (off_ || failed_) return nullptr;
    if (dict == nullptr || !PyDict_Check(dict)) {
        off_ = true;
        return nullptr;
    }
    // A key that is absent is pinned as absent and is not an error; the group stays on.
    PyObject* value = pin_entry(dict, key, false);
    pin_value(value);
    return value;
}

PyObject* PinBuilder::entry(PyObject* dict, PyObject* key) {
    if (off_ || failed_) return nullptr;
    if (dict == nullptr || !PyDict_Check(dict) || key == nullptr) {
        off_ = true;
        return nullptr;
    }
    PyObject* value = pin_entry(dict, key, false);
    pin_value(value);
    return value;
}

void PinBuilder::table(PyObject* dict) {
    if (off_ || failed_) return;
    if (dict == nullptr || !PyDict_CheckExact(dict)) {
        off_ = true;
        return;
    }
    // The keys and values are held by the entries; a snapshot first, so
    // that nothing pinned runs code while the dict is walked.
    Ref keys = steal(PyDict_Keys(dict));
    if (!keys) {
        failed_ = true;
        return;
    }
    try {
        pins_.sizes_.push_back({borrow(dict), PyList_GET_SIZE(keys.get())});
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        failed_ = true;
        return;
    }
    // Walking stops as soon as any key turns the group off or fails.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()) && !off_ && !failed_; ++i) {
        PyObject* value = entry(dict, PyList_GET_ITEM(keys.get(), i));
        if (value != nullptr && PyList_CheckExact(value)) items(value);
    }
}

void PinBuilder::items(PyObject* list) {
    if (off_ || failed_) return;
    if (list == nullptr || !PyList_CheckExact(list)) {
        off_ = true;
        return;
    }
    try {
        // If `push_back` throws, the partly filled local pin is destroyed and nothing is added to
        // the group.
        Pins::ListPin pin{borrow(list), {}};
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) pin.items.push_back(borrow(PyList_GET_ITEM(list, i)));
        pins_.lists_.push_back(std::move(pin));
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        failed_ = true;
    }
}

void PinBuilder::classes(PyObject* type) {
    if (off_ || failed_) return;
    if (type == nullptr || !PyType_Check(type)) {
        off_ = true;
        return;
    }
    // The MRO already includes `type` itself first, so one loop covers the class and each of its
    // bases.
    PyObject* mro = reinterpret_cast<PyTypeObject*>(type)->tp_mro;
    if (mro == nullptr || !PyTuple_Check(mro)) {
        off_ = true;
        return;
    }
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro) && !off_ && !failed_; ++i) {
        auto* cls = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
        if (cls == &PyBaseObject_Type) continue;
        // PyType_GetDict returns a new reference; a null result goes to `table`, which turns the
        // group off.
        Ref dict = steal(PyType_GetDict(cls));
        table(dict.get());
        if (!dict || off_ || failed_) continue;
        Py_ssize_t pos = 0;
        PyObject* key;
        PyObject* value;
        while (PyDict_Next(dict.get(), &pos, &key, &value)) {
            if (PyDict_CheckExact(value)) table(value);  // pins nothing into `dict`: its walk is safe
        }
    }
}

void PinBuilder::absent(PyObject* module, const char* name) {
    if (off_ || failed_) return;
    if (module == nullptr || !Py_IS_TYPE(module, &PyModule_Type)) {
        off_ = true;
        return;
    }
    // The name is recorded as absent; if it exists already, the fast path cannot apply and the
    // group turns off.
    if (pin_entry(PyModule_GetDict(module), name, false) != nullptr) off_ = true;
}

void PinBuilder::require(bool condition) {
    if (!condition) off_ = true;
}

bool PinBuilder::finish() {
    if (failed_) {
        pins_.entries_.clear();
        pins_.functions_.clear();
        pins_.types_.clear();
        pins_.sizes_.clear();
        pins_.lists_.clear();
        // Every failure path should have set an error already; this ensures a false result always
        // comes with one.
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "pins failed without an error");
        return false;
    }
    // Returning true with an empty anchor means `holds()` always answers false, and callers take
    // the general path.
    if (off_) {
        // Nothing to hold on to: the group stays off.
        pins_.entries_.clear();
        pins_.functions_.clear();
        pins_.types_.clear();
        pins_.sizes_.clear();
        pins_.lists_.clear();
        return true;
    }
    // Setting the anchor is what makes the group usable, since `holds()` returns false while it is
    // empty.
    pins_.anchor_ = env_.anchor;
    pins_.checked_ = 0;  // read the entries on first use
    return true;
}

bool is_builtin(PyObject* obj, const char* name) noexcept {
    if (obj == nullptr || !PyCFunction_Check(obj)) return false;
    PyObject* self = PyCFunction_GET_SELF(obj);
    // The function must be bound to a module whose dict is the interpreter's builtins dict, which
    // excludes a look-alike defined elsewhere.
    if (self == nullptr || !PyModule_Check(self)) return false;
    Internals* in = internals();
    if (in == nullptr) {
        // Any error from reading the record is discarded so that this check never raises.
        PyErr_Clear();
        return false;
    }
    const PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(obj)->m_ml;
    return PyModule_GetDict(self) == in->builtins && def && def->ml_name && std::strcmp(def->ml_name, name) == 0;
}

int optional_attr(PyObject* obj, PyObject* name, Ref* out) {
    PyObject* value = nullptr;
    // For results 0 and -1 `value` stays null, so `out` is emptied in those cases.
    int rc = PyObject_GetOptionalAttr(obj, name, &value);
    *out = steal(value);
    return rc;
}

}  // namespace valkin
