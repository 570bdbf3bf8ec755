"""Installs a built wheel in a fresh virtual environment and imports every module.

    python .ci/check_wheel.py dist/valkin-*.whl

The modules expected are the ones the sources define: one per
native/bases/<name>.cpp, and the facade once all eight areas are there. The
check runs outside the source tree, so only the installed wheel can answer.
"""
from __future__ import annotations

import subprocess
import sys
import tempfile
import venv
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
AREAS = ("keyforge", "invoker", "convkit", "guardrail", "docpath", "setops", "fsops", "tempora")

IMPORT_ALL = """
import importlib, importlib.machinery, sys
from pathlib import Path
import valkin
expected = set(sys.argv[1:])
root = Path(valkin.__file__).parent
found = set()
for path in root.rglob("*"):
    suffix = next((s for s in importlib.machinery.EXTENSION_SUFFIXES if path.name.endswith(s)), None)
    if suffix and path.is_file():
        rel = path.relative_to(root.parent)
        found.add(".".join(rel.parts[:-1] + (path.name[: -len(suffix)],)))
for name in sorted(expected | found):
    importlib.import_module(name)
    print("imported", name)
missing = expected - found
assert not missing, f"not in the wheel: {sorted(missing)}"
for stub in ("py.typed",):
    assert (root / stub).is_file(), stub
for name in sorted(found):
    stub = root.parent.joinpath(*name.split(".")).with_suffix(".pyi")
    assert stub.is_file(), f"no stub for {name}"
print("from", root)
"""


def expected_modules() -> list[str]:
    sources = ROOT / "native"
    names = [f"valkin.bases.{p.stem}" for p in sorted((sources / "bases").glob("*.cpp")) if "_" not in p.stem]
    if (sources / "unifier.cpp").is_file() and all((sources / "bases" / f"{a}.cpp").is_file() for a in AREAS):
        names.append("valkin.unifier")
    return names


def main(argv: list[str]) -> int:
    if len(argv) != 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    wheel = Path(argv[0]).resolve()
    with tempfile.TemporaryDirectory(prefix="valkin-wheel-") as tmp:
        env_dir = Path(tmp) / "venv"
        venv.create(env_dir, with_pip=True)
        python = env_dir / "bin" / "python"
        subprocess.run([python, "-m", "pip", "install", "--quiet", "--disable-pip-version-check", str(wheel)],
                       check=True)
        subprocess.run([python, "-c", IMPORT_ALL, *expected_modules()], check=True, cwd=tmp)
    print(f"{wheel.name}: installs and imports")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
