/*
 * Builds a class by filling an ordered namespace dict and then calling type(name, bases,
 * namespace). After a step fails (failed_ set or ns_ empty), every later step except guarded_by
 * does nothing, so the first error stays set until build returns empty. Operations go through
 * add(const Operation&, OwnMethod*). It wraps the native function as its binding says and can
 * record it in an OwnMethod for direct calls.
 */
#include "klass.h"

#include "call.h"

namespace valkin {

namespace {

// `guard(text)(function)`: applies a guard factory as the class bodies do.
Ref apply_guard(PyObject* guard, const char* text, const Ref& function) {
    // An empty function already carries its error, so it is passed on as it is.
    if (!function) return {};
    Ref expectation = str(text);
    if (!expectation) return {};
    Ref decorator = call(guard, expectation.get());
    if (!decorator) return {};
    return call(decorator.get(), function.get());
}

}  // namespace

ClassBuilder::ClassBuilder(PyObject* module, const char* name, const char* doc) : module_(module), name_(name) {
    ns_ = steal(PyDict_New());
    // If the dict cannot be made, ns_ stays empty, and ok() reports that as a failure with the
    // error still set.
    if (!ns_) return;
    Ref module_name = getattr(module, "__name__");
    Ref qualname = str(name);
    if (!module_name || !qualname || PyDict_SetItemString(ns_.get(), "__module__", module_name.get()) < 0 ||
        PyDict_SetItemString(ns_.get(), "__qualname__", qualname.get()) < 0) {
        failed_ = true;
        return;
    }
    // If str(doc) fails, add receives an empty Ref and marks the builder failed.
    if (doc) add("__doc__", str(doc));
}

ClassBuilder& ClassBuilder::inherit(Ref bases) {
    if (!ok()) return *this;
    // An empty bases already carries its error; only a non-tuple gets a new TypeError.
    if (!bases || !PyTuple_Check(bases.get())) {
        if (bases) PyErr_SetString(PyExc_TypeError, "bases must be a tuple");
        failed_ = true;
        return *this;
    }
    bases_ = std::move(bases);
    return *this;
}

ClassBuilder& ClassBuilder::add(const char* name, Ref value) {
    if (!ok()) return *this;
    if (!value || PyDict_SetItemString(ns_.get(), name, value.get()) < 0) failed_ = true;
    return *this;
}

ClassBuilder& ClassBuilder::guarded_by(PyObject* guard) {
    guard_ = guard;
    return *this;
}

ClassBuilder& ClassBuilder::add(const Operation& op, OwnMethod* own) {
    if (!ok()) return *this;
    Ref function = make_operation(module_, op);
    Ref member;
    switch (op.binding) {
        case Binding::Guarded:
            // A Guarded record needs guarded_by to be called first. Otherwise member stays empty,
            // and the add at the end marks the builder failed.
            if (guard_ == nullptr) {
                PyErr_Format(PyExc_SystemError, "%s: a guarded operation without a guard", op.decl.qualname);
                break;
            }
            if (Ref wrapper = apply_guard(guard_, op.text, function)) member = steal(PyClassMethod_New(wrapper.get()));
            break;
        case Binding::ClassMethod:
            if (function) member = steal(PyClassMethod_New(function.get()));
            break;
        case Binding::StaticMethod:
            if (function) member = steal(PyStaticMethod_New(function.get()));
            break;
        case Binding::Method:
            member = function;
            break;
        case Binding::Module:
            PyErr_Format(PyExc_SystemError, "%s: a module-level function added to a class", op.decl.qualname);
            break;
    }
    // The OwnMethod is filled only when a member was made. If the name cannot be interned, member
    // is reset: the add below then fails, and method_ is left empty, so is_own returns false.
    if (member && own) {
        own->name_ = interned(op.decl.name);
        if (!own->name_) member.reset();
        own->method_ = member;
        own->function_ = function;
        own->guarded_ = op.binding == Binding::Guarded;
    }
    return add(op.decl.name, member);
}

Ref ClassBuilder::build() {
    if (!ok()) return {};
    // Without inherit, an empty tuple is passed, and type() then gives the class object as its
    // only base.
    Ref bases = bases_ ? bases_ : steal(PyTuple_New(0));
    Ref name = str(name_);
    if (!bases || !name) return {};
    PyObject* type = reinterpret_cast<PyObject*>(&PyType_Type);
    return call(type, name.get(), bases.get(), ns_.get());
}

bool ClassBuilder::bind_in_module() {
    Ref cls = build();
    // PyModule_AddObjectRef takes its own reference, and cls drops the builder's reference on
    // return.
    return cls && PyModule_AddObjectRef(module_, name_, cls.get()) == 0;
}

}  // namespace valkin
