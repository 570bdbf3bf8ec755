// Calls into Python objects: positional, keyword and method calls, and
// reading keyword arguments as vectorcall passes them.
#pragma once

#include "ref.h"

#include <initializer_list>

namespace valkin {

// `callable(args...)` (vectorcall, no keywords).
template <class... A>
Ref call(PyObject* callable, A... args) noexcept {
    PyObject* argv[] = {nullptr, args...};
    return steal(PyObject_Vectorcall(callable, argv + 1, sizeof...(A) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// `self.<name>(args...)`, `name` an interned str.
template <class... A>
Ref call_method(PyObject* self, PyObject* name, A... args) noexcept {
    PyObject* argv[] = {self, args...};
    return steal(PyObject_VectorcallMethod(name, argv, (sizeof...(A) + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// `callable(*positional, **dict(zip(kwnames, keyword values)))`: the last
// len(kwnames) arguments are the keyword values, as in vectorcall.
template <class... A>
Ref call_kw(PyObject* callable, PyObject* kwnames, A... args) noexcept {
    PyObject* argv[] = {nullptr, args...};
    Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    return steal(PyObject_Vectorcall(callable, argv + 1,
                                     (static_cast<Py_ssize_t>(sizeof...(A)) - nkw) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                     kwnames));
}

// A tuple of interned keyword names, for `call_kw`.
Ref keyword_names(std::initializer_list<const char*> names);

// The value passed by keyword as `name` (an interned str) in a vectorcall
// (`args[nargs + i]` for `kwnames[i]`), or nullptr when there is none.
// Borrowed. A keyword is matched by identity first, then by value, as the
// interpreter matches keyword names; never raises.
PyObject* keyword_argument(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject* name) noexcept;

}  // namespace valkin
