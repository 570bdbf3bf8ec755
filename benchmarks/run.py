"""Times each native operation against its pure-Python reference, in one process.

Every ``bench_<module>.py`` beside this file defines ``cases()``, a list of
``Case`` objects. Each case is timed as the minimum over many short samples
of both statements, taken in turn; the printed ratio is reference time / native time, so 3.0
means the native operation is three times as fast. A case with a target shows
whether the ratio reached it.

    python benchmarks/run.py [substring ...]   # only cases whose name contains one
    python benchmarks/run.py --readme README.md [substring ...]
        # also writes the table, with the machine it was measured on, into the
        # file between the speed-table markers

It times the valkin that the interpreter running it imports: run it with the
python of a virtual environment where the wheel is installed to time the
shipped build (`make bench-wheel`). The header says which one it timed.
"""
from __future__ import annotations

import importlib
import importlib.metadata
import os
import pathlib
import platform
import re
import sys
import time
import timeit
from dataclasses import dataclass, field
from typing import Any, Callable, Iterator

HERE = pathlib.Path(__file__).resolve().parent
# The cases beside this file, and the pure-Python reference (reference/ at the
# repository root) they are timed against.
sys.path[:0] = [str(HERE), str(HERE.parent)]


@dataclass
class Case:
    name: str
    native: str  # statement, run with `env` as globals
    reference: str  # statement doing the same work in pure Python
    env: dict[str, Any] = field(default_factory=dict)
    target: float | None = None  # least acceptable reference/native ratio
    repeat: int = 7
    # Run before every single execution of either statement and not timed:
    # for statements that consume what they work on (a document they change).
    setup: str = ""
    # Called once, just before the case is timed: a state of the process the
    # case is about (it stays for the cases after it).
    prepare: Callable[[], None] | None = None


SAMPLE = 0.02  # seconds a timed sample lasts, about


def sample_number(timer: timeit.Timer) -> int:
    """How many runs of the timer's statement last about SAMPLE seconds."""
    number, elapsed = timer.autorange()
    return max(1, int(number * SAMPLE / max(elapsed, 1e-9)))


def bench_modules() -> Iterator[tuple[str, Any]]:
    """Each ``bench_*.py`` beside this file, by name: its module, or the
    ImportError of one that this build cannot import."""
    for mod_name in sorted(p.stem for p in HERE.glob("bench_*.py")):
        try:
            yield mod_name, importlib.import_module(mod_name)
        except ImportError as exc:
            yield mod_name, exc


def best_times(case: Case) -> tuple[float, float]:
    """Minimum time per run of the native and the reference statement.

    The two are timed in alternating short samples, ten per repeat of about
    0.02 s each, so a change of load on a shared machine meets both alike and
    the minimum finds the quiet moments, instead of favouring whichever ran
    in the quieter spell.
    """
    if case.setup:
        return fresh_times(case)
    timers = [timeit.Timer(stmt, globals=case.env) for stmt in (case.native, case.reference)]
    numbers = [sample_number(timer) for timer in timers]
    best = [float("inf"), float("inf")]
    for _ in range(case.repeat * 10):
        for i, timer in enumerate(timers):
            best[i] = min(best[i], timer.timeit(numbers[i]) / numbers[i])
    return best[0], best[1]


def fresh_times(case: Case) -> tuple[float, float]:
    """Minimum time of one execution of each statement, each on what
    ``case.setup`` made just before it (outside the timing), taken in turn."""
    timers = [timeit.Timer(stmt, case.setup, globals=case.env) for stmt in (case.native, case.reference)]
    best = [float("inf"), float("inf")]
    for _ in range(case.repeat * 40):
        for i, timer in enumerate(timers):
            best[i] = min(best[i], timer.timeit(1))
    return best[0], best[1]


def fmt(seconds: float) -> str:
    for unit, scale in (("s", 1), ("ms", 1e-3), ("us", 1e-6), ("ns", 1e-9)):
        if seconds >= scale:
            return f"{seconds / scale:8.2f} {unit}"
    return f"{seconds / 1e-9:8.2f} ns"


