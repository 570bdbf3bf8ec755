import re as re
from datetime import date as date
from datetime import datetime as datetime
from datetime import timedelta as timedelta
from datetime import timezone as timezone
from datetime import tzinfo as tzinfo
from decimal import Decimal as Decimal
from typing import Any as Any
from zoneinfo import ZoneInfo as ZoneInfo

from .guardrail import _valkin_except as _valkin_except

_DATE_REGEX: re.Pattern[str]

def _parse_time_str(obj: str) -> tuple[datetime, timezone | None]: ...

class TimeBase:
    @classmethod
    def _time_datetime(
        cls, obj: Any, tz: str | tzinfo | datetime | None = None, except_result: Any = "valkin_except_result"
    ) -> datetime | Any: ...
    @classmethod
    def _time_timestamp(
        cls, obj: Any, tz: str | tzinfo | datetime | None = None, except_result: Any = "valkin_except_result"
    ) -> float | Any: ...
    @classmethod
    def _time_ceil(cls, obj: Any, except_result: Any = "valkin_except_result") -> datetime | Any: ...
    @classmethod
    def _time_date(cls, obj: Any, except_result: Any = "valkin_except_result") -> date | Any: ...
    @classmethod
    def _time_str(
        cls, obj: Any, fmt: str = "%Y-%m-%d %H:%M:%S.%f", except_result: Any = "valkin_except_result"
    ) -> str | Any: ...
    @classmethod
    def _time_timezone(
        cls, obj: str | tzinfo | datetime, except_result: Any = "valkin_except_result"
    ) -> tzinfo | None | Any: ...
    @classmethod
    def _time_seconds(cls, obj: timedelta, except_result: Any = "valkin_except_result") -> float | Any: ...
    @classmethod
    def _time_normalize(cls, obj: datetime) -> datetime | None: ...
    @classmethod
    def _time_localize(cls, obj: datetime, tz: tzinfo | None) -> datetime | None: ...
