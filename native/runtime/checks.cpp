#include "checks.h"

#include "internals.h"

#include <cstdint>
#include <iterator>

namespace valkin {
namespace {

// A type other than the builtin ones (isinstance_of has answered those)
// whose instances cannot lie about their class.
bool honest_class(PyTypeObject* tp) {
    if (tp->tp_getattro != PyObject_GenericGetAttr) return false;
    // Object's own `__class__` descriptor, kept in the interpreter's record.
    Internals* in = internals();
    if (in == nullptr) {
        PyErr_Clear();
        return false;
    }
    if (in->class_descriptor == nullptr) return false;
    // The interpreter's own attribute cache can lose the entry to a colliding
    // one in a hot loop; this small cache keeps the answer per type.
    auto& answer = in->class_answers[(reinterpret_cast<std::uintptr_t>(tp) >> 6) % std::size(in->class_answers)];
    if (tp->tp_version_tag != 0 && answer.type == tp && answer.version == tp->tp_version_tag) return answer.found;
    bool found = _PyType_Lookup(tp, in->class_name) == in->class_descriptor;
    if (tp->tp_version_tag != 0) answer = {tp, tp->tp_version_tag, found};  // the lookup gives it a tag when it can
    return found;
}

}  // namespace

int detail::isinstance_general(PyObject* obj, PyObject* cls) {
    if (Py_IS_TYPE(cls, &PyType_Type) && honest_class(Py_TYPE(obj))) {
        return PyType_IsSubtype(Py_TYPE(obj), reinterpret_cast<PyTypeObject*>(cls));
    }
    return PyObject_IsInstance(obj, cls);
}

bool resolves_to(PyObject* cls, PyObject* name, PyObject* original) {
    return original != nullptr && Py_IS_TYPE(cls, &PyType_Type) &&
           _PyType_Lookup(reinterpret_cast<PyTypeObject*>(cls), name) == original;
}

Ref ClassCall::operator()(PyObject* cls, PyObject* arg) {
    if (!PyType_Check(cls) || Py_TYPE(cls)->tp_call != PyType_Type.tp_call || cls == reinterpret_cast<PyObject*>(&PyType_Type)) {
        return call(cls, arg);
    }
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
    if (type->tp_new == nullptr || type->tp_vectorcall != nullptr) return call(cls, arg);
    Ref args;
    if (args_ && PyTuple_GET_ITEM(args_.get(), 0) == arg) {
        args = args_;  // our own reference: a call made meanwhile may replace args_
    } else {
        args = steal(PyTuple_Pack(1, arg));
        if (!args) return {};
        if (PyUnicode_CheckExact(arg)) args_ = args;
    }
    Ref obj = steal(type->tp_new(type, args.get(), nullptr));
    if (!obj) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_SystemError, "%R returned NULL without setting an exception", cls);
        }
        return {};
    }
    if (!PyObject_TypeCheck(obj.get(), type)) return obj;
    initproc init = Py_TYPE(obj.get())->tp_init;
    if (init != nullptr && init(obj.get(), args.get(), nullptr) < 0) return {};
    return obj;
}

Ref as_guarded(Ref result) {
    if (!result && PyErr_ExceptionMatches(PyExc_Exception)) {
        PyErr_Clear();
        return none();
    }
    return result;
}

}  // namespace valkin
