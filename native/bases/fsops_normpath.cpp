// posixpath.normpath for an exact str or bytes path, written out.
//
// The result is the one the interpreter's normpath gives for every path:
// runs of separators collapse, "." components go, ".." takes back the
// component before it ("/.." stays "/", a relative path keeps the ".." it
// cannot take back), exactly two leading separators stay two, three or more
// become one, a trailing separator goes, and nothing at all is ".". Any
// other character, NUL and lone surrogates included, is part of a component.
// A bytes path is decoded with the file system encoding, normalised and
// encoded back, as normpath does.
#include "bases/fsops.h"

#include "runtime/errors.h"

#include <cstring>

namespace valkin::fsops {
namespace {

// Normalises s[0, n) into out (room for n characters); returns the length
// written, 0 for a path that normalises to nothing (the caller gives ".").
template <class Char>
Py_ssize_t normalise(const Char* s, Py_ssize_t n, Char* out) {
    const Char sep = '/', dot = '.';
    Py_ssize_t i = 0;
    while (i < n && s[i] == sep) ++i;
    Py_ssize_t o = 0;
    if (i == 2) {
        out[o++] = sep;
        out[o++] = sep;
    } else if (i > 0) {
        out[o++] = sep;
    }
    const bool rooted = o > 0;
    const Py_ssize_t base = o;  // where the first component goes
    Py_ssize_t count = 0;       // components written
    Py_ssize_t ups = 0;         // of which leading ".." (they only ever lead)
    while (i < n) {
        Py_ssize_t begin = i;
        while (i < n && s[i] != sep) ++i;
        Py_ssize_t len = i - begin;
        ++i;  // past the separator (or the end)
        if (len == 0 || (len == 1 && s[begin] == dot)) continue;
        if (len == 2 && s[begin] == dot && s[begin + 1] == dot) {
            if ((!rooted && count == 0) || (count > 0 && count == ups)) {
                if (count > 0) out[o++] = sep;
                out[o++] = dot;
                out[o++] = dot;
                ++count;
                ++ups;
            } else if (count > 0) {
                // Take back the last component and the separator before it.
                while (o > base && out[o - 1] != sep) --o;
                if (o > base) --o;
                --count;
            }
            continue;
        }
        if (count > 0) out[o++] = sep;
        std::memcpy(out + o, s + begin, static_cast<std::size_t>(len) * sizeof(Char));
        o += len;
        ++count;
    }
    return o;
}

// Normalises a str of one storage kind.
template <class Char>
Ref normal_text(PyObject* path, const Char* s, Py_ssize_t n) {
    constexpr Py_ssize_t kStack = 256;
    Char local[kStack];
    Char* out = local;
    if (n > kStack) {
        out = static_cast<Char*>(PyMem_Malloc(static_cast<std::size_t>(n) * sizeof(Char)));
        if (out == nullptr) return steal(PyErr_NoMemory());
    }
    Py_ssize_t len = normalise(s, n, out);
    Ref result;
    if (len == 0) {
        result = steal(PyUnicode_FromOrdinal('.'));
    } else if (sizeof(Char) == 1 && PyUnicode_IS_ASCII(path)) {
        result = steal(PyUnicode_New(len, 127));
        if (result) std::memcpy(PyUnicode_1BYTE_DATA(result.get()), out, static_cast<std::size_t>(len));
    } else {
        // Dropped components may have held the widest characters: the
        // constructor finds the narrowest storage for what is left.
        int kind = sizeof(Char) == 1 ? PyUnicode_1BYTE_KIND
                   : sizeof(Char) == 2 ? PyUnicode_2BYTE_KIND
                                       : PyUnicode_4BYTE_KIND;
        result = steal(PyUnicode_FromKindAndData(kind, out, len));
    }
    if (out != local) PyMem_Free(out);
    return result;
}

Ref normal_str(PyObject* path) {
    Py_ssize_t n = PyUnicode_GET_LENGTH(path);
    switch (PyUnicode_KIND(path)) {
        case PyUnicode_1BYTE_KIND: return normal_text(path, PyUnicode_1BYTE_DATA(path), n);
        case PyUnicode_2BYTE_KIND: return normal_text(path, PyUnicode_2BYTE_DATA(path), n);
        default: return normal_text(path, PyUnicode_4BYTE_DATA(path), n);
    }
}

}  // namespace

Ref normal_path(PyObject* path) {
    if (PyUnicode_CheckExact(path)) return normal_str(path);
    if (!PyBytes_CheckExact(path)) return fail(PyExc_SystemError, "normal_path of neither str nor bytes");
    Ref text = steal(PyUnicode_DecodeFSDefaultAndSize(PyBytes_AS_STRING(path), PyBytes_GET_SIZE(path)));
    if (!text) return {};
    Ref normal = normal_str(text.get());
    if (!normal) return {};
    return steal(PyUnicode_EncodeFSDefault(normal.get()));
}

}  // namespace valkin::fsops
