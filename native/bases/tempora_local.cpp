// The process's local time, read as the datetime module reads it.
//
// `datetime.fromtimestamp(ts)` without a zone and `naive.timestamp()` go
// through the C library's localtime(): the first splits the timestamp into
// whole seconds and microseconds (half to even), reads the wall clock of the
// seconds and tells whether that wall-clock time is the second of two (fold 1)
// by probing a day earlier; the second solves local(u) = wall clock for u,
// picking by fold between two solutions and moving a time in a gap. Both are
// computed here step by step as the module computes them, so the results are
// the same objects field for field, fold included.
//
// One operation asks localtime() about the same few seconds again and again
// (the round trip of a naive value reads each of them up to three times); a
// `LocalClock` remembers its answers for the length of one operation, during
// which no Python code runs that could change the zone (time.tzset()).
//
// Whatever the module would answer with an error (localtime() failing, a year
// outside 1..9999 anywhere along the way, timestamps beyond the range that
// can name a datetime) is left to the methods themselves: the caller then
// calls them and gets their own exceptions.
#include "tempora.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace valkin::tempora {

namespace {

// As the module reckons: seconds from 0001-01-01 (ordinal 1) to the epoch,
// and the widest fold in the zone database (23 hours at Kwajalein).
constexpr long long kEpoch = 719163LL * 24 * 60 * 60;
constexpr long long kMaxFold = 24 * 3600;
// Timestamps whose magnitude reaches this name no datetime (the range is
// about +-2.6e11 seconds); they are left to the methods.
constexpr double kStampLimit = 1e12;

// _PyTime_RoundHalfEven
double round_half_even(double x) {
    double rounded = std::round(x);
    if (std::fabs(x - rounded) == 0.5) rounded = 2.0 * std::round(x / 2.0);
    return rounded;
}

}  // namespace

bool split_stamp(double stamp, long long& whole, int& us) {
    if (!(std::fabs(stamp) < kStampLimit)) return false;  // NaN, infinities, far out of range
    double intpart = 0;
    volatile double fraction = std::modf(stamp, &intpart);
    fraction = fraction * 1e6;
    fraction = round_half_even(fraction);
    if (fraction >= 1e6) {
        fraction = fraction - 1e6;
        intpart += 1.0;
    } else if (fraction < 0) {
        fraction = fraction + 1e6;
        intpart -= 1.0;
    }
    whole = static_cast<long long>(intpart);
    us = static_cast<int>(fraction);
    return true;
}

const std::tm* LocalClock::at(long long seconds) {
    for (int i = 0; i < used_; ++i) {
        if (seen_[i].seconds == seconds) return &seen_[i].tm;
    }
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (static_cast<long long>(t) != seconds || localtime_r(&t, &tm) == nullptr) return nullptr;
    Entry& e = seen_[used_ < kEntries ? used_++ : kEntries - 1];  // when full, the last answer makes room
    e.seconds = seconds;
    e.tm = tm;
    return &e.tm;
}

namespace {

// utc_to_seconds(): the module refuses a year outside 1..9999 (false here).
bool wall_seconds(long long year, int month, int day, int hour, int minute, int second, long long& out) {
    if (year < 1 || year > 9999) return false;
    long long ordinal = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + 719163;
    out = ((ordinal * 24 + hour) * 60 + minute) * 60 + second;
    return true;
}

// local(u): the wall clock, in the same reckoning, of the moment u.
bool local(LocalClock& clock, long long u, long long& out) {
    const std::tm* tm = clock.at(u - kEpoch);
    return tm && wall_seconds(tm->tm_year + 1900LL, tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min,
                              tm->tm_sec, out);
}

}  // namespace

