/*
 * Implements the import forms a module's exec uses, and binds names in a module's namespace. Each
 * function returns an empty Ref with the Python error set on failure. import_from and
 * import_relative share take_name, which turns a missing name into the ImportError that a `from`
 * statement raises.
 */
#include "imports.h"


namespace valkin {

Ref import_module(const char* name) {
    // The full dotted path is imported first, so a failing submodule reports its own error before
    // the package is returned.
    Ref full = steal(PyImport_ImportModule(name));
    if (!full) return {};
    // `import a.b` binds `a`.
    return steal(PyImport_ImportModuleLevel(name, nullptr, nullptr, nullptr, 0));
}

namespace {

Ref take_name(PyObject* from, const char* module_text, const char* name) {
    Ref value = getattr(from, name);
    // Only an AttributeError is rewritten; any other error from the lookup passes through
    // unchanged.
    if (!value && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_ImportError, "cannot import name '%s' from '%s'", name, module_text);
    }
    return value;
}

}  // namespace

Ref import_from(const char* module, const char* name) {
    Ref fromlist = steal(Py_BuildValue("(s)", name));
    if (!fromlist) return {};
    Ref mod = steal(PyImport_ImportModuleLevel(module, nullptr, nullptr, fromlist.get(), 0));
    if (!mod) return {};
    return take_name(mod.get(), module, name);
}

Ref import_relative(PyObject* module, const char* submodule, const char* name) {
    PyObject* globals = PyModule_GetDict(module);
    Ref fromlist = steal(Py_BuildValue("(s)", name));
    if (!globals || !fromlist) return {};
    // Level 1 resolves `submodule` against the package given by the globals of `module`, as `from
    // .x import y` does.
    Ref mod = steal(PyImport_ImportModuleLevel(submodule, globals, nullptr, fromlist.get(), 1));
    if (!mod) return {};
    return take_name(mod.get(), submodule, name);
}

bool bind(PyObject* module, const char* name, const Ref& value) {
    // An empty value fails without setting a new error, because the step that made it has already
    // set one.
    return value && PyModule_AddObjectRef(module, name, value.get()) == 0;
}

}  // namespace valkin
