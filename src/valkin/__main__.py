"""A short tour of valkin: each area called on real inputs, with what comes back.

    python -m valkin

Every call goes through `V`: the facade's single instance when the facade is
built, otherwise the area's own class (the heading of each area says which).
Each line shows the expression evaluated, exactly as written, and its result
(`->`) or the exception it raised (`!!`); lines without either are statements
the tour ran to set up what follows.
"""
from __future__ import annotations

import importlib
import importlib.util
import unicodedata
from typing import Any, Callable

LABEL_COLUMNS = 64  # terminal columns of the expression column


def columns(text: str) -> int:
    """Terminal columns `text` takes: wide and full-width characters two, combining marks none."""
    total = 0
    for ch in text:
        if unicodedata.combining(ch):
            continue
        total += 2 if unicodedata.east_asian_width(ch) in ("W", "F") else 1
    return total


def row(label: str, mark: str, text: str) -> None:
    pad = LABEL_COLUMNS - columns(label)
    if pad < 1:  # too wide for the column: the result goes on a line of its own, still aligned
        print(f"  {label}")
        pad = LABEL_COLUMNS
        label = ""
    print(f"  {label}{' ' * pad} {mark} {text}")


def show(expression: str, value: object) -> None:
    row(expression, "->", repr(value))


def show_raise(expression: str, call: Callable[[], object]) -> None:
    try:
        value = call()
    except Exception as exc:  # the tour shows what a caller would receive
        row(expression, "!!", f"{type(exc).__name__}: {exc}")
    else:
        show(expression, value)


def run(statement: str) -> None:
    """Shows a statement that the section runs itself, with no result of interest."""
    print(f"  {statement}")


# ---- the areas ---------------------------------------------------------------------
# Each takes `V`, the object every call goes through.


def tour_guardrail(V: Any) -> None:
    guard = V._get_valkin_except()
    run("guard = V._get_valkin_except()")

    @guard("期望得到倒数")
    def inverse(x, except_result="valkin_except_result"):
        return 1 / x

    run("@guard('期望得到倒数') def inverse(x, except_result='valkin_except_result'): return 1 / x")
    show("inverse(4)", inverse(4))
    show("inverse(0)", inverse(0))
    show("inverse(0, except_result=float('inf'))", inverse(0, except_result=float("inf")))
    show_raise("inverse(0, except_result='valkin_except_result')",
               lambda: inverse(0, except_result="valkin_except_result"))
    show("V._undefined()", V._undefined())
    show("bool(V._undefined())", bool(V._undefined()))


def tour_setops(V: Any) -> None:
    show("V._list_diff([1, 2, 2, 3], [2])", V._list_diff([1, 2, 2, 3], [2]))
    show("sorted(V._list_set('abca'))", sorted(V._list_set("abca")))
    show("V._list_intersect([1, 2, 3], (3, 4, 1))", V._list_intersect([1, 2, 3], (3, 4, 1)))
    show("V._list_set(5)", V._list_set(5))
    show_raise("V._list_set(5, except_result='valkin_except_result')",
               lambda: V._list_set(5, except_result="valkin_except_result"))


def tour_convkit(V: Any) -> None:
    from decimal import Decimal

    show("V._to_str(12)", V._to_str(12))
    show("V._to_decimal('3.5468')", V._to_decimal("3.5468"))
    show("V._to_decimal(2.675)", V._to_decimal(2.675))
    show("V._to_float('2.675')", V._to_float("2.675"))
    show("V._to_int(2.5), V._to_int(-2.5)", (V._to_int(2.5), V._to_int(-2.5)))
    show("V._to_int(-3.5468, ceil=True, absolute=True)", V._to_int(-3.5468, ceil=True, absolute=True))
    show("V._to_int(Decimal('7.5'))", V._to_int(Decimal("7.5")))
    show("V._to_bool(' Yes '), V._to_bool('OFF'), V._to_bool([])",
         (V._to_bool(" Yes "), V._to_bool("OFF"), V._to_bool([])))
    show("V._to_bool('是')", V._to_bool("是"))
    show("V._to_bool('maybe')", V._to_bool("maybe"))
    show_raise("V._to_bool('maybe', except_result='valkin_except_result')",
               lambda: V._to_bool("maybe", except_result="valkin_except_result"))
    show_raise("V._to_decimal(1, 2.0, except_result='valkin_except_result')",
               lambda: V._to_decimal(1, 2.0, except_result="valkin_except_result"))


