// TimeBase: dates, datetimes, timestamps, texts and time zones.
//
// Namespace, in order: re, date, datetime, timedelta, timezone, tzinfo,
// Decimal, Any, ZoneInfo, _valkin_except, _DATE_REGEX, _parse_time_str,
// TimeBase. See tempora.h for how the module names are followed.
//
// Conversions between the operations go through `cls` (a subclass that
// redefines one is honoured); while the attribute is still TimeBase's own
// method its body runs directly, with the guard's outcome (None on failure).
#include "tempora.h"

#include "runtime/imports.h"
#include "runtime/module.h"
#include "runtime/text.h"

namespace valkin::tempora {
namespace {

// Shared parameter specs. `tz` defaults to None, which the operations below read as "no zone":
// naive local time.
constexpr Param kObj{"obj"}, kTz{"tz", none_default};

// ---- _time_datetime --------------------------------------------------------------

constexpr const char* kDatetimeDoc =
    "TimeBase._time_datetime(cls, obj, tz=None, except_result='valkin_except_result')\n"
    "将多种输入转换为 datetime 对象，并按需附加时区。\n"
    "\n"
    "参数:\n"
    "- obj: \"now\"、\"today\"、\"tomorrow\"、\"yesterday\"，日期字符串，时间戳（int、float、Decimal），\n"
    "  date 或 datetime 对象。\n"
    "- tz: 时区描述（时区名称、\"UTC\"、tzinfo 或 datetime），默认为 None。带时区后缀的日期字符串\n"
    "  使用自身的时区；关键字按该时区取当前时间。\n"
    "- except_result: 发生异常时返回的默认值。\n"
    "\n"
    "返回值:\n"
    "- datetime 对象；带时区的输入保留自身时区，不带时区的输入附加 tz 对应的时区。";

// The values 1 to 4 must stay in the same order as the word table in `keyword_of`, which maps
// index `i` to `i + 1`.
enum Keyword { kNoKeyword, kNow, kToday, kTomorrow, kYesterday };

// Which keyword the str `obj` is (compared with ==, in the documented order).
int keyword_of(State* st, PyObject* obj, Keyword& out) {
    const Ref* words[4] = {&st->t_now, &st->t_today, &st->t_tomorrow, &st->t_yesterday};
    out = kNoKeyword;
    if (PyUnicode_CheckExact(obj)) {
        Py_ssize_t n = PyUnicode_GET_LENGTH(obj);
        // For an exact str, only lengths 3, 5, 8 and 9 (now, today, tomorrow, yesterday) can
        // match, so any other text skips the four comparisons. Example: a ten-character date text
        // returns here with `kNoKeyword`. A str subclass always goes through `equals`, since its
        // `==` may be overridden.
        if (n != 3 && n != 5 && n != 8 && n != 9) return 0;
    }
    for (int i = 0; i < 4; ++i) {
        int eq = equals(obj, words[i]->get());
        // A comparison that raises is reported as -1, and the caller returns the error.
        if (eq < 0) return -1;
        if (eq) {
            out = static_cast<Keyword>(i + 1);
            return 0;
        }
    }
    return 0;
}

// `_parse_time_str(obj)` as the module namespace holds it now.
Ref parse_through(Function* self, State* st, PyObject* obj) {
    // While the core names are still the imported objects, the native parser is called directly.
    // Otherwise the module's current `_parse_time_str` binding is looked up and called, so a
    // replacement is honoured.
    if (st->core_pins.holds()) {
        PyObject* args[] = {obj};
        return parse_time_str(self, args);
    }
    Ref parse = st->env.lookup(st->n_parse.get());
    if (!parse) return {};
    return call(parse.get(), obj);
}

// The current time for a keyword: naive local time without a zone, the
// time in `zone` with one; a day later or earlier for tomorrow/yesterday.
Ref current(State* st, Keyword keyword, PyObject* zone) {
    Ref datetime = global(st, st->core_pins, st->datetime, st->n_datetime);
    if (!datetime) return {};
    Ref now;
    if (zone == Py_None) {
        // Without a zone, "now" calls `now()` and the other keywords call `today()`. With a zone
        // every keyword calls `now(zone)`, so "today" is then the current time in that zone, not
        // midnight.
        now = call_method(datetime.get(), keyword == kNow ? st->n_now.get() : st->n_today.get());
    } else {
        now = call_method(datetime.get(), st->n_now.get(), zone);
    }
    if (!now || keyword == kNow || keyword == kToday) return now;
    // The prebuilt one-day delta is used only while the core names hold. Otherwise
    // `timedelta(days=1)` is built from whatever the namespace now names `timedelta`.
    Ref day = st->core_pins.holds() ? st->one_day : Ref();
    if (!day) {
        Ref timedelta = st->env.lookup(st->n_timedelta.get());
        if (!timedelta) return {};
        day = call_kw(timedelta.get(), st->kw_days.get(), st->c_one.get());
        if (!day) return {};
    }
    // "tomorrow" adds one day and "yesterday" subtracts it, so the time of day is kept.
    return steal(keyword == kTomorrow ? PyNumber_Add(now.get(), day.get()) : PyNumber_Subtract(now.get(), day.get()));
}

// `datetime.fromtimestamp(ts)` (naive local time) of an exact int or float,
// made here into `out` (empty with the error set when making it failed);
// false where the method is left to decide.
bool local_datetime(State* st, PyObject* ts, Ref* out) {
    LocalClock clock;
    LocalTime value{};
    long long whole = 0;
    int us = 0;
    // If either step declines, false is returned and the error slot is left alone, so the caller
    // takes the `fromtimestamp` path instead. Once it reaches `make_local`, true is returned even
    // if that failed, and the empty `out` carries the error.
    if (!local_stamp(ts, whole, us) || !local_fields(clock, whole, us, value)) return false;
    *out = make_local(st, value);
    return true;
}

// A number, Decimal or not, is read as a timestamp (`datetime.fromtimestamp(obj,
// tz=zone)`) and a date that is not a datetime becomes midnight of that day;
// anything else stays as it is. The general path: every name looked up, every
// test made as the Python version makes it.
Py_NO_INLINE Ref as_datetime_general(State* st, Ref obj, PyObject* zone) {
    if (st->core_pins.holds() && is_exact(st->dt->DateTimeType, obj.get())) return obj;
    PyObject* o = obj.get();
    // `isinstance` rather than exact checks, so bool and int subclasses are timestamps too: True
    // becomes 1 second after the epoch.
    int number = isinstance_of(o, reinterpret_cast<PyObject*>(&PyLong_Type));
    if (number == 0) number = isinstance_of(o, reinterpret_cast<PyObject*>(&PyFloat_Type));
    if (number < 0) return {};
    int decimal = 0;
    if (number == 0) {
        // Decimal is looked up and tested only when the value is neither int nor float.
        Ref decimal_class = global(st, st->core_pins, st->decimal, st->n_decimal);
        if (!decimal_class) return {};
        decimal = isinstance_of(o, decimal_class.get());
        if (decimal < 0) return {};
    }
    if (number || decimal) {
        if (decimal) {
            // A Decimal is read through float, so digits beyond double precision are lost before
            // `fromtimestamp` sees it.
            obj = steal(PyNumber_Float(o));
            if (!obj) return {};
        }
        if (zone == Py_None && st->core_pins.holds()) {
            if (Ref local; local_datetime(st, obj.get(), &local)) return local;
        }
        Ref datetime = global(st, st->core_pins, st->datetime, st->n_datetime);
        if (!datetime) return {};
        Ref fromtimestamp = getattr(datetime.get(), st->n_fromtimestamp.get());
        if (!fromtimestamp) return {};
        // This is `fromtimestamp(obj, tz=zone)`. With `zone` None that gives naive local time, the
        // same result as the native shortcut above.
        obj = call_kw(fromtimestamp.get(), st->kw_tz.get(), obj.get(), zone);
        if (!obj) return {};
        o = obj.get();
    }
    if (st->core_pins.holds() && is_exact(st->dt->DateTimeType, o)) return obj;
    Ref date = global(st, st->core_pins, st->date, st->n_date);
    if (!date) return {};
    int is_date = isinstance_of(o, date.get());
    // Anything that is not a date, such as an unparsed non-str object, is returned unchanged. A
    // failed `isinstance` returns empty.
    if (is_date <= 0) return is_date < 0 ? Ref() : obj;
    Ref datetime = global(st, st->core_pins, st->datetime, st->n_datetime);
    if (!datetime) return {};
    int is_datetime = isinstance_of(o, datetime.get());
    // `datetime` is a subclass of `date`, so passing the date test alone does not mean "date
    // only". Any datetime instance is returned here as it is.
    if (is_datetime != 0) return is_datetime < 0 ? Ref() : obj;
    if (st->core_pins.holds() && is_exact(st->dt->DateType, o)) {
        return make_datetime(st->dt, PyDateTime_GET_YEAR(o), PyDateTime_GET_MONTH(o), PyDateTime_GET_DAY(o), 0, 0, 0,
                             0, Py_None);
    }
    // Each attribute is read only if the previous read succeeded, so the first failure stops the
    // chain and leaves its error set.
    Ref year = getattr(o, st->n_year.get());
    Ref month = year ? getattr(o, st->n_month.get()) : Ref();
    Ref day = month ? getattr(o, st->n_day.get()) : Ref();
    if (!day) return {};
    return call(datetime.get(), year.get(), month.get(), day.get());
}

// The same for the values met most: with the names as imported, an exact
// datetime stays, an exact int or float without a zone is read as local time
// here, and an exact date becomes midnight of that day.
Ref as_datetime(State* st, Ref obj, PyObject* zone) {
    PyObject* o = obj.get();
    if (st->core_pins.holds()) {
        if (is_exact(st->dt->DateTimeType, o)) return obj;
        // The local-time shortcut applies only to an exact int or float with no zone. When it
        // declines, the general path below retries the whole sequence of checks.
        if (zone == Py_None && (PyLong_CheckExact(o) || PyFloat_CheckExact(o))) {
            if (Ref local; local_datetime(st, o, &local)) return local;
        } else if (is_exact(st->dt->DateType, o)) {
            return make_datetime(st->dt, PyDateTime_GET_YEAR(o), PyDateTime_GET_MONTH(o), PyDateTime_GET_DAY(o), 0, 0,
                                 0, 0, Py_None);
        }
    }
    return as_datetime_general(st, std::move(obj), zone);
}

// The whole of `_time_datetime(ts)` for an exact int or float and no zone:
// `datetime.fromtimestamp(ts)`, then `_time_localize(obj, None)`, which is
// `_time_normalize(obj)`, the naive round trip; all of it computed here while
// the names and `cls`'s two methods are the module's own. False (no error)
// otherwise, or where the methods would raise.
bool local_timestamp(State* st, PyObject* cls, PyObject* ts, Ref& out) {
    // All four conditions are needed: a plain number, the core names as imported, and `cls` still
    // using this module's `_time_localize` and `_time_normalize`. Otherwise the subclass's
    // overrides or the namespace lookups must run.
    if (!(PyFloat_CheckExact(ts) || PyLong_CheckExact(ts)) || !st->core_pins.holds() ||
        !st->own_localize.is_own(cls) || !st->own_normalize.is_own(cls)) {
        return false;
    }
    LocalClock clock;  // one clock: the round trip asks about the same seconds again
    LocalTime value{};
    long long whole = 0;
    int us = 0;
    // If any of the three steps declines, false is returned with no error, and `time_datetime`
    // falls back to the full conversion.
    if (!local_stamp(ts, whole, us) || !local_fields(clock, whole, us, value) || !local_round_trip(clock, value)) {
        return false;
    }
    out = make_local(st, value);
    return true;
}

// The flow is as follows. A str is either a keyword or parsed into a (value, zone suffix) pair.
// `tz` is resolved to a zone or None. A plain timestamp with no zone may be finished natively.
// Otherwise the value becomes a datetime; an aware result is kept, and a naive one goes through
// `cls`'s `_time_localize` with the zone.
Ref time_datetime(Function* self, PyObject* const* a) {
    State* st = state(self);
    PyObject* cls = a[0];
    Ref obj = borrow(a[1]);
    Ref tz = borrow(a[2]);
    Keyword keyword = kNoKeyword;
    // `isinstance`, so str subclasses are also matched against keywords and parsed.
    int is_str = isinstance_of(obj.get(), reinterpret_cast<PyObject*>(&PyUnicode_Type));
    if (is_str < 0) return {};
    if (is_str) {
        if (keyword_of(st, obj.get(), keyword) < 0) return {};
        if (keyword == kNoKeyword) {
            Ref parsed = parse_through(self, st, obj.get());
            if (!parsed) return {};
            Ref parts[2];
            // The parser's result must unpack into exactly two items. Any other shape raises and
            // the call fails.
            if (!unpack(parsed.get(), 2, parts)) return {};
            obj = parts[0];
            // Example: a text carrying its own zone suffix overrides the `tz` argument, even when
            // `tz` was given.
            if (parts[1].get() != Py_None) tz = parts[1];  // a suffix names the text's own zone
        }
    }
    Ref zone = resolve_zone(st, cls, tz.get());
    if (!zone) return {};
    // The shortcut is skipped for keywords: they need the current time, not a timestamp read.
    if (keyword == kNoKeyword && zone.get() == Py_None) {
        Ref local;
        if (local_timestamp(st, cls, obj.get(), local)) return local;
    }
    if (keyword != kNoKeyword) {
        obj = current(st, keyword, zone.get());
        if (!obj) return {};
    }
    obj = as_datetime(st, std::move(obj), zone.get());
    if (!obj) return {};
    PyObject* tzinfo;
    Ref tzinfo_ref;
    // An exact datetime has its tzinfo read straight from the object. Other values go through the
    // attribute, which a subclass may override.
    if (is_exact(st->dt->DateTimeType, obj.get())) {
        tzinfo = tzinfo_of(obj.get());
    } else {
        tzinfo_ref = getattr(obj.get(), st->n_tzinfo_attr.get());
        if (!tzinfo_ref) return {};
        tzinfo = tzinfo_ref.get();
    }
    // An aware datetime is returned with its own zone. `tz` is applied only to naive results.
    if (tzinfo != Py_None) return obj;
    return st->own_localize(cls, obj.get(), zone.get());
}

const Operation kTimeDatetime{
    "期望可转换为 datetime 时间格式",
    {"_time_datetime", "TimeBase._time_datetime", kDatetimeDoc},
    {{"cls"}, kObj, kTz, except_result_param},
    time_datetime,
};

// ---- _time_timestamp -------------------------------------------------------------

constexpr const char* kTimestampDoc =
    "TimeBase._time_timestamp(cls, obj, tz=None, except_result='valkin_except_result')\n"
    "将输入转换为 POSIX 时间戳（秒，float）。\n"
    "\n"
    "参数:\n"
    "- obj: _time_datetime 可接受的任意输入。\n"
    "- tz: 时区描述，默认为 None；不带时区的结果按本地时间解释。\n"
    "- except_result: 发生异常时返回的默认值。\n"
    "\n"
    "返回值:\n"
    "- float 类型的时间戳。";

// With `tz` omitted, `_time_datetime` is called with `obj` alone and uses its own default zone.
// This is what the zone-less operations below rely on.
Ref to_datetime(State* st, PyObject* cls, PyObject* obj, PyObject* tz = nullptr) {
    if (tz) return st->own_datetime(cls, obj, tz);
    return st->own_datetime(cls, obj);
}

Ref time_timestamp(Function* self, PyObject* const* a) {
    State* st = state(self);
    Ref moment = to_datetime(st, a[0], a[1], a[2]);
    if (!moment) return {};
    // Only exact datetimes are computed natively. `aware_timestamp` either produces the seconds,
    // or sets `handled` when it raised; otherwise control falls through to `datetime.timestamp()`.
    if (is_exact(st->dt->DateTimeType, moment.get())) {
        if (tzinfo_of(moment.get()) != Py_None) {
            double seconds = 0;
            bool handled = false;
            if (aware_timestamp(st, moment.get(), seconds, handled)) return steal(PyFloat_FromDouble(seconds));
            if (handled) return {};
        } else {
            LocalClock clock;
            LocalTime wall = local_of(moment.get());
            long long seconds = 0;
            // As the method computes it: whole seconds, then the microseconds as a float.
            if (local_seconds(clock, wall, seconds)) {
                // Example: wall-clock whole seconds S with microsecond 250000 give S + 0.25.
                return steal(PyFloat_FromDouble(static_cast<double>(seconds) + wall.microsecond / 1e6));
            }
        }
    }
    // Fallback for anything not computed above, including naive times the local clock could not
    // convert.
    return call_method(moment.get(), st->n_timestamp.get());
}

const Operation kTimeTimestamp{
    "期望可转换为 timestamp 时间格式",
    {"_time_timestamp", "TimeBase._time_timestamp", kTimestampDoc},
    {{"cls"}, kObj, kTz, except_result_param},
    time_timestamp,
};

// ---- _time_ceil ------------------------------------------------------------------

constexpr const char* kCeilDoc =
    "TimeBase._time_ceil(cls, obj, except_result='valkin_except_result')\n"
    "将时间向上取整到下一个整秒。\n"
    "\n"
    "参数:\n"
    "- obj: _time_datetime 可接受的任意输入（不指定时区）。\n"
    "- except_result: 发生异常时返回的默认值。\n"
    "\n"
    "返回值:\n"
    "- 微秒为 0 的 datetime 对象；微秒大于 0 时为下一个整秒，时区不变。";

Ref time_ceil(Function* self, PyObject* const* a) {
    State* st = state(self);
    Ref moment = to_datetime(st, a[0], a[1]);
    if (!moment) return {};
    PyObject* m = moment.get();
    if (is_exact(st->dt->DateTimeType, m) && st->core_pins.holds()) {
        int us = PyDateTime_DATE_GET_MICROSECOND(m);
        if (us == 0) return moment;
        // While the second is below 59, bumping it by one cannot overflow the minute. Example:
        // 12:00:30.5 becomes 12:00:31 with the same tzinfo.
        if (PyDateTime_DATE_GET_SECOND(m) < 59) {
            return make_datetime(st->dt, PyDateTime_GET_YEAR(m), PyDateTime_GET_MONTH(m), PyDateTime_GET_DAY(m),
                                 PyDateTime_DATE_GET_HOUR(m), PyDateTime_DATE_GET_MINUTE(m),
                                 PyDateTime_DATE_GET_SECOND(m) + 1, 0, tzinfo_of(m));
        }
        // At second 59 the carry crosses into the minute, so a delta of one second minus the
        // microseconds is added instead. Example: 12:00:59.250000 plus (1 s − 250000 µs) gives
        // 12:01:00.
        Ref step = make_delta(st->dt, 0, 1, -us);
        if (!step) return {};
        return steal(PyNumber_Add(m, step.get()));
    }
    Ref us = getattr(m, st->n_microsecond.get());
    if (!us) return {};
    Ref zero = steal(PyLong_FromLong(0));
    if (!zero) return {};
    // The general path compares the microsecond with 0 through Python, so any ordered value the
    // attribute returns works. Zero or less returns the value unchanged.
    Ref positive = steal(PyObject_RichCompare(us.get(), zero.get(), Py_GT));
    if (!positive) return {};
    int up = truth(positive.get());
    if (up <= 0) return up < 0 ? Ref() : moment;
    Ref timedelta = global(st, st->core_pins, st->timedelta, st->n_timedelta);
    if (!timedelta) return {};
    // The microsecond is read a second time, as the Python form of the step does, rather than
    // reusing the earlier value.
    us = getattr(m, st->n_microsecond.get());
    Ref minus = us ? steal(PyNumber_Negative(us.get())) : Ref();
    if (!minus) return {};
    // This is `timedelta(seconds=1, microseconds=-us)` built from the namespace's current
    // `timedelta`.
    Ref step = call_kw(timedelta.get(), st->kw_seconds_microseconds.get(), st->c_one.get(), minus.get());
    if (!step) return {};
    return steal(PyNumber_Add(m, step.get()));
}

const Operation kTimeCeil{
    "期望可向上取整时间格式",
    {"_time_ceil", "TimeBase._time_ceil", kCeilDoc},
    {{"cls"}, kObj, except_result_param},
    time_ceil,
};

// ---- _time_date ------------------------------------------------------------------

constexpr const char* kDateDoc =
    "TimeBase._time_date(cls, obj, except_result='valkin_except_result')\n"
    "将输入转换为 date 对象（取其本地日期部分）。\n"
    "\n"
    "参数:\n"
    "- obj: _time_datetime 可接受的任意输入（不指定时区）。\n"
    "- except_result: 发生异常时返回的默认值。\n"
    "\n"
    "返回值:\n"
    "- date 对象。";

Ref time_date(Function* self, PyObject* const* a) {
    State* st = state(self);
    Ref moment = to_datetime(st, a[0], a[1]);
    if (!moment) return {};
    PyObject* m = moment.get();
    // An exact datetime gives its own calendar fields. The local date is kept for aware values
    // too, with no conversion to another zone.
    if (is_exact(st->dt->DateTimeType, m)) {
        return make_date(st->dt, PyDateTime_GET_YEAR(m), PyDateTime_GET_MONTH(m), PyDateTime_GET_DAY(m));
    }
    return call_method(m, st->n_date_method.get());
}

const Operation kTimeDate{
    "期望可转换为 date 时间格式",
    {"_time_date", "TimeBase._time_date", kDateDoc},
    {{"cls"}, kObj, except_result_param},
    time_date,
};

// ---- _time_str -------------------------------------------------------------------

constexpr const char* kStrDoc =
    "TimeBase._time_str(cls, obj, fmt='%Y-%m-%d %H:%M:%S.%f', except_result='valkin_except_result')\n"
    "将时间或时区转换为字符串。\n"
    "\n"
    "参数:\n"
    "- obj: _time_datetime 可接受的任意输入，或时区对象（ZoneInfo 返回其名称，其他 tzinfo 返回 str(obj)）。\n"
    "- fmt: strftime 格式，默认为 '%Y-%m-%d %H:%M:%S.%f'。\n"
    "- except_result: 发生异常时返回的默认值。\n"
    "\n"
    "返回值:\n"
    "- 格式化后的字符串。";

Ref time_str(Function* self, PyObject* const* a) {
    State* st = state(self);
    PyObject *cls = a[0], *obj = a[1], *fmt = a[2];
    // Zone objects are tested before any conversion. An exact str with the core names as imported
    // cannot be a ZoneInfo or tzinfo instance, so that case skips the two lookups.
    if (!(PyUnicode_CheckExact(obj) && st->core_pins.holds())) {
        Ref zoneinfo = global(st, st->core_pins, st->zoneinfo, st->n_zoneinfo);
        if (!zoneinfo) return {};
        int is_zoneinfo = isinstance_of(obj, zoneinfo.get());
        if (is_zoneinfo < 0) return {};
        // A ZoneInfo yields its `key`, and any other tzinfo yields `str(obj)`. Either way `fmt` is
        // ignored.
        if (is_zoneinfo) return getattr(obj, st->n_key.get());
        Ref tzinfo = global(st, st->core_pins, st->tzinfo, st->n_tzinfo);
        if (!tzinfo) return {};
        int is_tzinfo = isinstance_of(obj, tzinfo.get());
        if (is_tzinfo < 0) return {};
        if (is_tzinfo) return steal(PyObject_Str(obj));
    }
    // Everything else is first converted with `cls`'s `_time_datetime` and no zone, then formatted
    // with `fmt`.
    Ref moment = to_datetime(st, cls, obj);
    if (!moment) return {};
    return strftime(st, moment.get(), fmt);
}

const Operation kTimeStr{
    "期望可转换为 str 格式",
    {"_time_str", "TimeBase._time_str", kStrDoc},
    {{"cls"}, kObj, {"fmt", str_default("%Y-%m-%d %H:%M:%S.%f")}, except_result_param},
    time_str,
};

// ---- _time_seconds ---------------------------------------------------------------

constexpr const char* kSecondsDoc =
    "TimeBase._time_seconds(cls, obj: timedelta, except_result='valkin_except_result')\n"
    "将时间间隔转换为秒数。\n"
    "\n"
    "参数:\n"
    "- obj: timedelta 对象（或带 days、seconds、microseconds 属性的对象）。\n"
    "- except_result: 发生异常时返回的默认值。\n"
    "\n"
    "返回值:\n"
    "- float 类型的秒数：days * 86400 + seconds + microseconds / 1000000.0。";

Ref time_seconds(Function* self, PyObject* const* a) {
    State* st = state(self);
    PyObject* obj = a[1];
    if (is_exact(st->dt->DeltaType, obj)) {
        // The sum is kept in long long because days times 86400 can exceed int. Example:
        // `timedelta(seconds=-1)` stores days −1 and seconds 86399, giving −1 + 0.0 = −1.0.
        // `days=1, seconds=30, microseconds=500000` gives 86430.5.
        long long whole = PyDateTime_DELTA_GET_DAYS(obj) * 86400LL + PyDateTime_DELTA_GET_SECONDS(obj);
        return steal(PyFloat_FromDouble(static_cast<double>(whole) +
                                        PyDateTime_DELTA_GET_MICROSECONDS(obj) / 1000000.0));
    }
    // For non-timedelta objects the same formula runs through Python arithmetic, so any numeric
    // attribute types work.
    Ref days = getattr(obj, st->n_days.get());
    if (!days) return {};
    Ref total = steal(PyNumber_Multiply(days.get(), st->c_seconds_per_day.get()));
    if (!total) return {};
    Ref seconds = getattr(obj, st->n_seconds.get());
    if (!seconds) return {};
    total = steal(PyNumber_Add(total.get(), seconds.get()));
    if (!total) return {};
    Ref us = getattr(obj, st->n_microseconds.get());
    if (!us) return {};
    Ref fraction = steal(PyNumber_TrueDivide(us.get(), st->c_million.get()));
    if (!fraction) return {};
    return steal(PyNumber_Add(total.get(), fraction.get()));
}

const Operation kTimeSeconds{
    "期望将 timedelta 时间格式转换为秒格式",
    {"_time_seconds", "TimeBase._time_seconds", kSecondsDoc},
    {{"cls"}, {"obj", required, "timedelta"}, except_result_param},
    time_seconds,
};

// ---- module ----------------------------------------------------------------------

// `name = from_module.name`, kept in `slot` too.
bool import_as(PyObject* m, Ref& slot, const char* module, const char* name) {
    // The slot keeps the imported object so that the pins can later compare the namespace entry
    // against it.
    slot = import_from(module, name);
    return bind(m, name, slot);
}

bool pin_names(State* st) {
    {
        PinBuilder pin(st->env, st->regex_pins);
        // Each group records namespace entries, and its `holds()` later tells whether they are
        // still the recorded objects.
        pin.require(pin.global("_DATE_REGEX") == st->regex.get());
        if (!pin.finish()) return false;
    }
    {
        // The core group underlies every `core_pins.holds()` shortcut above. Each `require` ties a
        // namespace name to the exact object the native code assumes.
        PinBuilder pin(st->env, st->core_pins);
        PyObject* datetime = pin.global("datetime");
        pin.require(datetime == reinterpret_cast<PyObject*>(st->dt->DateTimeType));
        pin.attr(datetime, "now");
        pin.attr(datetime, "today");
        pin.attr(datetime, "fromtimestamp");
        pin.require(pin.global("date") == reinterpret_cast<PyObject*>(st->dt->DateType));
        pin.require(pin.global("timedelta") == reinterpret_cast<PyObject*>(st->dt->DeltaType));
        PyObject* timezone = pin.global("timezone");
        // The timezone class is identified through the UTC singleton's type, and `timezone.utc`
        // must be that same singleton.
        pin.require(timezone == reinterpret_cast<PyObject*>(Py_TYPE(st->dt->TimeZone_UTC)));
        pin.require(pin.attr(timezone, "utc") == st->dt->TimeZone_UTC);
        pin.require(pin.global("tzinfo") == reinterpret_cast<PyObject*>(st->dt->TZInfoType));
        pin.require(pin.global("Decimal") == st->decimal.get());
        pin.require(pin.global("ZoneInfo") == st->zoneinfo.get());
        // This compares against the parser stored by `declare_parser`, so pinning must run after
        // it.
        pin.require(pin.global("_parse_time_str") == st->parse.get());
        if (!pin.finish()) return false;
    }
    {
        Ref time = import_module("time");
        if (!time) return false;
        PinBuilder pin(st->env, st->format_pins);
        // `strftime` is pinned through the `sys.modules` entry for `time`, which the
        // `import_module` call above ensures exists.
        pin.attr(pin.entry(PyImport_GetModuleDict(), "time"), "strftime");
        if (!pin.finish()) return false;
    }
    return true;
}

int exec(PyObject* m) {
    State* st = module_state<State>(m);
    if (!st || !st->env.init(m) || !st->init_names()) return -1;

    // Names are bound in the namespace order listed at the top, so the module's globals match that
    // listing.
    if (!bind(m, "re", import_module("re"))) return -1;
    if (!import_as(m, st->date, "datetime", "date") || !import_as(m, st->datetime, "datetime", "datetime") ||
        !import_as(m, st->timedelta, "datetime", "timedelta") || !import_as(m, st->timezone, "datetime", "timezone") ||
        !import_as(m, st->tzinfo, "datetime", "tzinfo") || !import_as(m, st->decimal, "decimal", "Decimal")) {
        return -1;
    }
    if (!bind(m, "Any", import_from("typing", "Any"))) return -1;
    if (!import_as(m, st->zoneinfo, "zoneinfo", "ZoneInfo")) return -1;
    Ref guard = import_relative(m, "guardrail", "_valkin_except");
    if (!bind(m, "_valkin_except", guard)) return -1;

    st->datetime_module = import_module("datetime");
    // The datetime C API must be loaded before `one_day` and every `st->dt` type check.
    if (!st->datetime_module || !(st->dt = import_datetime_api())) return -1;
    st->one_day = make_delta(st->dt, 1, 0, 0);
    if (!st->one_day) return -1;

    if (!declare_parser(m, st)) return -1;

    ClassBuilder cls(m, "TimeBase");
    // The four operations given a slot are recorded, so `is_own` can later tell whether `cls`
    // still carries this module's version, and calls through `cls` can run it directly.
    cls.guarded_by(guard.get())
        .add(kTimeDatetime, &st->own_datetime)
        .add(kTimeTimestamp)
        .add(kTimeCeil)
        .add(kTimeDate)
        .add(kTimeStr)
        .add(kTimeTimezone, &st->own_timezone)
        .add(kTimeSeconds)
        .add(kTimeNormalize, &st->own_normalize)
        .add(kTimeLocalize, &st->own_localize);
    if (!cls.bind_in_module()) return -1;
    // Pinning runs last because it compares namespace entries with objects set up in the steps
    // above.
    return pin_names(st) && probe_year_padding(st) ? 0 : -1;
}

}  // namespace
}  // namespace valkin::tempora

VALKIN_MODULE(tempora, valkin::tempora::State, valkin::tempora::exec)
