// strftime for the formats whose output is written here.
//
// `datetime.strftime` turns "%f" into the microseconds itself and hands the
// rest of the format to `time.strftime` (found in the `time` module at each
// call), which the C library formats. For an exact datetime and an ASCII
// format without NUL made only of the directives below, the text is written
// here instead, with the C library's widths:
//
//   %Y year (as wide as the probe at import shows: unpadded below 1000 on
//   glibc), %m %d %H %M %S %y two digits, %j three, %f six, %T = %H:%M:%S,
//   %% a percent sign.
//
// Any other directive, a lone "%" at the end, other characters or a
// patched `time.strftime` leave the work to the method.
#include "tempora.h"

namespace valkin::tempora {
namespace {

constexpr int kDaysBefore[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int day_of_year(int y, int m, int d) { return kDaysBefore[m] + d + (m > 2 && leap(y) ? 1 : 0); }

int year_width(const State* st, int year) {
    int digits = year >= 1000 ? 4 : year >= 100 ? 3 : year >= 10 ? 2 : 1;
    return st->year_padded && digits < 4 ? 4 : digits;
}

char* put(char* p, int value, int width) {
    for (int k = width - 1; k >= 0; --k) {
        p[k] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return p + width;
}

// The length of the text, or -1 when the format is not one written here.
Py_ssize_t measure(const State* st, const Py_UCS1* f, Py_ssize_t n, int year) {
    Py_ssize_t length = 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
        Py_UCS1 c = f[i];
        if (c == 0) return -1;
        if (c != '%') {
            ++length;
            continue;
        }
        if (++i == n) return -1;
        switch (f[i]) {
            case 'Y': length += year_width(st, year); break;
            case 'm': case 'd': case 'H': case 'M': case 'S': case 'y': length += 2; break;
            case 'j': length += 3; break;
            case 'f': length += 6; break;
            case 'T': length += 8; break;
            case '%': length += 1; break;
            default: return -1;
        }
    }
    return length;
}

Ref write_native(const State* st, PyObject* dt, PyObject* fmt, bool& handled) {
    const Py_UCS1* f = PyUnicode_1BYTE_DATA(fmt);
    Py_ssize_t n = PyUnicode_GET_LENGTH(fmt);
    int year = PyDateTime_GET_YEAR(dt), month = PyDateTime_GET_MONTH(dt), day = PyDateTime_GET_DAY(dt);
    int hour = PyDateTime_DATE_GET_HOUR(dt), minute = PyDateTime_DATE_GET_MINUTE(dt);
    int second = PyDateTime_DATE_GET_SECOND(dt), us = PyDateTime_DATE_GET_MICROSECOND(dt);
    Py_ssize_t length = measure(st, f, n, year);
    if (length < 0) {
        handled = false;
        return {};
    }
    handled = true;
    Ref text = steal(PyUnicode_New(length, 127));
    if (!text) return {};
    char* p = reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(text.get()));
    for (Py_ssize_t i = 0; i < n; ++i) {
        Py_UCS1 c = f[i];
        if (c != '%') {
            *p++ = static_cast<char>(c);
            continue;
        }
        switch (f[++i]) {
            case 'Y': p = put(p, year, year_width(st, year)); break;
            case 'm': p = put(p, month, 2); break;
            case 'd': p = put(p, day, 2); break;
            case 'H': p = put(p, hour, 2); break;
            case 'M': p = put(p, minute, 2); break;
            case 'S': p = put(p, second, 2); break;
            case 'y': p = put(p, year % 100, 2); break;
            case 'j': p = put(p, day_of_year(year, month, day), 3); break;
            case 'f': p = put(p, us, 6); break;
            case 'T':
                p = put(p, hour, 2);
                *p++ = ':';
                p = put(p, minute, 2);
                *p++ = ':';
                p = put(p, second, 2);
                break;
            default: *p++ = '%'; break;  // "%%"
        }
    }
    return text;
}

}  // namespace

Ref strftime(State* st, PyObject* value, PyObject* fmt) {
    if (is_exact(st->dt->DateTimeType, value) && PyUnicode_CheckExact(fmt) && PyUnicode_IS_ASCII(fmt) &&
        st->format_pins.holds()) {
        bool handled = false;
        Ref text = write_native(st, value, fmt, handled);
        if (handled) return text;
    }
    return call_method(value, st->n_strftime.get(), fmt);
}

bool probe_year_padding(State* st) {
    Ref first = make_datetime(st->dt, 1, 1, 1, 0, 0, 0, 0, Py_None);
    Ref fmt = str("%Y");
    if (!first || !fmt) return false;
    Ref text = call_method(first.get(), st->n_strftime.get(), fmt.get());
    if (!text) return false;
    st->year_padded = PyUnicode_Check(text.get()) && PyUnicode_GET_LENGTH(text.get()) == 4;
    return true;
}

}  // namespace valkin::tempora