def tour_fsops(V: Any) -> None:
    import os
    import tempfile

    with tempfile.TemporaryDirectory() as tmp:
        run(f"tmp = {tmp!r}  # a fresh temporary directory")
        proj = os.path.join(tmp, "proj")
        os.makedirs(os.path.join(proj, "src", "util"))
        os.makedirs(os.path.join(proj, "build"))
        notes = os.path.join(proj, "notes.txt")
        run("proj = os.path.join(tmp, 'proj'); notes = os.path.join(proj, 'notes.txt')")
        run("os.makedirs(os.path.join(proj, 'src', 'util')); os.makedirs(os.path.join(proj, 'build'))")
        show("V._path_normal('a//b/../c/')", V._path_normal("a//b/../c/"))
        show("V._path_write(notes, 'first  \\nsecond\\n')", V._path_write(notes, "first  \nsecond\n"))
        show("V._path_exists(notes)", V._path_exists(notes))
        show("V._path_readlines(notes)", V._path_readlines(notes))
        show("list(V._path_readline(notes))", list(V._path_readline(notes)))
        show("V._path_write(notes, b'bytes')  # text mode", V._path_write(notes, b"bytes"))
        show("V._path_read(notes)  # untouched", V._path_read(notes))
        show("V._path_writelines(os.path.join(proj, 'src', 'm.py'), ['import os\\n'])",
             V._path_writelines(os.path.join(proj, "src", "m.py"), ["import os\n"]))
        show("V._path_write(os.path.join(proj, 'src', 'util', '说明.txt'), '你好')",
             V._path_write(os.path.join(proj, "src", "util", "说明.txt"), "你好"))
        show("V._path_write(os.path.join(proj, 'build', 'x.o'), b'\\x7fELF', mode='wb')",
             V._path_write(os.path.join(proj, "build", "x.o"), b"\x7fELF", mode="wb"))
        show("sorted(V._path_file_dict(proj, skip_dir=['build']).items())",
             sorted(V._path_file_dict(proj, skip_dir=["build"]).items()))
        show("len(V._path_file_list(proj))", len(V._path_file_list(proj)))
        copy = os.path.join(tmp, "copy.txt")
        run("copy = os.path.join(tmp, 'copy.txt')")
        show("V._path_copy(notes, copy)", V._path_copy(notes, copy))
        show("V._path_copy(notes, copy)  # never overwrites", V._path_copy(notes, copy))
        show_raise("V._path_move(notes, copy, except_result='valkin_except_result')",
                   lambda: V._path_move(notes, copy, except_result="valkin_except_result"))
        show("V._path_delete(proj)", V._path_delete(proj))
        show("V._path_exists(proj)", V._path_exists(proj))


