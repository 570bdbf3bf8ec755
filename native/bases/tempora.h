// TimeBase: shared declarations of the tempora translation units.
//
// tempora.cpp         module set-up; _time_datetime, _time_timestamp, _time_ceil,
//                     _time_date, _time_str, _time_seconds
// tempora_parse.cpp   _DATE_REGEX's one-pass reader and _parse_time_str
// tempora_zone.cpp    _time_timezone, _time_localize, _time_normalize and the
//                     fixed-offset arithmetic
// tempora_format.cpp  strftime for the formats whose output is written here
// tempora_local.cpp   the process's local time as the datetime module reads it
//
// The module names `datetime`, `date`, `timedelta`, `timezone`, `tzinfo`,
// `Decimal`, `ZoneInfo`, `_parse_time_str` and `_DATE_REGEX` are looked up
// in the module namespace at each call. Two pin groups say whether a native
// step may stand in for calling them: `regex` (the compiled pattern made at
// import) for reading a text, `core` (the other eight) for building and
// converting values. When a group does not hold, the object found is called
// as the Python version would call it, so patching a name (a fake clock
// through `datetime`, a different pattern) takes effect.
#pragma once

#include "runtime/call.h"
#include "runtime/class_call.h"
#include "runtime/errors.h"
#include "runtime/isinstance.h"
#include "runtime/signals.h"
#include "runtime/datetime_api.h"
#include "runtime/function.h"
#include "runtime/klass.h"
#include "runtime/pins.h"
#include "runtime/ref.h"

#include <ctime>

namespace valkin::tempora {

// Fixed offsets of the zone cache: whole minutes strictly within +-24 hours.
inline constexpr int kMaxOffsetMinutes = 24 * 60 - 1;
inline constexpr int kZoneSlots = 2 * kMaxOffsetMinutes + 1;

struct State {
    ModuleEnv env;
    const PyDateTime_CAPI* dt = nullptr;
    Ref datetime_module;  // keeps the API record's owner alive

    // Module-level names, interned.
    Ref n_datetime, n_date, n_timedelta, n_timezone, n_tzinfo, n_decimal, n_zoneinfo, n_parse, n_regex;
    // Attribute, method and key names, interned.
    Ref n_now, n_today, n_fromtimestamp, n_timestamp, n_utc, n_tzname, n_zone, n_utcoffset, n_localize;
    Ref n_replace, n_key, n_strftime, n_year, n_month, n_day, n_hour, n_minute, n_second, n_microsecond;
    Ref n_tzinfo_attr, n_match, n_groupdict, n_pop, n_get, n_split, n_ljust, n_days, n_seconds;
    Ref n_microseconds, n_class, n_name, n_date_method, n_getinitargs, n_fromutc;
    Ref n_time_datetime, n_time_timezone, n_time_localize, n_time_normalize;
    // Keyword-name tuples for call_kw.
    Ref kw_tzinfo, kw_tz, kw_hours_minutes, kw_days, kw_seconds_microseconds, kw_date_fields;
    // Texts compared with or passed on.
    Ref t_now, t_today, t_tomorrow, t_yesterday, t_utc, t_local, t_z, t_colon, t_signs, t_plus, t_zero;
    Ref t_zone_key;  // "timezone", the group dictionary's key
    Ref t_six;       // 6
    // Message pieces.
    Ref m_bad_text, m_bad_text_end, m_bad_format, m_bad_format_end, m_bad_value, m_bad_value_end;
    Ref m_missing, m_missing_end, m_bad_zone_name, m_quote, m_local_zone, m_not_tzinfo;

    // What the module bound at import.
    Ref datetime, date, timedelta, timezone, tzinfo, decimal, zoneinfo, parse, regex;
    Ref one_day;     // timedelta(days=1)
    Ref minus_one;   // -1, the sign of a "-HH:MM" suffix
    Ref one;         // 1
    Ref seconds_per_day;     // 86400
    Ref million;             // 1000000.0
    // TimeBase's own class-method objects, for calls through `cls`.
    Ref m_datetime, m_timezone, m_localize, m_normalize;

