import importlib.util
import inspect
import json
import subprocess
import sys
import textwrap
from decimal import Decimal

import pytest

if importlib.util.find_spec("valkin.unifier") is None:  # built once all eight areas are
    pytest.skip("valkin.unifier is not built", allow_module_level=True)

from valkin import unifier  # noqa: E402
from valkin.unifier import ValkinBasesMain  # noqa: E402
from support import SENTINEL  # noqa: E402

BASE_NAMES = ["AuthBase", "CallableBase", "CommonBase", "DecoratorBase", "DictBase", "ListBase", "PathBase",
              "TimeBase"]
BASE_MODULES = ["keyforge", "invoker", "convkit", "guardrail", "docpath", "setops", "fsops", "tempora"]
BASES = [getattr(unifier, name) for name in BASE_NAMES]


@pytest.fixture
def fresh():
    """The facade with an empty singleton slot; the slot is put back afterwards."""
    saved = ValkinBasesMain.__dict__["_instance"]
    ValkinBasesMain._instance = None
    yield ValkinBasesMain
    ValkinBasesMain._instance = saved


# ---- shape -------------------------------------------------------------------------


def test_module_namespace_in_order():
    names = [k for k in vars(unifier) if not (k.startswith("__") and k.endswith("__"))]
    assert names == BASE_NAMES + ["ValkinBasesMain"]
    for name, module in zip(BASE_NAMES, BASE_MODULES):
        assert getattr(unifier, name) is getattr(importlib.import_module(f"valkin.bases.{module}"), name)


def test_class_shape():
    assert type(ValkinBasesMain) is type
    assert ValkinBasesMain.__bases__ == tuple(BASES)
    assert ValkinBasesMain.__mro__ == (ValkinBasesMain, *BASES, object)
    assert (ValkinBasesMain.__name__, ValkinBasesMain.__qualname__) == ("ValkinBasesMain", "ValkinBasesMain")
    assert ValkinBasesMain.__doc__ is None
    own = [k for k in vars(ValkinBasesMain) if k not in ("__module__", "__doc__")]
    assert own == ["_instance", "__new__"]
    assert all("__init__" not in vars(c) for c in ValkinBasesMain.__mro__[:-1])


def test_new_is_a_documented_static_method():
    raw = vars(ValkinBasesMain)["__new__"]
    assert isinstance(raw, staticmethod)
    new = ValkinBasesMain.__new__
    assert new.__doc__ == "ValkinBasesMain.__new__(cls, *args, **kwargs)"
    assert (new.__name__, new.__qualname__) == ("__new__", "ValkinBasesMain.__new__")
    assert str(inspect.signature(new)) == "(cls, *args, **kwargs)"
    assert str(inspect.signature(ValkinBasesMain)) == "(*args, **kwargs)"


# ---- the singleton -------------------------------------------------------------------


def test_slot_is_empty_until_the_first_construction(fresh):
    assert fresh._instance is None
    obj = fresh()
    assert type(obj) is fresh and fresh._instance is obj
    assert vars(obj) == {}


@pytest.mark.parametrize("args, kwargs", [((), {}), (("a",), {"x": 1}), ((1, 2), {"key": 3}), ((None,), {"args": 1, "kwargs": 2})])
def test_every_construction_returns_the_singleton(fresh, args, kwargs):
    first = fresh()
    assert fresh(*args, **kwargs) is first
    assert fresh.__new__(fresh, *args, **kwargs) is first


def test_assigning_none_makes_a_fresh_instance(fresh):
    first = fresh()
    fresh._instance = None
    second = fresh()
    assert second is not first and fresh._instance is second


def test_a_subclass_shares_the_facades_instance_once_it_exists(fresh):
    first = fresh()

    class Sub(fresh):
        pass

    assert Sub() is first and "_instance" not in vars(Sub)


