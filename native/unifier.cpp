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
#include "runtime/call.h"
#include "runtime/errors.h"
#include "runtime/imports.h"
#include "runtime/klass.h"
#include "runtime/module.h"
#include "runtime/names.h"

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

#define UNIFIER_NAMES(X)           \
    X(name, n_instance, "_instance") \
    X(name, n_new, "__new__")

struct State {
    Ref facade;  // ValkinBasesMain, for `super(ValkinBasesMain, cls)`
    VALKIN_NAMES(UNIFIER_NAMES)
    template <class F>
    void each(F&& f) {
        each_name(f);
        f(facade);
    }
};

// ---- __new__ ------------------------------------------------------------------

constexpr const char* kNewDoc = "ValkinBasesMain.__new__(cls, *args, **kwargs)";

// The singleton: `cls._instance`, made first with
// `super(ValkinBasesMain, cls).__new__(cls)` while it is false. Arguments
// after `cls` are accepted and ignored. Not guarded, and no lock around the
// test and the store.
Ref facade_new(Function* self, PyObject* const* a) {
    State* st = module_state<State>(self);
    if (st == nullptr || !st->facade) return fail(PyExc_SystemError, "valkin.unifier is not initialised");
    PyObject* cls = a[0];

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

const Operation kNew{
    nullptr,
    {"__new__", "ValkinBasesMain.__new__", kNewDoc},
    {{"cls"}, {"*args"}, {"**kwargs"}},
    facade_new,
    Binding::StaticMethod,
};

int exec(PyObject* m) {
    State* st = module_state<State>(m);
    if (st == nullptr || !st->init_names()) return -1;

    Ref bases = steal(PyTuple_New(kBaseCount));
    if (!bases) return -1;
    for (Py_ssize_t i = 0; i < kBaseCount; ++i) {
        Ref cls = import_relative(m, kBases[i].module, kBases[i].name);
        if (!bind(m, kBases[i].name, cls)) return -1;
        PyTuple_SET_ITEM(bases.get(), i, cls.release());
    }

    ClassBuilder cls(m, "ValkinBasesMain");
    cls.inherit(bases)
        .add("_instance", none())
        .add(kNew);
    Ref facade = cls.build();
    if (!facade) return -1;
    st->facade = facade;
    return bind(m, "ValkinBasesMain", facade) ? 0 : -1;
}

}  // namespace

VALKIN_MODULE(unifier, State, exec)
