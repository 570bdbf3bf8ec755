"""Checks the shipped wheel as a user gets it.

    python .ci/check_wheel.py dist/valkin-*.whl

- Its name and its WHEEL file: CPython 3.13, manylinux_2_17 (manylinux2014) on
  x86-64, not pure Python.
- What it holds: the package's Python files, type stubs and py.typed as in
  src/valkin, the nine extension modules and the dist-info, and nothing else
  (nothing of a build tree, no grafted libraries); RECORD lists exactly that.
- Each extension module: x86-64, stripped, exports its PyInit_ function alone,
  needs nothing but glibc's own libraries (no libstdc++, libc++ or libgcc_s)
  and no glibc symbol version newer than 2.17.
- Installed with its test extra in a fresh virtual environment (dependencies
  from the package index): every module imports from that environment, and
  the whole test suite passes against it, run from a copy of the tests and the
  files they read (README.md, pyproject.toml, reference/, benchmarks/) that holds no
  source of the package, so nothing but the installed wheel can answer.

Reading the modules needs pyelftools, which `make wheel` installs with auditwheel.
"""
from __future__ import annotations

import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import venv
import zipfile
from pathlib import Path, PurePosixPath

from elftools.elf.elffile import ELFFile
from elftools.elf.gnuversions import GNUVerNeedSection

ROOT = Path(__file__).resolve().parent.parent
PACKAGE = "valkin"
MODULES = [f"valkin.bases.{name}" for name in
           ("convkit", "docpath", "fsops", "guardrail", "invoker", "keyforge", "setops", "tempora")]
MODULES.append("valkin.unifier")
EXT_SUFFIX = ".cpython-313-x86_64-linux-gnu.so"
PLATFORM_NAME = "manylinux_2_17_x86_64.manylinux2014_x86_64"  # as the wheel's name gives them
PLATFORMS = set(PLATFORM_NAME.split("."))
NEWEST_GLIBC = (2, 17)
# glibc's own libraries; anything else (a C++ runtime, libgcc_s) would have to be on the user's machine
SYSTEM_LIBRARIES = {"libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2", "librt.so.1", "ld-linux-x86-64.so.2"}
GLIBC_VERSION = re.compile(r"GLIBC_\d+(\.\d+)*")
DIST_INFO_FILES = {"METADATA", "WHEEL", "RECORD"}
# what the installed tests read beside tests/
TEST_INPUTS = ("tests", "reference", "benchmarks", "README.md", "pyproject.toml")

IMPORT_ALL = """
import importlib, sys, sysconfig
from pathlib import Path
site = Path(sysconfig.get_path("platlib")).resolve()
for name in sys.argv[1:]:
    module = importlib.import_module(name)
    where = Path(module.__file__).resolve()
    assert where.is_relative_to(site), f"{name} imported from {where}, not from {site}"
    print("  imported", name, "from", where.relative_to(site))
"""


class Failed(Exception):
    pass


def check(condition: bool, message: str) -> None:
    if not condition:
        raise Failed(message)


def check_name(wheel: zipfile.ZipFile, filename: str) -> str:
    """The dist-info directory of a wheel named and tagged as the shipped one."""
    check(filename.endswith(".whl") and filename.count("-") == 4, f"{filename}: not a wheel name")
    name, version, python, abi, platforms = filename[:-4].split("-")
    check(name == PACKAGE, f"{filename}: distribution {name!r}")
    check((python, abi) == ("cp313", "cp313"), f"{filename}: {python}-{abi}, not cp313-cp313")
    check(platforms == PLATFORM_NAME, f"{filename}: platform tags {platforms}, not {PLATFORM_NAME}")
    dist_info = f"{name}-{version}.dist-info"
    fields = [line.partition(":")[::2] for line in wheel.read(f"{dist_info}/WHEEL").decode().splitlines()]
    tags = {value.strip() for key, value in fields if key == "Tag"}
    check(tags == {f"cp313-cp313-{p}" for p in PLATFORMS}, f"WHEEL tags {sorted(tags)}")
    check(("Root-Is-Purelib", " false") in fields, "WHEEL: Root-Is-Purelib is not false")
    return dist_info


def expected_files(dist_info: str) -> set[str]:
    source = ROOT / "src"
    python = {p.relative_to(source).as_posix() for p in (source / PACKAGE).rglob("*")
              if p.is_file() and "__pycache__" not in p.parts and (p.suffix in (".py", ".pyi") or p.name == "py.typed")}
    modules = {name.replace(".", "/") + EXT_SUFFIX for name in MODULES}
    return python | modules | {f"{dist_info}/{name}" for name in DIST_INFO_FILES}


