// _time_timezone, _time_localize, _time_normalize.
//
// Zones of the fixed-offset class `datetime.timezone` (timezone.utc among
// them) need no Python code: their offset is fixed and their conversions
// are the datetime module's own C code, so the round trip of
// _time_normalize is computed here with the same arithmetic (a timestamp as
// the float `timestamp()` gives, read back with round-half-even
// microseconds). A ZoneInfo's offsets come from its own C methods: the
// timestamp is computed here from `utcoffset()`, and the UTC fields that
// `fromtimestamp` would hand `fromutc()` too. Naive values (the process's
// local time) are computed in tempora_local.cpp; other zones go through the
// methods themselves.
#include "tempora.h"

#include "runtime/text.h"

#include <cerrno>
#include <cmath>
#include <ctime>

namespace valkin::tempora {

// ---- fixed-offset zones ----------------------------------------------------------

Ref fixed_zone(State* st, int minutes) {
    Ref& slot = st->zones[minutes + kMaxOffsetMinutes];
    if (!slot) {
        Ref delta = make_delta(st->dt, 0, minutes * 60, 0);
        if (!delta) return {};
        slot = make_fixed_zone(st->dt, delta.get());
    }
    return slot;
}

namespace {

constexpr long long kUsPerSecond = 1000000;
constexpr long long kUsPerDay = 86400 * kUsPerSecond;

struct Civil {
    long long year;
    int month, day;
};

Civil civil_from_days(long long z) {
    z += 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = static_cast<long long>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {y + (m <= 2), m, d};
}

// Microseconds from the epoch to the wall-clock fields of `dt` (as if UTC).
long long wall_microseconds(PyObject* dt) {
    long long days = days_from_civil(PyDateTime_GET_YEAR(dt), PyDateTime_GET_MONTH(dt), PyDateTime_GET_DAY(dt));
    long long seconds = PyDateTime_DATE_GET_HOUR(dt) * 3600LL + PyDateTime_DATE_GET_MINUTE(dt) * 60LL +
                        PyDateTime_DATE_GET_SECOND(dt);
    return (days * 86400 + seconds) * kUsPerSecond + PyDateTime_DATE_GET_MICROSECOND(dt);
}

// `total // 10**6 / ...`: the float `timedelta(microseconds=total).total_seconds()`
// gives, correctly rounded as int / int true division is.
bool seconds_of(long long total, double& out) {
    constexpr long long kExact = 1LL << 53;
    if (total > -kExact && total < kExact) {
        out = static_cast<double>(total) / 1e6;
        return true;
    }
    Ref a = steal(PyLong_FromLongLong(total));
    Ref b = a ? steal(PyLong_FromLongLong(kUsPerSecond)) : Ref();
    Ref q = b ? steal(PyNumber_TrueDivide(a.get(), b.get())) : Ref();
    if (!q) return false;
    out = PyFloat_AsDouble(q.get());
    return !(out == -1.0 && PyErr_Occurred());
}

}  // namespace

// The offset of an exact `timezone` instance in microseconds.
bool fixed_offset(State* st, PyObject* zone, long long& out) {
    if (zone == st->dt->TimeZone_UTC) {
        out = 0;
        return true;
    }
    Ref offset = call_method(zone, st->n_utcoffset.get(), Py_None);
    if (!offset) return false;
    if (!is_exact(st->dt->DeltaType, offset.get())) {
        PyErr_SetString(PyExc_SystemError, "timezone.utcoffset gave no timedelta");
        return false;
    }
    out = PyDateTime_DELTA_GET_DAYS(offset.get()) * kUsPerDay +
          PyDateTime_DELTA_GET_SECONDS(offset.get()) * kUsPerSecond + PyDateTime_DELTA_GET_MICROSECONDS(offset.get());
    return true;
}

// The offset ZoneInfo gives for `dt` (its C code), in microseconds.
bool zoneinfo_offset(State* st, PyObject* zone, PyObject* dt, long long& out) {
    Ref offset = call_method(zone, st->n_utcoffset.get(), dt);
    if (!offset) return false;
    if (!is_exact(st->dt->DeltaType, offset.get())) {
        PyErr_SetString(PyExc_SystemError, "ZoneInfo.utcoffset gave no timedelta");
        return false;
    }
    out = PyDateTime_DELTA_GET_DAYS(offset.get()) * kUsPerDay +
          PyDateTime_DELTA_GET_SECONDS(offset.get()) * kUsPerSecond + PyDateTime_DELTA_GET_MICROSECONDS(offset.get());
    return true;
}

bool is_zoneinfo(State* st, PyObject* zone) {
    return Py_IS_TYPE(zone, reinterpret_cast<PyTypeObject*>(st->zoneinfo.get()));
}

bool aware_timestamp(State* st, PyObject* dt, double& out, bool& handled) {
    PyObject* zone = tzinfo_of(dt);
    long long offset = 0;
    handled = true;
    if (is_fixed_zone(st->dt, zone)) {
        if (!fixed_offset(st, zone, offset)) return false;
    } else if (is_zoneinfo(st, zone)) {
        if (!zoneinfo_offset(st, zone, dt, offset)) return false;
    } else {
        handled = false;
        return false;
    }
    return seconds_of(wall_microseconds(dt) - offset, out);
}

namespace {

// `datetime.fromtimestamp(dt.timestamp(), zone)` for an exact datetime in an
// exact `timezone`. `handled` false: the values leave the supported range
// (the methods then give their own errors).
Ref fixed_round_trip(State* st, PyObject* dt, PyObject* zone, bool& handled) {
    handled = true;
    long long offset = 0;
    double stamp = 0;
    if (!fixed_offset(st, zone, offset) || !seconds_of(wall_microseconds(dt) - offset, stamp)) return {};
    long long whole = 0;
    int fraction = 0;
    if (!split_stamp(stamp, whole, fraction)) {
        handled = false;
        return {};
    }
    // gmtime() of the seconds, with its second capped at 59 as the module does.
    std::time_t seconds = static_cast<std::time_t>(whole);
    std::tm tm{};
    errno = 0;
    if (gmtime_r(&seconds, &tm) == nullptr) {
        handled = false;
        return {};
    }
    long long year = tm.tm_year + 1900LL;
    if (year < 1 || year > 9999) {
        handled = false;
        return {};
    }
    int second = tm.tm_sec < 59 ? tm.tm_sec : 59;
    long long utc = (days_from_civil(year, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday)) *
                         86400 +
                     tm.tm_hour * 3600LL + tm.tm_min * 60LL + second) *
                        kUsPerSecond +
                    fraction;
    // zone.fromutc(): the wall clock is the UTC time plus the offset.
    long long wall = utc + offset;
    long long days = wall >= 0 ? wall / kUsPerDay : -((-wall + kUsPerDay - 1) / kUsPerDay);
    long long rest = wall - days * kUsPerDay;
    Civil c = civil_from_days(days);
    if (c.year < 1 || c.year > 9999) {
        handled = false;
        return {};
    }
    int us = static_cast<int>(rest % kUsPerSecond);
    long long secs = rest / kUsPerSecond;
    return make_datetime(st->dt, static_cast<int>(c.year), c.month, c.day, static_cast<int>(secs / 3600),
                         static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60), us, zone);
}

