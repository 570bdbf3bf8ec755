"""Names every test file may need, defined once. Imported as
``from support import ...``: pytest puts this directory on sys.path, as it
does for fuzzkit (and the scripts the tests run in subprocesses put it there
themselves)."""
import pathlib

# The fallback value that makes a guarded operation re-raise its failure (with
# the expectation text in front) instead of returning the fallback.
SENTINEL = "valkin_except_result"

# The repository root: README.md, reference/ (the pure-Python form of each
# module's contract, which pytest puts on sys.path), benchmarks/.
ROOT = pathlib.Path(__file__).resolve().parent.parent
