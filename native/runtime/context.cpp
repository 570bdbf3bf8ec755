/*
 * Runs the with-statement protocol for native code. enter finds __enter__ and __exit__ on the
 * manager's type, binds them, calls __enter__, and keeps the bound __exit__ and the entered value
 * in Entered. leave, for a normal exit, or leave_raising, for an exception, then runs __exit__.
 * ContextNames::init must have succeeded first, since the lookups use its interned names.
 */
#include "context.h"

#include "call.h"
#include "errors.h"

namespace valkin {

bool ContextNames::init() {
    enter = interned("__enter__");
    exit = interned("__exit__");
    return enter && exit;
}

namespace {

// `type(obj).__dict__` lookup along the MRO, bound to `obj`, as the `with`
// statement finds its special methods. Empty without an error when missing.
Ref lookup_special(PyObject* obj, PyObject* name) {
    PyTypeObject* tp = Py_TYPE(obj);
    PyObject* mro = tp->tp_mro;
    // A type without a tuple MRO finds nothing, which the caller reports as a missing method.
    if (!mro || !PyTuple_Check(mro)) return {};
    for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(mro); i < n; ++i) {
        PyObject* base = PyTuple_GET_ITEM(mro, i);
        if (!PyType_Check(base)) continue;
        Ref ns = steal(PyType_GetDict(reinterpret_cast<PyTypeObject*>(base)));
        if (!ns) {
            if (PyErr_Occurred()) return {};
            continue;
        }
        PyObject* found = nullptr;
        int rc = PyDict_GetItemRef(ns.get(), name, &found);
        if (rc < 0) return {};
        if (rc == 0) continue;
        Ref attr = steal(found);
        descrgetfunc get = Py_TYPE(found)->tp_descr_get;
        if (!get) return attr;
        // A function found in a class dict becomes a method bound to obj, so calling it with no
        // arguments passes obj; a plain value is returned as it is.
        return steal(get(found, obj, reinterpret_cast<PyObject*>(tp)));
    }
    return {};
}

}  // namespace

bool enter(const ContextNames& names, PyObject* manager, Entered* out) {
    Ref enter_method = lookup_special(manager, names.enter.get());
    if (!enter_method) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_TypeError, "'%.200s' object does not support the context manager protocol",
                         Py_TYPE(manager)->tp_name);
        }
        return false;
    }
    // __exit__ is looked up before __enter__ is called, so a manager without it fails without
    // being entered.
    out->exit = lookup_special(manager, names.exit.get());
    if (!out->exit) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_TypeError,
                         "'%.200s' object does not support the context manager protocol (missed __exit__ method)",
                         Py_TYPE(manager)->tp_name);
        }
        return false;
    }
    out->value = steal(PyObject_CallNoArgs(enter_method.get()));
    return static_cast<bool>(out->value);
}

bool leave(Entered& ctx) {
    Ref exit = std::move(ctx.exit);
    ctx.value.reset();
    return static_cast<bool>(call(exit.get(), Py_None, Py_None, Py_None));
}

int leave_raising(Entered& ctx) {
    // ctx is emptied first; a context whose exit is already empty just raises its exception again.
    Ref exit = std::move(ctx.exit);
    ctx.value.reset();
    Ref err = steal(PyErr_GetRaisedException());
    // With no exception pending there is nothing to pass to __exit__, so it returns 0 with no
    // error set.
    if (!err) return 0;
    if (!exit) {
        PyErr_SetRaisedException(err.release());
        return 0;
    }
    Ref tb = steal(PyException_GetTraceback(err.get()));
    {
        // While __exit__ runs, err is the handled exception, so anything raised in it gets err as
        // __context__.
        Handling handling(err.get());
        Ref answer = call(exit.get(), reinterpret_cast<PyObject*>(Py_TYPE(err.get())), err.get(),
                          tb ? tb.get() : Py_None);
        // If __exit__ raises, its exception replaces err, which is dropped.
        if (!answer) return 0;
        int suppress = PyObject_IsTrue(answer.get());
        if (suppress < 0) return 0;
        // A true answer suppresses err: 1 is returned with no error set.
        if (suppress) return 1;
    }
    PyErr_SetRaisedException(err.release());
    return 0;
}

}  // namespace valkin
