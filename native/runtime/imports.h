// Imports and module-level names.
//
// The names a module binds here are looked up again at each call through its
// `ModuleEnv`, and its fast paths rely on them through `Pins` (pins.h).
#pragma once

#include "function.h"

namespace valkin {

// `import name`; the top-level package for dotted names, like the statement binds.
Ref import_module(const char* name);
// `from module import name`.
Ref import_from(const char* module, const char* name);
// `from .submodule import name`, relative to the package of `module`.
Ref import_relative(PyObject* module, const char* submodule, const char* name);

// Binds `name` in the namespace of `module` (keeps a reference of its own).
bool bind(PyObject* module, const char* name, const Ref& value);

}  // namespace valkin
