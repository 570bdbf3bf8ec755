/*
 * Turns Operation records into native functions and runs an OwnMethod's body in place. define
 * accepts only Module-bound records. OwnMethod::run fills an argument buffer as a normal call
 * would, then calls the function's bound body.
 */
#include "operation.h"

#include "errors.h"

namespace valkin {

Ref make_operation(PyObject* module, const Operation& op) {
    return make_function(module, op.decl, op.params, op.body);
}

bool define(PyObject* module, const Operation& op) {
    if (op.binding != Binding::Module) {
        PyErr_Format(PyExc_SystemError, "%s: a class member defined as a module-level function", op.decl.qualname);
        return false;
    }
    Ref function = make_operation(module, op);
    return function && PyModule_AddObjectRef(module, op.decl.name, function.get()) == 0;
}

Ref OwnMethod::run(PyObject* const* given, Py_ssize_t n) const {
    auto* f = reinterpret_cast<Function*>(function_.get());
    // n counts cls among the arguments. A count outside the range from nrequired to nparams means
    // the caller is wrong.
    if (n < f->nrequired || n > f->nparams) {
        return fail(PyExc_SystemError, "an own method called with the wrong number of arguments");
    }
    ArgumentBuffer buffer(f->nparams);
    PyObject** argv = buffer.get();
    if (argv == nullptr) return {};
    for (Py_ssize_t i = 0; i < n; ++i) argv[i] = given[i];
    // defaults holds one value per optional parameter. For example, with nparams 4, nrequired 2
    // and n 3, argv[3] takes defaults[1].
    for (Py_ssize_t i = n; i < f->nparams; ++i) argv[i] = PyTuple_GET_ITEM(f->defaults, i - f->nrequired);
    Ref result = f->bound(f, argv);
    return guarded_ ? as_guarded(std::move(result)) : result;
}

}  // namespace valkin
