// _DATE_REGEX and _parse_time_str.
//
// While `_DATE_REGEX` is still the pattern compiled at import, a text is read
// here in one forward pass that accepts exactly what the pattern's `match`
// accepts and splits it the way the pattern's groups do:
//
//   - `\d` is any Unicode decimal digit (a str pattern without re.ASCII), and
//     its value is the digit's decimal value, as int() reads it;
//   - year: 4 digits; month and day: 1 or 2 digits (a longer run fails, the
//     pattern cannot stop inside it);
//   - hour: 1 or 2 digits when a ":" follows, else exactly 2; minute: 1 or 2
//     digits after a ":", else exactly 2. After a ":" the minute takes two
//     digits of a longer run and the second the rest (1 or 2), since the
//     pattern tries the longer minute first and the shorter never succeeds
//     where it failed;
//   - an optional ":", 1 or 2 digits of second, "." and 1 to 6 digits of
//     fraction, "Z" or "+HH:MM"/"-HH:MM", then the end of the text or a
//     single "\n" that ends it.
//
// Otherwise the pattern found is called, its groups read as the Python
// version reads them.
#include "tempora.h"

#include "runtime/imports.h"
#include "runtime/text.h"

#include <cstring>

namespace valkin::tempora {
namespace {

constexpr const char* kPattern =
    "(?P<year>\\d{4})-(?P<month>\\d{1,2})-(?P<day>\\d{1,2})(?:[ T](?P<hour>\\d{1,2}(?=:)|\\d{2}):?"
    "(?P<minute>(?<=:)\\d{1,2}|\\d{2}):?(?P<second>\\d{1,2})?(?:\\.(?P<microsecond>\\d{1,6}))?"
    "(?P<timezone>Z|[+-]\\d\\d:\\d\\d)?)?$";

constexpr const char* kParseDoc =
    "_parse_time_str(obj)\n"
    "解析日期时间字符串，返回不带时区的 datetime 以及字符串后缀所表示的时区。\n"
    "\n"
    "参数:\n"
    "- obj: 日期或日期时间字符串，例如 \"2025-06-25\"、\"2025-06-25 10:30:00\"、\n"
    "  \"2025-06-25T10:30:00.5+08:00\"；小数部分按秒的小数读取（\".5\" 为 500000 微秒）。\n"
    "\n"
    "返回值:\n"
    "- (datetime, tzinfo 或 None)：后缀为 \"Z\" 时为 timezone.utc，为 \"+HH:MM\"/\"-HH:MM\" 时为固定偏移时区，\n"
    "  没有后缀时为 None。\n"
    "\n"
    "异常:\n"
    "- ValueError: 字符串不符合日期格式，或时区、日期字段无效。\n"
    "- TypeError: obj 不是字符串。";

// ---- the one-pass reader -------------------------------------------------------

struct Fields {
    int year, month, day, hour, minute, second, microsecond;
    enum Zone { None, Utc, Offset } zone;
    int sign, zone_hours, zone_minutes;
};

// The decimal value of `c`, or -1 when `c` is not a decimal digit.
template <class Char>
inline int digit(Char c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if constexpr (sizeof(Char) == 1) {
        return -1;  // no other decimal digit below U+0100
    } else {
        if (c < 0x660) return -1;  // the first non-ASCII decimal digit is U+0660
        return Py_UNICODE_TODECIMAL(static_cast<Py_UCS4>(c));
    }
}

template <class Char>
class Reader {
public:
    Reader(const Char* s, Py_ssize_t n) : s_(s), n_(n) {}

