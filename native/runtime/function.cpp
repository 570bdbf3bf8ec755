/*
 * Implements the native function type: a garbage-collected object whose vectorcall entry is chosen
 * when it is made, either binding the arguments to named parameters before calling a bound body or
 * handing them unchanged to a raw body. new_function fills the metadata both kinds share, then
 * make_function or make_raw_function sets the body and the entry. Getters and setters mimic a
 * Python function's attributes, and `__signature__` is built through inspect on first request and
 * cached. Any C++ exception from a body becomes a Python error before control returns to the
 * interpreter.
 */
#include "function.h"

#include "call.h"
#include "errors.h"
#include "gc.h"
#include "internals.h"
#include "pins.h"

#include <algorithm>
#include <cstring>
#include <cstddef>
#include <exception>
#include <new>

namespace valkin {
namespace {

// Valid only for objects of the function type; no check is made.
Function* as_fn(PyObject* o) { return reinterpret_cast<Function*>(o); }

// ---- call paths -----------------------------------------------------------

// No C++ exception leaves a native function: whatever a body throws becomes
// a Python error (MemoryError for a failed allocation).
Py_NO_INLINE PyObject* translate_exception() noexcept {
    // Rethrowing the exception in flight lets the catch clauses sort it by type; this works only
    // when called from inside a catch handler, as run_bound and raw_vectorcall do.
    try {
        throw;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_SystemError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unknown C++ exception in a native function");
    }
    return nullptr;
}

PyObject* run_bound(Function* f, PyObject* const* args) noexcept {
    try {
        // release() hands the body's new reference to the caller; an empty Ref comes out as
        // nullptr with the body's error still set.
        return f->bound(f, args).release();
    } catch (...) {
        return translate_exception();
    }
}

PyObject* bound_vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    Function* f = as_fn(callable);
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    // The fast path needs no binding: no keywords and exactly nparams positionals, or more of them
    // when `*args` is declared. For example, nparams 2 with `*args` and 4 positionals runs the
    // body on args[0] and args[1], and the last two go unseen.
    if (kwnames == nullptr && (nargs == f->nparams || (nargs > f->nparams && f->var_positional))) {
        return run_bound(f, args);  // the arguments beyond the named ones are the ignored `*args`
    }
    // A separate array of nparams slots is needed because defaults or keywords fill places the
    // caller's array lacks.
    ArgumentBuffer buffer(f->nparams);
    PyObject** bound = buffer.get();
    if (bound == nullptr) return nullptr;
    // Only positionals, enough for the required ones but short of all: the tail comes from the
    // defaults, which cover the parameters from nrequired on. For example, nparams 3, nrequired 1,
    // nargs 2 gives bound[2] = defaults[1].
    if (kwnames == nullptr && nargs >= f->nrequired && nargs < f->nparams) {
        // Positional arguments only, the rest from the defaults (a few
        // pointers: plain loops, no call to memmove).
        for (Py_ssize_t i = 0; i < nargs; ++i) bound[i] = args[i];
        for (Py_ssize_t i = nargs; i < f->nparams; ++i) bound[i] = PyTuple_GET_ITEM(f->defaults, i - f->nrequired);
    } else if (!detail::bind_arguments(f, args, nargs, kwnames, bound)) {
        // bind_arguments has already set the error, TypeError on a mismatch.
        return nullptr;
    }
    // Every pointer in the buffer is borrowed from args or from the defaults tuple, so nothing is
    // released afterwards; the destructor frees only a heap buffer.
    return run_bound(f, bound);
}

PyObject* raw_vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    Function* f = as_fn(callable);
    try {
        // A raw body gets nargs with the offset flag stripped and no count check; it does its own
        // parsing.
        return f->raw(f, args, PyVectorcall_NARGS(nargsf), kwnames).release();
    } catch (...) {
        return translate_exception();
    }
}

// ---- lifetime -------------------------------------------------------------

// Every object the function owns, for the garbage collector.
using FunctionFields = Traced<Function, &Function::dict, &Function::name, &Function::qualname, &Function::module_name,
                              &Function::doc, &Function::annotations, &Function::type_params, &Function::signature,
                              &Function::names, &Function::defaults, &Function::owner, &Function::closure>;

// Untracks before clearing so the collector never sees a half-cleared object, clears weak
// references while the fields are still whole, and drops the type last because each instance of a
// heap type holds a reference to it.
void fn_dealloc(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    if (as_fn(self)->weaklist) {
        PyObject_ClearWeakRefs(self);
    }
    FunctionFields::clear(self);
    tp->tp_free(self);
    Py_DECREF(tp);
}

