/*
 * Raises errors whose messages are built from objects only on the failing path, and turns a failed
 * result into None when the pending error is an Exception; each raiser returns the empty Ref.
 */
#include "errors.h"

#include "text.h"

namespace valkin {

Ref raise_message(PyObject* exc, const Ref& message) {
    if (message) PyErr_SetObject(exc, message.get());
    return {};
}

Ref formatted(PyObject* value) {
    // An exact str is already its own `format(value, "")`, so no call is made; a str subclass
    // still goes through its `__format__`.
    if (PyUnicode_CheckExact(value)) return borrow(value);
    Ref empty = steal(PyUnicode_New(0, 0));
    if (!empty) return {};
    return steal(PyObject_Format(value, empty.get()));
}

Py_NO_INLINE Ref raise_formatted(PyObject* exc, PyObject* head, PyObject* value, PyObject* tail) {
    Ref shown = formatted(value);
    if (!shown) return {};
    Ref message = tail ? concat({head, shown.get(), tail}) : concat({head, shown.get()});
    return raise_message(exc, message);
}

Ref as_guarded(Ref result) {
    if (!result && PyErr_ExceptionMatches(PyExc_Exception)) {
        PyErr_Clear();
        return none();
    }
    return result;
}

}  // namespace valkin
