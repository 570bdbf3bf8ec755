// One operation of a class, declared beside its body.
//
// A module declares each operation as one record at namespace scope: the
// guard's expectation text, its name, qualified name and docstring, its
// parameters with their defaults, its body, and how the class holds it. The
// module's exec lists the records in the order of the class body:
//
//     const Operation kListSet{
//         "期望获取 list 的集合",
//         {"_list_set", "ListBase._list_set", kListSetDoc},
//         {{"cls"}, {"left"}, except_result_param},
//         list_set,
//     };
//     ...
//     ClassBuilder cls(m, "ListBase");
//     cls.guarded_by(guard.get()).add(kListDiff).add(kListSet).add(kListIntersect);
//
// An operation that other operations call through `cls` (`cls._time_timezone(...)`)
// is added with an `OwnMethod` of the module state, which then makes that call.
#pragma once

#include "function.h"

#include <initializer_list>

namespace valkin {

// How the class (or module) holds the function made from a record.
enum class Binding {
    Guarded,       // classmethod(guard(text)(function)): a guarded class operation
    ClassMethod,   // classmethod(function)
    StaticMethod,  // staticmethod(function)
    Method,        // the function itself: an instance method
    Module,        // a module-level function
};

struct Operation {
    const char* text;  // the guard's expectation text (Guarded only)
    FunctionDecl decl;
    std::initializer_list<Param> params;
    BoundBody body;
    Binding binding = Binding::Guarded;
};

// A class's own method `cls.<name>`, as other operations call it.
//
// The contract's operations call their siblings through `cls`, so a subclass
// that overrides one changes what the others do. While `cls.<name>` still
// finds the method the class was built with, the call runs that method's
// body in place, without the binding, the guard and the argument tuple in
// between; otherwise the attribute found is called. Part of the module state
// (`each` it there); filled by `ClassBuilder::add`.
class OwnMethod {
public:
    // Whether `cls.<name>` finds the method the class was built with (`cls`
    // a class whose metaclass is exactly `type`, as the package's are).
    bool is_own(PyObject* cls) const noexcept {
        return method_ && Py_IS_TYPE(cls, &PyType_Type) &&
               _PyType_Lookup(reinterpret_cast<PyTypeObject*>(cls), name_.get()) == method_.get();
    }

    // `cls.<name>(args...)`, called without `except_result`: a guarded
    // operation gives None for an `Exception`, as its guard does. Parameters
    // after `args` take their defaults.
    template <class... A>
    Ref operator()(PyObject* cls, A... args) const {
        if (is_own(cls)) {
            PyObject* argv[] = {cls, args...};
            return run(argv, static_cast<Py_ssize_t>(sizeof...(A)) + 1);
        }
        return call_method_named(cls, args...);
    }

    PyObject* name() const noexcept { return name_.get(); }
    // The class-method object stored in the class.
    PyObject* method() const noexcept { return method_.get(); }

    template <class F>
    void each(F&& f) {
        f(name_), f(method_), f(function_);
    }

private:
    friend class ClassBuilder;
    Ref run(PyObject* const* given, Py_ssize_t n) const;
    template <class... A>
    Ref call_method_named(PyObject* self, A... args) const {
        PyObject* argv[] = {self, args...};
        return steal(PyObject_VectorcallMethod(name_.get(), argv, (sizeof...(A) + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                               nullptr));
    }

    Ref name_;      // interned
    Ref method_;    // what the class body stored under the name
    Ref function_;  // the undecorated native function
    bool guarded_ = false;
};

// The function of `op` made for `module` (undecorated, unbound).
Ref make_operation(PyObject* module, const Operation& op);
// Binds the module-level function of `op` in `module` under its name.
bool define(PyObject* module, const Operation& op);

}  // namespace valkin
