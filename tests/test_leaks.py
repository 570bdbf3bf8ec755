"""Reference leaks, in two parts.

Every operation is called many times on its success path and on each failure
path (fallback returned, failure re-raised), and neither the interpreter's
allocated blocks nor the reference counts of the arguments and of the fallback
grow. The inputs for each path are found by trying a small pool of ordinary
values, so a new module is checked without a change here.

Scenarios add inputs chosen for one module, reaching paths the pool does not
(a failing truth test, a YAML write that fails half-way, a guarded function
that re-raises), checked the same way: what a round of calls is handed keeps
its reference count, and neither the total reference count (on a debug build
of the interpreter) nor the allocated blocks grow. A scenario of a module with
pinned names runs on both routes (see conftest.py).

The calls routes.py lists are checked as well.

VALKIN_LEAK_CALLS (20,000 by default) sets the calls a path; the scenarios'
rounds scale with it.
"""
import copy
import dataclasses
import gc
import inspect
import itertools
import os
import subprocess
import sys
import threading
import types
from datetime import date, datetime, timedelta, timezone
from decimal import Decimal
from typing import Callable
from zoneinfo import ZoneInfo

import pytest

import fuzzkit
import routes
from conftest import PINNED, take_python_route
from support import SENTINEL
from valkin.bases.convkit import CommonBase
from valkin.bases.docpath import DictBase
from valkin.bases.guardrail import _valkin_except
from valkin.bases.setops import ListBase
from valkin.bases.tempora import TimeBase

MODULES = fuzzkit.package_modules()
OPS = fuzzkit.operations(MODULES)
DEFAULT_CALLS = 20000
CALLS = int(os.environ.get("VALKIN_LEAK_CALLS", DEFAULT_CALLS))


def _drain(result):
    if hasattr(type(result), "__next__"):
        for _ in itertools.islice(result, 3):
            pass
        close = getattr(result, "close", None)
        if close is not None:
            close()