def test_a_subclass_constructed_first_keeps_its_own(fresh):
    class Sub(fresh):
        pass

    sub = Sub()
    assert type(sub) is Sub and vars(Sub)["_instance"] is sub
    assert fresh._instance is None
    own = fresh()
    assert type(own) is fresh and own is not sub and Sub() is sub


def test_truth_of_the_slot_decides(fresh):
    class Sub(fresh):
        _instance = 0  # false: replaced by a new instance

    sub = Sub()
    assert type(sub) is Sub

    class Kept(fresh):
        _instance = "kept"  # true: returned as it is

    assert Kept() == "kept"


def test_cls_by_keyword_and_argument_errors(fresh):
    assert fresh.__new__(cls=fresh) is fresh()
    with pytest.raises(TypeError, match=r"^ValkinBasesMain.__new__\(\) missing 1 required positional argument: 'cls'$"):
        fresh.__new__()
    with pytest.raises(TypeError, match=r"^ValkinBasesMain.__new__\(\) got multiple values for argument 'cls'$"):
        fresh.__new__(fresh, cls=fresh)
    with pytest.raises(TypeError, match="multiple values for argument 'cls'"):
        fresh(cls=1)  # as for a Python __new__(cls, *args, **kwargs)


def test_new_is_not_guarded():
    with pytest.raises(AttributeError, match="_instance"):
        ValkinBasesMain.__new__(int)

    class Broken(ValkinBasesMain):
        _instance = None

        def __bool__(self):
            raise RuntimeError("no truth")

    Broken._instance = object.__new__(Broken)
    with pytest.raises(RuntimeError, match="no truth"):
        Broken()
    # super(ValkinBasesMain, cls) needs a subclass
    class Other:
        _instance = None

    with pytest.raises(TypeError):
        ValkinBasesMain.__new__(Other)


# ---- operations through the facade -------------------------------------------------------


def operations():
    for base in BASES:
        for name, value in vars(base).items():
            if isinstance(value, (classmethod, staticmethod)):
                yield base, name, value


OPERATIONS = list(operations())


@pytest.mark.parametrize("base, name, value", OPERATIONS, ids=[f"{b.__name__}.{n}" for b, n, _ in OPERATIONS])
def test_every_operation_is_the_first_bases_own(base, name, value):
    winner = next(c for c in ValkinBasesMain.__mro__ if name in vars(c))
    assert inspect.getattr_static(ValkinBasesMain, name) is vars(winner)[name]
    if winner is not base:
        return  # an earlier base defines the same name
    for holder in (ValkinBasesMain, ValkinBasesMain()):
        bound = getattr(holder, name)
        if isinstance(value, classmethod):
            assert bound.__self__ is ValkinBasesMain and bound.__func__ is value.__func__
        else:
            assert bound is value.__func__


def test_operations_behave_as_on_their_classes():
    v = ValkinBasesMain()
    for holder in (ValkinBasesMain, v):
        assert sorted(holder._list_set([1, 1, 2])) == [1, 2]
        assert holder._to_int("7") == 7
        assert holder._to_decimal("2.675") == Decimal("2.68")
        assert holder._to_bool("maybe", except_result="no") == "no"
        assert holder._callable_ref(json.dumps) == "json:dumps"
        assert holder._callable_name(ValkinBasesMain._list_set) == unifier.CallableBase._callable_name(
            ValkinBasesMain._list_set)
        assert holder._undefined().__class__.__name__ == "_Undefined"
    with pytest.raises(TypeError, match="^期望获取 list 的集合，异常原因："):
        v._list_set(5, except_result=SENTINEL)
    assert v.auth_decode(v.auth_encode("你好", "0123456789abcdef"), "0123456789abcdef") == "你好"


def test_identifier_counters_live_on_the_class_called(fresh):
    class Node(fresh):
        pass

    Node.id_config(3, 1)
    first, second = Node.id_(), Node.id_()
    assert second > first and (second >> 17 & 31, second >> 12 & 31) == (1, 3)
    assert vars(Node)["machine_id"] == 3 and "machine_id" not in vars(fresh)
    # the singleton's operations run on the facade itself
    fresh().id_config(5, 2)
    assert vars(fresh)["machine_id"] == 5 and vars(Node)["machine_id"] == 3
    del fresh.machine_id, fresh.datacenter_id


