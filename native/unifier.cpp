// ValkinBasesMain: every operation of the package through one singleton class.
//
// Namespace, in order: AuthBase, CallableBase, CommonBase, DecoratorBase,
// DictBase, ListBase, PathBase, TimeBase, ValkinBasesMain. Each class comes
// from its module in `bases` by a relative import, in the order of the bases;
// the first import that fails fails the import of this module with its error.
//
// The class adds no operation: its namespace is `_instance = None`, the
// singleton slot, and `__new__`. Every operation is the base's own class
// method, found through the method resolution order, so it runs with the
// facade (or the subclass used) as `cls` and its shortcuts that test "is
// cls's method still the class's own" hold as they do on the base.
#include "runtime/imports.h"
#include "runtime/klass.h"
#include "runtime/module.h"

using namespace valkin;

namespace {

struct Base {
    const char* module;
    const char* name;
};

// The bases in the order of the class, which is also the order of import.
constexpr Base kBases[] = {
    {"bases.keyforge", "AuthBase"}, {"bases.invoker", "CallableBase"}, {"bases.convkit", "CommonBase"},
    {"bases.guardrail", "DecoratorBase"}, {"bases.docpath", "DictBase"}, {"bases.setops", "ListBase"},
    {"bases.fsops", "PathBase"}, {"bases.tempora", "TimeBase"},
};
constexpr Py_ssize_t kBaseCount = sizeof(kBases) / sizeof(kBases[0]);

struct State {
    Ref facade;  // ValkinBasesMain, for `super(ValkinBasesMain, cls)`
    Ref n_instance, n_new, n_cls;
    template <class F>
    void each(F&& f) {
        f(facade), f(n_instance), f(n_new), f(n_cls);
    }
};

// ---- __new__ ------------------------------------------------------------------

constexpr const char* kNewDoc = "ValkinBasesMain.__new__(cls, *args, **kwargs)";

// `cls` of `__new__(cls, *args, **kwargs)`: the first positional argument, or
// the keyword `cls` when there is none; the interpreter's messages otherwise.
PyObject* cls_argument(State* st, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* by_keyword = nullptr;
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t i = 0; i < nkw; ++i) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, i);
        int same = key == st->n_cls.get() ? 1 : PyUnicode_Compare(key, st->n_cls.get()) == 0;
        if (same) {
            by_keyword = args[nargs + i];
            break;
        }
    }
    if (nargs > 0 && by_keyword) {
        PyErr_SetString(PyExc_TypeError, "ValkinBasesMain.__new__() got multiple values for argument 'cls'");
        return nullptr;
    }
    if (nargs > 0) return args[0];
    if (by_keyword) return by_keyword;
    PyErr_SetString(PyExc_TypeError, "ValkinBasesMain.__new__() missing 1 required positional argument: 'cls'");
    return nullptr;
}

// The singleton: `cls._instance`, made first with
// `super(ValkinBasesMain, cls).__new__(cls)` while it is false. Arguments
// after `cls` are accepted and ignored. Not guarded, and no lock around the
// test and the store.
Ref facade_new(Function* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    State* st = module_state<State>(self->owner);
    if (st == nullptr || !st->facade) return fail(PyExc_SystemError, "valkin.unifier is not initialised");
    PyObject* cls = cls_argument(st, args, PyVectorcall_NARGS(nargs), kwnames);
    if (cls == nullptr) return {};

    Ref current = getattr(cls, st->n_instance.get());
    if (!current) return {};
    int made = PyObject_IsTrue(current.get());
    if (made < 0) return {};
    if (!made) {
        Ref facade = st->facade;  // the class stays alive while Python code runs
        Ref next = call(reinterpret_cast<PyObject*>(&PySuper_Type), facade.get(), cls);
        if (!next) return {};
        Ref constructor = getattr(next.get(), st->n_new.get());
        if (!constructor) return {};
        Ref obj = call(constructor.get(), cls);
        if (!obj || PyObject_SetAttr(cls, st->n_instance.get(), obj.get()) < 0) return {};
    }
    return getattr(cls, st->n_instance.get());
}

// `inspect.signature` of `__new__`: (cls, *args, **kwargs), as a Python
// definition gives it.
Ref new_signature() {
    Ref inspect = import_module("inspect");
    if (!inspect) return {};
    Ref parameter = getattr(inspect.get(), "Parameter");
    Ref signature = getattr(inspect.get(), "Signature");
    if (!parameter || !signature) return {};
    const struct {
        const char* name;
        const char* kind;
    } params[] = {{"cls", "POSITIONAL_OR_KEYWORD"}, {"args", "VAR_POSITIONAL"}, {"kwargs", "VAR_KEYWORD"}};
    Ref list = steal(PyList_New(0));
    if (!list) return {};
    for (const auto& p : params) {
        Ref name = str(p.name);
        Ref kind = getattr(parameter.get(), p.kind);
        if (!name || !kind) return {};
        Ref param = call(parameter.get(), name.get(), kind.get());
        if (!param || PyList_Append(list.get(), param.get()) < 0) return {};
    }
    return call(signature.get(), list.get());
}

int exec(PyObject* m) {
    State* st = module_state<State>(m);
    if (st == nullptr) return -1;
    if (!(st->n_instance = interned("_instance")) || !(st->n_new = interned("__new__")) ||
        !(st->n_cls = interned("cls"))) {
        return -1;
    }

    Ref bases = steal(PyTuple_New(kBaseCount));
    if (!bases) return -1;
    for (Py_ssize_t i = 0; i < kBaseCount; ++i) {
        Ref cls = import_relative(m, kBases[i].module, kBases[i].name);
        if (!bind(m, kBases[i].name, cls)) return -1;
        PyTuple_SET_ITEM(bases.get(), i, cls.release());
    }

    Ref constructor = make_raw_function(m, {"__new__", "ValkinBasesMain.__new__", kNewDoc}, facade_new);
    Ref signature = constructor ? new_signature() : Ref();
    if (!signature || PyObject_SetAttrString(constructor.get(), "__signature__", signature.get()) < 0) return -1;

    ClassBuilder cls(m, "ValkinBasesMain");
    cls.inherit(bases)
        .add("_instance", none())
        .add("__new__", steal(PyStaticMethod_New(constructor.get())));
    Ref facade = cls.build();
    if (!facade) return -1;
    st->facade = facade;
    return bind(m, "ValkinBasesMain", facade) ? 0 : -1;
}

}  // namespace

VALKIN_MODULE(unifier, State, exec)
