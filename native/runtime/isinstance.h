// Type tests and comparisons that give exactly what the interpreter's
// general path gives, with the common cases answered in place.
#pragma once

#include "ref.h"

namespace valkin {

namespace detail {
int isinstance_general(PyObject* obj, PyObject* cls);

// The interpreter's own types whose instances cannot lie about their class
// (no `__class__` of their own, no custom attribute lookup), commonest first.
inline bool builtin_honest_type(PyTypeObject* tp) {
    return tp == &PyLong_Type || tp == &PyUnicode_Type || tp == &PyFloat_Type || tp == &PyBool_Type ||
           tp == Py_TYPE(Py_None) || tp == &PyBytes_Type || tp == &PyList_Type || tp == &PyTuple_Type ||
           tp == &PyDict_Type || tp == &PyFunction_Type || tp == &PyMethod_Type || tp == &PyCFunction_Type ||
           tp == &PyType_Type;
}
}  // namespace detail

// `isinstance(obj, cls)` for a class `cls`. The `__class__` probe that the
// general test makes is skipped where the instance's type cannot lie about
// its class (it reads attributes generically and keeps object's own
// `__class__` descriptor). -1 with the error set. The commonest cases, the
// exact type and an instance of a builtin type tested along its MRO (as
// PyType_IsSubtype does), are answered in place.
inline int isinstance_of(PyObject* obj, PyObject* cls) {
    PyTypeObject* tp = Py_TYPE(obj);
    if (tp == reinterpret_cast<PyTypeObject*>(cls)) return 1;
    if (Py_IS_TYPE(cls, &PyType_Type) && detail::builtin_honest_type(tp)) {
        PyObject* mro = tp->tp_mro;
        for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(mro); i < n; ++i) {
            if (PyTuple_GET_ITEM(mro, i) == cls) return 1;
        }
        return 0;
    }
    return detail::isinstance_general(obj, cls);
}

// `if value:`; -1 with the error set.
inline int truth(PyObject* value) {
    if (value == Py_None || value == Py_False) return 0;
    if (value == Py_True) return 1;
    return PyObject_IsTrue(value);
}

// `a == b` as a truth value, as `if a == b:` decides it; -1 with the error set.
inline int equals(PyObject* a, PyObject* b) {
    if (PyUnicode_CheckExact(a) && PyUnicode_CheckExact(b)) {
        if (a == b) return 1;
        return PyUnicode_GET_LENGTH(a) == PyUnicode_GET_LENGTH(b) && PyUnicode_Compare(a, b) == 0;
    }
    Ref result = steal(PyObject_RichCompare(a, b, Py_EQ));
    if (!result) return -1;
    return truth(result.get());
}

}  // namespace valkin