def assert_no_growth(op, label, args, kwargs, fallback):
    """Many calls of `op` with these arguments leave the allocated blocks and
    the reference counts of the arguments and of `fallback` as they were."""
    func = op.func

    def run(times):
        for _ in range(times):
            try:
                _drain(func(*args, **kwargs))
            except Exception:  # noqa: BLE001
                pass

    run(CALLS // 10)
    gc.collect()
    refs = [sys.getrefcount(a) for a in args] + [sys.getrefcount(fallback)]
    blocks = sys.getallocatedblocks()
    run(CALLS)
    gc.collect()
    grown = sys.getallocatedblocks() - blocks
    assert [sys.getrefcount(a) for a in args] + [sys.getrefcount(fallback)] == refs, (op.id, label)
    assert grown < max(200, CALLS // 50), f"{op.id} {label}: {grown} blocks more after {CALLS} calls"


@pytest.mark.parametrize("op", OPS, ids=lambda op: op.id)
def test_no_leaks(op, workdir):
    paths = fuzzkit.find_paths(op)
    if not paths:
        pytest.skip("no input of the pool reaches any path")
    fallback = object()
    for path, args in paths.items():
        kwargs = {"except_result": fallback} if path == "fallback" else (
            {"except_result": SENTINEL} if path == "reraise" else {})
        assert_no_growth(op, path, args, kwargs, fallback)
    fuzzkit.CALLS["leak-check paths"] += len(paths)


@pytest.mark.filterwarnings("ignore:The .* operator is deprecated:DeprecationWarning")
@pytest.mark.parametrize("op", routes.routed(OPS), ids=lambda op: op.id)
def test_no_leaks_on_listed_routes(op, workdir):
    """The calls routes.py lists, with a fallback and with the failure re-raised."""
    fallback = object()
    for number, (listed, kwargs) in enumerate(routes.ROUTES[op.id]):
        for except_result in (fallback, SENTINEL):
            args = copy.deepcopy(listed)  # a removal changes its document; the list stays as written
            label = f"route {number}, except_result={except_result!r}"
            assert_no_growth(op, label, args, {**kwargs, "except_result": except_result}, fallback)
            fuzzkit.CALLS["leak-check paths"] += 1


def test_every_operation_reaches_a_checked_path(workdir):
    """The pool reaches at least one path of most operations (a guard against a
    pool that silently checks nothing). It runs them in the sandbox, with the
    classes' state restored afterwards, like the leak checks themselves."""
    reached = sum(1 for op in OPS if fuzzkit.find_paths(op))
    assert reached >= len(OPS) * 3 // 4, reached


def _growth(run, watched):
    """Whether the reference counts of `watched` stay the same, and how many
    blocks more are allocated, over CALLS runs after a tenth as many."""
    run(CALLS // 10)
    gc.collect()
    refs = [sys.getrefcount(o) for o in watched]
    blocks = sys.getallocatedblocks()
    run(CALLS)
    gc.collect()
    return [sys.getrefcount(o) for o in watched] == refs, sys.getallocatedblocks() - blocks


@pytest.mark.parametrize("inspect_module", ["as imported", "another module object"])
def test_no_leaks_naming_the_package_functions(inspect_module, monkeypatch):
    """References to the package's own functions, and the text signature
    that a guard wrapper gives inspect (a bound function has none)."""
    from valkin.bases import invoker, setops, tempora

    callable_base = invoker.CallableBase
    wrapper = vars(setops.ListBase)["_list_set"].__func__
    targets = [tempora._parse_time_str, wrapper, wrapper.__wrapped__]
    if inspect_module == "another module object":
        stand_in = types.ModuleType("inspect")
        stand_in.__dict__.update(vars(inspect))
        monkeypatch.setattr(invoker, "inspect", stand_in)

    def run(times):
        for _ in range(times):
            for f in targets:
                assert callable_base._callable_obj(callable_base._callable_ref(f)) is not None
                getattr(f, "__text_signature__", None)

    same, grown = _growth(run, targets)
    assert same
    assert grown < max(200, CALLS // 50), f"{grown} blocks more after {CALLS} calls"


# Stores that put a library class's attribute back as it was, each followed by
# a call whose pins look again: first while the classes still get new version
# tags, then past the interpreter's bound, when they have none left. Run
# apart, as the classes stay without tags for good.
RESTORED_PATCH_SCRIPT = r"""
import gc, sys
import jsonpath_ng.jsonpath, jsonpath_ng.lexer
from valkin.bases.docpath import DictBase
try:
    from _testcapi import type_get_version
except ImportError:
    type_get_version = None
calls = int(sys.argv[1])
doc = {"a": {"b": 1}}
lexer, fields = jsonpath_ng.lexer.JsonPathLexer, jsonpath_ng.jsonpath.Fields
tokenize, find = vars(lexer)["tokenize"], vars(fields)["find"]

def run(times):
    for _ in range(times):
        lexer.tokenize = tokenize
        fields.find = find
        assert DictBase._dict_find(doc, "a.b") == 1

def growth(times):
    gc.collect()
    refs = sys.getrefcount(tokenize), sys.getrefcount(find)
    blocks = sys.getallocatedblocks()
    run(times)
    gc.collect()
    return (sys.getrefcount(tokenize), sys.getrefcount(find)) == refs, sys.getallocatedblocks() - blocks

run(50)
print("tagged", *growth(800))
assert type_get_version is None or type_get_version(lexer) != 0
run(300)
assert type_get_version is None or type_get_version(lexer) == 0
print("untagged", *growth(calls))
"""


def test_no_leaks_in_pins_looking_again_after_a_restored_patch():
    run = subprocess.run([sys.executable, "-c", RESTORED_PATCH_SCRIPT, str(CALLS)], capture_output=True, text=True,
                         timeout=600)
    assert run.returncode == 0, run.stderr[-3000:]
    for line in run.stdout.split("\n")[:2]:
        state, same, grown = line.split()
        assert same == "True", line
        assert int(grown) < max(200, CALLS // 50), line


# ---- scenarios --------------------------------------------------------------------
# A scenario is one round of calls, repeated; its bounds say what may move.


@dataclasses.dataclass(frozen=True)
class Scenario:
    module: str
    make: Callable  # tmp_path -> (one round of calls, the objects the round is handed)
    rounds: int  # at the default VALKIN_LEAK_CALLS
    total_growth: int = 100  # bound on the total reference count's change (debug builds)
    block_growth: int | None = 200  # bound on the allocated blocks' growth, None: not checked

    @property
    def id(self):
        return f"{self.module}:{self.make.__name__}"


SCENARIOS = []


def scenario(module, rounds, **bounds):
    def register(make):
        SCENARIOS.append(Scenario(module, make, rounds, **bounds))
        return make

    return register


class Text(str):
    pass


class BadBool:
    def __bool__(self):
        raise LookupError("no truth")


@scenario("convkit", rounds=200)
def conversions(tmp_path):
    objs = [12, 3.5, "42", " Yes ", "maybe", Decimal("2.5"), None, BadBool(), float("inf"), 10**30, Text("on")]
    ops = [CommonBase._to_str, CommonBase._to_int, CommonBase._to_float, CommonBase._to_decimal,
           CommonBase._to_bool]
    fallback = object()

    def one_round():
        for obj in objs:
            for op in ops:
                op(obj)
                op(obj, except_result=fallback)
        CommonBase._to_decimal("1.5", 3)
        CommonBase._to_decimal("1.5", 70)
        CommonBase._to_int(-2.5, ceil=True, absolute=True)

    return one_round, objs + [fallback]


# PyYAML's and the path cache's allocations settle only after some hundred
# rounds (growth falling round after round), so here the blocks are not counted.
@scenario("docpath", rounds=100, total_growth=200, block_growth=None)
def queries_updates_and_yaml(tmp_path):
    target = str(tmp_path / "leak.yaml")
    doc = {"a": [{"b": 1}, {"b": 2}], "c": {"d": "x"}}
    value = object()

    def one_round():
        DictBase._dict_find(doc, "a[*].b")
        DictBase._dict_find_all(doc, "$..b")
        DictBase._dict_find_all(doc, "a[")
        DictBase._dict_update(copy.deepcopy(doc), "c.e[2]", value)
        DictBase._dict_update(doc, "c.d", value)
        DictBase._dict_delete(copy.deepcopy(doc), "a[*].b", index=2)
        DictBase._dict_delete(copy.deepcopy(doc), "a[*]", index=9)
        DictBase._dict_delete(doc, "a[*] | c", index=1)
        DictBase._dict_delete(copy.deepcopy(doc), "a[*] where b", index=1)
        DictBase._dict_write_yaml({"x": [1]}, target)
        DictBase._dict_read_yaml(target)
        DictBase._dict_write_yaml({"x": threading.Lock()}, target)

    return one_round, [value]


# The native YAML reader on each of its routes: a whole document built (anchors,
# merges, every kind of scalar), texts it declines at each stage (scanning,
# composing, and building, after objects were made), a read that fails and
# is handed to the loader, and a mode it leaves to the loader.
@scenario("docpath", rounds=100, total_growth=200, block_growth=None)
def yaml_reader_routes(tmp_path):
    texts = {
        "whole": "d: &d {a: 1, b: [x, 'y', \"z\\n\"]}\ne:\n  <<: *d\n  b: |\n    text\n  c: >-\n    folded\n"
                 "n: [0x1F, 1_000, 190:20:30, 123456789012345678901234567890, 1.5, .nan, -.inf, yes, ~]\n"
                 "t: [2001-12-14, 2001-12-14 21:59:43.10 -05:00, 2001-12-14t21:59:43Z]\nf: *d\n",
        "scan": "a: [1, 2]\nb: !!str c\n",
        "compose": "a: [1, 2, {x: y}]\nb: *missing\n",
        "build": "a: [1, 2, {x: y}]\nb: [3, 2001-02-30]\n",
        "merge": "a: &a [1]\nb: {x: [1, 2], <<: *a}\n",
    }
    paths = {}
    for name, text in texts.items():
        paths[name] = str(tmp_path / f"{name}.yaml")
        with open(paths[name], "w", encoding="utf-8") as f:
            f.write(text)
    broken = str(tmp_path / "broken.yaml")
    with open(broken, "wb") as f:
        f.write(b"a: 1\n" * 3000 + b"b: \xff\n")
    fallback = object()

    def one_round():
        for path in paths.values():
            DictBase._dict_read_yaml(path, except_result=fallback)
        DictBase._dict_read_yaml(broken, except_result=fallback)
        DictBase._dict_read_yaml(paths["whole"], mode="r+", except_result=fallback)

    return one_round, [fallback]


# The native YAML writer on each of its paths: shared and recursive
# containers, every scalar type, keys that do not sort, a text that does not
# encode, an int too long to write, and documents it leaves to PyYAML (a
# tuple, a deep one) before or after it has built part of the document. The
# interpreter's own caches behind sorting and PyYAML's allocations settle only
# after some hundred rounds: the blocks are not counted here either.
@scenario("docpath", rounds=400, block_growth=None)
def native_yaml_writes(tmp_path):
    target = str(tmp_path / "native.yaml")
    shared, day = {"s": [1, "x"]}, date(2024, 1, 2)
    loop = [1.5, None]
    loop.append(loop)
    zone = timezone(timedelta(hours=3))
    doc = {"a": shared, "b": shared, "c": [day, day, datetime(2024, 1, 2, 3, 4, 5, 6, tzinfo=zone)],
           "d": loop, 2: "mixed keys", "e": ["it's", "x: y", "\ud800\x85", "文本 " * 30, "", True, -0.0, 10**30]}
    deep = leaf = []
    for _ in range(150):
        leaf.append([])
        leaf = leaf[0]
    fallback = object()
    declined = [{"a": [1, {"b": (1, 2)}]}, deep, {"a": datetime(2024, 1, 2, tzinfo=ZoneInfo("UTC"))}]

    def one_round():
        DictBase._dict_write_yaml(doc, target)
        DictBase._dict_write_yaml(doc, target, sort_keys=True, default_flow_style=None, indent=4)
        DictBase._dict_write_yaml({"a": "文"}, target, encoding="ascii", except_result=fallback)
        DictBase._dict_write_yaml([10**5000], target, except_result=fallback)
        for d in declined:
            DictBase._dict_write_yaml(d, target, except_result=fallback)

    return one_round, [doc, shared, day, loop, fallback, *declined]


@scenario("guardrail", rounds=2000)
def guarded_success_and_failure(tmp_path):
    fallback, data, err = object(), [3, 1, 3], ValueError("x")

    @_valkin_except("期望完成操作")
    def op(exc=None, value="ok", except_result=SENTINEL):
        if exc is not None:
            raise exc
        return value

    def one_round():
        ListBase._list_set(data, except_result=fallback)
        op(err, except_result=fallback)
        try:
            op(err, except_result=SENTINEL)
        except ValueError:
            pass
        err.__traceback__ = None  # the frames of the last raise, not a leak

    return one_round, [fallback, data, err]


@scenario("tempora", rounds=200)
def parsing_zones_and_texts(tmp_path):
    inputs = ["2025-06-25T10:30:00.123456+08:00", "bad", "now", 1.5, date(2025, 6, 25), None, "2025-06-25+25:00"]
    aware = datetime(2025, 6, 25, tzinfo=timezone(timedelta(hours=8)))

    def one_round():
        for obj in inputs:
            TimeBase._time_str(obj)
            TimeBase._time_datetime(obj, "Asia/Shanghai")
            TimeBase._time_ceil(obj)
            TimeBase._time_timestamp(obj, "UTC")
        TimeBase._time_timezone("Mars/Base")
        TimeBase._time_normalize(aware)

    return one_round, inputs + [aware]


@pytest.mark.filterwarnings("ignore:The .* operator is deprecated:DeprecationWarning")
@pytest.mark.parametrize("scenario, route", [
    (sc, route) for sc in SCENARIOS for route in (["native", "python"] if sc.module in PINNED else ["native"])
], ids=lambda v: v.id if isinstance(v, Scenario) else v)
def test_no_leaks_in_scenario(scenario, route, tmp_path, monkeypatch):
    if route == "python":
        take_python_route(monkeypatch, scenario.module)
    one_round, handed = scenario.make(tmp_path)
    rounds = max(1, scenario.rounds * CALLS // DEFAULT_CALLS)
    for _ in range(max(1, rounds // 10)):
        one_round()
    gc.collect()
    refs = [sys.getrefcount(o) for o in handed]
    total = sys.gettotalrefcount() if hasattr(sys, "gettotalrefcount") else None
    blocks = sys.getallocatedblocks()
    for _ in range(rounds):
        one_round()
    gc.collect()
    assert [sys.getrefcount(o) for o in handed] == refs
    if total is not None:
        assert abs(sys.gettotalrefcount() - total) < scenario.total_growth
    grown = sys.getallocatedblocks() - blocks
    if scenario.block_growth is not None:
        assert grown < scenario.block_growth, f"{scenario.id}: {grown} blocks more after {rounds} rounds"