// What `datetime.fromtimestamp(stamp, zone)` hands `zone.fromutc()`: the UTC
// fields of the timestamp (gmtime() of the whole seconds, which knows the
// leap seconds of a "right/" zone, its second capped at 59; half-even
// microseconds) with `zone` attached. Empty (no error) where the method
// would raise or the fields leave the range; the caller then calls it.
Ref utc_with_zone(State* st, double stamp, PyObject* zone) {
    long long whole = 0;
    int us = 0;
    if (!split_stamp(stamp, whole, us)) return {};
    std::time_t seconds = static_cast<std::time_t>(whole);
    std::tm tm{};
    if (gmtime_r(&seconds, &tm) == nullptr) return {};
    long long year = tm.tm_year + 1900LL;
    if (year < 1 || year > 9999) return {};
    Ref utc = make_datetime(st->dt, static_cast<int>(year), tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                            tm.tm_sec < 59 ? tm.tm_sec : 59, us, zone);
    if (!utc) PyErr_Clear();  // the method meets the same failure and reports it
    return utc;
}

}  // namespace

// ---- _time_timezone ------------------------------------------------------------

namespace {

constexpr const char* kTimezoneDoc =
    "TimeBase._time_timezone(cls, obj, except_result: Any = 'valkin_except_result')\n"
    "获取时区信息，优先返回 zoneinfo.ZoneInfo 时区。\n"
    "\n"
    "参数:\n"
    "- obj: 时区描述：时区名称（如 \"Asia/Shanghai\"）、\"UTC\"、tzinfo 对象或 datetime 对象。\n"
    "- except_result: 发生异常时返回的默认值。\n"
    "\n"
    "返回值:\n"
    "- tzinfo 对象；obj 为不带时区的 datetime 时返回 None。\n"
    "\n"
    "异常:\n"
    "- ValueError: 无效的时区名称，或无法确定名称的本地时区。\n"
    "- TypeError: obj 不是可识别的时区描述。";

// `ZoneInfo(name)`, any Exception reworded as '无效的时区字符串: "name"'.
Ref zone_named(State* st, PyObject* name) {
    Ref zoneinfo = global(st, st->core_pins, st->zoneinfo, st->n_zoneinfo);
    if (!zoneinfo) return {};
    Ref zone = st->zone_call(zoneinfo.get(), name);
    if (zone || !PyErr_ExceptionMatches(PyExc_Exception)) return zone;
    Ref cause = steal(PyErr_GetRaisedException());
    Handling handling(cause.get());
    return raise_formatted(PyExc_ValueError, st->m_bad_zone_name.get(), name, st->m_quote.get());
}

// Whether the exact `timezone` instance `zone` names itself "local". Its
// tzname(None) is the name given at construction, else a "UTC+HH:MM" text
// that is never "local"; the constructor arguments tell which without
// formatting that text.
int fixed_zone_is_local(State* st, PyObject* zone) {
    if (zone == st->dt->TimeZone_UTC) return 0;
    Ref args = call_method(zone, st->n_getinitargs.get());
    if (!args) return -1;
    if (!PyTuple_CheckExact(args.get()) || PyTuple_GET_SIZE(args.get()) < 2) return 0;
    return equals(PyTuple_GET_ITEM(args.get(), 1), st->t_local.get());
}

// The zone for a tzinfo instance: refused when it names itself "local"; a
// ZoneInfo, or a zone without a `zone` attribute, as it is; otherwise
// `ZoneInfo(obj.zone)`, or `timezone(obj.utcoffset(None))` when that is empty.
Ref zone_of_tzinfo(State* st, PyObject* obj) {
    if (is_fixed_zone(st->dt, obj) && st->core_pins.holds()) {
        // No `zone` attribute can exist on the class or its instances, and it is no ZoneInfo.
        int local = fixed_zone_is_local(st, obj);
        if (local < 0) return {};
        if (!local) return borrow(obj);
        PyErr_SetObject(PyExc_ValueError, st->m_local_zone.get());
        return {};
    }
    Ref name = call_method(obj, st->n_tzname.get(), Py_None);
    if (!name) return {};
    int local = equals(name.get(), st->t_local.get());
    if (local < 0) return {};
    if (local) {
        PyErr_SetObject(PyExc_ValueError, st->m_local_zone.get());
        return {};
    }
    Ref zoneinfo = global(st, st->core_pins, st->zoneinfo, st->n_zoneinfo);
    if (!zoneinfo) return {};
    int is_zoneinfo = isinstance_of(obj, zoneinfo.get());
    if (is_zoneinfo < 0) return {};
    if (is_zoneinfo) return borrow(obj);
    Ref zone;
    int has_zone = optional_attr(obj, st->n_zone.get(), &zone);
    if (has_zone < 0) return {};
    if (!has_zone) return borrow(obj);
    // ZoneInfo(obj.zone) if obj.zone else timezone(obj.utcoffset(None))
    zone = getattr(obj, st->n_zone.get());
    if (!zone) return {};
    int named = truth(zone.get());
    if (named < 0) return {};
    if (named) {
        zoneinfo = global(st, st->core_pins, st->zoneinfo, st->n_zoneinfo);  // the attribute may have run code
        if (!zoneinfo) return {};
        zone = getattr(obj, st->n_zone.get());
        if (!zone) return {};
        return st->zone_call(zoneinfo.get(), zone.get());
    }
    Ref timezone = global(st, st->core_pins, st->timezone, st->n_timezone);
    if (!timezone) return {};
    Ref offset = call_method(obj, st->n_utcoffset.get(), Py_None);
    if (!offset) return {};
    return call(timezone.get(), offset.get());
}

Py_NO_INLINE Ref not_a_zone(State* st, PyObject* obj) {
    Ref cls = getattr(obj, st->n_class.get());
    Ref name = cls ? getattr(cls.get(), st->n_name.get()) : Ref();
    if (!name) return {};
    return raise_formatted(PyExc_TypeError, st->m_not_tzinfo.get(), name.get());
}

}  // namespace

