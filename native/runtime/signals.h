// Signal handling inside long native loops.
#pragma once

#include "ref.h"

namespace valkin {

// Lets the interpreter handle pending signals now and then during a native
// loop whose length the caller controls, as its eval loop does at every
// backward jump: Ctrl-C and Python signal handlers get through, and a
// handler's exception ends the loop.
//
//     SignalPoll poll;
//     for (...) { if (!poll.tick()) return {}; ... }
//
// `tick()` asks every `every` calls (the first time at the `every`-th), so a
// loop of cheap steps pays one counter decrement per step; a loop whose every
// step is a system call or a directory passes 1.
class SignalPoll {
public:
    explicit SignalPoll(unsigned every = 1024) noexcept : every_(every ? every : 1), left_(every_) {}
    // False with the exception a signal handler raised.
    bool tick() noexcept {
        if (--left_ != 0) return true;
        left_ = every_;
        return PyErr_CheckSignals() == 0;
    }

private:
    unsigned every_, left_;
};

}  // namespace valkin