class Overrides:
    @classmethod
    def _to_decimal(cls, obj, digits=2, except_result=SENTINEL):
        return Decimal("1.5")

    @classmethod
    def _callable_name(cls, obj, except_result=SENTINEL):
        return "renamed"


@pytest.mark.parametrize("call", [
    lambda c: c._to_float("9.99"),
    lambda c: c._to_int(9.99),
    lambda c: c._callable_ref(json.dumps),
])
def test_a_subclass_override_reaches_the_operations_that_call_it(call):
    # the shortcuts that run a sibling directly must notice the override, as on the base classes
    facade_sub = type("Sub", (Overrides, ValkinBasesMain), {})
    base_sub = type("Sub", (Overrides, unifier.CommonBase, unifier.CallableBase), {})
    assert call(facade_sub) == call(base_sub)
    assert call(facade_sub) != call(ValkinBasesMain)
    assert call(ValkinBasesMain) == call(type("Plain", (unifier.CommonBase, unifier.CallableBase), {}))


def test_the_signature_cache_is_keyed_by_the_class():
    def f(a, b=1):
        pass

    sig = ValkinBasesMain._get_signature(f)
    assert sig == inspect.signature(f)
    assert ValkinBasesMain._get_signature(f) is sig
    assert ValkinBasesMain._callable_check_args(f, (1,), {}) is None


# ---- import --------------------------------------------------------------------------

IMPORT_SCENARIOS = textwrap.dedent(
    """
    import importlib, json, sys

    AREAS = %r

    class Refuse:
        # a finder that makes one module fail as its own import would
        def __init__(self, name, exc):
            self.name, self.exc = name, exc
        def find_spec(self, fullname, path=None, target=None):
            if fullname == self.name:
                raise self.exc
            return None

    def clear():
        for name in list(sys.modules):
            if name.startswith("valkin."):
                del sys.modules[name]

    report = []
    for area in AREAS:
        for exc in (ImportError("no " + area), RuntimeError("broken " + area)):
            clear()
            finder = Refuse("valkin.bases." + area, exc)
            sys.meta_path.insert(0, finder)
            try:
                importlib.import_module("valkin.unifier")
            except BaseException as caught:
                outcome = [type(caught).__name__, str(caught), caught is exc]
            else:
                outcome = None
            finally:
                sys.meta_path.remove(finder)
            loaded = [a for a in AREAS if "valkin.bases." + a in sys.modules]
            report.append([area, outcome, loaded, "valkin.unifier" in sys.modules])
    clear()
    import valkin.unifier
    report.append(list(vars(valkin.unifier)).count("ValkinBasesMain"))
    print(json.dumps(report))
    """
)


def test_a_failing_base_import_fails_the_facade_with_its_error():
    script = IMPORT_SCENARIOS % (BASE_MODULES,)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120, check=True)
    *scenarios, reimported = json.loads(out.stdout)
    assert reimported == 1
    for area, outcome, loaded, facade_loaded in scenarios:
        position = BASE_MODULES.index(area)
        assert outcome is not None and outcome[2], (area, outcome)
        assert outcome[0] in ("ImportError", "RuntimeError") and area in outcome[1]
        assert not facade_loaded
        # the bases are imported in order: those before the failing one are there, none after it
        if area == "guardrail":  # imported first by invoker, the first base that needs it
            before, after = {"keyforge"}, set(BASE_MODULES[1:])
        else:
            before = set(BASE_MODULES[:position]) - {"guardrail"}
            after = set(BASE_MODULES[position + 1:]) - {"guardrail"}
        assert before <= set(loaded) and not after & set(loaded), (area, loaded)
