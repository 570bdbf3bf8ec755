import re
from datetime import date, datetime, timedelta, timezone, tzinfo
from decimal import Decimal
from typing import Any
from zoneinfo import ZoneInfo

from .guardrail import _valkin_except

_DATE_REGEX = re.compile(
    r"(?P<year>\d{4})-(?P<month>\d{1,2})-(?P<day>\d{1,2})(?:[ T](?P<hour>\d{1,2}(?=:)|\d{2}):?"
    r"(?P<minute>(?<=:)\d{1,2}|\d{2}):?(?P<second>\d{1,2})?(?:\.(?P<microsecond>\d{1,6}))?"
    r"(?P<timezone>Z|[+-]\d\d:\d\d)?)?$"
)


def _parse_time_str(obj):
    match = _DATE_REGEX.match(obj)
    if not match:
        raise ValueError(f"无效的日期字符串：{obj}，请确保日期格式正确。")
    fields = match.groupdict()
    suffix = fields.pop("timezone", None)
    if suffix == "Z":
        zone = timezone.utc
    elif not suffix:
        zone = None
    else:
        if len(suffix) != 6 or suffix[0] not in "+-" or suffix[3] != ":":
            raise ValueError(f"无效的时区格式：{suffix}，请使用 +HH:MM 或 -HH:MM 格式。")
        try:
            hours, minutes = map(int, suffix[1:].split(":"))
        except ValueError:
            raise ValueError(f"无效的时区值：{suffix}，请确保时区值为整数。")
        sign = 1 if suffix[0] == "+" else -1
        zone = timezone(sign * timedelta(hours=hours, minutes=minutes))
    for name in ("year", "month", "day"):
        if not fields.get(name):
            raise ValueError(f"缺失或无效的日期字段：{name}，请提供完整的日期信息。")
    for key, value in list(fields.items()):
        if key == "microsecond" and value:
            value = value.ljust(6, "0")  # a fraction of a second
        fields[key] = int(value or 0)
    return datetime(**fields), zone


class TimeBase:
    @classmethod
    @_valkin_except("期望可转换为 datetime 时间格式")
    def _time_datetime(cls, obj, tz=None, except_result="valkin_except_result"):
        keyword = None
        if isinstance(obj, str):
            if obj == "now":
                keyword = "now"
            elif obj == "today":
                keyword = "today"
            elif obj == "tomorrow":
                keyword = "tomorrow"
            elif obj == "yesterday":
                keyword = "yesterday"
            else:
                obj, suffix = _parse_time_str(obj)
                if suffix is not None:
                    tz = suffix
        zone = cls._time_timezone(tz, None)
        if keyword is not None:
            if zone is None:
                obj = datetime.now() if keyword == "now" else datetime.today()
            else:
                obj = datetime.now(zone)
            if keyword == "tomorrow":
                obj = obj + timedelta(days=1)
            elif keyword == "yesterday":
                obj = obj - timedelta(days=1)
        if isinstance(obj, (int, float, Decimal)):
            if isinstance(obj, Decimal):
                obj = float(obj)
            obj = datetime.fromtimestamp(obj, tz=zone)
        if isinstance(obj, date) and not isinstance(obj, datetime):
            obj = datetime(obj.year, obj.month, obj.day)
        if obj.tzinfo is not None:
            return obj
        return cls._time_localize(obj, zone)

    @classmethod
    @_valkin_except("期望可转换为 timestamp 时间格式")
    def _time_timestamp(cls, obj, tz=None, except_result="valkin_except_result"):
        return cls._time_datetime(obj, tz).timestamp()

    @classmethod
    @_valkin_except("期望可向上取整时间格式")
    def _time_ceil(cls, obj, except_result="valkin_except_result"):
        obj = cls._time_datetime(obj)
        if obj.microsecond > 0:
            return obj + timedelta(seconds=1, microseconds=-obj.microsecond)
        return obj

    @classmethod
    @_valkin_except("期望可转换为 date 时间格式")
    def _time_date(cls, obj, except_result="valkin_except_result"):
        return cls._time_datetime(obj).date()

    @classmethod
    @_valkin_except("期望可转换为 str 格式")
    def _time_str(cls, obj, fmt="%Y-%m-%d %H:%M:%S.%f", except_result="valkin_except_result"):
        if isinstance(obj, ZoneInfo):
            return obj.key
        if isinstance(obj, tzinfo):
            return str(obj)
        return cls._time_datetime(obj).strftime(fmt)

    @classmethod
    @_valkin_except("期望获取 timezone 时区信息")
    def _time_timezone(cls, obj, except_result: "Any" = "valkin_except_result"):
        if isinstance(obj, datetime):
            return obj.tzinfo
        if isinstance(obj, str):
            if obj == "UTC":
                return timezone.utc
            try:
                return ZoneInfo(obj)
            except Exception:
                raise ValueError(f'无效的时区字符串: "{obj}"')
        if isinstance(obj, tzinfo):
            if obj.tzname(None) == "local":
                raise ValueError(
                    "无法确定本地时区的名称——必须显式指定本地时区的名称。请避免使用 EST 等时区，"
                    "以防止夏令时问题。相反，请使用基于地区的时区名称（例如 Asia/Shanghai）。"
                )
            if isinstance(obj, ZoneInfo):
                return obj
            if hasattr(obj, "zone"):
                return ZoneInfo(obj.zone) if obj.zone else timezone(obj.utcoffset(None))
            return obj
        raise TypeError(f"期望 tzinfo 类型，但得到的是 {obj.__class__.__name__}")

    @classmethod
    @_valkin_except("期望将 timedelta 时间格式转换为秒格式")
    def _time_seconds(cls, obj: "timedelta", except_result="valkin_except_result"):
        return obj.days * 86400 + obj.seconds + obj.microseconds / 1000000.0

    @classmethod
    @_valkin_except("期望格式化 datetime 的时区")
    def _time_normalize(cls, obj):
        return datetime.fromtimestamp(obj.timestamp(), obj.tzinfo)

    @classmethod
    @_valkin_except("期望本地化 datetime 的时区")
    def _time_localize(cls, obj, tz):
        if hasattr(tz, "localize"):
            return tz.localize(obj)
        return cls._time_normalize(obj.replace(tzinfo=tz))
