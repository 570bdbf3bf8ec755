import inspect
import math
import re
import time
from datetime import date, datetime, timedelta, timezone, tzinfo
from decimal import Decimal
from unittest import mock
from zoneinfo import ZoneInfo

import pytest
from hypothesis import HealthCheck, example, given, settings
from hypothesis import strategies as st

from valkin.bases import tempora
from valkin.bases.tempora import TimeBase, _parse_time_str
from reference.tempora import TimeBase as ReferenceTimeBase
from support import SENTINEL

PATTERN = (
    r"(?P<year>\d{4})-(?P<month>\d{1,2})-(?P<day>\d{1,2})(?:[ T](?P<hour>\d{1,2}(?=:)|\d{2}):?"
    r"(?P<minute>(?<=:)\d{1,2}|\d{2}):?(?P<second>\d{1,2})?(?:\.(?P<microsecond>\d{1,6}))?"
    r"(?P<timezone>Z|[+-]\d\d:\d\d)?)?$"
)
SHANGHAI = ZoneInfo("Asia/Shanghai")
NEW_YORK = ZoneInfo("America/New_York")
PLUS8 = timezone(timedelta(hours=8))
bounded = settings(deadline=None, max_examples=300, suppress_health_check=[HealthCheck.function_scoped_fixture])


@pytest.fixture
def local_zone(monkeypatch):
    """Sets the process's local zone for one test and restores it afterwards."""

    def use(name):
        monkeypatch.setenv("TZ", name)
        time.tzset()

    yield use
    monkeypatch.undo()
    time.tzset()


def reference_parse(text):
    """The contract's reader, with fractions read as fractions."""
    m = re.compile(PATTERN).match(text)
    if not m:
        raise ValueError(f"无效的日期字符串：{text}，请确保日期格式正确。")
    g = m.groupdict()
    suffix = g.pop("timezone")
    if suffix == "Z":
        zone = timezone.utc
    elif suffix:
        sign = 1 if suffix[0] == "+" else -1
        zone = timezone(sign * timedelta(hours=int(suffix[1:3]), minutes=int(suffix[4:6])))
    else:
        zone = None
    if g["microsecond"]:
        g["microsecond"] = g["microsecond"].ljust(6, "0")
    return datetime(**{k: int(v or 0) for k, v in g.items()}), zone


def outcome(fn, *args, **kwargs):
    try:
        return "ok", fn(*args, **kwargs)
    except Exception as exc:  # the comparison covers the exception too
        return type(exc), str(exc)


# ---- module and class ----------------------------------------------------------------


@pytest.mark.native_route  # the names as imported
def test_module_namespace_and_class_in_order():
    names = [n for n in vars(tempora) if not n.startswith("__")]
    assert names == ["re", "date", "datetime", "timedelta", "timezone", "tzinfo", "Decimal", "Any", "ZoneInfo",
                     "_valkin_except", "_DATE_REGEX", "_parse_time_str", "TimeBase"]
    assert tempora.datetime is datetime and tempora.ZoneInfo is ZoneInfo and tempora.Decimal is Decimal
    assert isinstance(tempora._DATE_REGEX, re.Pattern)
    assert tempora._DATE_REGEX.pattern == PATTERN and tempora._DATE_REGEX.flags == re.UNICODE
    ops = [n for n in vars(TimeBase) if not n.startswith("__")]
    assert ops == ["_time_datetime", "_time_timestamp", "_time_ceil", "_time_date", "_time_str", "_time_timezone",
                   "_time_seconds", "_time_normalize", "_time_localize"]
    assert TimeBase.__bases__ == (object,)
    assert str(inspect.signature(_parse_time_str)) == "(obj)"
    assert _parse_time_str.__doc__.startswith("_parse_time_str(obj)\n")
    assert _parse_time_str(obj="2025-06-25")[0] == datetime(2025, 6, 25)


@pytest.mark.parametrize(
    "name, params, text",
    [
        ("_time_datetime", "(obj, tz=None, except_result='valkin_except_result')", "期望可转换为 datetime 时间格式"),
        ("_time_timestamp", "(obj, tz=None, except_result='valkin_except_result')", "期望可转换为 timestamp 时间格式"),
        ("_time_ceil", "(obj, except_result='valkin_except_result')", "期望可向上取整时间格式"),
        ("_time_date", "(obj, except_result='valkin_except_result')", "期望可转换为 date 时间格式"),
        ("_time_str", "(obj, fmt='%Y-%m-%d %H:%M:%S.%f', except_result='valkin_except_result')",
         "期望可转换为 str 格式"),
        ("_time_timezone", "(obj, except_result: 'Any' = 'valkin_except_result')", "期望获取 timezone 时区信息"),
        ("_time_seconds", "(obj: 'timedelta', except_result='valkin_except_result')",
         "期望将 timedelta 时间格式转换为秒格式"),
        ("_time_normalize", "(obj)", "期望格式化 datetime 的时区"),
        ("_time_localize", "(obj, tz)", "期望本地化 datetime 的时区"),
    ],
)
def test_metadata_and_expectation_text(name, params, text):
    op = getattr(TimeBase, name)
    assert str(inspect.signature(op)) == params
    assert op.__qualname__ == f"TimeBase.{name}" and op.__module__ == "valkin.bases.tempora"
    assert isinstance(vars(TimeBase)[name], classmethod)
    first, *rest = op.__doc__.split("\n")
    shown = params.replace("'Any'", "Any").replace("'timedelta'", "timedelta")
    assert first == f"TimeBase.{name}(cls, {shown[1:]}" and len(rest) > 3
    # a call with an unexpected keyword fails inside the guard, which names the operation
    with pytest.raises(TypeError, match="^" + re.escape(text + "，异常原因：{")):
        op(1, 2, 3, 4, except_result=SENTINEL)


