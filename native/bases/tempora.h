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
#include "runtime/datetime_api.h"
#include "runtime/errors.h"
#include "runtime/isinstance.h"
#include "runtime/klass.h"
#include "runtime/module.h"
#include "runtime/names.h"
#include "runtime/pins.h"

#include <ctime>

namespace valkin::tempora {

// Fixed offsets of the zone cache: whole minutes strictly within +-24 hours.
inline constexpr int kMaxOffsetMinutes = 24 * 60 - 1;
inline constexpr int kZoneSlots = 2 * kMaxOffsetMinutes + 1;

// Module-level names, attribute, method and key names, keyword tuples,
// texts compared with or passed on, message pieces and numbers.
#define TEMPORA_NAMES(X)                                                              \
    X(name, n_datetime, "datetime")                                                   \
    X(name, n_date, "date")                                                           \
    X(name, n_timedelta, "timedelta")                                                 \
    X(name, n_timezone, "timezone")                                                   \
    X(name, n_tzinfo, "tzinfo")                                                       \
    X(name, n_decimal, "Decimal")                                                     \
    X(name, n_zoneinfo, "ZoneInfo")                                                   \
    X(name, n_parse, "_parse_time_str")                                               \
    X(name, n_regex, "_DATE_REGEX")                                                   \
    X(name, n_now, "now")                                                             \
    X(name, n_today, "today")                                                         \
    X(name, n_fromtimestamp, "fromtimestamp")                                         \
    X(name, n_timestamp, "timestamp")                                                 \
    X(name, n_utc, "utc")                                                             \
    X(name, n_tzname, "tzname")                                                       \
    X(name, n_zone, "zone")                                                           \
    X(name, n_utcoffset, "utcoffset")                                                 \
    X(name, n_localize, "localize")                                                   \
    X(name, n_replace, "replace")                                                     \
    X(name, n_key, "key")                                                             \
    X(name, n_strftime, "strftime")                                                   \
    X(name, n_year, "year")                                                           \
    X(name, n_month, "month")                                                         \
    X(name, n_day, "day")                                                             \
    X(name, n_hour, "hour")                                                           \
    X(name, n_minute, "minute")                                                       \
    X(name, n_second, "second")                                                       \
    X(name, n_microsecond, "microsecond")                                             \
    X(name, n_tzinfo_attr, "tzinfo")                                                  \
    X(name, n_match, "match")                                                         \
    X(name, n_groupdict, "groupdict")                                                 \
    X(name, n_pop, "pop")                                                             \
    X(name, n_get, "get")                                                             \
    X(name, n_split, "split")                                                         \
    X(name, n_ljust, "ljust")                                                         \
    X(name, n_days, "days")                                                           \
    X(name, n_seconds, "seconds")                                                     \
    X(name, n_microseconds, "microseconds")                                           \
    X(name, n_class, "__class__")                                                     \
    X(name, n_name, "__name__")                                                       \
    X(name, n_date_method, "date")                                                    \
    X(name, n_getinitargs, "__getinitargs__")                                         \
    X(name, n_fromutc, "fromutc")                                                     \
    X(keywords, kw_tzinfo, "tzinfo")                                                  \
    X(keywords, kw_tz, "tz")                                                          \
    X(keywords, kw_hours_minutes, "hours", "minutes")                                 \
    X(keywords, kw_days, "days")                                                      \
    X(keywords, kw_seconds_microseconds, "seconds", "microseconds")                   \
    X(keywords, kw_date_fields, "year", "month", "day", "hour", "minute", "second", "microsecond") \
    X(name, t_now, "now")                                                             \
    X(name, t_today, "today")                                                         \
    X(name, t_tomorrow, "tomorrow")                                                   \
    X(name, t_yesterday, "yesterday")                                                 \
    X(name, t_utc, "UTC")                                                             \
    X(name, t_local, "local")                                                         \
    X(name, t_z, "Z")                                                                 \
    X(name, t_colon, ":")                                                             \
    X(name, t_plus, "+")                                                              \
    X(name, t_zone_key, "timezone") /* the group dictionary's key */                  \
    X(text, t_signs, "+-")                                                            \
    X(text, t_zero, "0")                                                              \
    X(text, m_bad_text, "无效的日期字符串：")                                         \
    X(text, m_bad_text_end, "，请确保日期格式正确。")                                 \
    X(text, m_bad_format, "无效的时区格式：")                                         \
    X(text, m_bad_format_end, "，请使用 +HH:MM 或 -HH:MM 格式。")                     \
    X(text, m_bad_value, "无效的时区值：")                                            \
    X(text, m_bad_value_end, "，请确保时区值为整数。")                                \
    X(text, m_missing, "缺失或无效的日期字段：")                                      \
    X(text, m_missing_end, "，请提供完整的日期信息。")                                \
    X(text, m_bad_zone_name, "无效的时区字符串: \"")                                 \
    X(text, m_quote, "\"")                                                           \
    X(text, m_local_zone,                                                             \
      "无法确定本地时区的名称——必须显式指定本地时区的名称。请避免使用 EST 等时区，"   \
      "以防止夏令时问题。相反，请使用基于地区的时区名称（例如 Asia/Shanghai）。")     \
    X(text, m_not_tzinfo, "期望 tzinfo 类型，但得到的是 ")                            \
    X(integer, c_six, 6)                                                              \
    X(integer, c_one, 1)                                                              \
    X(integer, c_minus_one, -1) /* the sign of a "-HH:MM" suffix */                   \
    X(integer, c_seconds_per_day, 86400)                                              \
    X(real, c_million, 1000000.0)

struct State {
    VALKIN_NAMES(TEMPORA_NAMES)
    ModuleEnv env;
    const PyDateTime_CAPI* dt = nullptr;
    Ref datetime_module;  // keeps the API record's owner alive

    // What the module bound at import.
    Ref datetime, date, timedelta, timezone, tzinfo, decimal, zoneinfo, parse, regex;
    Ref one_day;     // timedelta(days=1)
    // TimeBase's own operations, as the others call them through `cls`.
    OwnMethod own_datetime, own_timezone, own_localize, own_normalize;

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
        each_name(f);
        env.each(f);
        f(datetime_module);
        f(datetime), f(date), f(timedelta), f(timezone), f(tzinfo), f(decimal), f(zoneinfo), f(parse), f(regex);
        f(one_day);
        own_datetime.each(f), own_timezone.each(f), own_localize.each(f), own_normalize.each(f);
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

// `timezone.utc` with the name `timezone` found now (`pinned`: the core
// names were just seen to hold, and no Python code has run since).
inline Ref utc_zone(State* st, bool pinned = false) {
    if (pinned || st->core_pins.holds()) return borrow(st->dt->TimeZone_UTC);
    Ref timezone = st->env.lookup(st->n_timezone.get());
    if (!timezone) return {};
    return getattr(timezone.get(), st->n_utc.get());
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
extern const Operation kTimeTimezone, kTimeNormalize, kTimeLocalize;
// The zone `cls._time_timezone(tz, None)` gives, None on failure.
Ref resolve_zone(State* st, PyObject* cls, PyObject* tz);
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
