"""Every test of a module with native fast paths runs twice: as imported, and
with the names those paths rely on replaced by transparent wrappers, so that
the operations take the route through whatever the namespace holds (the
Python route) and must give the same results.

A test that is about the native route itself is marked ``native_route`` and
runs only once. A test outside the module's own file takes the same route with
``take_python_route`` (the leak scenarios do).

Also here: the fuzz seed and examples, and the ``workdir`` fixture the
robustness tests share.
"""
from __future__ import annotations

import builtins
import functools
import importlib
import os
import random
import types

import pytest
from hypothesis import HealthCheck, settings

import fuzzkit

# The module globals each module's fast paths are pinned to. Replacing any one
# of them turns the paths relying on it off; all of them together turn every
# path off.
PINNED = {
    "convkit": ["Decimal"],
    "docpath": ["parse", "yaml"],
    "fsops": ["os", "deque", "open"],
    "invoker": ["inspect", "iscoroutinefunction", "partial"],
    "keyforge": ["time", "pad", "unpad"],
    "tempora": ["_DATE_REGEX", "_parse_time_str"],
}


class Forward(types.ModuleType):
    """A module stand-in: what is not set on it comes from the original
    module, as it is at the time of the lookup."""

    def __init__(self, original):
        super().__init__(original.__name__, original.__doc__)
        object.__setattr__(self, "_original", original)

    def __getattr__(self, name):
        return getattr(object.__getattribute__(self, "_original"), name)

    def __repr__(self):
        return f"<forward to {object.__getattribute__(self, '_original')!r}>"


def forward_class(original):
    """A class stand-in: calling it, isinstance, issubclass and attributes go to
    the original class."""

    class Meta(type):
        def __call__(cls, *args, **kwargs):
            return original(*args, **kwargs)

        def __instancecheck__(cls, obj):
            return isinstance(obj, original)

        def __subclasscheck__(cls, sub):
            return issubclass(sub, original)

        def __getattr__(cls, name):
            return getattr(original, name)

    return Meta(original.__name__, (), {"__module__": __name__})


def forward_function(original):
    @functools.wraps(original)
    def forward(*args, **kwargs):
        return original(*args, **kwargs)

    return forward


class ForwardObject:
    """A stand-in for any other object (a compiled pattern, say): every
    attribute comes from the original."""

    def __init__(self, original):
        object.__setattr__(self, "_original", original)

    def __getattr__(self, name):
        return getattr(object.__getattribute__(self, "_original"), name)

    def __repr__(self):
        return f"<forward to {object.__getattribute__(self, '_original')!r}>"


def stand_in(original):
    if isinstance(original, types.ModuleType):
        return Forward(original)
    if isinstance(original, type):
        return forward_class(original)
    if callable(original):
        return forward_function(original)
    return ForwardObject(original)


def take_python_route(monkeypatch, name):
    """Replaces every pinned name of valkin.bases.<name> by its stand-in, for as
    long as `monkeypatch` keeps its patches."""
    module = importlib.import_module(f"valkin.bases.{name}")
    for attr in PINNED[name]:
        original = getattr(module, attr) if hasattr(module, attr) else getattr(builtins, attr)
        monkeypatch.setattr(module, attr, stand_in(original), raising=False)


def pytest_configure(config):
    config.addinivalue_line("markers", "native_route: only meaningful with the names as imported")


def pytest_generate_tests(metafunc):
    name = metafunc.module.__name__.removeprefix("tests.").removeprefix("test_")
    if name in PINNED and "pinned_route" in metafunc.fixturenames:
        metafunc.parametrize("pinned_route", ["native", "python"], indirect=True)


@pytest.fixture(autouse=True)
def pinned_route(request, monkeypatch):
    """"native", or "python" with every pinned name of the module replaced
    before the test (and its own patches) begins."""
    which = getattr(request, "param", "native")
    if which == "python":
        if request.node.get_closest_marker("native_route"):
            pytest.skip("about the native route")
        take_python_route(monkeypatch, request.module.__name__.removeprefix("tests.").removeprefix("test_"))
    return which


# One seed for every property-based test of the run, printed in the header and
# in the summary: VALKIN_FUZZ_SEED=<seed> replays a run exactly.
SEED = int(os.environ.get("VALKIN_FUZZ_SEED") or random.SystemRandom().randrange(2**32))
# Examples per fuzzed operation: small in the suite, large in `make fuzz-long`.
EXAMPLES = int(os.environ.get("VALKIN_FUZZ_EXAMPLES", "25"))

settings.register_profile(
    "valkin",
    deadline=None,
    database=None,
    print_blob=True,
    suppress_health_check=list(HealthCheck),
)
settings.load_profile("valkin")


def pytest_report_header(config):
    return f"fuzz seed: {SEED} (replay with VALKIN_FUZZ_SEED={SEED}), examples per operation: {EXAMPLES}"


def pytest_terminal_summary(terminalreporter):
    if fuzzkit.CALLS:
        counts = ", ".join(f"{k}: {v}" for k, v in sorted(fuzzkit.CALLS.items()))
        terminalreporter.write_line(f"fuzz seed {SEED}; {counts}")


@pytest.fixture
def fuzz_seed():
    return SEED


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    """The small tree of fuzzkit.populate as the working directory, file-system
    work of this thread fenced into it (fuzzkit.Sandbox), and the package's class
    state (counters, configuration) put back afterwards."""
    fuzzkit.populate(tmp_path)
    monkeypatch.chdir(tmp_path)
    with fuzzkit.class_state_kept(fuzzkit.package_modules()), fuzzkit.Sandbox(tmp_path).on():
        yield tmp_path
