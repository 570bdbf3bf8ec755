// Native work done without the interpreter lock.
#pragma once

#include "ref.h"

namespace valkin {

// Gives the interpreter lock up for the life of the scope, as
// Py_BEGIN_ALLOW_THREADS and Py_END_ALLOW_THREADS around it would, and takes
// it back however the scope is left: a C++ exception the work throws (a
// failed allocation) reaches the function trampoline with the lock held,
// and becomes a Python error there. Nothing in the scope touches a Python
// object.
//
//     bool done;
//     {
//         WithoutGil unlocked;
//         done = scan(directory, &entries);
//     }
class WithoutGil {
public:
    WithoutGil() noexcept : saved_(PyEval_SaveThread()) {}
    ~WithoutGil() { PyEval_RestoreThread(saved_); }
    WithoutGil(const WithoutGil&) = delete;
    WithoutGil& operator=(const WithoutGil&) = delete;

private:
    PyThreadState* saved_;
};

}  // namespace valkin
