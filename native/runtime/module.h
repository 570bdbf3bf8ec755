// Multi-phase module definition.
//
// A module's state is a struct of `Ref`s and plain values with a member
// template `each(f)` that hands every reference to `f`; the garbage
// collector's traverse and clear are derived from it. The state is
// constructed in place before the module's exec runs and destroyed when the
// module is freed.
//
//     struct State {
//         ModuleEnv env;
//         Ref os;
//         template <class F> void each(F&& f) { env.each(f); f(os); }
//     };
//     static int exec(PyObject* module) { ... }
//     VALKIN_MODULE(fsops, State, exec)
#pragma once

#include "function.h"

#include <new>

namespace valkin {

// The state as CPython stores it: the object, then whether it was made.
template <class State>
struct StateSlot {
    alignas(State) unsigned char storage[sizeof(State)];
    bool live;
};

template <class State>
struct ModuleState {
    // A branch, marked likely, rather than a select: every load through the
    // state would otherwise wait for the flag's load (clang makes the select
    // a conditional move, which the processor cannot run ahead of).
    static State* get(PyObject* module) {
        auto* slot = static_cast<StateSlot<State>*>(PyModule_GetState(module));
        if (slot != nullptr && slot->live) [[likely]] {
            return std::launder(reinterpret_cast<State*>(slot->storage));
        }
        return nullptr;
    }
    template <int (*Exec)(PyObject*)>
    static int exec(PyObject* module) {
        auto* slot = static_cast<StateSlot<State>*>(PyModule_GetState(module));
        if (slot == nullptr) return -1;
        if (!slot->live) {
            new (slot->storage) State();
            slot->live = true;
        }
        return Exec(module);
    }
    static int traverse(PyObject* module, visitproc visit, void* arg) {
        int rc = 0;
        if (State* s = get(module)) {
            s->each([&](Ref& r) {
                if (rc == 0 && r) rc = visit(r.get(), arg);
            });
        }
        return rc;
    }
    static int clear(PyObject* module) {
        if (State* s = get(module)) s->each([](Ref& r) { r.reset(); });
        return 0;
    }
    static void free(void* module) {
        auto* slot = static_cast<StateSlot<State>*>(PyModule_GetState(static_cast<PyObject*>(module)));
        if (slot == nullptr || !slot->live) return;
        State* s = std::launder(reinterpret_cast<State*>(slot->storage));
        s->each([](Ref& r) { r.reset(); });
        s->~State();
        slot->live = false;
    }
};

struct NoState {
    template <class F>
    void each(F&&) {}
};

// The state of `module` (made by VALKIN_MODULE with `State`), or nullptr
// once the module has been freed.
template <class State>
State* module_state(PyObject* module) {
    return ModuleState<State>::get(module);
}
// The state of the module that made `f` (which keeps its module alive).
template <class State>
State* module_state(Function* f) {
    return ModuleState<State>::get(f->owner);
}

}  // namespace valkin

#define VALKIN_MODULE(NAME, STATE, EXEC)                                                              \
    static PyModuleDef_Slot NAME##_slots[] = {                                                      \
        {Py_mod_exec, reinterpret_cast<void*>(::valkin::ModuleState<STATE>::exec<EXEC>)},          \
        {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},                 \
        {Py_mod_gil, Py_MOD_GIL_USED},                                                              \
        {0, nullptr},                                                                               \
    };                                                                                              \
    static PyModuleDef NAME##_def = {                                                               \
        PyModuleDef_HEAD_INIT, #NAME, nullptr, sizeof(::valkin::StateSlot<STATE>), nullptr,          \
        NAME##_slots, ::valkin::ModuleState<STATE>::traverse, ::valkin::ModuleState<STATE>::clear,  \
        ::valkin::ModuleState<STATE>::free,                                                         \
    };                                                                                              \
    PyMODINIT_FUNC PyInit_##NAME(void) { return PyModuleDef_Init(&NAME##_def); }
