"""Interpreters and the garbage collector.

Each module is imported in a legacy sub-interpreter and in the main
interpreter, in either order (in a fresh process each time): the
sub-interpreter's import works or fails with a clear ImportError, and the main
interpreter's import and operations give what they give in a process that never
made a sub-interpreter. Objects of the package's native types that the
collector must see stay tracked, also after a finalizer resurrected them.
"""
import gc
import json
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

import fuzzkit

MODULES = fuzzkit.package_modules()
TESTS = str(pathlib.Path(__file__).resolve().parent)

SCRIPT = textwrap.dedent(r"""
    import importlib, json, os, shutil, sys
    sys.path.insert(0, TESTS)
    import fuzzkit
    from support import SENTINEL
    order, name, out = sys.argv[1:4]

    def in_sub():
        import _testcapi
        target = os.path.join(os.getcwd(), "sub.txt")
        code = (
            "try:\n"
            f"    import {name}\n"
            "    r = 'ok'\n"
            "except ImportError as e:\n"
            "    r = 'ImportError: ' + str(e)\n"
            "except BaseException as e:\n"
            "    r = 'other: ' + type(e).__name__ + ': ' + str(e)\n"
            f"open({target!r}, 'w').write(r)\n")
        rc = _testcapi.run_in_subinterp(code)
        with open(target) as f:
            return f"{rc} {f.read()}"

    def in_main():
        module = importlib.import_module(name)
        top = os.getcwd()
        box = fuzzkit.Sandbox(top)

        def fresh_tree():
            os.chdir(top)
            shutil.rmtree("tree", ignore_errors=True)
            os.mkdir("tree")
            fuzzkit.populate("tree")
            os.chdir("tree")

        results = {}
        for op in fuzzkit.operations([module]):
            fresh_tree()
            with box.on():
                paths = fuzzkit.find_paths(op)
            for path, args in sorted(paths.items()):
                fresh_tree()
                kw = {"except_result": SENTINEL} if op.guarded else {}
                first, again = (fuzzkit.invoke(op.func, args, kw, limit=2.0, sandbox=box) for _ in range(2))
                a, b = (repr(fuzzkit.canon_outcome(o, list(args))) for o in (first, again))
                if a == b:  # an operation that does not repeat (the clock) is left out
                    results[f"{op.id} {path}"] = a
        os.chdir(top)
        return results

    report = {}
    if order == "sub-first":
        report["sub"] = in_sub()
    report["main"] = in_main()
    if order == "main-first":
        report["sub"] = in_sub()
        report["main-after"] = in_main()
    with open(out, "w") as f:
        json.dump(report, f)
""").replace("TESTS", repr(TESTS))

# Known defects of the module code, fixed on their own branch.
KNOWN = {}  # module name -> reason, for a known defect fixed on its own branch


def run(order, name, tmp_path):
    (tmp_path / order).mkdir()
    out = tmp_path / order / "report.json"
    env = dict(os.environ)  # the child runs elsewhere: a relative PYTHONPATH must still find this build
    env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in env.get("PYTHONPATH", "").split(os.pathsep) if p)
    proc = subprocess.run([sys.executable, "-c", SCRIPT, order, name, str(out)], cwd=tmp_path / order,
                          capture_output=True, text=True, timeout=300, env=env)
    assert proc.returncode == 0, proc.stderr[-3000:]
    return json.loads(out.read_text())


@pytest.mark.parametrize("name", [m.__name__ for m in MODULES] + (
    ["valkin.unifier"] if "valkin.unifier" not in [m.__name__ for m in MODULES] else []))
def test_sub_interpreter_import_in_either_order(name, tmp_path, request):
    if name in KNOWN:
        request.applymarker(pytest.mark.xfail(strict=False, reason=KNOWN[name]))
    if name == "valkin.unifier" and name not in [m.__name__ for m in MODULES]:
        pytest.skip("no facade module yet")
    first, second = (run(f"main-only{i}", name, tmp_path)["main"] for i in (1, 2))
    alone = {k: v for k, v in first.items() if second.get(k) == v}  # the clock's results differ
    assert alone, "no operation reached a path"
    for order in ("sub-first", "main-first"):
        report = run(order, name, tmp_path)
        rc, _, sub = report["sub"].partition(" ")
        assert rc == "0" and (sub == "ok" or sub.startswith("ImportError: ") and len(sub) > 20), (order, sub)
        for key in ("main", "main-after"):
            if key in report:  # an operation that did not repeat in one of the runs is left out
                common = report[key].keys() & alone.keys()
                assert len(common) >= len(alone) - 2, (order, key, alone.keys() - common)
                assert {k: report[key][k] for k in common} == {k: alone[k] for k in common}, (order, key)


# ---- the collector sees what it must ---------------------------------------------

HAVE_GC = 1 << 14


PACKAGE_CLASSES = tuple(c for m in MODULES for c in fuzzkit.classes(m))


def native_objects(obj, found, depth=0):
    """Collects obj (and the items of a list or tuple) when its type is one of
    the package's native types rather than one of its classes."""
    t = type(obj)
    if str(vars(t).get("__module__", "")).startswith("valkin") and not issubclass(t, PACKAGE_CLASSES):
        found.append(obj)
    if depth < 3 and isinstance(obj, (list, tuple)):
        for x in obj:
            native_objects(x, found, depth + 1)


def test_native_objects_stay_tracked(workdir):
    """Every object of a native collectable type that an operation returns (and
    the package's functions themselves) is tracked, before and after a collection."""
    found = []
    for op in fuzzkit.operations(MODULES):
        native_objects(op.func, found)
        native_objects(getattr(op.func, "__func__", op.func), found)
        for args in fuzzkit.find_paths(op).values():
            try:
                native_objects(op.func(*args), found)
            except Exception:  # noqa: BLE001
                pass
    collectable = [o for o in found if type(o).__flags__ & HAVE_GC]
    assert collectable
    for when in ("before", "after"):
        untracked = [repr(o)[:80] for o in collectable if not gc.is_tracked(o)]
        assert not untracked, (when, untracked)
        gc.collect()


def test_resurrected_generator_stays_tracked(workdir, monkeypatch):
    fsops = pytest.importorskip("valkin.bases.fsops")
    real_open = open

    class Failing:
        def __init__(self, *a, **k):
            self.f = real_open(*a, **k)

        def __enter__(self):
            return self.f

        def __exit__(self, *exc):
            self.f.close()
            raise RuntimeError("exit fails")

    kept = []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: kept.append(u.object))
    monkeypatch.setitem(vars(fsops), "open", Failing)
    gen = fsops.PathBase._path_readline("f1.txt")
    next(gen)
    del gen
    gc.collect()
    gens = [o for o in kept if hasattr(o, "__next__")]
    assert gens, kept
    assert all(gc.is_tracked(g) for g in gens)
