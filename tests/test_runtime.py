"""The runtime every module shares: the function type, binding, the
handled-exception scope, the patchable-name checks and sub-interpreters."""
import functools
import genericpath
import importlib
import inspect
import os
import subprocess
import sys
import textwrap

import pytest

from valkin.bases import fsops, guardrail
from valkin.bases.convkit import CommonBase
from valkin.bases.fsops import PathBase
from valkin.bases.keyforge import AuthBase

from reference.fsops import PathBase as ReferencePathBase
from support import SENTINEL


# ---- one function type --------------------------------------------------------------


MODULES = [f"valkin.bases.{name}" for name in (
    "guardrail", "setops", "convkit", "fsops", "docpath", "invoker", "keyforge", "tempora")] + ["valkin.unifier"]


def defined_functions(module):
    """Every function the module defines, in its namespace and in its classes
    (through classmethod and staticmethod), with the function each wraps."""
    found = []
    for value in vars(module).values():
        targets = [value]
        if isinstance(value, type) and value.__module__ == module.__name__:
            targets = list(vars(value).values())
        for t in targets:
            t = getattr(t, "__func__", t)
            if callable(t) and not isinstance(t, type) and getattr(t, "__module__", None) == module.__name__:
                found.append(t)
                wrapped = getattr(t, "__wrapped__", None)
                if wrapped is not None:
                    found.append(wrapped)
    return found


def test_one_function_type_for_every_module():
    """Every function of the nine modules is of one native type, shared by all
    of them (a cache wrapper, as around _get_signature, holds one)."""
    tp = type(guardrail._valkin_except)
    assert repr(tp) == "<class 'valkin.function'>" and tp.__name__ == "function"
    for name in MODULES:
        functions = defined_functions(importlib.import_module(name))
        assert functions, name
        assert {type(f) for f in functions if type(f) is not tp} <= {functools._lru_cache_wrapper}, name
        assert all(type(f.__wrapped__) is tp for f in functions if type(f) is not tp), name
    with pytest.raises(TypeError):
        tp()


@pytest.mark.parametrize("name", ["_path_normal", "_path_read", "_path_file_dict"])
def test_function_metadata_matches_the_python_version(name):
    native = getattr(PathBase, name)
    python = getattr(ReferencePathBase, name)
    for attr in ("__name__", "__qualname__"):
        assert getattr(native, attr) == getattr(python, attr)
    assert native.__module__ == "valkin.bases.fsops"
    assert str(inspect.signature(native)) == str(inspect.signature(python))
    inner, python_inner = native.__wrapped__, python.__wrapped__
    assert inner.__defaults__ == python_inner.__defaults__
    assert str(inspect.signature(inner)) == str(inspect.signature(python_inner))
    assert inspect.getdoc(native).splitlines()[0].startswith(f"PathBase.{name}(")
    assert native.__doc__ == inner.__doc__


def test_function_attributes_behave_as_on_python_functions():
    f = AuthBase.id_config.__func__
    assert f.__defaults__ is None and f.__type_params__ == () and isinstance(f.__annotations__, dict)
    assert repr(f).startswith("<function AuthBase.id_config at ")
    f.note = 1
    assert f.__dict__ == {"note": 1}
    del f.note
    with pytest.raises(TypeError, match="__name__ must be set to a string object"):
        f.__name__ = 3
    sig = inspect.signature(f)
    assert f.__signature__ is sig  # built once, then kept
    assert str(sig) == "(cls, machine_id, datacenter_id)"


# ---- binding texts ------------------------------------------------------------------


@pytest.mark.parametrize("args, kwargs", [
    ((), {}),
    ((1,), {}),
    ((1, 2, 3, 4, 5, 6), {}),
    ((1, 2), {"bogus": 1}),
    ((1, 2), {"mdoe": "r"}),
    ((1, 2), {"obj": 3}),
    ((1, 2, "r", None, "x"), {"except_result": 1}),
    ((), {"cls": 1, "mode": "r"}),
    ((1, 2), {"encoding": None, "mode": "r", "cls": 0}),
])
def test_binding_errors_read_as_for_python_functions(args, kwargs):
    native, python = PathBase._path_read.__wrapped__, ReferencePathBase._path_read.__wrapped__
    with pytest.raises(TypeError) as expected:
        python(*args, **kwargs)
    with pytest.raises(TypeError) as got:
        native(*args, **kwargs)
    assert str(got.value) == str(expected.value)


def test_binding_of_static_and_class_methods():
    with pytest.raises(TypeError) as got:
        AuthBase._wait_for_next_millisecond()
    assert str(got.value) == "AuthBase._wait_for_next_millisecond() missing 1 required positional argument: " \
                             "'last_timestamp'"
    with pytest.raises(TypeError) as got:
        AuthBase.id_config(1, 2, 3)
    assert str(got.value) == "AuthBase.id_config() takes 3 positional arguments but 4 were given"


# ---- the handled-exception scope ----------------------------------------------------


class BadBool:
    def __bool__(self):
        raise LookupError("no truth")


def guarded_failure():
    CommonBase._to_bool(BadBool(), except_result=SENTINEL)


