"""The type stubs beside the extension modules describe the built modules.

The modules are discovered in the imported package (whatever is built there is
checked), each must have a `.pyi` beside it, every member of its classes must
be declared there, and mypy's stubtest must agree with what the modules
contain at run time. Entries of the allowlist need a written reason.
"""
from __future__ import annotations

import ast
import importlib
import importlib.machinery
import os
import site
import subprocess
import sys
from pathlib import Path

import pytest

import valkin

pytest.importorskip("mypy.stubtest")

PACKAGE_DIR = Path(valkin.__file__).resolve().parent
ALLOWLIST = Path(__file__).with_name("stubtest_allowlist.txt")


def extension_modules() -> list[tuple[str, Path]]:
    """(dotted name, file) of every extension module in the package."""
    found = []
    for path in PACKAGE_DIR.rglob("*"):
        # the interpreter's suffixes, longest first: the module name is what the first leaves
        suffix = next((s for s in importlib.machinery.EXTENSION_SUFFIXES if path.name.endswith(s)), None)
        if suffix and path.is_file():
            rel = path.relative_to(PACKAGE_DIR.parent)
            found.append((".".join(rel.parts[:-1] + (path.name[: -len(suffix)],)), path))
    return sorted(found)


MODULES = extension_modules()
NAMES = [name for name, _ in MODULES]


def test_the_package_has_its_modules():
    # the modules every build has; others (the facade, later areas) join when built
    for name in ("guardrail", "setops", "convkit", "fsops", "invoker", "keyforge"):
        assert f"valkin.bases.{name}" in NAMES


@pytest.mark.parametrize("name, path", MODULES, ids=NAMES)
def test_every_module_has_a_stub_that_declares_its_members(name, path):
    stub = path.parent / (name.rpartition(".")[2] + ".pyi")
    assert stub.is_file(), f"{name} has no stub {stub.name}"
    tree = ast.parse(stub.read_text(encoding="utf-8"))
    module = importlib.import_module(name)

    declared_classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}
    for attr, value in vars(module).items():
        if isinstance(value, type) and value.__module__ == name:
            assert attr in declared_classes, f"{name}.{attr} missing from the stub"
            members = set()
            for node in declared_classes[attr].body:
                if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
                    members.add(node.name)
                elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
                    members.add(node.target.id)
                elif isinstance(node, ast.Assign):
                    members.update(t.id for t in node.targets if isinstance(t, ast.Name))
            own = {key for key in vars(value) if not (key.startswith("__") and key.endswith("__"))}
            own |= {key for key in ("__new__", "__init__") if key in vars(value)}
            assert own <= members, f"{name}.{attr}: {sorted(own - members)} missing from the stub"


def allowlist_entries() -> list[str]:
    """The allowlist's entries; each must carry its reason on its own line or the line above."""
    entries = []
    previous_comment = False
    for line in ALLOWLIST.read_text(encoding="utf-8").splitlines():
        text = line.strip()
        if not text:
            previous_comment = False
            continue
        if text.startswith("#"):
            previous_comment = bool(text.lstrip("#").strip())
            continue
        entry, _, reason = text.partition("#")
        assert reason.strip() or previous_comment, f"allowlist entry without a reason: {text}"
        entries.append(entry.strip())
        previous_comment = False
    return entries


def test_allowlist_entries_give_their_reason():
    allowlist_entries()


def test_stubtest_agrees_with_the_built_modules(tmp_path):
    allowlist_entries()
    root = str(PACKAGE_DIR.parent)
    env = dict(os.environ)
    # both the interpreter and mypy see the package that this test imported
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [root, env.get("PYTHONPATH")]))
    if root not in site.getsitepackages() + [site.getusersitepackages()]:  # mypy finds installed ones itself
        env["MYPYPATH"] = root
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "--allowlist", str(ALLOWLIST), *NAMES],
        cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300,
    )
    assert result.returncode == 0, result.stdout + result.stderr
