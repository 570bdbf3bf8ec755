from datetime import datetime, timedelta

from run import Case

from reference import tempora as reference
from reference.tempora import TimeBase as Reference
from valkin.bases import tempora
from valkin.bases.tempora import TimeBase

TEXT = "2025-06-25T10:30:00.123456+08:00"


def cases():
    env = {"TimeBase": TimeBase, "Reference": Reference, "parse": tempora._parse_time_str,
           "reference_parse": reference._parse_time_str, "text": TEXT, "fromisoformat": datetime.fromisoformat,
           "naive": datetime(2025, 6, 25, 10, 30), "span": timedelta(days=1, seconds=1, microseconds=500000)}

    def case(call, target=None):
        return Case(f"tempora: {call}", f"TimeBase.{call}", f"Reference.{call}", env, target=target)

    result = [
        Case(f"tempora: _parse_time_str({TEXT!r})", "parse(text)", "reference_parse(text)", env, target=20.0),
        Case("tempora: _parse_time_str against datetime.fromisoformat", "parse(text)", "fromisoformat(text)", env,
             target=1.0),
    ]
    try:
        import ciso8601  # benchmark-only anchor, never a dependency of the package
    except ImportError:
        pass
    else:
        env["c_parser"] = ciso8601.parse_datetime
        result.append(Case("tempora: _parse_time_str against the C ISO parser (within 2x)", "parse(text)",
                           "c_parser(text)", env, target=0.5))
    result += [
        case(f"_time_datetime({TEXT!r})", 5.0),
        case("_time_datetime(1750818600.5)", 5.0),
        case("_time_datetime(naive, 'Asia/Shanghai')", 5.0),
        case("_time_datetime('2025-06-25 10:30', 'UTC')"),
        case("_time_str('2025-06-25')", 10.0),
        case(f"_time_str({TEXT!r}, '%d/%m/%Y %H:%M')"),
        case("_time_ceil('2025-06-25 10:00:00.5')", 3.0),
        case("_time_seconds(span)", 3.0),
        case("_time_timezone('Asia/Shanghai')", 3.0),
        case("_time_timestamp('2025-06-25T10:00:00Z')"),
        case("_time_date('2025-06-25 23:59:59-05:00')"),
        case("_time_datetime('bad')"),
    ]
    return result
