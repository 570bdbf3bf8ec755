#include "internals.h"

#include "errors.h"

#include "function.h"

#include <new>

namespace valkin {
namespace {

// The number names the layout of `Internals`: a change of the struct takes a
// new number, so records of another layout are never found and misread.
constexpr const char* kCapsuleName = "valkin._internals_v2";

// The record found last, and the interpreter it belongs to. Interpreter ids
// are never reused, so a record of a finished interpreter is never taken
// for the record of a new one. Read and written under the interpreter lock
// (the modules run only in interpreters that share it).
std::int64_t cached_interpreter = -1;
Internals* cached = nullptr;

void destroy(PyObject* capsule) {
    auto* in = static_cast<Internals*>(PyCapsule_GetPointer(capsule, kCapsuleName));
    if (in == nullptr) {
        PyErr_Clear();
        return;
    }
    if (cached == in) {
        cached = nullptr;
        cached_interpreter = -1;
    }
    Py_XDECREF(reinterpret_cast<PyObject*>(in->function_type));
    Py_XDECREF(in->builtins);
    Py_XDECREF(in->class_name);
    delete in;
}

// Any change of a watched dict makes every pin group re-check itself.
int on_watched_change(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) {
    PyObject* exc = PyErr_GetRaisedException();
    Internals* in = nullptr;
    PyObject* capsule = nullptr;
    PyInterpreterState* interp = PyInterpreterState_Get();
    if (cached != nullptr && cached_interpreter == PyInterpreterState_GetID(interp)) {
        in = cached;
    } else if (PyObject* dict = PyInterpreterState_GetDict(interp)) {
        if (PyDict_GetItemStringRef(dict, kCapsuleName, &capsule) > 0) {
            in = static_cast<Internals*>(PyCapsule_GetPointer(capsule, kCapsuleName));
        }
        Py_XDECREF(capsule);
    }
    if (in) ++in->generation;
    PyErr_Clear();
    PyErr_SetRaisedException(exc);
    return 0;
}

Ref make_record(PyObject* dict) {
    Internals* in = new (std::nothrow) Internals{};
    if (in == nullptr) {
        PyErr_NoMemory();
        return {};
    }
    in->generation = 1;
    in->function_size = sizeof(Function);
    Ref capsule = steal(PyCapsule_New(in, kCapsuleName, destroy));
    if (!capsule) {
        delete in;
        return {};
    }
    in->function_type = detail::create_function_type();
    if (in->function_type == nullptr) return {};
    Ref builtins = steal(PyImport_ImportModule("builtins"));
    if (!builtins) return {};
    in->builtins = Py_XNewRef(PyModule_GetDict(builtins.get()));
    if (in->builtins == nullptr) return {};
    in->class_name = PyUnicode_InternFromString("__class__");
    if (in->class_name == nullptr) return {};
    in->class_descriptor = _PyType_Lookup(&PyBaseObject_Type, in->class_name);  // borrowed; object keeps it
    in->watcher = PyDict_AddWatcher(on_watched_change);
    if (in->watcher < 0) PyErr_Clear();  // every slot taken: pins check at every call instead
    if (PyDict_SetItemString(dict, kCapsuleName, capsule.get()) < 0) {
        if (in->watcher >= 0) PyDict_ClearWatcher(in->watcher);
        return {};
    }
    return capsule;
}

}  // namespace

Ref internals_capsule() {
    PyInterpreterState* interp = PyInterpreterState_Get();
    PyObject* dict = PyInterpreterState_GetDict(interp);
    if (dict == nullptr) return fail(PyExc_RuntimeError, "the interpreter has no state dict");
    PyObject* found = nullptr;
    if (PyDict_GetItemStringRef(dict, kCapsuleName, &found) < 0) return {};
    Ref capsule = found ? steal(found) : make_record(dict);
    if (!capsule) return {};
    auto* in = static_cast<Internals*>(PyCapsule_GetPointer(capsule.get(), kCapsuleName));
    if (in == nullptr) return {};
    if (in->function_size != sizeof(Function)) {
        return fail(PyExc_ImportError, "valkin: extension modules of different builds are loaded together");
    }
    cached = in;
    cached_interpreter = PyInterpreterState_GetID(interp);
    return capsule;
}

Internals* internals() {
    PyInterpreterState* interp = PyInterpreterState_Get();
    if (cached != nullptr && cached_interpreter == PyInterpreterState_GetID(interp)) return cached;
    Ref capsule = internals_capsule();
    return capsule ? cached : nullptr;
}

}  // namespace valkin