Ref time_timezone(Function* self, PyObject* const* a) {
    State* st = state(self);
    PyObject* obj = a[1];
    bool core = st->core_pins.holds();
    if (core && is_exact(st->dt->DateTimeType, obj)) return borrow(tzinfo_of(obj));
    if (!(core && PyUnicode_CheckExact(obj))) {
        Ref datetime = global(st, st->core_pins, st->datetime, st->n_datetime);
        if (!datetime) return {};
        int is_datetime = isinstance_of(obj, datetime.get());
        if (is_datetime < 0) return {};
        if (is_datetime) return getattr(obj, st->n_tzinfo_attr.get());
    }
    int is_str = isinstance_of(obj, reinterpret_cast<PyObject*>(&PyUnicode_Type));
    if (is_str < 0) return {};
    if (is_str) {
        int utc = equals(obj, st->t_utc.get());
        if (utc < 0) return {};
        if (utc) return utc_zone(st);
        return zone_named(st, obj);
    }
    Ref tzinfo = global(st, st->core_pins, st->tzinfo, st->n_tzinfo);
    if (!tzinfo) return {};
    int is_tzinfo = isinstance_of(obj, tzinfo.get());
    if (is_tzinfo < 0) return {};
    if (is_tzinfo) return zone_of_tzinfo(st, obj);
    return not_a_zone(st, obj);
}

