// The exception guard, its accessor class and the undefined marker.
//
// Namespace, in order: wraps, DecoratorBase, _valkin_except, _Undefined.
#include "runtime/call.h"
#include "runtime/errors.h"
#include "runtime/imports.h"
#include "runtime/klass.h"
#include "runtime/module.h"
#include "runtime/names.h"
#include "runtime/pins.h"
#include "runtime/text.h"

using namespace valkin;

namespace {

#define GUARDRAIL_NAMES(X)                                                    \
    X(name, t_sentinel, "valkin_except_result") /* asks for the failure raised */ \
    X(name, n_except_result, "except_result")   /* the keyword the guard reads */ \
    X(name, n_wraps, "wraps")                                                 \
    X(name, n_valkin_except, "_valkin_except")                                \
    X(name, n_undefined, "_Undefined")                                        \
    X(text, m_reason_open, "，异常原因：{")                                   \
    X(text, m_reason_close, "}")

// Per-module state: the name constants plus env, through which wraps, _valkin_except and
// _Undefined are looked up when a call runs. each hands f first to every name, then to env.
struct State {
    VALKIN_NAMES(GUARDRAIL_NAMES)
    ModuleEnv env;
    template <class F>
    void each(F&& f) {
        each_name(f);
        env.each(f);
    }
};

// ---- the wrapper -----------------------------------------------------------

// `str(exception) + "，异常原因：{" + str(err) + "}"`.
Ref compose_message(State* st, PyObject* exception, PyObject* err) {
    // Either str() can fail; the empty Ref leaves that error set, and guard_failed then returns
    // empty too.
    Ref expected = steal(PyObject_Str(exception));
    if (!expected) return {};
    Ref reason = steal(PyObject_Str(err));
    if (!reason) return {};
    // Example: an exception text "bad id" and err ValueError("x") give "bad id，异常原因：{x}".
    return add_all({expected.get(), st->m_reason_open.get(), reason.get(), st->m_reason_close.get()});
}

// `type(err)(message)`. A class that cannot be built from one message (its
// constructor wants more) gives way to the first class of its MRO that can.
Ref build_exception(PyObject* err, PyObject* message) {
    // If the constructor rejects the single message, that failure is kept and tp_mro is walked
    // from index 1, since index 0 is cls itself. Only Exception failures are retried; any other
    // error propagates at once. The walk stops at the first entry that is not an exception class.
    // If nothing succeeds, the first failure is restored. Example: MyErr(ValueError) whose
    // __init__ needs two arguments raises TypeError, so ValueError(message) is built instead.
    PyTypeObject* cls = Py_TYPE(err);
    Ref made = call(reinterpret_cast<PyObject*>(cls), message);
    if (made || !PyErr_ExceptionMatches(PyExc_Exception)) return made;
    Ref first_failure = steal(PyErr_GetRaisedException());
    PyObject* mro = cls->tp_mro;
    for (Py_ssize_t i = 1; mro && i < PyTuple_GET_SIZE(mro); ++i) {
        PyObject* base = PyTuple_GET_ITEM(mro, i);
        if (!PyExceptionClass_Check(base)) break;
        made = call(base, message);
        if (made) return made;
        if (!PyErr_ExceptionMatches(PyExc_Exception)) return {};
        PyErr_Clear();
    }
    PyErr_SetRaisedException(first_failure.release());
    return {};
}

// `raise made`, with the interpreter's refusal of what is not an exception.
Ref raise(PyObject* made) {
    // An instance is raised as itself, a class is raised with no value, and anything else becomes
    // TypeError. The result is always empty, so callers return it directly.
    if (PyExceptionInstance_Check(made)) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(made)), made);
    } else if (PyExceptionClass_Check(made)) {
        PyErr_SetNone(made);
    } else {
        PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
    }
    return {};
}

// `fallback == sentinel` for the fallbacks whose comparison with a str runs
// no code of their own (None, exact str, the plain built-in containers and
// numbers): 1 or 0. -1 when the comparison has to be made.
int plain_equals_sentinel(PyObject* fallback, PyObject* sentinel) {
    // PyLong_CheckExact excludes bool, hence the separate bool check. Subclasses fall through to
    // -1 because they may override __eq__.
    if (fallback == Py_None || PyBool_Check(fallback) || PyLong_CheckExact(fallback) ||
        PyFloat_CheckExact(fallback) || PyList_CheckExact(fallback) || PyTuple_CheckExact(fallback) ||
        PyDict_CheckExact(fallback) || PyBytes_CheckExact(fallback)) {
        return 0;
    }
    if (PyUnicode_CheckExact(fallback)) {
        // Identity is tested first, then the contents are compared.
        return fallback == sentinel || PyUnicode_Compare(fallback, sentinel) == 0;
    }
    return -1;
}

// What the guard does once the wrapped call raised.
Py_NO_INLINE Ref guard_failed(Function* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Errors outside Exception, such as SystemExit, stay set and pass through untouched.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return {};
    State* st = module_state<State>(self);
    // Taking the error clears it, so every return of keep below swallows it.
    Ref err = steal(PyErr_GetRaisedException());
    // The fallback is read from the caller's own keywords. When it is absent, the fallback is
    // None, which never equals the sentinel, so the guard returns None.
    PyObject* fallback = keyword_argument(args, nargs, kwnames, st->n_except_result.get());
    if (fallback == nullptr) fallback = Py_None;
    // fallback is borrowed from args or is None, so keep holds its own reference for the return.
    Ref keep = borrow(fallback);
    int equal = plain_equals_sentinel(fallback, st->t_sentinel.get());
    // The common case returns before Handling is built.
    if (equal == 0) return keep;
    Handling handling(err.get());
    // Only here can a fallback's own __eq__ run; an error from it becomes the guard's result.
    if (equal < 0) equal = PyObject_RichCompareBool(fallback, st->t_sentinel.get(), Py_EQ);
    if (equal < 0) return {};
    if (!equal) return keep;
    // Closure slot 1 is the exception given to _valkin_except. Passing
    // except_result="valkin_except_result" turns the swallowed error into a new one of err's type
    // carrying the composed message.
    Ref message = compose_message(st, PyTuple_GET_ITEM(self->closure, 1), err.get());
    if (!message) return {};
    Ref made = build_exception(err.get(), message.get());
    if (!made) return {};
    return raise(made.get());
}

