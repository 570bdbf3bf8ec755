"""The same random calls on a native operation and on its pure-Python
reference (reference/<module>.py): results, exception classes and
messages are equal. Every module with a reference takes part; the operations
are found in the package as in test_fuzz.
"""
import ast
import builtins
import contextlib
import os
import re
import shutil

import pytest
from hypothesis import given, seed, settings, strategies as st

import fuzzkit
import routes
from conftest import EXAMPLES, SEED
from fuzzkit import build, invoke

MODULES = fuzzkit.package_modules()
REFERENCES = {m: fuzzkit.reference_module(m) for m in MODULES}


def counterpart(op, ref_module):
    if op.kind == "function":
        return getattr(ref_module, op.name, None)
    ref_cls = getattr(ref_module, op.owner.__name__, None)
    return getattr(ref_cls, op.name, None) if isinstance(ref_cls, type) else None


PAIRS = [(op, REFERENCES[op.module]) for op in fuzzkit.operations(MODULES)
         if REFERENCES[op.module] is not None and counterpart(op, REFERENCES[op.module]) is not None]


def test_every_reference_is_compared():
    for module, ref in REFERENCES.items():
        if ref is not None:
            assert any(op.module is module for op, _ in PAIRS), module.__name__


@pytest.fixture
def sides(tmp_path):
    """Three sandboxes of the same shape: the native side and two runs of the
    reference (an outcome the reference does not repeat is not compared)."""
    here = os.getcwd()
    roots = [tmp_path / name for name in ("n0", "r1", "r2")]
    boxes = [fuzzkit.Sandbox(root) for root in roots]

    def reset(i):
        work = roots[i] / "work"
        os.chdir(tmp_path)
        shutil.rmtree(work, ignore_errors=True)
        work.mkdir(parents=True)
        fuzzkit.populate(work)
        os.chdir(work)

    try:
        yield roots, boxes, reset
    finally:
        os.chdir(here)


def documented_deviation(native, ref):
    """The guard re-raises through the first class of the caught exception's MRO
    that takes one message, where the reference's `type(err)(message)` fails with
    the constructor's TypeError."""
    if native.kind != "raise" or ref.kind != "raise" or not isinstance(ref.value, TypeError):
        return False
    caught = ref.value.__context__
    return (caught is not None and isinstance(caught, type(native.value)) and type(caught) is not type(native.value)
            and fuzzkit.MARKER in str(native.value))


def order_only(n_text, r_text):
    """Lists built from a set, holding objects hashed by their address: their
    order differs between the sides, the items do not."""
    try:
        n, r = ast.literal_eval(n_text), ast.literal_eval(r_text)
    except (ValueError, SyntaxError):  # values without a literal form (inf, Decimal)
        return False
    if n[0] != "ok" or r[0] != "ok" or n[1][0] != "list" or r[1][0] != "list":
        return False
    items_n, items_r = n[1][1], r[1][1]
    return (sorted(map(repr, items_n)) == sorted(map(repr, items_r))
            and any(isinstance(i, tuple) and i and i[0] == "arg" for i in items_n))


def address_ordered(value, seen=None):
    """Whether `value` holds a set whose iteration order follows the addresses
    of its items (objects hashed by identity): what an operation meets first
    in it, and so which error it reports, differs between the sides."""
    seen = set() if seen is None else seen
    if id(value) in seen or len(seen) > 10_000:
        return False
    seen.add(id(value))
    kind = type(value)  # never the lying __class__ of a hostile argument
    try:
        if issubclass(kind, (set, frozenset)):
            items = list(set.__iter__(value) if issubclass(kind, set) else frozenset.__iter__(value))
            if any(type(item).__hash__ is object.__hash__ for item in items):
                return True
        elif issubclass(kind, (list, tuple)):
            items = list(list.__iter__(value) if issubclass(kind, list) else tuple.__iter__(value))
        elif issubclass(kind, dict):
            items = [*dict.keys(value), *dict.values(value)]
        else:
            return False
    except Exception:
        return False
    return any(address_ordered(item, seen) for item in items)


def shared_names(op, ref_module):
    """Module globals both define (builtins the reference happens to use, as
    `int` or `max`, are not names the contract lets a caller patch)."""
    return sorted(set(vars(op.module)) & set(vars(ref_module)) - set(dir(builtins)))


def run_pair(op, ref_module, call, patch, sides):
    roots, boxes, reset = sides
    args_r, kwargs_r, fb_r = call
    ref_func = counterpart(op, ref_module)
    names = shared_names(op, ref_module)
    callers = [(op.func, op.module), (ref_func, ref_module), (ref_func, ref_module)]
    outcomes = [None] * 3
    with fuzzkit.class_state_kept(MODULES + [ref_module]):
        # The native call runs between the two reference calls: when those
        # agree on something read from the clock, the native call, made in
        # between, read the same.
        for i in (1, 0, 2):
            func, module = callers[i]
            reset(i)
            made = []
            args = [build(r, made) for r in args_r]
            kwargs = {k: build(r, made) for k, r in kwargs_r}
            if fb_r[0] != "nokw":
                kwargs["except_result"] = build(fb_r, made)
            ctx = contextlib.nullcontext() if patch is None else fuzzkit.patched(module, patch, names)
            with ctx:
                out = invoke(func, args, kwargs, sandbox=boxes[i], limit=1.0)
            root = re.escape(str(roots[i]))
            text = re.sub(root, "<root>", repr(fuzzkit.canon_outcome(out, made)))
            outcomes[i] = (out, text)
            if i == 0:
                unordered = any(address_ordered(v) for v in [*args, *kwargs.values()])
    (native, n_text), (ref, r_text), (_, again) = outcomes
    if r_text != again or "deadline" in (native.kind, ref.kind):
        fuzzkit.CALLS["differential: not repeatable"] += 1
        return  # the reference itself does not repeat (clock, identifiers) or ran out of time
    if documented_deviation(native, ref):
        return
    fuzzkit.CALLS["differential: compared"] += 1
    if n_text != r_text and (order_only(n_text, r_text) or unordered):
        return
    assert n_text == r_text, f"{op.id}\n native:    {n_text[:2000]}\n reference: {r_text[:2000]}"


@pytest.mark.parametrize("op, ref_module", PAIRS, ids=[op.id for op, _ in PAIRS])
def test_matches_reference(op, ref_module, sides):
    @seed(SEED)
    @settings(max_examples=EXAMPLES)
    @given(call=fuzzkit.calls(op), patch=st.one_of(st.none(), st.none(), st.none(), fuzzkit.patches))
    def check(call, patch):
        run_pair(op, ref_module, call, patch, sides)

    check()


@pytest.mark.filterwarnings("ignore:The .* operator is deprecated:DeprecationWarning")
@pytest.mark.parametrize("op, ref_module", [(op, ref) for op, ref in PAIRS if op.id in routes.ROUTES],
                         ids=[op.id for op, _ in PAIRS if op.id in routes.ROUTES])
def test_listed_routes_match_reference(op, ref_module, sides):
    """The routes listed in routes.py, as imported and with each global both
    modules define deleted, replaced by a look-alike or by junk."""
    names = shared_names(op, ref_module)
    patches = [None] + [(i, action, ("object",)) for i in routes.own_globals(op.module, names)
                        for action in ("delete", "lookalike", "junk")]
    for call in routes.calls(op):
        for patch in patches:
            run_pair(op, ref_module, call, patch, sides)
