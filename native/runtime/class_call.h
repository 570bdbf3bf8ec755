// Calling a class again and again with one argument.
#pragma once

#include "call.h"

namespace valkin {

// `cls(arg)`, made as `type.__call__` makes it (`__new__`, then `__init__`
// of an instance of `cls`), for a class called again and again with the same
// text (a zone name, say). The one-item argument tuple is kept and used again
// while the argument is the same exact str, which saves building it at every
// call; a text is immutable, so keeping the last one costs nothing a caller
// could notice. A class with a metaclass of its own, or one the interpreter
// calls without a tuple, goes through the ordinary call. Part of the module
// state (`each` it there).
class ClassCall {
public:
    Ref operator()(PyObject* cls, PyObject* arg);

    template <class F>
    void each(F&& f) {
        f(args_);
    }

private:
    Ref args_;
};

}  // namespace valkin
