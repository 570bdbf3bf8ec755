/*
 * Builds tuples of interned keyword names for calls that pass keywords, and finds one keyword's
 * value in a vectorcall argument array, where the value for kwnames[i] sits at args[nargs + i].
 */
#include "call.h"

namespace valkin {

Ref keyword_names(std::initializer_list<const char*> names) {
    Ref tuple = steal(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
    if (!tuple) return {};
    Py_ssize_t i = 0;
    for (const char* name : names) {
        PyObject* s = PyUnicode_InternFromString(name);
        if (s == nullptr) return {};
        PyTuple_SET_ITEM(tuple.get(), i++, s);
    }
    return tuple;
}

PyObject* keyword_argument(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject* name) noexcept {
    if (kwnames == nullptr) return nullptr;
    const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t i = 0; i < nkw; ++i) {
        if (PyTuple_GET_ITEM(kwnames, i) == name) return args[nargs + i];
    }
    for (Py_ssize_t i = 0; i < nkw; ++i) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, i);
        // Non-str keys are skipped because PyUnicode_Compare needs two strings; an equal string
        // that is another object still matches.
        if (PyUnicode_Check(key) && PyUnicode_Compare(key, name) == 0) return args[nargs + i];
    }
    return nullptr;
}

}  // namespace valkin
