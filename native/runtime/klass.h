// Building the package's plain classes.
//
// A class is made by calling `type(name, bases, namespace)` with an ordered
// namespace, as a class statement would (no bases unless `inherit` gives
// them): `__module__`, `__qualname__`,
// `__doc__` when there is one, then the members in the order they were
// added. Members are added one after another; the first failing step is
// remembered and reported by `build`, so a module's class reads as a plain
// list of declarations.
#pragma once

#include "operation.h"

namespace valkin {

class ClassBuilder {
public:
    ClassBuilder(PyObject* module, const char* name, const char* doc = nullptr);

    // The bases, a tuple of classes in order (the default is none).
    ClassBuilder& inherit(Ref bases);
    // The guard factory of the guarded operations added after this.
    ClassBuilder& guarded_by(PyObject* guard);
    // `name = value`.
    ClassBuilder& add(const char* name, Ref value);
    // The member `op.decl.name`, held as `op.binding` says (a guarded
    // operation with the guard of `guarded_by`). With `own`, the class's own
    // method under that name for calls through `cls` (see OwnMethod).
    ClassBuilder& add(const Operation& op, OwnMethod* own = nullptr);

    // The class, or empty with the error of the first failed step.
    Ref build();
    // Builds the class and binds it in the module under its name.
    bool bind_in_module();

    PyObject* module() const { return module_; }

private:
    bool ok() const { return ns_ && !failed_; }
    PyObject* module_;
    const char* name_;
    Ref ns_;
    Ref bases_;
    PyObject* guard_ = nullptr;  // borrowed: the caller holds it while building
    bool failed_ = false;
};


}  // namespace valkin
