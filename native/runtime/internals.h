// State the package's extension modules share, one record per interpreter.
//
// Every extension module links its own copy of the runtime, but the objects
// they must agree on exist once per interpreter: the native function type,
// the one dict watcher of the package and its change counter, the builtins
// of the interpreter. The first module imported in an interpreter makes the
// record and anchors it in a capsule in the interpreter's state dict; the
// others find it there. Nothing of it is process-wide, so a sub-interpreter
// gets records of its own and never touches the main interpreter's.
#pragma once

#include "ref.h"

#include <cstdint>

namespace valkin {

// Its layout is versioned by the capsule's name (internals.cpp): any change
// here takes a new number there.
struct Internals {
    // Bumped whenever a dict the package watches changes (see pins.h).
    std::uint64_t generation;
    // The package's dict watcher in this interpreter; -1 when none was free,
    // in which case pins are checked one by one at every call.
    int watcher;
    // The native function type of the whole package (strong reference).
    PyTypeObject* function_type;
    // The interpreter's builtins dict (strong reference): where a name
    // missing from a module namespace is looked up, as for the module's own
    // functions, whatever frame calls in.
    PyObject* builtins;
    // `__class__` and object's own descriptor under it (see checks.cpp).
    PyObject* class_name;
    PyObject* class_descriptor;
    // Recent answers of whether a type finds that descriptor, by type and
    // version tag (a change anywhere along a type's MRO gives it a new tag).
    struct ClassAnswer {
        PyTypeObject* type;
        unsigned int version;
        bool found;
    };
    ClassAnswer class_answers[16];
    // Layout of `Function` objects, so that a record made by another build
    // of the runtime is refused instead of misread.
    std::size_t function_size;
};

// The record of the current interpreter, made on first use; nullptr with
// the error set when it could not be made. The pointer stays valid while
// the interpreter's state dict holds the record: a module that keeps it
// keeps the capsule too (see `ModuleEnv` in pins.h).
Internals* internals();
// The capsule that owns the record of the current interpreter.
Ref internals_capsule();

}  // namespace valkin