def check_contents(wheel: zipfile.ZipFile, dist_info: str) -> None:
    files = {info.filename for info in wheel.infolist() if not info.is_dir()}
    expected = expected_files(dist_info)
    check(files == expected, f"files not expected: {sorted(files - expected)}; missing: {sorted(expected - files)}")
    recorded = {line.split(",")[0] for line in wheel.read(f"{dist_info}/RECORD").decode().splitlines() if line}
    check(recorded == files, f"RECORD differs from the files: {sorted(recorded ^ files)}")


def check_module(path: str, data: bytes) -> str:
    """One line about a module that passed."""
    elf = ELFFile(io.BytesIO(data))
    check(elf.elfclass == 64 and elf["e_machine"] == "EM_X86_64", f"{path}: not an x86-64 module")
    sections = {section.name for section in elf.iter_sections()}
    check(".symtab" not in sections and not any(s.startswith(".debug") for s in sections), f"{path}: not stripped")

    needed = {tag.needed for tag in elf.get_section_by_name(".dynamic").iter_tags("DT_NEEDED")}
    check(needed <= SYSTEM_LIBRARIES, f"{path}: needs {sorted(needed - SYSTEM_LIBRARIES)}")

    versions = {}
    for section in elf.iter_sections():
        if isinstance(section, GNUVerNeedSection):
            for needs, aux in section.iter_versions():
                versions[needs.name] = {entry.name for entry in aux}
    check(set(versions) <= needed, f"{path}: symbol versions of libraries it does not name: {sorted(versions)}")
    names = {name for names in versions.values() for name in names}
    foreign = sorted(name for name in names if not GLIBC_VERSION.fullmatch(name))
    check(not foreign, f"{path}: symbol versions not of glibc: {foreign}")
    newest = max((tuple(int(part) for part in name[6:].split(".")) for name in names), default=(0,))
    check(newest <= NEWEST_GLIBC, f"{path}: needs GLIBC_{'.'.join(map(str, newest))}")

    stem = PurePosixPath(path).name.removesuffix(EXT_SUFFIX)
    exported = {symbol.name for symbol in elf.get_section_by_name(".dynsym").iter_symbols()
                if symbol.name and symbol["st_shndx"] != "SHN_UNDEF"}
    check(exported == {f"PyInit_{stem}"}, f"{path}: exports {sorted(exported)}")
    glibc = "GLIBC_" + ".".join(map(str, newest))
    return f"  {path:54} {len(data):>7} bytes  newest {glibc:12} needs {' '.join(sorted(needed))}"


def check_archive(path: Path) -> None:
    with zipfile.ZipFile(path) as wheel:
        dist_info = check_name(wheel, path.name)
        check_contents(wheel, dist_info)
        for name in sorted(wheel.namelist()):
            if name.endswith(EXT_SUFFIX):
                print(check_module(name, wheel.read(name)))
    print(f"{path.name}: {path.stat().st_size} bytes, tags, contents and modules as they should be")


def check_installed(path: Path, pytest_args: list[str]) -> None:
    with tempfile.TemporaryDirectory(prefix="valkin-wheel-") as tmp:
        env_dir = Path(tmp) / "venv"
        venv.create(env_dir, with_pip=True)
        python = env_dir / "bin" / "python"
        subprocess.run([python, "-m", "pip", "install", "--quiet", "--disable-pip-version-check", f"{path}[test]"],
                       check=True)
        tree = Path(tmp) / "tree"
        for name in TEST_INPUTS:
            source = ROOT / name
            if source.is_dir():
                shutil.copytree(source, tree / name, ignore=shutil.ignore_patterns("__pycache__"))
            else:
                shutil.copy2(source, tree / name)
        env = {key: value for key, value in os.environ.items() if key not in ("PYTHONPATH", "PYTHONHOME")}
        subprocess.run([python, "-c", IMPORT_ALL, PACKAGE, *MODULES], check=True, cwd=tree, env=env)
        # a base temporary directory of its own: another pytest run on the machine prunes the shared one
        run = subprocess.run([python, "-m", "pytest", "-p", "no:cacheprovider", f"--basetemp={tmp}/pytest", *pytest_args],
                             cwd=tree, env=env)
        check(run.returncode == 0, f"the test suite failed against the installed wheel (pytest exit {run.returncode})")


def main(argv: list[str]) -> int:
    if not argv or argv[0].startswith("-"):
        print(__doc__.strip(), file=sys.stderr)
        print("\nArguments after the wheel go to pytest.", file=sys.stderr)
        return 2
    path = Path(argv[0]).resolve()
    try:
        check_archive(path)
        check_installed(path, argv[1:])
    except Failed as failure:
        print(f"{path.name}: {failure}", file=sys.stderr)
        return 1
    print(f"{path.name}: installs, and the test suite passes against it")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