BEGIN = "<!-- speed-table:begin -->"
END = "<!-- speed-table:end -->"


def machine() -> str:
    cpu = platform.processor() or platform.machine()
    try:
        for line in pathlib.Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    load = os.getloadavg()[0] if hasattr(os, "getloadavg") else float("nan")
    return (f"{cpu}, {os.cpu_count()} cores, {platform.system()} {platform.release()}, "
            f"CPython {platform.python_version()}; load average {load:.1f} at the start")


def timed_build() -> str:
    """Which valkin the run times: an installed distribution, named by its
    wheel's platform tags, or the directory it was imported from."""
    try:
        import valkin
    except ImportError:
        return "no valkin"
    where = pathlib.Path(valkin.__file__).resolve().parent
    try:
        dist = importlib.metadata.distribution("valkin")
        installed = pathlib.Path(dist.locate_file("valkin")).resolve() == where
    except importlib.metadata.PackageNotFoundError:
        installed = False
    if not installed:
        return f"valkin from {where}"
    wheel = dist.read_text("WHEEL") or ""
    # In the order of the wheel's name: a glibc tag before its legacy alias.
    platforms = sorted({line.rpartition("-")[2] for line in wheel.splitlines() if line.startswith("Tag:")},
                       key=lambda tag: (not tag.startswith("manylinux_"), tag))
    return f"valkin {dist.version} installed from its {'.'.join(platforms)} wheel"


def write_table(path: pathlib.Path, rows: list[tuple[str, float, float, float, float | None]], header: str) -> None:
    lines = [BEGIN, "", header, "",
             "| operation | valkin | pure-Python reference | ratio | target |", "|---|---:|---:|---:|---:|"]
    for name, native, reference, ratio, target in rows:
        shown = name.replace("|", "\\|")
        goal = f"{target:.2f}x" if target is not None else ""
        lines.append(f"| {shown} | {fmt(native).strip()} | {fmt(reference).strip()} | {ratio:.2f}x | {goal} |")
    lines += ["", END]
    text = path.read_text(encoding="utf-8")
    block = "\n".join(lines)
    if BEGIN in text and END in text:
        text = re.sub(re.escape(BEGIN) + ".*?" + re.escape(END), lambda _: block, text, flags=re.S)
    else:
        text = text.rstrip("\n") + "\n\n" + block + "\n"
    path.write_text(text, encoding="utf-8")


def main(argv: list[str]) -> int:
    readme = None
    if argv[:1] == ["--readme"]:
        if len(argv) < 2:
            print("--readme needs a file", file=sys.stderr)
            return 2
        readme, argv = pathlib.Path(argv[1]), argv[2:]
    header = f"Measured on {machine()}; {timed_build()}."
    print(header)
    started = time.monotonic()
    rows = []
    missed = 0
    print(f"{'case':58} {'native':>12} {'reference':>12} {'ratio':>7} {'target':>7}")
    for mod_name, module in bench_modules():
        if isinstance(module, ImportError):  # a module this build does not have
            print(f"{mod_name}: skipped ({module})")
            continue
        for case in module.cases():
            if argv and not any(a in case.name for a in argv):
                continue
            if case.prepare is not None:
                case.prepare()
            native, reference = best_times(case)
            ratio = reference / native
            verdict = ""
            if case.target is not None:
                ok = ratio >= case.target
                missed += not ok
                verdict = f"{case.target:6.2f}x {'ok' if ok else 'MISSED'}"
            print(f"{case.name:58} {fmt(native)} {fmt(reference)} {ratio:6.2f}x {verdict}", flush=True)
            rows.append((case.name, native, reference, ratio, case.target))
        if argv and not any(a in mod_name for a in argv):
            continue
        for extra in getattr(module, "extras", lambda: [])():
            print(extra, flush=True)
    print(f"\n{missed} case(s) missed their target" if missed else "\nall targets met")
    elapsed = time.monotonic() - started
    print(f"{len(rows)} cases in {elapsed / 60:.1f} min")
    if readme is not None:
        write_table(readme, rows, f"{header} {len(rows)} cases took {elapsed / 60:.1f} minutes; "
                                  f"{missed} missed their target.")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
