/*
 * Builds str objects and digit strings directly without going through the formatting machinery.
 * `concat` first measures every piece, then allocates one str sized to the total length and the
 * widest character. Each piece is copied with `memcpy` when its storage width matches, or widened
 * by the interpreter otherwise. `add_all` falls back to `+` dispatch as soon as any piece is not
 * an exact str. The decimal helpers write digits backwards into a caller's buffer.
 */
#include "text.h"

#include <algorithm>
#include <cstring>

namespace valkin {

Ref concat(std::initializer_list<PyObject*> pieces) {
    bool exact = true;
    Py_ssize_t length = 0;
    Py_UCS4 widest = 0;
    for (PyObject* piece : pieces) {
        if (piece == nullptr) {
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "concat: a missing piece");
            return {};
        }
        if (!PyUnicode_Check(piece)) {
            PyErr_Format(PyExc_TypeError, "concat: expected str, got %.200s", Py_TYPE(piece)->tp_name);
            return {};
        }
        exact = exact && PyUnicode_CheckExact(piece);
        Py_ssize_t n = PyUnicode_GET_LENGTH(piece);
        // This guard stops the running total from overflowing `Py_ssize_t`; the call reports
        // MemoryError instead.
        if (n > PY_SSIZE_T_MAX - length) return steal(PyErr_NoMemory());
        length += n;
        // The widest character decides the storage kind of the result. For example, joining a
        // 1-byte piece with a 2-byte piece gives a 2-byte result, and the narrower piece is
        // widened by PyUnicode_CopyCharacters.
        widest = std::max(widest, PyUnicode_MAX_CHAR_VALUE(piece));
    }
    // A single exact str is returned with a new reference. A str subclass is always copied into a
    // new exact str.
    if (exact && pieces.size() == 1) return borrow(*pieces.begin());
    Ref joined = steal(PyUnicode_New(length, widest));
    if (!joined) return {};
    Py_ssize_t at = 0;
    const int kind = PyUnicode_KIND(joined.get());
    for (PyObject* piece : pieces) {
        Py_ssize_t n = PyUnicode_GET_LENGTH(piece);
        if (PyUnicode_KIND(piece) == kind) {
            // Offsets are in bytes, so the character position is scaled by the storage width, 1, 2
            // or 4.
            std::memcpy(static_cast<char*>(PyUnicode_DATA(joined.get())) + at * kind, PyUnicode_DATA(piece),
                        static_cast<std::size_t>(n) * kind);
        } else if (PyUnicode_CopyCharacters(joined.get(), at, piece, 0, n) < 0) {
            return {};
        }
        at += n;
    }
    return joined;
}

Ref add_all(std::initializer_list<PyObject*> pieces) {
    bool exact = true;
    for (PyObject* piece : pieces) {
        if (piece == nullptr) {
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "add_all: a missing piece");
            return {};
        }
        exact = exact && PyUnicode_CheckExact(piece);
    }
    // All exact strs join without calling Python code; a single subclass piece sends the whole
    // chain through PyNumber_Add.
    if (exact) return concat(pieces);
    Ref acc = borrow(*pieces.begin());
    for (auto it = pieces.begin() + 1; it != pieces.end(); ++it) {
        acc = steal(PyNumber_Add(acc.get(), *it));
        if (!acc) return {};
    }
    return acc;
}

bool unpack(PyObject* obj, Py_ssize_t n, Ref* out) {
    // Only an exact tuple or list of the right length takes the fast path. A wrong length falls
    // through to iteration, which produces the interpreter's messages; for example, `(1,)` with
    // n=2 gives "expected 2, got 1".
    if ((PyTuple_CheckExact(obj) || PyList_CheckExact(obj)) && PySequence_Fast_GET_SIZE(obj) == n) {
        for (Py_ssize_t i = 0; i < n; ++i) out[i] = borrow(PySequence_Fast_GET_ITEM(obj, i));
        return true;
    }
    Ref it = steal(PyObject_GetIter(obj));
    if (!it) {
        // Only a value that is not iterable at all gets this text; an error
        // raised by its own __iter__ passes unchanged.
        if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(obj)->tp_iter == nullptr && !PySequence_Check(obj)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(obj)->tp_name);
        }
        return false;
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        // A null result without an error means the iterator is exhausted. With an error set, the
        // iterator's own error is left as it is.
        out[i] = steal(PyIter_Next(it.get()));
        if (!out[i]) {
            if (!PyErr_Occurred()) {
                PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zd, got %zd)", n, i);
            }
            return false;
        }
    }
    // One more item is pulled to detect surplus values. If that pull fails with an error, the
    // check on the final line returns false.
    Ref extra = steal(PyIter_Next(it.get()));
    if (extra) {
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", n);
        return false;
    }
    return !PyErr_Occurred();
}

namespace {

char* write_digits(unsigned long long magnitude, char* end) noexcept {
    char* p = end;
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    return p;
}

}  // namespace

char* write_decimal(long long value, char* end) noexcept {
    // Negating in unsigned arithmetic makes the lowest long long safe: -9223372036854775808 gives
    // a magnitude of 9223372036854775808, which fits.
    unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    char* p = write_digits(magnitude, end);
    if (value < 0) *--p = '-';
    return p;
}

char* append_decimal(unsigned long long value, char* begin) noexcept {
    // 20 characters hold the largest unsigned long long, 18446744073709551615.
    char digits[20];
    char* first = write_digits(value, digits + sizeof digits);
    std::size_t n = static_cast<std::size_t>(digits + sizeof digits - first);
    for (std::size_t i = 0; i < n; ++i) begin[i] = first[i];
    return begin + n;
}

Ref decimal_text(long long value) {
    // At most 19 digits plus a sign are needed, so 24 bytes leave room.
    char buffer[24];
    char* end = buffer + sizeof buffer;
    char* begin = write_decimal(value, end);
    // A maximum of 127 gives a compact ASCII str with one byte per character, which the loop fills
    // directly.
    Ref text = steal(PyUnicode_New(end - begin, 127));
    if (text) {
        // The data pointer read once: a byte store may alias the object's header.
        Py_UCS1* out = PyUnicode_1BYTE_DATA(text.get());
        for (char* p = begin; p < end; ++p) *out++ = static_cast<Py_UCS1>(*p);
    }
    return text;
}

}  // namespace valkin