def tour_docpath(V: Any) -> None:
    import os
    import tempfile
    import threading

    doc = {"app": {"name": "valkin", "ports": [80, 443]}, "tags": ["a", "valkin_dict_delete", "b"]}
    run(f"doc = {doc!r}")
    show("V._dict_find(doc, 'app.name')", V._dict_find(doc, "app.name"))
    show("V._dict_find_all(doc, 'app.ports[*]')", V._dict_find_all(doc, "app.ports[*]"))
    show("V._dict_find(doc, 'app.missing')", V._dict_find(doc, "app.missing"))
    show("V._dict_find_all(doc, 'app[')", V._dict_find_all(doc, "app["))
    show_raise("V._dict_find_all(doc, 'app[', except_result='valkin_except_result')",
               lambda: V._dict_find_all(doc, "app[", except_result="valkin_except_result"))
    show("V._dict_update(doc, 'app.db.host', 'localhost')['app']['db']",
         V._dict_update(doc, "app.db.host", "localhost")["app"]["db"])
    show("V._dict_delete(doc, 'tags[*]', index=-1)['tags']  # the second to last",
         V._dict_delete(doc, "tags[*]", index=-1)["tags"])
    show("V._dict_delete(doc, 'app.ports[*]', index=5)  # out of range", V._dict_delete(doc, "app.ports[*]", index=5))
    show("doc['app']['ports']  # unchanged", doc["app"]["ports"])
    with tempfile.TemporaryDirectory() as tmp:
        target = os.path.join(tmp, "conf.yaml")
        run(f"tmp = {tmp!r}  # a fresh temporary directory")
        run("target = os.path.join(tmp, 'conf.yaml')")
        show("V._dict_write_yaml({'名称': '值', 'b': [1, 2]}, target)",
             V._dict_write_yaml({"名称": "值", "b": [1, 2]}, target))
        with open(target, encoding="utf-8") as file:
            show("open(target, encoding='utf-8').read()", file.read())
        show("V._dict_read_yaml(target)", V._dict_read_yaml(target))
        show("V._dict_write_yaml({'lock': threading.Lock()}, target)",
             V._dict_write_yaml({"lock": threading.Lock()}, target))
        show("V._dict_read_yaml(target)  # the file is intact", V._dict_read_yaml(target))


def tour_invoker(V: Any) -> None:
    import os.path
    from functools import partial

    async def fetch(url, timeout=1):
        return url, timeout

    def connect(host, port, /, *, secure=False):
        return host, port, secure

    run("async def fetch(url, timeout=1): ...")
    run("def connect(host, port, /, *, secure=False): ...")
    show("V._callable_name(V._callable_ref)", V._callable_name(V._callable_ref))
    show("V._callable_ref(os.path.join)", V._callable_ref(os.path.join))
    show("V._callable_obj('posixpath:join') is os.path.join", V._callable_obj("posixpath:join") is os.path.join)
    show_raise("V._callable_ref(lambda: 0, except_result='valkin_except_result')",
               lambda: V._callable_ref(lambda: 0, except_result="valkin_except_result"))
    show_raise("V._callable_obj('os:no_such_name', except_result='valkin_except_result')",
               lambda: V._callable_obj("os:no_such_name", except_result="valkin_except_result"))
    show("V._callable_check_args(connect, ('db', 5432), {}, except_result=False)",
         V._callable_check_args(connect, ("db", 5432), {}, except_result=False))
    show_raise("V._callable_check_args(connect, (), {'host': 'db'}, except_result='valkin_except_result')",
               lambda: V._callable_check_args(connect, (), {"host": "db"}, except_result="valkin_except_result"))
    show("V._callable_coroutine(partial(partial(fetch, 'u'), 2))",
         V._callable_coroutine(partial(partial(fetch, "u"), 2)))


def tour_keyforge(V: Any) -> None:
    V.id_config(3, 1)
    run("V.id_config(3, 1)  # machine 3, data centre 1")
    first = V.id_()
    second = V.id_()
    show("first = V.id_()", first)
    show("second = V.id_()", second)
    show("second > first", second > first)
    show("(second >> 22, second >> 17 & 31, second >> 12 & 31, second & 4095)",
         (second >> 22, second >> 17 & 31, second >> 12 & 31, second & 4095))
    show_raise("V.id_config(32, 0)", lambda: V.id_config(32, 0))
    show_raise("V.id_config(True, 0)", lambda: V.id_config(True, 0))
    key = "0123456789abcdef"
    run(f"key = {key!r}")
    secret = V.auth_encode("你好, valkin", key)
    show("secret = V.auth_encode('你好, valkin', key)", secret)
    show("V.auth_decode(secret, key)", V.auth_decode(secret, key))
    show_raise("V.auth_decode(secret, 'fedcba9876543210')", lambda: V.auth_decode(secret, "fedcba9876543210"))
    show_raise("V.auth_encode('x', 'short key')", lambda: V.auth_encode("x", "short key"))


