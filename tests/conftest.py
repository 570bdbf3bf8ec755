import os
import random

import pytest
from hypothesis import HealthCheck, settings

import fuzzkit

# One seed for every property-based test of the run, printed in the header and
# in the summary: VALKIN_FUZZ_SEED=<seed> replays a run exactly.
SEED = int(os.environ.get("VALKIN_FUZZ_SEED") or random.SystemRandom().randrange(2**32))
# Examples per fuzzed operation: small in the suite, large in `make fuzz-long`.
EXAMPLES = int(os.environ.get("VALKIN_FUZZ_EXAMPLES", "25"))

settings.register_profile(
    "valkin",
    deadline=None,
    database=None,
    print_blob=True,
    suppress_health_check=list(HealthCheck),
)
settings.load_profile("valkin")


def pytest_report_header(config):
    return f"fuzz seed: {SEED} (replay with VALKIN_FUZZ_SEED={SEED}), examples per operation: {EXAMPLES}"


def pytest_terminal_summary(terminalreporter):
    if fuzzkit.CALLS:
        counts = ", ".join(f"{k}: {v}" for k, v in sorted(fuzzkit.CALLS.items()))
        terminalreporter.write_line(f"fuzz seed {SEED}; {counts}")


@pytest.fixture
def fuzz_seed():
    return SEED
