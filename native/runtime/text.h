// Joining texts, unpacking, and decimal digits written by hand.
#pragma once

#include "ref.h"

#include <cstddef>
#include <initializer_list>

namespace valkin {

// Joins str pieces into one str, as an f-string joins its parts; each piece
// must be a str (a nullptr fails with the error already set by whatever
// produced it).
Ref concat(std::initializer_list<PyObject*> pieces);
// `a + b + c + ...`, left to right, as a message composed with `+` reads: the
// same as `concat` for exact str pieces, the interpreter's dispatch otherwise
// (a str subclass's own `__add__` or `__radd__` applies).
Ref add_all(std::initializer_list<PyObject*> pieces);

// `out[0], ..., out[n-1] = obj` with the interpreter's messages ("cannot
// unpack non-iterable int object", "not enough values to unpack (expected 2,
// got 1)", "too many values to unpack (expected 2)"). False with the error set.
bool unpack(PyObject* obj, Py_ssize_t n, Ref* out);

// Writes the decimal digits of `value` (with a leading '-') ending at `end`;
// returns where they begin. `end` must have 20 chars of room before it.
char* write_decimal(long long value, char* end) noexcept;
// Writes the decimal digits of `value` from `begin` on; returns their end.
// `begin` must have 20 chars of room after it.
char* append_decimal(unsigned long long value, char* begin) noexcept;
// str() of an int that fits a long long, as the interpreter writes it.
Ref decimal_text(long long value);

}  // namespace valkin
