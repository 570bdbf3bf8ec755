/*
 * Builds an instance as type.__call__ does, tp_new and then tp_init with a one-item tuple, keeping
 * that tuple in args_ while the same exact-str object is passed again. Type itself, classes with
 * their own metaclass call, a vectorcall slot or no tp_new take the ordinary call.
 */
#include "class_call.h"

namespace valkin {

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
    // When __new__ returns something that is not an instance of cls, __init__ is skipped, as
    // type.__call__ does.
    if (!PyObject_TypeCheck(obj.get(), type)) return obj;
    initproc init = Py_TYPE(obj.get())->tp_init;
    if (init != nullptr && init(obj.get(), args.get(), nullptr) < 0) return {};
    return obj;
}

}  // namespace valkin