// wrapper(*args, **kwargs); closure: (func, exception).
Ref guard_call(Function* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Closure slot 0 is the decorated function. The arguments, including any except_result
    // keyword, are forwarded unchanged.
    PyObject* func = PyTuple_GET_ITEM(self->closure, 0);
    vectorcallfunc direct = vectorcall_of(func);
    PyObject* result = direct ? direct(func, args, static_cast<size_t>(nargs), kwnames)
                              : PyObject_Vectorcall(func, args, static_cast<size_t>(nargs), kwnames);
    if (result) return steal(result);
    // guard_failed is marked no-inline, so the success path carries none of its code.
    return guard_failed(self, args, nargs, kwnames);
}

// decorator(func); closure: the expectation text.
Ref decorator(Function* self, PyObject* const* a) {
    PyObject* func = a[0];
    // self->closure here is the exception text. The pair (func, exception) is the layout that
    // guard_call and guard_failed index into.
    Ref closure = steal(PyTuple_Pack(2, func, self->closure));
    if (!closure) return {};
    Ref wrapper = make_raw_function(self->owner, {"wrapper", "_valkin_except.<locals>.decorator.<locals>.wrapper"},
                                    guard_call, closure.get());
    if (!wrapper) return {};
    State* st = module_state<State>(self);
    // wraps is resolved from the module namespace at each decoration. The result is
    // wraps(func)(wrapper), which copies func's metadata onto wrapper.
    Ref wraps = st->env.lookup(st->n_wraps.get());
    if (!wraps) return {};
    Ref apply = call(wraps.get(), func);
    if (!apply) return {};
    return call(apply.get(), wrapper.get());
}

// _valkin_except(exception)
Ref valkin_except(Function* self, PyObject* const* a) {
    // The exception is stored unchecked; it is only used through str() when a failure needs a
    // message.
    return make_function(self->owner, {"decorator", "_valkin_except.<locals>.decorator"}, {{"func"}}, decorator, a[0]);
}

const Operation kValkinExcept{
    nullptr,
    {"_valkin_except", "_valkin_except", "_valkin_except(exception)"},
    {{"exception"}},
    valkin_except,
    Binding::Module,
};

// ---- DecoratorBase ---------------------------------------------------------

Ref get_valkin_except(Function* self, PyObject* const*) {
    // The lookup happens at call time, so a rebinding of the module attribute is what is returned.
    State* st = module_state<State>(self);
    return st->env.lookup(st->n_valkin_except.get());
}

const Operation kGetValkinExcept{
    nullptr,
    {"_get_valkin_except", "DecoratorBase._get_valkin_except", "DecoratorBase._get_valkin_except(cls)"},
    {{"cls"}},
    get_valkin_except,
    Binding::ClassMethod,
};

Ref undefined(Function* self, PyObject* const*) {
    State* st = module_state<State>(self);
    Ref cls = st->env.lookup(st->n_undefined.get());
    if (!cls) return {};
    // Each call builds a fresh _Undefined instance.
    return steal(PyObject_CallNoArgs(cls.get()));
}

const Operation kUndefined{
    nullptr,
    {"_undefined", "DecoratorBase._undefined", "DecoratorBase._undefined(cls)"},
    {{"cls"}},
    undefined,
    Binding::ClassMethod,
};

// ---- _Undefined ------------------------------------------------------------

Ref always_false(Function*, PyObject* const*) { return boolean(false); }

Ref undefined_repr(Function*, PyObject* const*) { return str("<undefined>"); }

// Both truth hooks return False; __nonzero__ is static and takes no arguments, while __bool__ is
// bound to the instance.
const Operation kNonzero{
    nullptr,
    {"__nonzero__", "_Undefined.__nonzero__", "_Undefined.__nonzero__()"},
    {},
    always_false,
    Binding::StaticMethod,
};
const Operation kBool{
    nullptr,
    {"__bool__", "_Undefined.__bool__", "_Undefined.__bool__(self)"},
    {{"self"}},
    always_false,
    Binding::Method,
};
const Operation kRepr{
    nullptr,
    {"__repr__", "_Undefined.__repr__", "_Undefined.__repr__(self)"},
    {{"self"}},
    undefined_repr,
    Binding::Method,
};

// The state and its names come first because every operation reads them. wraps is bound before any
// decorator can run. Any failure returns -1.
int exec(PyObject* m) {
    State* st = module_state<State>(m);
    if (!st || !st->env.init(m) || !st->init_names()) return -1;

    if (!bind(m, "wraps", import_from("functools", "wraps"))) return -1;

    ClassBuilder decorator_base(m, "DecoratorBase");
    decorator_base.add(kGetValkinExcept).add(kUndefined);
    if (!decorator_base.bind_in_module() || !define(m, kValkinExcept)) return -1;

    ClassBuilder marker(m, "_Undefined");
    marker.add(kNonzero).add(kBool).add(kRepr);
    return marker.bind_in_module() ? 0 : -1;
}

}  // namespace

// Registers guardrail with State as its per-module state and exec as its setup step.
VALKIN_MODULE(guardrail, State, exec)