def tour_tempora(V: Any) -> None:
    from datetime import date, datetime, timedelta
    from zoneinfo import ZoneInfo

    from valkin.bases.tempora import _parse_time_str

    run("from valkin.bases.tempora import _parse_time_str")
    show("_parse_time_str('2025-06-25T10:30:00.5+08:00')", _parse_time_str("2025-06-25T10:30:00.5+08:00"))
    show("_parse_time_str('2025-06-25 1030')", _parse_time_str("2025-06-25 1030"))
    show_raise("_parse_time_str('2025-06-25 10')", lambda: _parse_time_str("2025-06-25 10"))
    show("V._time_datetime('2025-06-25 10:00', tz='Asia/Shanghai')",
         V._time_datetime("2025-06-25 10:00", tz="Asia/Shanghai"))
    show("V._time_datetime('2025-06-25T10:00Z', tz='Asia/Shanghai')",
         V._time_datetime("2025-06-25T10:00Z", tz="Asia/Shanghai"))
    show("V._time_datetime(0, tz='UTC')", V._time_datetime(0, tz="UTC"))
    show("V._time_datetime(date(2025, 6, 25))", V._time_datetime(date(2025, 6, 25)))
    show("V._time_datetime('now', tz='UTC').tzinfo", V._time_datetime("now", tz="UTC").tzinfo)
    show("V._time_str('2025-06-25')", V._time_str("2025-06-25"))
    show("V._time_str(ZoneInfo('Asia/Shanghai'))", V._time_str(ZoneInfo("Asia/Shanghai")))
    show("V._time_timestamp('1970-01-01T00:00:00Z')", V._time_timestamp("1970-01-01T00:00:00Z"))
    show("V._time_date('2025-06-25 23:59:59-05:00')", V._time_date("2025-06-25 23:59:59-05:00"))
    show("V._time_ceil('2025-06-25 23:59:59.5')", V._time_ceil("2025-06-25 23:59:59.5"))
    show("V._time_localize(datetime(2025, 3, 9, 2, 30), ZoneInfo('America/New_York'))",
         V._time_localize(datetime(2025, 3, 9, 2, 30), ZoneInfo("America/New_York")))
    show("V._time_seconds(timedelta(days=1, microseconds=500000))",
         V._time_seconds(timedelta(days=1, microseconds=500000)))
    show("V._time_timezone('Mars/Base')", V._time_timezone("Mars/Base"))
    show_raise("V._time_timezone('Mars/Base', except_result='valkin_except_result')",
               lambda: V._time_timezone("Mars/Base", except_result="valkin_except_result"))
    show_raise("V._time_str('bad', except_result='valkin_except_result')",
               lambda: V._time_str("bad", except_result="valkin_except_result"))


# (title, module in valkin.bases, its class, tour), in the order shown.
SECTIONS: list[tuple[str, str, str, Callable[[Any], None]]] = [
    ("Exception guard", "guardrail", "DecoratorBase", tour_guardrail),
    ("List operations", "setops", "ListBase", tour_setops),
    ("Value conversion", "convkit", "CommonBase", tour_convkit),
    ("Filesystem", "fsops", "PathBase", tour_fsops),
    ("Document paths and YAML", "docpath", "DictBase", tour_docpath),
    ("Callable references", "invoker", "CallableBase", tour_invoker),
    ("Identifiers and text cipher", "keyforge", "AuthBase", tour_keyforge),
    ("Dates and time zones", "tempora", "TimeBase", tour_tempora),
]


def facade() -> Any:
    """The facade's single instance, or None where the facade is not built."""
    if importlib.util.find_spec("valkin.unifier") is None:
        return None
    from valkin.unifier import ValkinBasesMain

    return ValkinBasesMain()


def main() -> None:
    V = facade()
    if V is not None:
        print("V = ValkinBasesMain()  # the facade's single instance: every call below goes through it")
        print()
    for title, module, class_name, step in SECTIONS:
        if V is None:
            print(f"{title}  (V = {class_name})")
            step(getattr(importlib.import_module(f"valkin.bases.{module}"), class_name))
        else:
            print(title)
            step(V)
        print()


if __name__ == "__main__":
    main()