    // Whether the whole text matches; `f` holds the groups when it does.
    bool read(Fields& f) {
        f = Fields{0, 0, 0, 0, 0, 0, 0, Fields::None, 1, 0, 0};
        if (!number(0, 4, f.year) || at(4) != '-') return false;
        Py_ssize_t p = 5;
        Py_ssize_t run = digits(p, 3);
        if (run < 1 || run > 2 || at(p + run) != '-') return false;
        number(p, run, f.month);
        p += run + 1;
        run = digits(p, 3);
        if (run < 1 || run > 2) return false;
        number(p, run, f.day);
        p += run;
        if (end(p)) return true;
        if (at(p) != ' ' && at(p) != 'T') return false;
        if (p == 10 && canonical_time(f)) return rest(19, f);
        return time(p + 1, f);
    }

private:
    // The character at `i`, or 0 past the end (NUL never matches a token here).
    Py_UCS4 at(Py_ssize_t i) const { return i < n_ ? static_cast<Py_UCS4>(s_[i]) : 0; }
    bool is_digit(Py_ssize_t i) const { return i < n_ && digit(s_[i]) >= 0; }
    // How many digits start at `i`, counting at most `limit`.
    Py_ssize_t digits(Py_ssize_t i, Py_ssize_t limit) const {
        Py_ssize_t k = 0;
        while (k < limit && is_digit(i + k)) ++k;
        return k;
    }
    // The value of exactly `count` digits at `i`; false when they are not all digits.
    bool number(Py_ssize_t i, Py_ssize_t count, int& out) const {
        int v = 0;
        for (Py_ssize_t k = 0; k < count; ++k) {
            if (i + k >= n_) return false;
            int d = digit(s_[i + k]);
            if (d < 0) return false;
            v = v * 10 + d;
        }
        out = v;
        return true;
    }
    // `$`: the end of the text, or a single line feed that ends it.
    bool end(Py_ssize_t i) const { return i == n_ || (i == n_ - 1 && s_[i] == '\n'); }

    // The commonest layout, "HH:MM:SS" at 11 with no digit after it, read in
    // one go: the general reading below gives the same fields for it.
    bool canonical_time(Fields& f) const {
        if (n_ < 19 || s_[13] != ':' || s_[16] != ':' || is_digit(19)) return false;
        int v[6];
        static constexpr Py_ssize_t kAt[6] = {11, 12, 14, 15, 17, 18};
        for (int k = 0; k < 6; ++k) {
            Char c = s_[kAt[k]];
            if (c < '0' || c > '9') return false;  // other digits: the general reading
            v[k] = static_cast<int>(c - '0');
        }
        f.hour = v[0] * 10 + v[1];
        f.minute = v[2] * 10 + v[3];
        f.second = v[4] * 10 + v[5];
        return true;
    }

    bool time(Py_ssize_t p, Fields& f) {
        Py_ssize_t run = digits(p, 3);
        bool colon = false;
        if (run >= 1 && run <= 2 && at(p + run) == ':') {
            colon = true;  // \d{1,2}(?=:)
        } else if (run >= 2) {
            run = 2;  // \d{2}
        } else {
            return false;
        }
        number(p, run, f.hour);
        p += run + (colon ? 1 : 0);
        run = digits(p, 5);
        if (run < (colon ? 1 : 2) || run > 4) return false;
        Py_ssize_t minute = run < 2 ? run : 2;
        number(p, minute, f.minute);
        if (run > 2) {
            number(p + 2, run - 2, f.second);  // the rest of the run is the second
            p += run;
        } else {
            p += run;
            if (at(p) == ':') ++p;
            Py_ssize_t sec = digits(p, 3);
            if (sec > 2) return false;
            if (sec > 0) number(p, sec, f.second);
            p += sec;
        }
        return rest(p, f);
    }

