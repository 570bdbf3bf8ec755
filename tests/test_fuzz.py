"""Every operation of the package, called with adversarial arguments, keyword
arguments and fallbacks, sometimes with a module global patched, deleted or
replaced by a look-alike: the outcome is a result or an Exception through the
documented path, never a SystemError, a crash or a call deaf to signals.

The operations are found in the package itself (fuzzkit.operations), so a new
module is fuzzed without a change here. VALKIN_FUZZ_EXAMPLES sets the examples
per operation (`make fuzz-long` raises it); the seed is printed in the header.
"""
import contextlib
import os
import shutil

import pytest
from hypothesis import given, seed, settings, strategies as st

import fuzzkit
import routes
from conftest import EXAMPLES, SEED
from fuzzkit import build, invoke

MODULES = fuzzkit.package_modules()
OPS = fuzzkit.operations(MODULES)


@pytest.fixture
def sandbox(tmp_path):
    """A fresh tree for each example, the working directory inside it, and the
    audit fence around each call."""
    work = tmp_path / "work"
    box = fuzzkit.Sandbox(tmp_path)
    here = os.getcwd()

    def reset():
        os.chdir(tmp_path)
        shutil.rmtree(work, ignore_errors=True)
        work.mkdir()
        fuzzkit.populate(work)
        os.chdir(work)

    box.reset = reset
    try:
        yield box
    finally:
        os.chdir(here)


def run_call(op, call, patch, sandbox):
    args_r, kwargs_r, fb_r = call
    with fuzzkit.class_state_kept(MODULES):
        sandbox.reset()
        made = []
        args = [build(r, made) for r in args_r]
        kwargs = {k: build(r, made) for k, r in kwargs_r}
        fallback = None
        if fb_r[0] != "nokw":
            fallback = kwargs["except_result"] = build(fb_r, made)
        func = op.func
        if patch is None:
            ctx = contextlib.nullcontext()
        else:
            own, p = patch
            ctx = fuzzkit.patched(op.module if own else MODULES[p[0] % len(MODULES)], p)
        with ctx:
            out = invoke(func, args, kwargs, sandbox=sandbox)
        fuzzkit.check_outcome(op, out, fb_r, fallback)


def test_every_module_has_operations():
    for module in MODULES:
        assert any(op.module is module for op in OPS), module.__name__


@pytest.mark.parametrize("op", OPS, ids=lambda op: op.id)
def test_fuzz(op, sandbox):
    @seed(SEED)
    @settings(max_examples=EXAMPLES)
    @given(call=fuzzkit.calls(op), patch=st.one_of(st.none(), st.none(), st.tuples(st.booleans(), fuzzkit.patches)))
    def check(call, patch):
        run_call(op, call, patch, sandbox)

    check()


@pytest.mark.filterwarnings("ignore:The .* operator is deprecated:DeprecationWarning")
@pytest.mark.parametrize("op", routes.routed(OPS), ids=lambda op: op.id)
def test_listed_routes(op, sandbox):
    """The routes listed in routes.py, with every kind of fallback, as imported
    and with each of the module's own globals deleted, replaced by a look-alike
    or by junk."""
    names = fuzzkit.patchable(op.module)
    patches = [None] + [(True, (i, action, ("object",))) for i in routes.own_globals(op.module, names)
                        for action in ("delete", "lookalike", "junk")]
    for call in routes.calls(op):
        for patch in patches:
            run_call(op, call, patch, sandbox)


HANG = r"""
import signal, sys
from functools import partial
from valkin.bases.invoker import CallableBase

class Interrupted(BaseException):
    pass

def on_alarm(*_):
    raise Interrupted

class Loop(partial):
    pass

p = Loop(print)
Loop.func = p
signal.signal(signal.SIGALRM, on_alarm)
signal.setitimer(signal.ITIMER_REAL, 0.3)
try:
    CallableBase._callable_coroutine(p)
except Interrupted:
    sys.exit(0)
sys.exit(2)
"""


def test_self_referencing_partial_answers_signals():
    import subprocess
    import sys
    import warnings

    pytest.importorskip("valkin.bases.invoker")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            proc = subprocess.run([sys.executable, "-W", "ignore", "-c", HANG], timeout=20, capture_output=True)
        except subprocess.TimeoutExpired:
            pytest.fail("the call ignored SIGALRM for 20 s")
    assert proc.returncode == 0, proc.stderr
