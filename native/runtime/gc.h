// Garbage-collector support of the package's native object types.
//
// A type lists the object fields it owns once, and its traverse and clear
// slots are derived from that list, as module state derives them from `each`:
//
//     using Fields = Traced<LineReader, &LineReader::owner, &LineReader::file>;
//     {Py_tp_traverse, reinterpret_cast<void*>(Fields::traverse)},
//     {Py_tp_clear, reinterpret_cast<void*>(Fields::clear)},
//
// Traverse also visits the (heap) type, as heap types must.
#pragma once

#include "ref.h"

namespace valkin {

template <class T, PyObject* T::*... Fields>
struct Traced {
    static int traverse(PyObject* self, visitproc visit, void* arg) {
        Py_VISIT(Py_TYPE(self));
        T* o = reinterpret_cast<T*>(self);
        int rc = 0;
        ((rc = rc == 0 && o->*Fields ? visit(o->*Fields, arg) : rc), ...);
        return rc;
    }
    static int clear(PyObject* self) {
        T* o = reinterpret_cast<T*>(self);
        (drop(o->*Fields), ...);
        return 0;
    }

private:
    static void drop(PyObject*& field) { Py_CLEAR(field); }
};

}  // namespace valkin
