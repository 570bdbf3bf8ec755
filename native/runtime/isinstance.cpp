#include "isinstance.h"

#include "internals.h"

#include <cstdint>
#include <iterator>

namespace valkin {
namespace {

// A type other than the builtin ones (isinstance_of has answered those)
// whose instances cannot lie about their class.
bool honest_class(PyTypeObject* tp) {
    if (tp->tp_getattro != PyObject_GenericGetAttr) return false;
    // Object's own `__class__` descriptor, kept in the interpreter's record.
    Internals* in = internals();
    if (in == nullptr) {
        PyErr_Clear();
        return false;
    }
    if (in->class_descriptor == nullptr) return false;
    // The interpreter's own attribute cache can lose the entry to a colliding
    // one in a hot loop; this small cache keeps the answer per type.
    auto& answer = in->class_answers[(reinterpret_cast<std::uintptr_t>(tp) >> 6) % std::size(in->class_answers)];
    if (tp->tp_version_tag != 0 && answer.type == tp && answer.version == tp->tp_version_tag) return answer.found;
    bool found = _PyType_Lookup(tp, in->class_name) == in->class_descriptor;
    if (tp->tp_version_tag != 0) answer = {tp, tp->tp_version_tag, found};  // the lookup gives it a tag when it can
    return found;
}

}  // namespace

int detail::isinstance_general(PyObject* obj, PyObject* cls) {
    if (Py_IS_TYPE(cls, &PyType_Type) && honest_class(Py_TYPE(obj))) {
        return PyType_IsSubtype(Py_TYPE(obj), reinterpret_cast<PyTypeObject*>(cls));
    }
    return PyObject_IsInstance(obj, cls);
}

}  // namespace valkin