def test_annotations():
    assert TimeBase._time_timezone.__annotations__ == {"except_result": "Any"}
    assert TimeBase._time_seconds.__annotations__ == {"obj": "timedelta"}
    assert TimeBase._time_datetime.__annotations__ == {}


# ---- the parser ----------------------------------------------------------------------


@pytest.mark.parametrize(
    "text, moment, offset",
    [
        ("2025-06-25", datetime(2025, 6, 25), None),
        ("2025-6-5", datetime(2025, 6, 5), None),
        ("2025-06-25T10:30:00Z", datetime(2025, 6, 25, 10, 30), timedelta(0)),
        ("2025-06-25 10:30:00+08:00", datetime(2025, 6, 25, 10, 30), timedelta(hours=8)),
        ("2025-06-25 10:30-05:30", datetime(2025, 6, 25, 10, 30), -timedelta(hours=5, minutes=30)),
        ("2025-06-25 1030", datetime(2025, 6, 25, 10, 30), None),
        ("2025-06-25T103045", datetime(2025, 6, 25, 10, 30, 45), None),
        ("2025-06-25T1030:45", datetime(2025, 6, 25, 10, 30, 45), None),
        ("2025-06-25 9:05", datetime(2025, 6, 25, 9, 5), None),
        ("2025-06-25 9:5:7", datetime(2025, 6, 25, 9, 5, 7), None),
        ("2025-06-25 10:305", datetime(2025, 6, 25, 10, 30, 5), None),
        ("2025-06-25 10:3045", datetime(2025, 6, 25, 10, 30, 45), None),
        ("2025-06-25 10:30:", datetime(2025, 6, 25, 10, 30), None),
        ("2025-06-25 10:30.5", datetime(2025, 6, 25, 10, 30, 0, 500000), None),
        ("2025-06-25 10:30:00.5", datetime(2025, 6, 25, 10, 30, 0, 500000), None),
        ("2025-06-25 10:30:00.05", datetime(2025, 6, 25, 10, 30, 0, 50000), None),
        ("2025-06-25 10:30:00.123456", datetime(2025, 6, 25, 10, 30, 0, 123456), None),
        ("2025-06-25\n", datetime(2025, 6, 25), None),
        ("2025-06-25T10:30Z\n", datetime(2025, 6, 25, 10, 30), timedelta(0)),
        ("２０２５-０６-２５ １０:３０", datetime(2025, 6, 25, 10, 30), None),
        ("２０２５-０６-２５\u3000１０:３０", None, None),  # the ideographic space is no separator
        ("２０２５-06-25", datetime(2025, 6, 25), None),
        ("٢٠٢٥-٠٦-٢٥T١٠:٣٠:٠٠.٥+٠٨:٠٠", datetime(2025, 6, 25, 10, 30, 0, 500000), timedelta(hours=8)),
        ("2025-06-25 10:30-00:00", datetime(2025, 6, 25, 10, 30), timedelta(0)),
        ("2025-06-25 10:30+05:99", datetime(2025, 6, 25, 10, 30), timedelta(hours=6, minutes=39)),
    ],
)
def test_parser_forms(text, moment, offset):
    if moment is None:
        with pytest.raises(ValueError, match="无效的日期字符串"):
            _parse_time_str(text)
        return
    got, zone = _parse_time_str(text)
    assert type(got) is datetime and got == moment and got.tzinfo is None
    if offset is None:
        assert zone is None
    else:
        assert zone.utcoffset(None) == offset
        if offset == timedelta(0):
            assert zone is timezone.utc


@pytest.mark.parametrize(
    "text",
    ["", "2025-06-25 10", "2025-06-25 105", "2025-06-25 10:", "2025-06-25T10:30:00z", " 2025-06-25",
     "2025-06-25 ", "2025-06-25\n\n", "2025-06-25 10:30:00.1234567", "2025-06-25 10:30:456", "2025-06-25 10:30:00.",
     "20250-06-25", "2025-123-01", "2025-06-255", "2025/06/25", "2025-06-25T10:30+0800", "2025-06-25T10:30+08:0",
     "2025-06-25\x00", "2025-06-25\ud800", "2025-06-25t10:30", "2025-06-25  10:30", "²⁰²⁵-06-25"],
)
def test_parser_refusals(text):
    with pytest.raises(ValueError) as info:
        _parse_time_str(text)
    assert str(info.value) == f"无效的日期字符串：{text}，请确保日期格式正确。"


