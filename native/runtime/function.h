// The native function type.
//
// Every undecorated operation, the guard's decorator and wrapper, and the
// small helpers of the package are `Function` objects: callables that look
// like Python functions to `functools`, `inspect` and `pickle` (name,
// qualified name, module, doc, `__dict__`, annotations, a signature) and bind
// like functions when stored on a class.
//
// Two call paths, chosen when the function is made:
//   - bound: positional-or-keyword parameters with defaults, bound exactly as
//     CPython binds a Python function (same TypeError texts); the body gets
//     one borrowed argument per parameter. Trailing `*args` and `**kwargs`
//     parameters accept any further arguments, which the body does not see;
//   - raw: `*args, **kwargs`; the body gets the vectorcall arguments as they
//     came.
#pragma once

#include "ref.h"

#include <cstring>
#include <initializer_list>

namespace valkin {

struct Function;

// Body of a bound function: `args` holds exactly one borrowed object per parameter.
using BoundBody = Ref (*)(Function* self, PyObject* const* args);
// Body of a raw function: the vectorcall arguments unchanged.
using RawBody = Ref (*)(Function* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// A parameter's default value: a literal written in the declaration, a
// module-level name of the module that makes the function, with attributes
// (`global_default("yaml.FullLoader")`, read when the function is made), or
// any object found at exec; the function keeps its own reference to it.
struct Default {
    enum Kind { Required, None, False, True, Str, Int, Float, Global, Object } kind = Required;
    const char* text = nullptr;
    long number = 0;
    double real = 0.0;
    PyObject* object = nullptr;
};
inline constexpr Default required{};
inline constexpr Default none_default{Default::None};
inline constexpr Default false_default{Default::False};
inline constexpr Default true_default{Default::True};
inline constexpr Default str_default(const char* s) { return {Default::Str, s}; }
inline constexpr Default int_default(long n) { return {Default::Int, nullptr, n}; }
inline constexpr Default float_default(double x) { return {Default::Float, nullptr, 0, x}; }
inline constexpr Default global_default(const char* dotted) { return {Default::Global, dotted}; }
inline Default object_default(PyObject* obj) { return {Default::Object, nullptr, 0, 0.0, obj}; }

// A parameter. A name written `*args` or `**kwargs` (only last, in that
// order) takes the arguments no other parameter takes; they are accepted and
// not passed to the body.
struct Param {
    const char* name;
    Default def = required;
    const char* annotation = nullptr;  // stored as the string itself, e.g. "int"
};

// The guarded operations' last parameter.
inline constexpr Param except_result_param{"except_result", str_default("valkin_except_result")};

// Room for the arguments of a call bound in place: on the stack for the
// usual few, from the heap beyond (nullptr with MemoryError set when that
// fails).
class ArgumentBuffer {
public:
    explicit ArgumentBuffer(Py_ssize_t n) noexcept
        : data_(n <= kInline ? inline_ : static_cast<PyObject**>(PyMem_Malloc(sizeof(PyObject*) * n))) {
        if (data_ == nullptr) PyErr_NoMemory();
    }
    ~ArgumentBuffer() {
        if (data_ != inline_) PyMem_Free(data_);
    }
    ArgumentBuffer(const ArgumentBuffer&) = delete;
    ArgumentBuffer& operator=(const ArgumentBuffer&) = delete;
    PyObject** get() const noexcept { return data_; }

private:
    static constexpr Py_ssize_t kInline = 16;
    PyObject* inline_[kInline];
    PyObject** data_;
};

struct FunctionDecl {
    const char* name;
    const char* qualname;
    const char* doc = nullptr;  // nullptr gives __doc__ None
};

struct Function {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    PyObject* dict;
    PyObject* weaklist;
    PyObject* name;
    PyObject* qualname;
    PyObject* module_name;   // __module__
    PyObject* doc;
    PyObject* annotations;   // nullptr until asked for or given
    PyObject* type_params;
    PyObject* signature;     // explicitly set, or computed on first request
    PyObject* names;         // tuple of interned parameter names (bound)
    PyObject* defaults;      // tuple: defaults of the last parameters (bound)
    PyObject* owner;         // the module that made the function
    PyObject* closure;       // whatever the body needs, or nullptr
    Py_ssize_t nparams;      // named parameters, the ones the body gets
    Py_ssize_t nrequired;
    bool var_positional;     // takes `*args` (and ignores them)
    bool var_keyword;        // takes `**kwargs` (and ignores them)
    BoundBody bound;
    RawBody raw;
};

// Makes a bound function of `owner` (a module object).
Ref make_function(PyObject* owner, const FunctionDecl& decl, std::initializer_list<Param> params,
                  BoundBody body, PyObject* closure = nullptr);
// Makes a raw `*args, **kwargs` function of `owner`.
Ref make_raw_function(PyObject* owner, const FunctionDecl& decl, RawBody body, PyObject* closure = nullptr);

bool is_function(PyObject* obj);

// `PyVectorcall_Function(callable)` read in place, without a call into the
// interpreter: the vectorcall entry of `callable`, or nullptr.
inline vectorcallfunc vectorcall_of(PyObject* callable) noexcept {
    PyTypeObject* tp = Py_TYPE(callable);
    if (!PyType_HasFeature(tp, Py_TPFLAGS_HAVE_VECTORCALL)) return nullptr;
    vectorcallfunc entry;
    std::memcpy(&entry, reinterpret_cast<char*>(callable) + tp->tp_vectorcall_offset, sizeof entry);
    return entry;
}

namespace detail {
// Makes the package's function type; internals.cpp keeps one per interpreter.
PyTypeObject* create_function_type();
// Binds a call that missed the fast path into `out`; false with TypeError set on a mismatch.
bool bind_arguments(Function* f, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out);
}  // namespace detail

}  // namespace valkin