    // The fraction, the zone and the end, from `p`.
    bool rest(Py_ssize_t p, Fields& f) {
        if (at(p) == '.') {
            Py_ssize_t frac = digits(p + 1, 7);
            if (frac < 1 || frac > 6) return false;
            int v = 0;
            number(p + 1, frac, v);
            for (Py_ssize_t k = frac; k < 6; ++k) v *= 10;  // a fraction of a second
            f.microsecond = v;
            p += 1 + frac;
        }
        if (at(p) == 'Z') {
            f.zone = Fields::Utc;
            ++p;
        } else if ((at(p) == '+' || at(p) == '-') && digits(p + 1, 2) == 2 && at(p + 3) == ':' &&
                   digits(p + 4, 2) == 2) {
            f.zone = Fields::Offset;
            f.sign = at(p) == '+' ? 1 : -1;
            number(p + 1, 2, f.zone_hours);
            number(p + 4, 2, f.zone_minutes);
            p += 6;
        }
        return end(p);
    }

    const Char* s_;
    Py_ssize_t n_;
};

// Whether the str `text` matches; the groups in `f`.
bool read_text(PyObject* text, Fields& f) {
    Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND:
            return Reader<Py_UCS1>(PyUnicode_1BYTE_DATA(text), n).read(f);
        case PyUnicode_2BYTE_KIND:
            return Reader<Py_UCS2>(PyUnicode_2BYTE_DATA(text), n).read(f);
        default:
            return Reader<Py_UCS4>(PyUnicode_4BYTE_DATA(text), n).read(f);
    }
}

// ---- messages -------------------------------------------------------------------


Ref no_match(State* st, PyObject* obj) { return raise_formatted(PyExc_ValueError, st->m_bad_text.get(), obj, st->m_bad_text_end.get()); }

// ---- building the results ---------------------------------------------------------

// `timezone(sign * timedelta(hours=hours, minutes=minutes))` with the names found now.
Ref offset_zone_general(State* st, PyObject* sign, PyObject* hours, PyObject* minutes) {
    Ref timedelta = global(st, st->core_pins, st->timedelta, st->n_timedelta);
    if (!timedelta) return {};
    Ref delta = call_kw(timedelta.get(), st->kw_hours_minutes.get(), hours, minutes);
    if (!delta) return {};
    Ref signed_delta = steal(PyNumber_Multiply(sign, delta.get()));
    if (!signed_delta) return {};
    Ref timezone = global(st, st->core_pins, st->timezone, st->n_timezone);
    if (!timezone) return {};
    return call(timezone.get(), signed_delta.get());
}

// The zone of a suffix read here. `pinned`: the core names were just seen
// to hold. Nothing here runs Python code while they do.
Ref zone_of(State* st, const Fields& f, bool pinned) {
    if (f.zone == Fields::None) return none();
    if (f.zone == Fields::Utc) return utc_zone(st, pinned);
    int minutes = f.sign * (f.zone_hours * 60 + f.zone_minutes);
    if (pinned || st->core_pins.holds()) {
        if (minutes >= -kMaxOffsetMinutes && minutes <= kMaxOffsetMinutes) return fixed_zone(st, minutes);
        Ref delta = make_delta(st->dt, 0, minutes * 60, 0);
        if (!delta) return {};
        return make_fixed_zone(st->dt, delta.get());  // refuses with the class's own message
    }
    Ref hours = steal(PyLong_FromLong(f.zone_hours));
    Ref mins = steal(PyLong_FromLong(f.zone_minutes));
    if (!hours || !mins) return {};
    return offset_zone_general(st, f.sign > 0 ? st->c_one.get() : st->c_minus_one.get(), hours.get(), mins.get());
}

// `datetime(year=..., ..., microsecond=...)` with the name found now
// (`pinned`: the core names were just seen to hold, and nothing ran since).
Ref datetime_of(State* st, const Fields& f, bool pinned) {
    if (pinned || st->core_pins.holds()) {
        return make_datetime(st->dt, f.year, f.month, f.day, f.hour, f.minute, f.second, f.microsecond, Py_None);
    }
    Ref datetime = st->env.lookup(st->n_datetime.get());
    if (!datetime) return {};
    const int values[7] = {f.year, f.month, f.day, f.hour, f.minute, f.second, f.microsecond};
    Ref ints[7];
    for (int i = 0; i < 7; ++i) {
        if (!(ints[i] = steal(PyLong_FromLong(values[i])))) return {};
    }
    return call_kw(datetime.get(), st->kw_date_fields.get(), ints[0].get(), ints[1].get(), ints[2].get(),
                   ints[3].get(), ints[4].get(), ints[5].get(), ints[6].get());
}

Ref pair(Ref first, Ref second) {
    if (!first || !second) return {};
    Ref both = steal(PyTuple_New(2));
    if (!both) return {};
    PyTuple_SET_ITEM(both.get(), 0, first.release());
    PyTuple_SET_ITEM(both.get(), 1, second.release());
    return both;
}

// ---- the pattern found, as the Python version reads its groups -------------------------

// The zone of the suffix the pattern found ("Z", "+HH:MM" or "-HH:MM"):
// UTC for "Z", None for no suffix, the fixed offset otherwise; ValueError for
// a suffix of another form.
Ref zone_of_suffix(State* st, PyObject* suffix) {
    int is_z = equals(suffix, st->t_z.get());
    if (is_z < 0) return {};
    if (is_z) return utc_zone(st);
    int present = truth(suffix);
    if (present < 0) return {};
    if (!present) return none();
    // len(suffix) != 6 or suffix[0] not in "+-" or suffix[3] != ":"
    Py_ssize_t length = PyObject_Length(suffix);
    if (length < 0) return {};
    bool well_formed = length == 6;
    Ref first;
    if (well_formed) {
        first = steal(PySequence_GetItem(suffix, 0));
        if (!first) return {};
        int in = PySequence_Contains(st->t_signs.get(), first.get());
        if (in < 0) return {};
        well_formed = in == 1;
    }
    if (well_formed) {
        Ref fourth = steal(PySequence_GetItem(suffix, 3));
        if (!fourth) return {};
        int colon = equals(fourth.get(), st->t_colon.get());
        if (colon < 0) return {};
        well_formed = colon == 1;
    }
    if (!well_formed) return raise_formatted(PyExc_ValueError, st->m_bad_format.get(), suffix, st->m_bad_format_end.get());
    // hours, minutes = map(int, suffix[1:].split(":"))
    Ref parts[2];
    {
        Ref rest = steal(PySequence_GetSlice(suffix, 1, PY_SSIZE_T_MAX));
        Ref pieces = rest ? call_method(rest.get(), st->n_split.get(), st->t_colon.get()) : Ref();
        Ref it = pieces ? steal(PyObject_GetIter(pieces.get())) : Ref();
        Ref ints = it ? steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PyMap_Type),
                                                           reinterpret_cast<PyObject*>(&PyLong_Type), it.get(),
                                                           nullptr))
                      : Ref();
        if (!ints || !unpack(ints.get(), 2, parts)) {
            if (!PyErr_ExceptionMatches(PyExc_ValueError)) return {};
            Ref cause = steal(PyErr_GetRaisedException());
            Handling handling(cause.get());
            return raise_formatted(PyExc_ValueError, st->m_bad_value.get(), suffix, st->m_bad_value_end.get());
        }
    }
    int plus = equals(first.get(), st->t_plus.get());
    if (plus < 0) return {};
    return offset_zone_general(st, plus ? st->c_one.get() : st->c_minus_one.get(), parts[0].get(), parts[1].get());
}