const Operation kTimeTimezone{
    "期望获取 timezone 时区信息",
    {"_time_timezone", "TimeBase._time_timezone", kTimezoneDoc},
    {{"cls"}, {"obj"}, {"except_result", str_default("valkin_except_result"), "Any"}},
    time_timezone,
};

Ref resolve_zone(State* st, PyObject* cls, PyObject* tz) {
    // None is refused with a TypeError that the guard turns into None: no
    // need to compose it while the method is TimeBase's own.
    if (tz == Py_None && st->own_timezone.is_own(cls)) return none();
    return st->own_timezone(cls, tz, Py_None);
}

// ---- _time_normalize -----------------------------------------------------------

namespace {

constexpr const char* kNormalizeDoc =
    "TimeBase._time_normalize(cls, obj)\n"
    "按 datetime 自身的时刻重新计算其本地时间，使落在夏令时间隙中的时间移到有效时间上。\n"
    "\n"
    "参数:\n"
    "- obj: datetime 对象；带时区时保持时刻与时区，不带时区时按进程的本地时区处理。\n"
    "\n"
    "返回值:\n"
    "- 规范化后的 datetime 对象。";

}  // namespace

Ref time_normalize(Function* self, PyObject* const* a) {
    State* st = state(self);
    PyObject* obj = a[1];
    if (st->core_pins.holds() && is_exact(st->dt->DateTimeType, obj)) {
        PyObject* zone = tzinfo_of(obj);
        if (zone == Py_None) {
            LocalClock clock;
            LocalTime value = local_of(obj);
            if (local_round_trip(clock, value)) return make_local(st, value);
        }
        if (is_fixed_zone(st->dt, zone)) {
            bool handled = false;
            Ref result = fixed_round_trip(st, obj, zone, handled);
            if (handled) return result;
        }
        Ref stamp;
        if (is_zoneinfo(st, zone)) {
            double seconds = 0;
            bool handled = false;
            if (!aware_timestamp(st, obj, seconds, handled)) return {};
            Ref utc = utc_with_zone(st, seconds, zone);
            if (utc) return call_method(zone, st->n_fromutc.get(), utc.get());
            stamp = steal(PyFloat_FromDouble(seconds));
        } else {
            stamp = call_method(obj, st->n_timestamp.get());
        }
        if (!stamp) return {};
        return call_method(reinterpret_cast<PyObject*>(st->dt->DateTimeType), st->n_fromtimestamp.get(), stamp.get(),
                           zone);
    }
    Ref datetime = st->env.lookup(st->n_datetime.get());
    if (!datetime) return {};
    Ref fromtimestamp = getattr(datetime.get(), st->n_fromtimestamp.get());
    if (!fromtimestamp) return {};
    Ref stamp = call_method(obj, st->n_timestamp.get());
    if (!stamp) return {};
    Ref zone = getattr(obj, st->n_tzinfo_attr.get());
    if (!zone) return {};
    return call(fromtimestamp.get(), stamp.get(), zone.get());
}

