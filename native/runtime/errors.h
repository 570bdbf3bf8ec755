// Raising and handling Python errors from native code.
//
// The convention everywhere: a step that fails returns an empty `Ref` (or
// false, or -1) with the Python error set, and its caller passes that on.
// The helpers here set the error and give the empty `Ref`, so a failing
// branch reads `return fail(...)`. Messages composed from objects are built
// on the error path only (`Py_NO_INLINE`), never before they are needed.
#pragma once

#include "ref.h"

namespace valkin {

// Sets `exc` with `message` and returns the empty reference.
inline Ref fail(PyObject* exc, const char* message) noexcept {
    PyErr_SetString(exc, message);
    return {};
}

// Raises `exc` with `message`, a str made by the caller; a message that could
// not be made (an empty `Ref`) leaves its own error set. Returns the empty
// reference.
Ref raise_message(PyObject* exc, const Ref& message);

// Raises `exc` with the message `f"{head}{value}{tail}"`, `value` shown as an
// f-string replacement field shows it (`format(value, "")`); `head` and
// `tail` are str (a nullptr `tail`: none). Any error on the way is raised
// instead. Returns the empty reference.
Ref raise_formatted(PyObject* exc, PyObject* head, PyObject* value, PyObject* tail = nullptr);

// `format(value, "")`: what an f-string replacement field writes for `value`.
Ref formatted(PyObject* value);

// What a guarded call made without `except_result` gives for `result`: the
// result itself, or None in place of an `Exception`. Other exceptions stay.
Ref as_guarded(Ref result);

// Makes `err` the exception being handled for the life of the scope, as an
// `except` block does: whatever is raised meanwhile gets it as __context__.
//
// What is saved and put back is the current frame's own entry (a running
// generator has one of its own), not the innermost handled exception found
// below it: PyErr_GetHandledException looks through empty entries to the
// caller's, and writing that back would leave the caller's exception in a
// generator that had none, as if it were handling it still.
class Handling {
public:
    explicit Handling(PyObject* err) : previous_(borrow(PyThreadState_Get()->exc_info->exc_value)) {
        PyErr_SetHandledException(err);
    }
    ~Handling() { PyErr_SetHandledException(previous_.get()); }
    Handling(const Handling&) = delete;
    Handling& operator=(const Handling&) = delete;

private:
    Ref previous_;
};

}  // namespace valkin