// `int(value or 0)`, and for the microsecond group the digits read as a
// fraction: `int(value.ljust(6, "0"))`.
Ref field_int(State* st, PyObject* key, PyObject* value) {
    int present = truth(value);
    if (present < 0) return {};
    if (!present) return steal(PyLong_FromLong(0));
    int is_fraction = PyUnicode_Check(key) ? PyUnicode_Compare(key, st->n_microsecond.get()) == 0 : 0;
    if (is_fraction) {
        Ref padded = call_method(value, st->n_ljust.get(), st->c_six.get(), st->t_zero.get());
        if (!padded) return {};
        return steal(PyNumber_Long(padded.get()));
    }
    return steal(PyNumber_Long(value));
}

Py_NO_INLINE Ref parse_general(State* st, PyObject* obj) {
    Ref regex = global(st, st->regex_pins, st->regex, st->n_regex);
    if (!regex) return {};
    Ref match = call_method(regex.get(), st->n_match.get(), obj);
    if (!match) return {};
    int matched = truth(match.get());
    if (matched < 0) return {};
    if (!matched) return no_match(st, obj);
    Ref fields = call_method(match.get(), st->n_groupdict.get());
    if (!fields) return {};
    Ref suffix = call_method(fields.get(), st->n_pop.get(), st->t_zone_key.get(), Py_None);
    if (!suffix) return {};
    Ref zone = zone_of_suffix(st, suffix.get());
    if (!zone) return {};
    // if not fields.get(name): ... for "year", "month", "day" in turn
    const Ref* required[3] = {&st->n_year, &st->n_month, &st->n_day};
    for (int i = 0; i < 3; ++i) {
        Ref got = call_method(fields.get(), st->n_get.get(), required[i]->get());
        if (!got) return {};
        int present = truth(got.get());
        if (present < 0) return {};
        if (!present) return raise_formatted(PyExc_ValueError, st->m_missing.get(), required[i]->get(), st->m_missing_end.get());
    }
    // for key, value in fields.items(): fields[key] = int(value or 0)
    Ref items = steal(PyMapping_Items(fields.get()));
    if (!items) return {};
    Ref kwargs = steal(PyDict_New());
    if (!kwargs) return {};
    for (Py_ssize_t i = 0, n = PyList_GET_SIZE(items.get()); i < n; ++i) {
        Ref kv[2];
        if (!unpack(PyList_GET_ITEM(items.get(), i), 2, kv)) return {};
        Ref number = field_int(st, kv[0].get(), kv[1].get());
        if (!number || PyObject_SetItem(fields.get(), kv[0].get(), number.get()) < 0) return {};
    }
    if (PyDict_Check(fields.get())) {
        if (PyDict_Update(kwargs.get(), fields.get()) < 0) return {};
    } else if (PyDict_Merge(kwargs.get(), fields.get(), 1) < 0) {
        return {};
    }
    Ref datetime = global(st, st->core_pins, st->datetime, st->n_datetime);
    if (!datetime) return {};
    Ref empty = steal(PyTuple_New(0));
    if (!empty) return {};
    Ref moment = steal(PyObject_Call(datetime.get(), empty.get(), kwargs.get()));
    return pair(std::move(moment), std::move(zone));
}

}  // namespace

