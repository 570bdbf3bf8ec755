"""Times two builds of valkin against each other, case by case.

    python benchmarks/compare.py PYTHON_A PYTHON_B [substring ...]
    python benchmarks/compare.py PYTHON_A:PKGDIR PYTHON_B [substring ...]

Each side is an interpreter whose environment imports the build to time (a
virtual environment where it is installed), optionally with the directory of
a working-tree build put first on its path (``python:build/dev/pkg``). Both
run the native statements of the cases in ``bench_*.py``: one long-lived worker
process per side, both pinned to the same CPU, timed in alternating short
samples (the order swapped every round), so that a change of load meets both
alike; the minimum per side is kept, as ``run.py`` does. Both workers get the
same string hash seed (PYTHONHASHSEED if set, else a random one, printed), so
that their dicts and sets are laid out alike. The ratio printed is A's time
over B's: above 1 where A is slower.

`make bench-compare` compares the shipped wheel (A) with the GCC build of the
working tree (B).
"""
from __future__ import annotations

import json
import os
import pathlib
import random
import statistics
import subprocess
import sys
import time
import timeit

from run import bench_modules, fmt, sample_number, timed_build

ROUNDS = 10  # rounds per repeat of the case (Case.repeat)


# ---- the worker: one build, driven over stdin/stdout --------------------------------

def serve(cpu: int, wanted: list[str]) -> None:
    os.sched_setaffinity(0, {cpu})
    cases = []
    for _, module in bench_modules():
        if not isinstance(module, ImportError):
            cases += [c for c in module.cases() if not wanted or any(w in c.name for w in wanted)]
    out = sys.stdout
    out.write(json.dumps({"build": timed_build(), "cases": [c.name for c in cases]}) + "\n")
    out.flush()
    timer = None
    for line in sys.stdin:
        request = json.loads(line)
        if request["op"] == "prepare":
            case = cases[request["case"]]
            if case.prepare is not None:
                case.prepare()
            timer = timeit.Timer(case.native, case.setup or "pass", globals=case.env)
            if case.setup:
                reply = {"number": 1, "repeat": case.repeat * 4}
            else:
                reply = {"number": sample_number(timer), "repeat": case.repeat}
        else:
            number = request["number"]
            reply = {"seconds": timer.timeit(number) / number}
        out.write(json.dumps(reply) + "\n")
        out.flush()


# ---- the coordinator ---------------------------------------------------------------

class Side:
    def __init__(self, where: str, cpu: int, seed: str, wanted: list[str]) -> None:
        python, _, pkg = where.partition(":")
        env = dict(os.environ, PYTHONHASHSEED=seed)
        if pkg:
            env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(pathlib.Path(pkg).resolve()),
                                                              env.get("PYTHONPATH")]))
        self.proc = subprocess.Popen([python, str(pathlib.Path(__file__).resolve()), "--worker", str(cpu), *wanted],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
        hello = self.read()
        self.build, self.cases = hello["build"], hello["cases"]

    def read(self) -> dict:
        line = self.proc.stdout.readline()
        if not line:
            raise SystemExit(f"a worker stopped (exit status {self.proc.wait()})")
        return json.loads(line)

    def ask(self, **request) -> dict:
        self.proc.stdin.write(json.dumps(request) + "\n")
        self.proc.stdin.flush()
        return self.read()

    def close(self) -> None:
        self.proc.stdin.close()
        self.proc.wait()


def main(argv: list[str]) -> int:
    if argv[:1] == ["--worker"]:
        serve(int(argv[1]), argv[2:])
        return 0
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    cpu = max(os.sched_getaffinity(0))
    wanted = argv[2:]
    seed = os.environ.get("PYTHONHASHSEED") or str(random.randrange(1, 2**32))
    sides = [Side(argv[0], cpu, seed, wanted), Side(argv[1], cpu, seed, wanted)]
    a, b = sides
    if a.cases != b.cases:
        print("the two sides have different cases", file=sys.stderr)
        return 2
    started = time.monotonic()
    print(f"A: {a.build}\nB: {b.build}\nboth pinned to CPU {cpu}, PYTHONHASHSEED={seed}; ratio = A's time / B's")
    print(f"{'case':58} {'A':>12} {'B':>12} {'A/B':>7}")
    ratios = []
    for i, name in enumerate(a.cases):
        plans = [side.ask(op="prepare", case=i) for side in sides]
        number = min(p["number"] for p in plans)
        best = [float("inf"), float("inf")]
        for r in range(plans[0]["repeat"] * ROUNDS):
            for j in ((0, 1) if r % 2 == 0 else (1, 0)):
                best[j] = min(best[j], sides[j].ask(op="time", number=number)["seconds"])
        ratio = best[0] / best[1]
        ratios.append(ratio)
        print(f"{name:58} {fmt(best[0])} {fmt(best[1])} {ratio:6.3f}", flush=True)
    for side in sides:
        side.close()
    if ratios:
        print(f"\n{len(ratios)} cases in {(time.monotonic() - started) / 60:.1f} min; A/B median "
              f"{statistics.median(ratios):.3f}, from {min(ratios):.3f} to {max(ratios):.3f}; "
              f"{sum(r > 1.05 for r in ratios)} over 1.05, {sum(r < 0.95 for r in ratios)} under 0.95")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