bool local_fields(LocalClock& clock, long long seconds, int us, LocalTime& out) {
    const std::tm* tm = clock.at(seconds);
    if (!tm) return false;
    out.year = tm->tm_year + 1900LL;
    out.month = tm->tm_mon + 1;
    out.day = tm->tm_mday;
    out.hour = tm->tm_hour;
    out.minute = tm->tm_min;
    out.second = tm->tm_sec < 59 ? tm->tm_sec : 59;  // leap seconds are not shown
    out.microsecond = us;
    out.fold = 0;
    long long result = 0, probe = 0;
    if (!wall_seconds(out.year, out.month, out.day, out.hour, out.minute, out.second, result)) return false;
    // A day earlier the clock showed the same offset unless a change came in
    // between; when it went back, the time may be the repeated one.
    if (!local(clock, kEpoch + seconds - kMaxFold, probe)) return false;
    long long transition = result - probe - kMaxFold;
    if (transition < 0) {
        if (!local(clock, kEpoch + seconds + transition, probe)) return false;
        if (probe == result) out.fold = 1;
    }
    return true;
}

bool local_seconds(LocalClock& clock, const LocalTime& wall, long long& out) {
    long long t = 0, lt = 0, t1 = 0, t2 = 0;
    if (!wall_seconds(wall.year, wall.month, wall.day, wall.hour, wall.minute, wall.second, t)) return false;
    // Solve local(u) == t for u.
    if (!local(clock, t, lt)) return false;
    long long a = lt - t;
    long long u1 = t - a;
    if (!local(clock, u1, t1)) return false;
    long long b = 0;
    if (t1 == t) {
        // One solution; look for an earlier one (fold 0) or a later one (fold 1).
        long long u2 = wall.fold ? u1 + kMaxFold : u1 - kMaxFold;
        if (!local(clock, u2, lt)) return false;
        b = lt - u2;
        if (a == b) {
            out = u1 - kEpoch;
            return true;
        }
    } else {
        b = t1 - u1;
    }
    long long u2 = t - b;
    if (!local(clock, u2, t2)) return false;
    if (t2 == t) {
        out = u2 - kEpoch;
    } else if (t1 == t) {
        out = u1 - kEpoch;
    } else {
        // Neither offset gives t: it lies in a gap.
        out = (wall.fold ? std::min(u1, u2) : std::max(u1, u2)) - kEpoch;
    }
    return true;
}

bool local_round_trip(LocalClock& clock, LocalTime& value) {
    long long seconds = 0, whole = 0;
    int us = 0;
    if (!local_seconds(clock, value, seconds)) return false;
    // naive.timestamp() is this float (whole seconds, then the microseconds
    // added as a float); fromtimestamp() reads it back.
    double stamp = static_cast<double>(seconds) + value.microsecond / 1e6;
    return split_stamp(stamp, whole, us) && local_fields(clock, whole, us, value);
}

bool local_stamp(PyObject* ts, long long& whole, int& us) {
    if (PyFloat_CheckExact(ts)) return split_stamp(PyFloat_AS_DOUBLE(ts), whole, us);
    if (!PyLong_CheckExact(ts)) return false;
    int overflow = 0;
    long long value = PyLong_AsLongLongAndOverflow(ts, &overflow);
    if (overflow || (value == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return false;
    }
    if (value <= -static_cast<long long>(kStampLimit) || value >= static_cast<long long>(kStampLimit)) return false;
    whole = value;
    us = 0;
    return true;
}

Ref make_local(State* st, const LocalTime& value) {
    return make_datetime(st->dt, static_cast<int>(value.year), value.month, value.day, value.hour, value.minute,
                         value.second, value.microsecond, Py_None, value.fold);
}

LocalTime local_of(PyObject* dt) {
    return {PyDateTime_GET_YEAR(dt),
            PyDateTime_GET_MONTH(dt),
            PyDateTime_GET_DAY(dt),
            PyDateTime_DATE_GET_HOUR(dt),
            PyDateTime_DATE_GET_MINUTE(dt),
            PyDateTime_DATE_GET_SECOND(dt),
            PyDateTime_DATE_GET_MICROSECOND(dt),
            PyDateTime_DATE_GET_FOLD(dt)};
}

}  // namespace valkin::tempora