const Operation kTimeNormalize{
    "期望格式化 datetime 的时区",
    {"_time_normalize", "TimeBase._time_normalize", kNormalizeDoc},
    {{"cls"}, {"obj"}},
    time_normalize,
};

// ---- _time_localize ------------------------------------------------------------

namespace {

constexpr const char* kLocalizeDoc =
    "TimeBase._time_localize(cls, obj, tz)\n"
    "为 datetime 附加时区：保留其本地时间（墙上时间），替换时区后再规范化。\n"
    "\n"
    "参数:\n"
    "- obj: datetime 对象。\n"
    "- tz: 时区对象；带 localize 方法的时区由其 localize 处理，None 表示不带时区。\n"
    "\n"
    "返回值:\n"
    "- 附加了时区的 datetime 对象；规范化失败时为 None。";

}  // namespace

Ref time_localize(Function* self, PyObject* const* a) {
    State* st = state(self);
    PyObject *cls = a[0], *obj = a[1], *tz = a[2];
    // None, a fixed-offset zone and a ZoneInfo (classes that cannot gain
    // attributes) have no `localize`.
    if (tz != Py_None && !is_fixed_zone(st->dt, tz) && !Py_IS_TYPE(tz, reinterpret_cast<PyTypeObject*>(st->zoneinfo.get()))) {
        Ref localize;
        int has = optional_attr(tz, st->n_localize.get(), &localize);
        if (has < 0) return {};
        if (has) return call_method(tz, st->n_localize.get(), obj);
    }
    Ref replaced;
    if (is_exact(st->dt->DateTimeType, obj)) {
        replaced = make_datetime(st->dt, PyDateTime_GET_YEAR(obj), PyDateTime_GET_MONTH(obj), PyDateTime_GET_DAY(obj),
                                 PyDateTime_DATE_GET_HOUR(obj), PyDateTime_DATE_GET_MINUTE(obj),
                                 PyDateTime_DATE_GET_SECOND(obj), PyDateTime_DATE_GET_MICROSECOND(obj), tz,
                                 PyDateTime_DATE_GET_FOLD(obj));
    } else {
        Ref replace = getattr(obj, st->n_replace.get());
        if (!replace) return {};
        replaced = call_kw(replace.get(), st->kw_tzinfo.get(), tz);
    }
    if (!replaced) return {};
    return st->own_normalize(cls, replaced.get());
}

const Operation kTimeLocalize{
    "期望本地化 datetime 的时区",
    {"_time_localize", "TimeBase._time_localize", kLocalizeDoc},
    {{"cls"}, {"obj"}, {"tz"}},
    time_localize,
};

}  // namespace valkin::tempora