// ---- protocols ------------------------------------------------------------

PyObject* fn_descr_get(PyObject* self, PyObject* obj, PyObject*) {
    // Access through the class (no instance) or with None gives the function itself; an instance
    // gives a bound method, as with Python functions.
    if (obj == nullptr || obj == Py_None) {
        return Py_NewRef(self);
    }
    return PyMethod_New(self, obj);
}

PyObject* fn_repr(PyObject* self) {
    // %U needs a str, which set_str_slot keeps true for `__qualname__`.
    return PyUnicode_FromFormat("<function %U at %p>", as_fn(self)->qualname, self);
}

// A str result from `__reduce__` makes pickle save the function as a global found by that name in
// its `__module__`, as it saves plain functions.
PyObject* fn_reduce(PyObject* self, PyObject*) { return Py_NewRef(as_fn(self)->qualname); }

// ---- attributes -----------------------------------------------------------

// Getter and setter of a str-valued slot; deletion is refused like on functions.
template <std::size_t Offset>
PyObject* get_slot(PyObject* self, void*) {
    // Offset comes from SLOT; a null field reads as None.
    PyObject* v = *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + Offset);
    return Py_NewRef(v ? v : Py_None);
}

template <std::size_t Offset>
int set_str_slot(PyObject* self, PyObject* value, void* closure) {
    // value is nullptr on deletion, refused with the same TypeError; the closure carries the
    // attribute name for the message.
    if (value == nullptr || !PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object", static_cast<const char*>(closure));
        return -1;
    }
    PyObject** slot = reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + Offset);
    // Py_XSETREF releases the old object only after the new one is stored, so a destructor reading
    // the attribute sees a valid value.
    Py_XSETREF(*slot, Py_NewRef(value));
    return 0;
}

template <std::size_t Offset>
int set_any_slot(PyObject* self, PyObject* value, void*) {
    PyObject** slot = reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + Offset);
    // Deletion stores None; for `__signature__` this means a deleted signature then reads as None
    // rather than being rebuilt.
    Py_XSETREF(*slot, Py_XNewRef(value ? value : Py_None));
    return 0;
}

PyObject* get_annotations(PyObject* self, void*) {
    Function* f = as_fn(self);
    // Made on first read so functions without annotations carry no dict; the empty dict is then
    // kept and returned on every later read.
    if (f->annotations == nullptr) {
        f->annotations = PyDict_New();
        if (f->annotations == nullptr) {
            return nullptr;
        }
    }
    return Py_NewRef(f->annotations);
}