def python_failure():
    try:
        bool(BadBool())
    except Exception:
        raise LookupError("composed") from None


@pytest.mark.parametrize("failure", [python_failure, guarded_failure])
def test_a_guarded_failure_inside_a_generator_leaves_its_exception_state_alone(failure):
    # The guard handles the failure as an `except` block would: once it is
    # over, a generator that was resumed inside a caller's `except` block and
    # later outside of it handles nothing.
    def gen():
        try:
            failure()
        except LookupError as err:
            assert isinstance(err.__context__, LookupError)
        yield 1
        yield sys.exception()

    g = gen()
    try:
        raise KeyError("the caller's")
    except KeyError:
        assert next(g) == 1
    assert next(g) is None


def test_the_guard_chains_its_exception_to_the_one_it_handles():
    try:
        raise KeyError("outer")
    except KeyError:
        with pytest.raises(LookupError) as info:
            guarded_failure()
        assert str(info.value.__context__) == "no truth"
        assert isinstance(info.value.__context__.__context__, KeyError)
    assert sys.exception() is None


# ---- patchable names ---------------------------------------------------------------


def calls_of(code, fn):
    """How many times `code` runs while fn() does."""
    count = 0

    def profile(frame, event, arg):
        nonlocal count
        if event == "call" and frame.f_code is code:
            count += 1

    sys.setprofile(profile)
    try:
        result = fn()
    finally:
        sys.setprofile(None)
    return count, result


def test_a_patched_global_turns_the_native_path_off_and_a_restored_one_back_on(tmp_path, monkeypatch):
    (tmp_path / "f").write_text("x")
    target = str(tmp_path / "f")
    isfile_code = genericpath.isfile.__code__
    assert calls_of(isfile_code, lambda: PathBase._path_file(target)) == (0, True)  # native: no Python isfile
    import posixpath
    monkeypatch.setattr(posixpath, "stat", None, raising=False)  # a name isfile does not read: still native
    assert calls_of(isfile_code, lambda: PathBase._path_file(target)) == (0, True)
    monkeypatch.undo()
    wrapper = type(os)("os")
    wrapper.__dict__.update(vars(os))
    monkeypatch.setattr(fsops, "os", wrapper)  # an equal namespace, but another object
    assert calls_of(isfile_code, lambda: PathBase._path_file(target)) == (1, True)
    monkeypatch.undo()
    assert calls_of(isfile_code, lambda: PathBase._path_file(target)) == (0, True)


def test_a_replaced_code_object_is_noticed(tmp_path, monkeypatch):
    (tmp_path / "f").write_text("x")
    target = str(tmp_path / "f")

    def isfile(path):
        return "asked"

    monkeypatch.setattr(genericpath.isfile, "__code__", isfile.__code__)
    assert PathBase._path_file(target) == "asked" == ReferencePathBase._path_file(target)
    monkeypatch.undo()
    assert PathBase._path_file(target) is True


# ---- sub-interpreters ----------------------------------------------------------------

SUBINTERPRETER_SCRIPT = r"""
import _interpreters, _testcapi, sys
order = sys.argv[1]
MODULES = ["setops", "guardrail", "convkit", "invoker", "fsops", "keyforge"]
USE = '''
import importlib, sys
for m in %r:
    importlib.import_module("valkin.bases." + m)
from valkin.bases.invoker import CallableBase
from valkin.bases.convkit import CommonBase
from valkin.bases import fsops
from valkin.bases.fsops import PathBase
import functools, os
assert CallableBase._callable_name(len) == "len"
assert CallableBase._callable_coroutine(functools.partial(print)) is False
assert CommonBase._to_bool(" yes ") is True
assert PathBase._path_normal("a//b/../c/") == "a/c"
real = os.path.normpath
fsops.os = type(os)("os")
fsops.os.path = type(os)("path")
fsops.os.path.normpath = lambda p: "patched"
assert PathBase._path_normal("a//b") == "patched"
fsops.os = os
assert PathBase._path_normal("a//b") == "a/b"
''' % (MODULES,)


def in_main():
    exec(USE, {})


def in_legacy():
    assert _testcapi.run_in_subinterp(USE) == 0, "the legacy sub-interpreter failed"


def in_isolated():
    interp = _interpreters.create()
    try:
        failure = _interpreters.run_string(interp, "import valkin.bases.setops")
    finally:
        _interpreters.destroy(interp)
    assert failure is not None and failure.type.__name__ == "ImportError", failure


steps = {"main": in_main, "legacy": in_legacy, "isolated": in_isolated}
for step in order.split(","):
    steps[step]()
print("ok")
"""


@pytest.mark.parametrize("order", [
    "main,legacy,main", "legacy,main,legacy", "legacy,legacy,main", "isolated,main,legacy,isolated,main",
])
def test_modules_in_sub_interpreters_leave_the_main_interpreter_working(order):
    run = subprocess.run([sys.executable, "-c", SUBINTERPRETER_SCRIPT, order], capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0 and run.stdout.strip().endswith("ok"), run.stderr[-3000:]
