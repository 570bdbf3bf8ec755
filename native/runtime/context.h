// The `with` statement, for native code that opens files and other managers.
//
// `__enter__` and `__exit__` are found on the manager's type as the statement
// finds them; a suppressed exception makes the block fall through. The names
// are the caller's interned strings (kept in its module state).
#pragma once

#include "ref.h"

namespace valkin {

// The entered context of a `with` statement.
struct Entered {
    Ref value;  // what __enter__ returned
    Ref exit;   // bound __exit__
};

// The two special-method names, interned; part of a module's state.
struct ContextNames {
    Ref enter, exit;
    bool init();  // false with the error set
    template <class F>
    void each(F&& f) {
        f(enter), f(exit);
    }
};

// Looks `__enter__` and `__exit__` up on the type of `manager` as the `with`
// statement does and calls `__enter__`.
bool enter(const ContextNames& names, PyObject* manager, Entered* out);

// Leaves the context without an exception: `__exit__(None, None, None)`.
bool leave(Entered& ctx);

// Leaves the context with the pending exception. Returns 1 when `__exit__`
// suppressed it (no error set), 0 when the exception (or one raised by
// `__exit__`) is set again.
int leave_raising(Entered& ctx);

// `with manager as value: return body(value)`. A suppressed exception makes
// the block fall through, which gives None.
template <class Body>
Ref with_block(const ContextNames& names, PyObject* manager, Body&& body) {
    Entered ctx;
    if (!enter(names, manager, &ctx)) return {};
    Ref result = body(ctx.value.get());
    if (result) {
        if (!leave(ctx)) return {};
        return result;
    }
    int suppressed = leave_raising(ctx);
    return suppressed == 1 ? none() : Ref();
}

}  // namespace valkin