// _parse_time_str(obj)
Ref parse_time_str(Function* self, PyObject* const* a) {
    PyObject* obj = a[0];
    State* st = state(self);
    if (!PyUnicode_Check(obj) || !st->regex_pins.holds()) return parse_general(st, obj);
    Fields f;
    if (!read_text(obj, f)) return no_match(st, obj);
    bool pinned = st->core_pins.holds();
    Ref zone = zone_of(st, f, pinned);
    if (!zone) return {};
    return pair(datetime_of(st, f, pinned), std::move(zone));
}

const Operation kParseTimeStr{
    nullptr,
    {"_parse_time_str", "_parse_time_str", kParseDoc},
    {{"obj"}},
    parse_time_str,
    Binding::Module,
};

bool declare_parser(PyObject* m, State* st) {
    Ref re = getattr(m, "re");
    if (!re) return false;
    Ref pattern = str(kPattern);
    if (!pattern) return false;
    Ref compile = interned("compile");
    if (!compile) return false;
    st->regex = call_method(re.get(), compile.get(), pattern.get());
    if (!bind(m, "_DATE_REGEX", st->regex)) return false;
    if (!define(m, kParseTimeStr)) return false;
    st->parse = getattr(m, "_parse_time_str");
    return bool(st->parse);
}

}  // namespace valkin::tempora