@pytest.mark.parametrize(
    "text, message",
    [
        ("2025-02-30", "day is out of range for month"),
        ("0000-01-01", "year 0 is out of range"),
        ("2025-13-01", "month must be in 1..12"),
        ("2025-06-25 24:00", "hour must be in 0..23"),
        ("2025-06-25 10:60", "minute must be in 0..59"),
        ("2025-06-25 10:30:60", "second must be in 0..59"),
        ("2025-13-01T10:00+24:00", "offset must be a timedelta strictly between"),  # the zone fails first
    ],
)
def test_parser_out_of_range_fields(text, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        _parse_time_str(text)


def test_parser_arguments_of_other_types():
    with pytest.raises(TypeError, match="cannot use a string pattern on a bytes-like object"):
        _parse_time_str(b"2025-06-25")
    with pytest.raises(TypeError, match="expected string or bytes-like object, got 'int'"):
        _parse_time_str(20250625)

    class Text(str):
        def __format__(self, format_text):
            return "<text>"

    assert _parse_time_str(Text("2025-06-25T10:30Z")) == (datetime(2025, 6, 25, 10, 30), timezone.utc)
    with pytest.raises(ValueError, match="^无效的日期字符串：<text>，"):
        _parse_time_str(Text("bad"))
    huge = "2025-06-25" + "0" * 1_000_000
    with pytest.raises(ValueError):
        _parse_time_str(huge)


@pytest.mark.native_route  # the cache is the native reader's
def test_zone_cache_gives_equal_fixed_offsets():
    first = _parse_time_str("2025-06-25T10:00+08:00")[1]
    second = _parse_time_str("2025-06-26T10:00+08:00")[1]
    assert first == PLUS8 and first is second
    assert _parse_time_str("2025-06-25T10:00+23:59")[1].utcoffset(None) == timedelta(hours=23, minutes=59)
    assert _parse_time_str("2025-06-25T10:00-23:59")[1].utcoffset(None) == -timedelta(hours=23, minutes=59)


DIGITS = "0123456789" + "٠١٢٣٤٥٦٧٨٩" + "０１２３４５６７８９" + "𝟎𝟏𝟐"
text_pieces = st.lists(
    st.one_of(
        st.text(alphabet=DIGITS, min_size=1, max_size=4),
        st.sampled_from(["-", ":", " ", "T", ".", "Z", "+", "\n", "z", "x", "\x00", "²"]),
    ),
    max_size=14,
)


@st.composite
def date_texts(draw):
    head = draw(st.sampled_from(["2025-06-25", "1999-1-2", "٢٠٢٥-٠٦-٢٥", "0001-01-01", "9999-12-31", ""]))
    return head + "".join(draw(text_pieces))


@bounded
@given(text=date_texts())
def test_reader_matches_the_pattern(text):
    assert outcome(_parse_time_str, text) == outcome(reference_parse, text)


@pytest.mark.parametrize("text", [
    "2025-06-25T10:30:00", "2025-06-25 10:30:00Z", "2025-06-25T10:30:00.5", "2025-06-25T10:30:00+08:00\n",
    "2025-06-25T10:30:00.1234567", "2025-06-25T10:30:001", "2025-06-25T10:30:00٠", "2025-06-25T10:30:00 ",
    "2025-06-25T10:30:0", "2025-06-25T1:30:00", "2025-06-25T10:3:00", "2025-06-25T١٠:30:00",
    "2025-06-25T10:30:0٠", "2025-06-25T99:99:99", "2025-06-25T10:30:00\n\n", "2025-6-25T10:30:00",
])
def test_reader_matches_the_pattern_around_the_common_layout(text):
    assert outcome(_parse_time_str, text) == outcome(reference_parse, text)


@bounded
@given(moment=st.datetimes(min_value=datetime(1, 1, 2), max_value=datetime(9999, 12, 30)),
       offset=st.integers(-1439, 1439), form=st.integers(0, 5))
def test_reader_agrees_with_fromisoformat(moment, offset, form):
    zone = timezone(timedelta(minutes=offset))
    stamp = moment.replace(tzinfo=zone)
    sep = "T" if form % 2 else " "
    unit = ["hours", "minutes", "seconds", "milliseconds", "microseconds", "auto"][form]
    text = stamp.isoformat(sep=sep, timespec=unit)
    for candidate in (text, text.replace(":", "", 2) if form > 1 else text, text.replace("+00:00", "Z")):
        try:
            iso = datetime.fromisoformat(candidate)
        except ValueError:
            continue
        try:
            ours, ours_zone = _parse_time_str(candidate)
        except ValueError:
            continue  # texts only one side accepts are not compared
        assert ours == iso.replace(tzinfo=None)
        assert (ours_zone.utcoffset(None) if ours_zone else None) == iso.utcoffset()


def test_rebound_patterns(monkeypatch):
    monkeypatch.setattr(tempora, "_DATE_REGEX", re.compile(r"(?P<year>\d{4})(?P<month>\d\d)(?P<day>\d\d)$"))
    assert _parse_time_str("20250625") == (datetime(2025, 6, 25), None)
    assert TimeBase._time_str("20250625") == "2025-06-25 00:00:00.000000"
    assert TimeBase._time_datetime("2025-06-25") is None  # the module's own pattern no longer applies
    monkeypatch.setattr(tempora, "_DATE_REGEX", re.compile(r"(?P<month>\d\d)-(?P<day>\d\d)"))
    with pytest.raises(ValueError, match="^缺失或无效的日期字段：year，请提供完整的日期信息。$"):
        _parse_time_str("06-25")
    monkeypatch.setattr(tempora, "_DATE_REGEX", re.compile(r"(?P<year>\d+)-(?P<month>\d+)-(?P<day>)"))
    with pytest.raises(ValueError, match="^缺失或无效的日期字段：day，"):
        _parse_time_str("2025-06-")
    monkeypatch.setattr(tempora, "_DATE_REGEX", re.compile(r"(?P<year>\d{4})(?P<timezone>.*)"))
    with pytest.raises(ValueError, match="^无效的时区格式：\\+8，请使用 \\+HH:MM 或 -HH:MM 格式。$"):
        _parse_time_str("2025+8")
    with pytest.raises(ValueError, match="^无效的时区值：\\+ab:cd，请确保时区值为整数。$") as info:
        _parse_time_str("2025+ab:cd")
    assert isinstance(info.value.__context__, ValueError)
    monkeypatch.setattr(tempora, "_DATE_REGEX", re.compile(r"(?P<year>\d{4})-(?P<month>\d+)-(?P<day>\d+)/(?P<x>\d)"))
    with pytest.raises(TypeError):
        _parse_time_str("2025-1-1/5")  # an unknown group reaches datetime() as a keyword
    monkeypatch.setattr(tempora, "_DATE_REGEX", None)
    with pytest.raises(AttributeError):
        _parse_time_str("2025-06-25")
    monkeypatch.delattr(tempora, "_DATE_REGEX")
    with pytest.raises(NameError):
        _parse_time_str("2025-06-25")


# ---- _time_datetime and the decisions -----------------------------------------------------


def test_texts_keep_their_own_zone_or_take_the_callers():
    aware = TimeBase._time_datetime("2025-06-25T10:00:00+08:00", tz="America/New_York")
    assert aware == datetime(2025, 6, 25, 10, tzinfo=PLUS8) and aware.utcoffset() == timedelta(hours=8)
    assert TimeBase._time_datetime("2025-06-25") == datetime(2025, 6, 25)
    assert TimeBase._time_datetime("2025-06-25").tzinfo is None
    taken = TimeBase._time_datetime("2025-06-25 10:00", tz="Asia/Shanghai")
    assert taken.replace(tzinfo=None) == datetime(2025, 6, 25, 10) and taken.tzinfo is SHANGHAI
    assert TimeBase._time_datetime("2025-06-25 10:00", tz="UTC").tzinfo is timezone.utc
    assert TimeBase._time_datetime("2025-06-25 10:00", tz="No/Such_Zone") == datetime(2025, 6, 25, 10)


def test_datetimes_and_dates():
    assert TimeBase._time_datetime(datetime(2025, 6, 25, 10), tz="Asia/Shanghai") == datetime(
        2025, 6, 25, 10, tzinfo=SHANGHAI)
    aware = datetime(2025, 6, 25, 10, tzinfo=timezone.utc)
    assert TimeBase._time_datetime(aware, tz="Asia/Shanghai") is aware
    midnight = TimeBase._time_datetime(date(2025, 6, 25), tz="UTC")
    assert midnight == datetime(2025, 6, 25, tzinfo=timezone.utc) and midnight.tzinfo is timezone.utc
    assert type(TimeBase._time_datetime(date(2025, 6, 25))) is datetime
    for bad in (None, [1, 2], object()):
        assert TimeBase._time_datetime(bad) is None
    with pytest.raises(AttributeError):
        TimeBase._time_datetime(None, except_result=SENTINEL)


def test_bad_text_message():
    with pytest.raises(ValueError) as info:
        TimeBase._time_datetime("bad", except_result=SENTINEL)
    assert str(info.value) == "期望可转换为 datetime 时间格式，异常原因：{无效的日期字符串：bad，请确保日期格式正确。}"
    assert TimeBase._time_datetime("bad", except_result=0) == 0


def test_timestamps(local_zone):
    local_zone("UTC")
    assert TimeBase._time_datetime(-86400) == datetime(1969, 12, 31)
    assert TimeBase._time_datetime(86400) == datetime(1970, 1, 2)
    assert TimeBase._time_datetime(True) == datetime(1970, 1, 1, 0, 0, 1)
    assert TimeBase._time_datetime(Decimal("1.5")) == datetime(1970, 1, 1, 0, 0, 1, 500000)
    assert TimeBase._time_datetime(0, tz="Asia/Shanghai") == datetime(1970, 1, 1, 8, tzinfo=SHANGHAI)
    local_zone("Asia/Shanghai")
    assert TimeBase._time_datetime(-86400) == datetime(1969, 12, 31, 8)
    for bad in (float("nan"), float("inf"), 10**20, Decimal("NaN"), Decimal("sNaN"), -(10**15)):
        assert TimeBase._time_datetime(bad, except_result="fallback") == "fallback"


def test_keywords_honour_the_zone(local_zone):
    local_zone("Asia/Shanghai")
    before = datetime.now(timezone.utc)
    now = TimeBase._time_datetime("now", tz="America/New_York")
    after = datetime.now(timezone.utc)
    assert now.tzinfo is NEW_YORK and before <= now <= after
    utc_now = TimeBase._time_datetime("today", tz="UTC")
    assert utc_now.tzinfo is timezone.utc and before <= utc_now <= datetime.now(timezone.utc)
    tomorrow = TimeBase._time_datetime("tomorrow", tz="UTC")
    assert timedelta(days=1) <= tomorrow - before <= timedelta(days=1, seconds=5)
    before = datetime.now(timezone.utc)
    yesterday = TimeBase._time_datetime("yesterday", tz=PLUS8)
    after = datetime.now(timezone.utc)
    assert yesterday.tzinfo is PLUS8 and before - timedelta(days=1) <= yesterday <= after - timedelta(days=1)
    naive = TimeBase._time_datetime("today")
    assert naive.tzinfo is None and abs(naive - datetime.now()) < timedelta(seconds=5)
    assert TimeBase._time_datetime("Now") is None  # keywords are exact


def test_fake_clock_through_the_module_name():
    class FrozenDatetime(datetime):
        @classmethod
        def now(cls, tz=None):
            return cls(2030, 1, 2, 3, 4, 5, tzinfo=tz)

        @classmethod
        def today(cls):
            return cls(2030, 1, 2, 3, 4, 5)

    with mock.patch.object(tempora, "datetime", FrozenDatetime):
        assert TimeBase._time_datetime("now") == datetime(2030, 1, 2, 3, 4, 5)
        assert TimeBase._time_datetime("tomorrow", tz="UTC") == datetime(2030, 1, 3, 3, 4, 5, tzinfo=timezone.utc)
        assert type(_parse_time_str("2025-06-25")[0]) is FrozenDatetime
        assert type(TimeBase._time_datetime("2025-06-25T10:00Z")) is FrozenDatetime
        assert TimeBase._time_str("yesterday") == "2030-01-01 03:04:05.000000"
    assert TimeBase._time_datetime("now").year != 2030

    class StampedDatetime(datetime):
        @classmethod
        def fromtimestamp(cls, ts, tz=None):
            return cls(2030, 1, 2, 3, 4, 5, tzinfo=tz)

    with mock.patch.object(tempora, "datetime", StampedDatetime):
        assert type(TimeBase._time_datetime(1750818600.5)) is StampedDatetime
        assert TimeBase._time_datetime(0) == TimeBase._time_normalize(datetime(1999, 1, 1)) == datetime(2030, 1, 2, 3, 4, 5)


def test_patched_names_are_called(monkeypatch):
    calls = []

    def zone_info(key):
        calls.append(key)
        return ZoneInfo(key)

    monkeypatch.setattr(tempora, "ZoneInfo", zone_info)
    assert TimeBase._time_timezone("Asia/Shanghai") is SHANGHAI and calls == ["Asia/Shanghai"]
    monkeypatch.undo()

    class Offsets(timezone.__class__):
        pass

    made = []
    monkeypatch.setattr(tempora, "timezone", lambda delta: made.append(delta) or timezone(delta))
    assert _parse_time_str("2025-06-25T10:00+01:00")[1] == timezone(timedelta(hours=1))
    assert made == [timedelta(hours=1)]
    monkeypatch.undo()
    monkeypatch.setattr(tempora, "_parse_time_str", lambda obj: (datetime(2001, 2, 3), None))
    assert TimeBase._time_datetime("anything") == datetime(2001, 2, 3)
    monkeypatch.setattr(tempora, "_parse_time_str", lambda obj: "no pair")
    assert TimeBase._time_datetime("anything") is None
    monkeypatch.undo()
    monkeypatch.setattr(tempora, "Decimal", int)
    assert TimeBase._time_datetime(Decimal("1"), except_result="x") == "x"  # no longer a timestamp
    monkeypatch.undo()
    monkeypatch.setattr(time, "strftime", lambda fmt, tt: "patched")
    assert TimeBase._time_str("2025-06-25") == "patched"


def test_subclass_overrides_are_honoured():
    class Custom(TimeBase):
        @classmethod
        def _time_timezone(cls, obj, except_result=None):
            return PLUS8

    assert Custom._time_datetime("2025-06-25 10:00").tzinfo is PLUS8
    assert Custom._time_str("2025-06-25 10:00", "%H:%M") == "10:00"

    class Marked(TimeBase):
        @classmethod
        def _time_normalize(cls, obj):
            return ("normalized", obj)

    assert Marked._time_datetime(0.5) == ("normalized", datetime.fromtimestamp(0.5))
    assert Marked._time_datetime(7) == ("normalized", datetime.fromtimestamp(7))


# ---- time zones ---------------------------------------------------------------------------


class LocalZone(tzinfo):
    zone = "Europe/Paris"

    def tzname(self, dt):
        return "local"

    def utcoffset(self, dt):
        return timedelta(hours=1)


class NamedZone(tzinfo):
    def __init__(self, zone):
        self.zone = zone

    def tzname(self, dt):
        return "named"

    def utcoffset(self, dt):
        return timedelta(hours=3)


class LocalizingZone(tzinfo):
    def localize(self, dt):
        return ("localized", dt)

    def utcoffset(self, dt):
        return timedelta(0)


class Broken(tzinfo):
    def tzname(self, dt):
        raise RuntimeError("tzname")

    def utcoffset(self, dt):
        return "nonsense"


def test_zone_resolution():
    assert TimeBase._time_timezone("UTC") is timezone.utc
    assert TimeBase._time_timezone("Asia/Shanghai") is SHANGHAI
    assert TimeBase._time_timezone(datetime(2025, 6, 25)) is None
    assert TimeBase._time_timezone(datetime(2025, 6, 25, tzinfo=timezone.utc)) is timezone.utc
    assert TimeBase._time_timezone(PLUS8) is PLUS8
    assert TimeBase._time_timezone(SHANGHAI) is SHANGHAI
    assert TimeBase._time_timezone(NamedZone("Europe/Paris")) is ZoneInfo("Europe/Paris")
    assert TimeBase._time_timezone(NamedZone("")) == timezone(timedelta(hours=3))
    assert TimeBase._time_timezone(None) is None


def test_zone_names_are_constructed_afresh_each_call(monkeypatch):
    # The zone class is called at each call: after the library's cache is
    # cleared a name gives the new object, and a stand-in class sees every
    # call, its __new__ and __init__ both, even for the same text again.
    name = "Europe/Paris"
    first = TimeBase._time_timezone(name)
    assert first is ZoneInfo(name)
    ZoneInfo.clear_cache()
    again = TimeBase._time_timezone(name)
    assert again is ZoneInfo(name) and again is not first

    calls = []

    class Recording(ZoneInfo):
        def __new__(cls, key):
            calls.append(("new", key))
            return super().__new__(cls, key)

        def __init__(self, key):
            calls.append(("init", key))

    class Elsewhere:  # __new__ returning another class's object skips __init__
        def __new__(cls, key):
            calls.append(("other", key))
            return timezone.utc

        def __init__(self, key):
            raise AssertionError("not called")

    monkeypatch.setattr(tempora, "ZoneInfo", Recording)
    for _ in range(2):
        assert isinstance(TimeBase._time_timezone(name), Recording)
    monkeypatch.setattr(tempora, "ZoneInfo", Elsewhere)
    assert TimeBase._time_timezone(name) is timezone.utc
    assert calls == [("new", name), ("init", name)] * 2 + [("other", name)]


@pytest.mark.parametrize(
    "obj, exc, message",
    [
        (None, TypeError, "期望 tzinfo 类型，但得到的是 NoneType"),
        (42, TypeError, "期望 tzinfo 类型，但得到的是 int"),
        ("Mars/Base", ValueError, '无效的时区字符串: "Mars/Base"'),
        ("utc", ValueError, '无效的时区字符串: "utc"'),
        ("", ValueError, '无效的时区字符串: ""'),
        ("../etc/passwd", ValueError, '无效的时区字符串: "../etc/passwd"'),
        ("\x00", ValueError, '无效的时区字符串: "\x00"'),
        (LocalZone(), ValueError, "无法确定本地时区的名称——必须显式指定本地时区的名称。请避免使用 EST 等时区，"
                                  "以防止夏令时问题。相反，请使用基于地区的时区名称（例如 Asia/Shanghai）。"),
        (timezone(timedelta(0), "local"), ValueError, "无法确定本地时区的名称"),
        (Broken(), RuntimeError, "tzname"),
        (NamedZone("Mars/Base"), Exception, ""),
    ],
)
def test_zone_refusals(obj, exc, message):
    with pytest.raises(exc) as info:
        TimeBase._time_timezone(obj, except_result=SENTINEL)
    assert info.value.args[0].startswith("期望获取 timezone 时区信息，异常原因：{" + message)
    assert TimeBase._time_timezone(obj) is None


def test_localize_and_normalize():
    gap = TimeBase._time_localize(datetime(2025, 3, 9, 2, 30), NEW_YORK)
    assert (gap.hour, gap.minute, gap.utcoffset()) == (3, 30, timedelta(hours=-4))
    relabelled = TimeBase._time_localize(datetime(2025, 6, 25, 10, tzinfo=PLUS8), SHANGHAI)
    assert relabelled.replace(tzinfo=None) == datetime(2025, 6, 25, 10) and relabelled.tzinfo is SHANGHAI
    assert TimeBase._time_localize(datetime(2025, 6, 25, 10, tzinfo=PLUS8), None).tzinfo is None
    assert TimeBase._time_localize(datetime(2025, 6, 25), LocalizingZone()) == ("localized", datetime(2025, 6, 25))
    assert TimeBase._time_localize(datetime(2025, 6, 25), "UTC") is None
    assert TimeBase._time_localize(datetime(2025, 6, 25), NEW_YORK, except_result=0) == 0
    with pytest.raises(TypeError, match="unexpected keyword argument 'except_result'"):
        TimeBase._time_localize(datetime(2025, 6, 25), NEW_YORK, except_result=SENTINEL)
    utc = datetime(2025, 6, 25, 10, tzinfo=timezone.utc)
    assert TimeBase._time_normalize(utc) == utc and TimeBase._time_normalize(utc).tzinfo is timezone.utc
    ambiguous = TimeBase._time_normalize(datetime(2025, 11, 2, 1, 30, tzinfo=NEW_YORK))
    assert ambiguous.utcoffset() == timedelta(hours=-4) and ambiguous.fold == 0
    assert TimeBase._time_normalize(datetime(1, 1, 1, tzinfo=PLUS8)) is None  # UTC falls before year 1
    assert TimeBase._time_normalize("x") is None
    assert TimeBase._time_localize(datetime(2025, 6, 25), Broken()) is None  # the nested normalize fails


def test_naive_values_use_the_local_zone(local_zone):
    local_zone("America/New_York")
    gap = TimeBase._time_normalize(datetime(2025, 3, 9, 2, 30))
    assert gap == datetime(2025, 3, 9, 3, 30) and gap.tzinfo is None
    assert TimeBase._time_datetime("2025-03-09 02:30") == datetime(2025, 3, 9, 3, 30)
    assert TimeBase._time_timestamp("2025-06-25") == datetime(2025, 6, 25, tzinfo=NEW_YORK).timestamp()
    local_zone("Asia/Shanghai")
    assert TimeBase._time_timestamp("2025-06-25") == datetime(2025, 6, 25, tzinfo=SHANGHAI).timestamp()


LOCAL_ZONES = ["America/New_York", "Europe/London", "Australia/Lord_Howe", "Asia/Kolkata", "UTC"]


def offset_changes(name, years=(1918, 1942, 1971, 2025, 2038, 2061)):
    """The POSIX seconds at which the zone's offset changes, within the given years."""
    zone, found = ZoneInfo(name), []
    for year in years:
        start = int(datetime(year, 1, 1, tzinfo=timezone.utc).timestamp())
        offset = lambda t: datetime.fromtimestamp(t, zone).utcoffset()
        for day in range(366):
            lo, hi = start + day * 86400, start + (day + 1) * 86400
            if offset(lo) != offset(hi):
                while hi - lo > 1:
                    mid = (lo + hi) // 2
                    lo, hi = (mid, hi) if offset(mid) == offset(lo) else (lo, mid)
                found.append(hi)
    return found


CHANGES = {name: offset_changes(name) for name in LOCAL_ZONES}
FIRST_DAY, LAST_DAY = -62135596800, 253402214400  # 0001-01-01 and 9999-12-31 00:00 UTC


@st.composite
def local_stamps(draw):
    """Timestamps anywhere, near an offset change of the zone, and at the edges of the range."""
    zone = draw(st.sampled_from(LOCAL_ZONES))
    near = draw(st.sampled_from(CHANGES[zone] + [0, FIRST_DAY, LAST_DAY + 86400]))
    stamp = draw(st.one_of(
        st.floats(min_value=-6.4e10, max_value=2.6e11),
        st.integers(min_value=-(10**11), max_value=3 * 10**11),
        st.integers(min_value=-2 * 86400, max_value=2 * 86400).map(lambda d: near + d),
        st.floats(min_value=-2 * 86400, max_value=2 * 86400).map(lambda d: near + d),
        st.sampled_from([0.4999995, -0.4999995, 0.9999995, -1e-7, 1.5e-6, 2.5e-6, float("nan"), float("inf"),
                         -float("inf"), 1e12, -1e12, 1e19, 2.0**63, -(2.0**63), 2**63, -(2**63) - 1, 10**30]),
    ))
    return zone, stamp


def raised(fn, text):
    """What a guarded call of `fn` with this expectation text raises, or the result."""
    try:
        return "ok", fn()
    except Exception as exc:
        return type(exc), f"{text}，异常原因：{{{exc}}}"


class Unlocalized(TimeBase):
    """Leaves the value of a timestamp as datetime.fromtimestamp gives it."""

    @classmethod
    def _time_localize(cls, obj, tz):
        return obj


@bounded
@given(drawn=local_stamps())
def test_local_timestamps_are_fromtimestamp(local_zone, drawn):
    zone, stamp = drawn
    local_zone(zone)
    text = "期望可转换为 datetime 时间格式"
    expected = raised(lambda: datetime.fromtimestamp(stamp), text)
    got = outcome(lambda: Unlocalized._time_datetime(stamp, except_result=SENTINEL))
    assert got == expected
    if got[0] == "ok":
        assert type(got[1]) is datetime and got[1].fold == expected[1].fold and got[1].tzinfo is None
        # The whole operation: fromtimestamp, then the naive round trip of _time_normalize (None where it fails).
        again = outcome(lambda: datetime.fromtimestamp(expected[1].timestamp()))
        whole = TimeBase._time_datetime(stamp)
        if again[0] == "ok":
            assert whole == again[1] and whole.fold == again[1].fold and type(whole) is datetime
        else:
            assert whole is None
    else:
        assert outcome(lambda: TimeBase._time_datetime(stamp, except_result=SENTINEL)) == expected


@st.composite
def naive_moments(draw):
    """A local zone and a wall-clock time in it, anywhere or near one of its offset changes."""
    zone = draw(st.sampled_from(LOCAL_ZONES))
    near = draw(st.sampled_from(CHANGES[zone] or [0]))
    moment = draw(st.one_of(
        st.datetimes(min_value=datetime(1, 1, 1), max_value=datetime(9999, 12, 31, 23, 59, 59, 999999)),
        st.integers(-2 * 86400, 2 * 86400).map(lambda d: datetime.fromtimestamp(near + d, timezone.utc)),
    ))
    return zone, moment.replace(tzinfo=None, fold=draw(st.integers(0, 1)))


@bounded
@given(drawn=naive_moments())
@example(drawn=("America/New_York", datetime.min))
@example(drawn=("Asia/Kolkata", datetime.max))
@example(drawn=("Australia/Lord_Howe", datetime(2025, 4, 6, 1, 45, fold=1)))  # the repeated half hour
@example(drawn=("Australia/Lord_Howe", datetime(2025, 10, 5, 2, 15)))  # the skipped half hour
def test_naive_round_trip_is_the_methods(local_zone, drawn):
    zone, moment = drawn
    local_zone(zone)
    expected = outcome(lambda: datetime.fromtimestamp(moment.timestamp()))
    got = TimeBase._time_normalize(moment)
    if expected[0] == "ok":
        assert got == expected[1] and got.fold == expected[1].fold and type(got) is datetime and got.tzinfo is None
    else:
        assert got is None
    # _time_datetime(moment) is the normalized value (None where that fails); its timestamp():
    normalized = expected[1] if expected[0] == "ok" else None
    stamp = outcome(lambda: TimeBase._time_timestamp(moment, except_result=SENTINEL))
    assert stamp == raised(lambda: normalized.timestamp(), "期望可转换为 timestamp 时间格式")


ZONES = [None, NEW_YORK, SHANGHAI, ZoneInfo("Australia/Lord_Howe"), ZoneInfo("Europe/London")]


@bounded
@given(moment=st.datetimes(min_value=datetime(1, 1, 2), max_value=datetime(9999, 12, 30)),
       offset=st.timedeltas(min_value=timedelta(hours=-23, minutes=-59), max_value=timedelta(hours=23, minutes=59)),
       named=st.sampled_from(ZONES), fold=st.integers(0, 1))
def test_aware_round_trip_matches_the_methods(moment, offset, named, fold):
    zone = named or (timezone.utc if not offset else timezone(offset))
    aware = moment.replace(tzinfo=zone, fold=fold)
    got = TimeBase._time_normalize(aware)
    expected = outcome(lambda: datetime.fromtimestamp(aware.timestamp(), zone))
    if got is None:
        assert expected[0] != "ok"
    else:
        assert expected[0] == "ok" and got.fold == expected[1].fold and type(got) is datetime
        assert got.replace(tzinfo=None) == expected[1].replace(tzinfo=None) and got.tzinfo is zone
    assert outcome(TimeBase._time_timestamp, aware) == outcome(aware.timestamp)


# ---- texts, dates, timestamps -----------------------------------------------------------------


def test_texts_of_values_and_zones():
    assert TimeBase._time_str("2025-06-25") == "2025-06-25 00:00:00.000000"
    assert TimeBase._time_str(SHANGHAI) == "Asia/Shanghai"
    assert TimeBase._time_str(timezone.utc) == "UTC"
    assert TimeBase._time_str(PLUS8) == "UTC+08:00"
    other = NamedZone("x")
    assert TimeBase._time_str(other) == str(other)
    assert TimeBase._time_str("2025-06-25T10:30:00.5+08:00", "%H:%M:%S.%f %z") == "10:30:00.500000 +0800"
    assert TimeBase._time_str("2025-06-25", 5) is None
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'strftime'"):
        TimeBase._time_str("bad", except_result=SENTINEL)
    assert TimeBase._time_timestamp("1970-01-01T00:00:00Z") == 0.0
    assert TimeBase._time_timestamp("2025-06-25T10:00:00+08:00") == 1750816800.0
    assert TimeBase._time_date("2025-06-25 23:59:59-05:00") == date(2025, 6, 25)
    assert type(TimeBase._time_date("2025-06-25")) is date
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'timestamp'"):
        TimeBase._time_timestamp("bad", except_result=SENTINEL)
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'date'"):
        TimeBase._time_date("bad", except_result=SENTINEL)


FORMAT_PIECES = ["%Y", "%m", "%d", "%H", "%M", "%S", "%f", "%%", "%y", "%j", "%T", "-", ":", " ", ".", "T", "x",
                 "%", "%z", "%a", "%e", "年", "\x00", "%%f"]


@bounded
@given(moment=st.datetimes(min_value=datetime(1, 1, 1), max_value=datetime(9999, 12, 31),
                           timezones=st.sampled_from([None, timezone.utc, PLUS8])),
       pieces=st.lists(st.sampled_from(FORMAT_PIECES), max_size=10))
def test_formatter_is_strftime(moment, pieces):
    fmt = "".join(pieces)
    value = TimeBase._time_datetime(moment)  # what _time_str formats (naive values are normalised)
    if value is not None:
        assert outcome(TimeBase._time_str, moment, fmt) == outcome(value.strftime, fmt)


def test_formatter_years_and_defaults():
    for year in (1, 9, 10, 99, 100, 999, 1000, 2025, 9999):
        moment = datetime(year, 12, 31, 23, 59, 59, 999999, tzinfo=timezone.utc)
        for fmt in ("%Y-%m-%d %H:%M:%S.%f", "%y|%j|%T", "%Y%%%f", ""):
            assert TimeBase._time_str(moment, fmt) == moment.strftime(fmt)


# ---- ceiling and durations --------------------------------------------------------------------


@pytest.mark.parametrize(
    "obj, expected",
    [
        ("2025-06-25 10:00:00.000001", datetime(2025, 6, 25, 10, 0, 1)),
        ("2025-06-25 10:00:00", datetime(2025, 6, 25, 10)),
        ("2025-06-25 23:59:59.5", datetime(2025, 6, 26)),
        ("2025-06-25 10:00:58.5", datetime(2025, 6, 25, 10, 0, 59)),
        ("2025-06-25T10:00:00.1+08:00", datetime(2025, 6, 25, 10, 0, 1, tzinfo=PLUS8)),
        (datetime(2025, 6, 25, 10, 0, 0, 1, tzinfo=NEW_YORK, fold=1), datetime(2025, 6, 25, 10, 0, 1, tzinfo=NEW_YORK)),
        ("9999-12-31 23:59:59.5", None),
        ("bad", None),
    ],
)
def test_ceiling(obj, expected):
    got = TimeBase._time_ceil(obj)
    assert got == expected
    if got is not None:
        assert got.utcoffset() == expected.utcoffset() and got.fold == 0


def test_ceiling_failures_name_the_outer_step():
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'microsecond'"):
        TimeBase._time_ceil("bad", except_result=SENTINEL)
    with pytest.raises(OverflowError):
        TimeBase._time_ceil("9999-12-31 23:59:59.5", except_result=SENTINEL)


class Span:
    days, seconds, microseconds = 2, 3, 250000


@pytest.mark.parametrize(
    "obj, expected",
    [
        (timedelta(days=1, seconds=1, microseconds=500000), 86401.5),
        (timedelta(0), 0.0),
        (timedelta(seconds=-1), -1.0),
        (timedelta(microseconds=1), 1e-06),
        (timedelta.max, timedelta.max.total_seconds()),
        (timedelta.min, -86399999913600.0),
        (Span(), 172803.25),
        (90, None),
        ("x", None),
    ],
)
def test_seconds(obj, expected):
    got = TimeBase._time_seconds(obj)
    assert got == expected and (got is None or type(got) is float)


# ---- robustness ----------------------------------------------------------------------------------


class Liar(str):
    def __eq__(self, other):
        raise RuntimeError("eq")

    __hash__ = str.__hash__


@pytest.mark.parametrize(
    "obj",
    ["", "x" * 100_000, "\ud800", "\x00", b"2025-06-25", bytearray(b"x"), Liar("now"), "2025-06-25T10:00+24:00",
     "9999-12-31T23:59:59.999999-23:59", "0001-01-01T00:00+23:59", float("nan"), 1e300, -1e300, Decimal("1e400"),
     Broken(), LocalZone(), NamedZone(5), date.max, datetime.max, datetime.min.replace(tzinfo=PLUS8)],
)
def test_bad_input_gives_what_the_reference_gives(obj):
    """Each operation returns what the pure-Python reference returns (None where
    the call fails) and, with the fallback that re-raises, fails as it does:
    the same class and message."""

    def same(name, *args, **kwargs):
        ours = outcome(getattr(TimeBase, name), *args, **kwargs)
        theirs = outcome(getattr(ReferenceTimeBase, name), *args, **kwargs)
        assert (ours, type(ours[1]), repr(ours[1])) == (theirs, type(theirs[1]), repr(theirs[1])), name

    for name in ("_time_datetime", "_time_timestamp", "_time_ceil", "_time_date", "_time_str", "_time_timezone",
                 "_time_seconds"):
        same(name, obj)
        same(name, obj, except_result=SENTINEL)
    same("_time_datetime", datetime(2025, 6, 25), obj)
    same("_time_datetime", datetime(2025, 6, 25), obj, except_result=SENTINEL)
    # Without an except_result parameter: a failure always gives None.
    same("_time_normalize", obj)
    same("_time_localize", datetime(2025, 6, 25), obj)