int set_annotations(PyObject* self, PyObject* value, void*) {
    // None and deletion both clear the field, so the next read makes a fresh empty dict.
    if (value == Py_None) {
        value = nullptr;
    }
    if (value != nullptr && !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    Py_XSETREF(as_fn(self)->annotations, Py_XNewRef(value));
    return 0;
}

int set_type_params(PyObject* self, PyObject* value, void*) {
    // Deletion (nullptr) is refused along with anything that is not a tuple.
    if (value == nullptr || !PyTuple_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__type_params__ must be set to a tuple");
        return -1;
    }
    Py_XSETREF(as_fn(self)->type_params, Py_NewRef(value));
    return 0;
}

PyObject* get_defaults(PyObject* self, void*) {
    Function* f = as_fn(self);
    // No defaults, or an empty tuple, reads as None; a raw function's defaults stay null.
    if (f->defaults == nullptr || PyTuple_GET_SIZE(f->defaults) == 0) {
        Py_RETURN_NONE;
    }
    return Py_NewRef(f->defaults);
}

// inspect.Signature of a bound function, built on first request and kept.
Ref build_signature(Function* f) {
    Ref inspect = steal(PyImport_ImportModule("inspect"));
    if (!inspect) return {};
    Ref parameter = getattr(inspect.get(), "Parameter");
    Ref signature = getattr(inspect.get(), "Signature");
    if (!parameter || !signature) return {};
    Ref kind = getattr(parameter.get(), "POSITIONAL_OR_KEYWORD");
    Ref params = steal(PyList_New(0));
    if (!kind || !params) return {};
    // Defaults belong to the last parameters: with nparams 3 and two defaults, first_default is 1,
    // so parameter i takes defaults[i - 1].
    Py_ssize_t first_default = f->nparams - PyTuple_GET_SIZE(f->defaults);
    for (Py_ssize_t i = 0; i < f->nparams; ++i) {
        PyObject* name = PyTuple_GET_ITEM(f->names, i);
        Ref kwargs = steal(PyDict_New());
        if (!kwargs) return {};
        // Parameters before first_default get no default keyword and so stay without one in the
        // signature.
        if (i >= first_default &&
            PyDict_SetItemString(kwargs.get(), "default", PyTuple_GET_ITEM(f->defaults, i - first_default)) < 0) {
            return {};
        }
        if (f->annotations) {
            // PyDict_GetItemRef returns 0 and leaves ann null for a missing name, so that
            // parameter gets no annotation.
            PyObject* ann = nullptr;
            if (PyDict_GetItemRef(f->annotations, name, &ann) < 0) return {};
            Ref owned = steal(ann);
            if (owned && PyDict_SetItemString(kwargs.get(), "annotation", owned.get()) < 0) return {};
        }
        // Every named parameter is POSITIONAL_OR_KEYWORD, matching bound_vectorcall, which accepts
        // each by position or by name.
        Ref args = steal(PyTuple_Pack(2, name, kind.get()));
        if (!args) return {};
        Ref p = steal(PyObject_Call(parameter.get(), args.get(), kwargs.get()));
        if (!p || PyList_Append(params.get(), p.get()) < 0) return {};
    }
    // `*args` and then `**kwargs`, when declared, are appended after the named parameters, the
    // order Signature accepts.
    const struct {
        bool present;
        const char* name;
        const char* kind;
    } extras[] = {{f->var_positional, "args", "VAR_POSITIONAL"}, {f->var_keyword, "kwargs", "VAR_KEYWORD"}};
    for (const auto& extra : extras) {
        if (!extra.present) continue;
        Ref name = str(extra.name);
        Ref extra_kind = getattr(parameter.get(), extra.kind);
        if (!name || !extra_kind) return {};
        Ref p = call(parameter.get(), name.get(), extra_kind.get());
        if (!p || PyList_Append(params.get(), p.get()) < 0) return {};
    }
    // Signature checks order and duplicate names itself; its error becomes the getter's error.
    return call(signature.get(), params.get());
}

PyObject* get_signature(PyObject* self, void*) {
    Function* f = as_fn(self);
    // A signature set explicitly or computed earlier is returned as it is.
    if (f->signature) {
        return Py_NewRef(f->signature);
    }
    if (f->names == nullptr) {
        // *args, **kwargs: nothing of its own to tell, so inspect looks further
        // (through __wrapped__ when functools.wraps put one there).
        PyErr_SetString(PyExc_AttributeError, "__signature__");
        return nullptr;
    }
    Ref sig = build_signature(f);
    if (!sig) return nullptr;
    // Building ran Python code, which may have stored a signature meanwhile.
    Py_XSETREF(f->signature, Py_NewRef(sig.get()));
    return sig.release();
}

// What `inspect` reads for a callable it takes for a builtin (the type is a
// method descriptor) when there is no `__signature__`: a raw function takes
// `*args, **kwargs`, as the Python function it stands in for is declared.
// Unwrapping looks for `__signature__` alone, so a wrapper is still followed
// to its `__wrapped__` where the caller asks for that. A bound function has
// a `__signature__` and no text, as a Python function has none.
PyObject* get_text_signature(PyObject* self, void*) {
    if (as_fn(self)->names != nullptr) {
        PyErr_SetString(PyExc_AttributeError, "__text_signature__");
        return nullptr;
    }
    // Interned, so repeated reads give one shared string.
    return PyUnicode_InternFromString("(*args, **kwargs)");
}

#define SLOT(field) offsetof(Function, field)

// `__name__` and `__qualname__` take only str, `__module__`, `__doc__` and `__signature__` take
// anything, and `__text_signature__` and `__defaults__` are read-only.
PyGetSetDef fn_getset[] = {
    {"__name__", get_slot<SLOT(name)>, set_str_slot<SLOT(name)>, nullptr, const_cast<char*>("__name__")},
    {"__qualname__", get_slot<SLOT(qualname)>, set_str_slot<SLOT(qualname)>, nullptr,
     const_cast<char*>("__qualname__")},
    {"__module__", get_slot<SLOT(module_name)>, set_any_slot<SLOT(module_name)>, nullptr, nullptr},
    {"__doc__", get_slot<SLOT(doc)>, set_any_slot<SLOT(doc)>, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
    {"__type_params__", get_slot<SLOT(type_params)>, set_type_params, nullptr, nullptr},
    {"__signature__", get_signature, set_any_slot<SLOT(signature)>, nullptr, nullptr},
    {"__text_signature__", get_text_signature, nullptr, nullptr, nullptr},
    {"__defaults__", get_defaults, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMemberDef fn_members[] = {
    {"__dictoffset__", Py_T_PYSSIZET, SLOT(dict), Py_READONLY, nullptr},
    {"__weaklistoffset__", Py_T_PYSSIZET, SLOT(weaklist), Py_READONLY, nullptr},
    {"__vectorcalloffset__", Py_T_PYSSIZET, SLOT(vectorcall), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyMethodDef fn_methods[] = {
    {"__reduce__", fn_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// tp_call goes through PyVectorcall_Call, so calls with a tuple and a dict reach the same entry
// set when the function was made.
PyType_Slot fn_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(fn_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(FunctionFields::traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(FunctionFields::clear)},
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_descr_get, reinterpret_cast<void*>(fn_descr_get)},
    {Py_tp_repr, reinterpret_cast<void*>(fn_repr)},
    {Py_tp_getset, fn_getset},
    {Py_tp_members, fn_members},
    {Py_tp_methods, fn_methods},
    {0, nullptr},
};

// DISALLOW_INSTANTIATION leaves make_function and make_raw_function as the only makers;
// METHOD_DESCRIPTOR lets the interpreter call a method on an instance without making the bound
// method that fn_descr_get would return.
PyType_Spec fn_spec = {
    "valkin.function",
    sizeof(Function),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR |
        Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    fn_slots,
};


// `first.rest...` of a dotted name, `first` looked up in the namespace of
// `owner` (then the builtins, as the module's code finds it).
Ref global_value(PyObject* owner, const char* dotted) {
    // `"yaml.FullLoader"` splits into two parts: the first is looked up among the owner's globals
    // and then the builtins, and each further part is an attribute of the value before it.
    Ref path = str(dotted);
    Ref dot = str(".");
    Ref parts = path && dot ? steal(PyUnicode_Split(path.get(), dot.get(), -1)) : Ref();
    if (!parts) return {};
    ModuleEnv env;
    if (!env.init(owner)) return {};
    Ref value = env.lookup(PyList_GET_ITEM(parts.get(), 0));
    // The loop stops at the first failed step, whose error stays set while the empty Ref is
    // returned.
    for (Py_ssize_t i = 1, n = PyList_GET_SIZE(parts.get()); value && i < n; ++i) {
        value = getattr(value.get(), PyList_GET_ITEM(parts.get(), i));
    }
    return value;
}

Ref default_value(PyObject* owner, const Default& d) {
    // Literal kinds become new objects and Str is interned; Required has no value and gives the
    // empty Ref with no error set, which make_function avoids by never calling this for it.
    switch (d.kind) {
        case Default::None: return none();
        case Default::False: return boolean(false);
        case Default::True: return boolean(true);
        case Default::Str: return interned(d.text);
        case Default::Int: return steal(PyLong_FromLong(d.number));
        case Default::Float: return steal(PyFloat_FromDouble(d.real));
        case Default::Global: return global_value(owner, d.text);
        case Default::Object:
            if (d.object == nullptr) return fail(PyExc_SystemError, "an object default without an object");
            return borrow(d.object);
        case Default::Required: break;
    }
    return {};
}

// Allocates a function with the metadata every kind shares.
Ref new_function(PyObject* owner, const FunctionDecl& decl, PyObject* closure) {
    // The function type is kept per interpreter, so it is read from the internals on each
    // creation.
    Internals* in = internals();
    if (in == nullptr) return {};
    PyTypeObject* tp = in->function_type;
    // `__module__` is the owner's `__name__`, read before allocation so a failure here leaves
    // nothing to release.
    Ref module_name = steal(PyObject_GetAttrString(owner, "__name__"));
    if (!module_name) return {};
    Function* f = PyObject_GC_New(Function, tp);
    if (f == nullptr) return {};
    // From here the Ref owns the object, so any early return deallocates it through fn_dealloc.
    Ref result = steal(reinterpret_cast<PyObject*>(f));
    // Every field is given a value before tracking, because traverse and clear read them all.
    f->vectorcall = nullptr;
    f->dict = nullptr;
    f->weaklist = nullptr;
    f->name = PyUnicode_InternFromString(decl.name);
    f->qualname = PyUnicode_FromString(decl.qualname);
    f->module_name = module_name.release();
    f->doc = decl.doc ? PyUnicode_FromString(decl.doc) : Py_NewRef(Py_None);
    f->annotations = nullptr;
    f->type_params = PyTuple_New(0);
    f->signature = nullptr;
    f->names = nullptr;
    f->defaults = nullptr;
    f->owner = Py_NewRef(owner);
    f->closure = Py_XNewRef(closure);
    f->nparams = 0;
    f->nrequired = 0;
    f->var_positional = false;
    f->var_keyword = false;
    f->bound = nullptr;
    f->raw = nullptr;
    PyObject_GC_Track(result.get());
    // Failed allocations above are checked only now; returning the empty Ref then releases the
    // half-filled object.
    if (!f->name || !f->qualname || !f->doc || !f->type_params) return {};
    return result;
}

}  // namespace

namespace detail {
// The caller owns the new type; nullptr with the error set on failure.
PyTypeObject* create_function_type() { return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&fn_spec)); }
}  // namespace detail

bool is_function(PyObject* obj) {
    Internals* in = internals();
    // Without internals no object can be of this type; the lookup error is cleared so this stays a
    // plain predicate.
    if (in == nullptr) {
        PyErr_Clear();
        return false;
    }
    return Py_IS_TYPE(obj, in->function_type);
}

Ref make_function(PyObject* owner, const FunctionDecl& decl, std::initializer_list<Param> params, BoundBody body,
                  PyObject* closure) {
    Ref result = new_function(owner, decl, closure);
    if (!result) return {};
    Function* f = as_fn(result.get());
    Py_ssize_t n = static_cast<Py_ssize_t>(params.size());
    // `*args` and `**kwargs` are recognised only as the last names, `**kwargs` after `*args`, and
    // are dropped from the named parameters: {"a", "*args", "**kwargs"} gives n 1 with both flags
    // set.
    if (n > 0 && std::strcmp(params.begin()[n - 1].name, "**kwargs") == 0) f->var_keyword = true, --n;
    if (n > 0 && std::strcmp(params.begin()[n - 1].name, "*args") == 0) f->var_positional = true, --n;
    Ref names = steal(PyTuple_New(n));
    Ref defaults = steal(PyList_New(0));
    if (!names || !defaults) return {};
    // required ends one past the last parameter without a default, so exactly the n - required
    // parameters after it must have defaults.
    Py_ssize_t required = 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Param& p = params.begin()[i];
        // The tuple takes the name's reference; if a later step fails, releasing names releases it
        // too.
        PyObject* name = PyUnicode_InternFromString(p.name);
        if (name == nullptr) return {};
        PyTuple_SET_ITEM(names.get(), i, name);
        if (p.def.kind == Default::Required) {
            required = i + 1;
        } else {
            Ref value = default_value(owner, p.def);
            if (!value || PyList_Append(defaults.get(), value.get()) < 0) return {};
        }
        if (p.annotation) {
            // The annotations dict is made only when some parameter has an annotation.
            if (f->annotations == nullptr && (f->annotations = PyDict_New()) == nullptr) return {};
            Ref ann = str(p.annotation);
            if (!ann || PyDict_SetItem(f->annotations, name, ann.get()) < 0) return {};
        }
    }
    // A required parameter after a default raises required past the defaults seen: for {a=1, b},
    // required is 2 and defaults holds 1 item while n - required is 0.
    if (PyList_GET_SIZE(defaults.get()) != n - required) {
        return fail(PyExc_SystemError, "a parameter without a default follows one with a default");
    }
    f->defaults = PyList_AsTuple(defaults.get());
    if (f->defaults == nullptr) return {};
    f->names = names.release();
    f->nparams = n;
    f->nrequired = required;
    f->bound = body;
    // The entry is set last, once names, defaults, counts and body are in place, since
    // bound_vectorcall reads them all.
    f->vectorcall = bound_vectorcall;
    return result;
}

Ref make_raw_function(PyObject* owner, const FunctionDecl& decl, RawBody body, PyObject* closure) {
    Ref result = new_function(owner, decl, closure);
    if (!result) return {};
    Function* f = as_fn(result.get());
    // A raw function keeps names and defaults null, which get_signature and get_text_signature use
    // to tell the two kinds apart.
    f->raw = body;
    f->vectorcall = raw_vectorcall;
    return result;
}

}  // namespace valkin
