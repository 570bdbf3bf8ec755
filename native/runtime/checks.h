// Shortcuts that give exactly what the interpreter's general path gives.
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

// Whether `cls.<name>` (a class whose metaclass is exactly `type`) finds
// `original`, the class-method object the module stored, so that calling the
// attribute is calling that method's own function with `cls` first.
bool resolves_to(PyObject* cls, PyObject* name, PyObject* original);

// Makes `err` the exception being handled for the life of the scope, as an
// `except` block does: whatever is raised meanwhile gets it as __context__.
//
// What is saved and put back is the current frame's own entry (a running
// generator has one of its own), not the innermost handled exception found
// below it: PyErr_GetHandledException looks through empty entries to the
// caller's, and writing that back would leave the caller's exception in a
// generator that had none, as if it were handling it still.
class Handling {
public:
    explicit Handling(PyObject* err) : previous_(borrow(PyThreadState_Get()->exc_info->exc_value)) {
        PyErr_SetHandledException(err);
    }
    ~Handling() { PyErr_SetHandledException(previous_.get()); }
    Handling(const Handling&) = delete;
    Handling& operator=(const Handling&) = delete;

private:
    Ref previous_;
};

// Lets the interpreter handle pending signals now and then during a native
// loop whose length the caller controls, as its eval loop does at every
// backward jump: Ctrl-C and Python signal handlers get through, and a
// handler's exception ends the loop.
//
//     SignalPoll poll;
//     for (...) { if (!poll.tick()) return {}; ... }
//
// `tick()` asks every `every` calls (the first time at the `every`-th), so a
// loop of cheap steps pays one counter decrement per step; a loop whose every
// step is a system call or a directory passes 1.
class SignalPoll {
public:
    explicit SignalPoll(unsigned every = 1024) noexcept : every_(every ? every : 1), left_(every_) {}
    // False with the exception a signal handler raised.
    bool tick() noexcept {
        if (--left_ != 0) return true;
        left_ = every_;
        return PyErr_CheckSignals() == 0;
    }

private:
    unsigned every_, left_;
};

// `cls(arg)`, made as `type.__call__` makes it (`__new__`, then `__init__`
// of an instance of `cls`), for a class called again and again with the same
// text (a zone name, say). The one-item argument tuple is kept and used again
// while the argument is the same exact str, which saves building it at every
// call; a text is immutable, so keeping the last one costs nothing a caller
// could notice. A class with a metaclass of its own, or one the interpreter
// calls without a tuple, goes through the ordinary call. Part of the module
// state (`each` it there).
class ClassCall {
public:
    Ref operator()(PyObject* cls, PyObject* arg);

    template <class F>
    void each(F&& f) {
        f(args_);
    }

private:
    Ref args_;
};

// What a guarded call made without `except_result` gives for `result`: the
// result itself, or None in place of an `Exception`. Other exceptions stay.
Ref as_guarded(Ref result);

}  // namespace valkin