    Pins regex_pins;  // _DATE_REGEX
    Pins core_pins;   // datetime, date, timedelta, timezone, tzinfo, Decimal, ZoneInfo, _parse_time_str
    Pins format_pins; // sys.modules["time"].strftime, which datetime.strftime calls
    ClassCall zone_call;  // ZoneInfo(name), its argument tuple kept for the next call

    // `timezone(timedelta(minutes=k))` for k in -1439..1439, made on first use.
    Ref zones[kZoneSlots];

    // Whether strftime writes "%Y" of a year below 1000 with leading zeros
    // (decided at import from the interpreter itself).
    bool year_padded = false;

    template <class F>
    void each(F&& f) {
        env.each(f);
        f(datetime_module);
        f(n_datetime), f(n_date), f(n_timedelta), f(n_timezone), f(n_tzinfo), f(n_decimal), f(n_zoneinfo);
        f(n_parse), f(n_regex);
        f(n_now), f(n_today), f(n_fromtimestamp), f(n_timestamp), f(n_utc), f(n_tzname), f(n_zone), f(n_utcoffset);
        f(n_localize), f(n_replace), f(n_key), f(n_strftime), f(n_year), f(n_month), f(n_day), f(n_hour);
        f(n_minute), f(n_second), f(n_microsecond), f(n_tzinfo_attr), f(n_match), f(n_groupdict), f(n_pop);
        f(n_get), f(n_split), f(n_ljust), f(n_days), f(n_seconds), f(n_microseconds), f(n_class), f(n_name);
        f(n_date_method), f(n_getinitargs), f(n_fromutc), f(n_time_datetime), f(n_time_timezone), f(n_time_localize), f(n_time_normalize);
        f(kw_tzinfo), f(kw_tz), f(kw_hours_minutes), f(kw_days), f(kw_seconds_microseconds), f(kw_date_fields);
        f(t_now), f(t_today), f(t_tomorrow), f(t_yesterday), f(t_utc), f(t_local), f(t_z), f(t_colon);
        f(t_signs), f(t_plus), f(t_zero), f(t_zone_key), f(t_six);
        f(m_bad_text), f(m_bad_text_end), f(m_bad_format), f(m_bad_format_end), f(m_bad_value);
        f(m_bad_value_end), f(m_missing), f(m_missing_end), f(m_bad_zone_name), f(m_quote), f(m_local_zone);
        f(m_not_tzinfo);
        f(datetime), f(date), f(timedelta), f(timezone), f(tzinfo), f(decimal), f(zoneinfo), f(parse), f(regex);
        f(one_day), f(minus_one), f(one), f(seconds_per_day), f(million);
        f(m_datetime), f(m_timezone), f(m_localize), f(m_normalize);
        regex_pins.each(f);
        zone_call.each(f);
        core_pins.each(f);
        format_pins.each(f);
        for (Ref& r : zones) f(r);
    }
};

inline State* state(Function* f) { return module_state<State>(f); }

// The object a module-level name holds now: the one bound at import while
// `pins` hold (no lookup needed), otherwise whatever the namespace holds.
inline Ref global(State* st, const Pins& pins, const Ref& original, const Ref& name) {
    if (pins.holds()) return original;
    return st->env.lookup(name.get());
}

// `if value:`; -1 with the error set.
inline int truth(PyObject* value) {
    if (value == Py_None || value == Py_False) return 0;
    if (value == Py_True) return 1;
    return PyObject_IsTrue(value);
}

// `a == b` as a truth value; -1 with the error set.
inline int equals(PyObject* a, PyObject* b) {
    if (PyUnicode_CheckExact(a) && PyUnicode_CheckExact(b)) {
        if (a == b) return 1;
        return PyUnicode_GET_LENGTH(a) == PyUnicode_GET_LENGTH(b) && PyUnicode_Compare(a, b) == 0;
    }
    Ref result = steal(PyObject_RichCompare(a, b, Py_EQ));
    if (!result) return -1;
    return truth(result.get());
}

// `timezone.utc` with the name `timezone` found now (`pinned`: the core
// names were just seen to hold, and no Python code has run since).
inline Ref utc_zone(State* st, bool pinned = false) {
    if (pinned || st->core_pins.holds()) return borrow(st->dt->TimeZone_UTC);
    Ref timezone = st->env.lookup(st->n_timezone.get());
    if (!timezone) return {};
    return getattr(timezone.get(), st->n_utc.get());
}

// `cls.<name>(args...)` for a guarded sibling operation, called without
// `except_result`: its body directly while `cls.<name>` is still TimeBase's
// own method (a failure then gives None, as the guard would), else the
// attribute found.
template <class... A>
Ref sibling(Function* self, const Ref& method, const Ref& name, BoundBody body, PyObject* cls, A... args) {
    if (resolves_to(cls, name.get(), method.get())) {
        PyObject* argv[] = {cls, args..., Py_None};  // the bodies never read except_result
        return as_guarded(body(self, argv));
    }
    return call_method(cls, name.get(), args...);
}

// ---- calendar and local time ---------------------------------------------------

// Days from 1970-01-01 to the proleptic Gregorian date (negative before).
inline long long days_from_civil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    long long era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = static_cast<unsigned>(y - era * 400);
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// _PyTime_ObjectToTimeval(stamp, ROUND_HALF_EVEN) of a float: whole seconds
// and microseconds 0..999999. False for NaN, infinities and values far
// beyond any datetime (the methods then give their own errors).
bool split_stamp(double stamp, long long& whole, int& us);

// The fields of a naive datetime.
struct LocalTime {
    long long year;
    int month, day, hour, minute, second, microsecond, fold;
};

// localtime() answers for the length of one operation (tempora_local.cpp).
class LocalClock {
public:
    // The local time of the POSIX time `seconds`; nullptr when localtime()
    // fails or the value does not fit a time_t.
    const std::tm* at(long long seconds);

private:
    static constexpr int kEntries = 8;
    struct Entry {
        long long seconds;
        std::tm tm;
    };
    Entry seen_[kEntries];
    int used_ = 0;
};

// In all of the following, false (no error set) means that the datetime
// module would raise here or that the value is out of what is computed
// natively; the caller then calls the methods.
//
// `datetime.fromtimestamp(seconds + us / 10**6)` (naive local time, fold detected).
bool local_fields(LocalClock& clock, long long seconds, int us, LocalTime& out);
// `naive.timestamp()` without the microseconds: the POSIX seconds of a wall-clock time.
bool local_seconds(LocalClock& clock, const LocalTime& wall, long long& out);
// `datetime.fromtimestamp(naive.timestamp())`, in place.
bool local_round_trip(LocalClock& clock, LocalTime& value);
// The seconds and microseconds `datetime.fromtimestamp` reads from an exact
// int or float.
bool local_stamp(PyObject* ts, long long& whole, int& us);
// The fields of an exact datetime, and the naive datetime of fields.
LocalTime local_of(PyObject* dt);
Ref make_local(State* st, const LocalTime& value);

// ---- the operations (bodies and declarations) --------------------------------

// tempora_parse.cpp
Ref parse_time_str(Function* self, PyObject* const* args);
bool declare_parser(PyObject* module, State* st);
// tempora_zone.cpp
Ref time_timezone(Function* self, PyObject* const* args);
Ref time_localize(Function* self, PyObject* const* args);
Ref time_normalize(Function* self, PyObject* const* args);
void declare_time_timezone(ClassBuilder& cls, PyObject* guard);
void declare_time_normalize(ClassBuilder& cls, PyObject* guard);
void declare_time_localize(ClassBuilder& cls, PyObject* guard);
// The zone `cls._time_timezone(tz, None)` gives, None on failure.
Ref resolve_zone(Function* self, State* st, PyObject* cls, PyObject* tz);
// `timezone(timedelta(minutes=minutes))` from the cache (|minutes| <= 1439).
Ref fixed_zone(State* st, int minutes);
// `dt.timestamp()` of an exact aware datetime whose zone is an exact
// `timezone` or ZoneInfo (the zones whose offsets come from C code). False:
// with an error set when `handled`, else the zone is of another kind.
bool aware_timestamp(State* st, PyObject* dt, double& out, bool& handled);
// tempora_format.cpp
// `value.strftime(fmt)`, written here when `value` is an exact datetime and
// `fmt` an ASCII text of directives reproduced exactly; else the method.
Ref strftime(State* st, PyObject* value, PyObject* fmt);
// Whether "%Y" pads years below 1000 here; false with an error set on failure.
bool probe_year_padding(State* st);

}  // namespace valkin::tempora
