"""Reference leaks: every operation is called many times on its success path and
on each failure path (fallback returned, failure re-raised), and neither the
interpreter's allocated blocks nor the reference counts of the arguments and of
the fallback grow. The inputs for each path are found by trying a small pool of
ordinary values, so a new module is checked without a change here; the calls
routes.py lists are checked as well.
"""
import copy
import gc
import inspect
import itertools
import os
import subprocess
import sys
import types

import pytest

import fuzzkit
import routes

MODULES = fuzzkit.package_modules()
OPS = fuzzkit.operations(MODULES)
CALLS = int(os.environ.get("VALKIN_LEAK_CALLS", "20000"))


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    fuzzkit.populate(tmp_path)
    monkeypatch.chdir(tmp_path)
    with fuzzkit.class_state_kept(MODULES), fuzzkit.Sandbox(tmp_path).on():
        yield tmp_path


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
            {"except_result": fuzzkit.SENTINEL} if path == "reraise" else {})
        assert_no_growth(op, path, args, kwargs, fallback)
    fuzzkit.CALLS["leak-check paths"] += len(paths)


@pytest.mark.filterwarnings("ignore:The .* operator is deprecated:DeprecationWarning")
@pytest.mark.parametrize("op", routes.routed(OPS), ids=lambda op: op.id)
def test_no_leaks_on_listed_routes(op, workdir):
    """The calls routes.py lists, with a fallback and with the failure re-raised."""
    fallback = object()
    for number, (listed, kwargs) in enumerate(routes.ROUTES[op.id]):
        for except_result in (fallback, fuzzkit.SENTINEL):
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
