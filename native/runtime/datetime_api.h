// The datetime C API, held by the module that uses it.
//
// CPython's `PyDateTime_IMPORT` fills a static pointer in every translation
// unit that includes <datetime.h>, which does not fit a module spread over
// several files or kept per interpreter. Here the module asks for the API
// record once at exec (`import_datetime_api`) and keeps the pointer in its
// state; the helpers below take it explicitly. Only the struct-access macros
// of <datetime.h> (`PyDateTime_GET_YEAR` and the like) are used directly;
// never the macros that read `PyDateTimeAPI`.
//
//     struct State { const PyDateTime_CAPI* dt = nullptr; ... };
//     st->dt = import_datetime_api();          // at exec
//     if (is_exact(st->dt->DateTimeType, obj)) ...
#pragma once

#include "ref.h"

#include <datetime.h>

namespace valkin {

// The API record of the `datetime` module (imports it); nullptr with the
// error set. The record lives as long as the interpreter's `_datetime`.
inline const PyDateTime_CAPI* import_datetime_api() {
    return static_cast<const PyDateTime_CAPI*>(PyCapsule_Import(PyDateTime_CAPSULE_NAME, 0));
}

// `type(obj) is cls` for one of the record's classes.
inline bool is_exact(PyTypeObject* cls, PyObject* obj) { return Py_IS_TYPE(obj, cls); }

// `type(obj) is datetime.timezone` (the class of `timezone.utc`).
inline bool is_fixed_zone(const PyDateTime_CAPI* api, PyObject* obj) {
    return Py_IS_TYPE(obj, Py_TYPE(api->TimeZone_UTC));
}

// `datetime.datetime(...)` of the exact class, with the constructor's own
// range checks and messages; `tzinfo` None or a tzinfo instance.
inline Ref make_datetime(const PyDateTime_CAPI* api, int year, int month, int day, int hour, int minute, int second,
                         int microsecond, PyObject* tzinfo, int fold = 0) {
    return steal(api->DateTime_FromDateAndTimeAndFold(year, month, day, hour, minute, second, microsecond, tzinfo,
                                                      fold, api->DateTimeType));
}

// `datetime.date(year, month, day)` of the exact class.
inline Ref make_date(const PyDateTime_CAPI* api, int year, int month, int day) {
    return steal(api->Date_FromDate(year, month, day, api->DateType));
}

// `datetime.timedelta(days, seconds, microseconds)`, normalised.
inline Ref make_delta(const PyDateTime_CAPI* api, int days, int seconds, int microseconds) {
    return steal(api->Delta_FromDelta(days, seconds, microseconds, 1, api->DeltaType));
}

// `datetime.timezone(offset)`: `timezone.utc` for a zero offset, ValueError
// (the class's own text) outside the open range of +-24 hours.
inline Ref make_fixed_zone(const PyDateTime_CAPI* api, PyObject* offset) {
    return steal(api->TimeZone_FromTimeZone(offset, nullptr));
}

// The tzinfo of a datetime instance (borrowed; None when naive).
inline PyObject* tzinfo_of(PyObject* datetime) { return PyDateTime_DATE_GET_TZINFO(datetime); }

}  // namespace valkin
