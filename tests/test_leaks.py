"""Reference leaks: every operation is called many times on its success path and
on each failure path (fallback returned, failure re-raised), and neither the
interpreter's allocated blocks nor the reference counts of the arguments and of
the fallback grow. The inputs for each path are found by trying a small pool of
ordinary values, so a new module is checked without a change here; the calls
routes.py lists are checked as well.
"""
import copy
import gc
import itertools
import os
import sys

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
