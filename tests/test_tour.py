import importlib
import os
import subprocess
import sys

import pytest

tour = importlib.import_module("valkin.__main__")


def test_the_tour_covers_every_area_with_aligned_columns():
    # its own process: the tour configures identifiers on the classes it goes through
    env = dict(os.environ, PYTHONIOENCODING="utf-8")
    done = subprocess.run([sys.executable, "-m", "valkin"], capture_output=True, text=True, encoding="utf-8",
                          env=env, timeout=120)
    assert done.returncode == 0 and not done.stderr, done.stderr
    out = done.stdout
    for title, *_ in tour.SECTIONS:
        assert title in out
    results = [line for line in out.splitlines() if " -> " in line or " !! " in line]
    assert len(results) > 40
    for line in results:
        marker = min(i for i in (line.find(" -> "), line.find(" !! ")) if i >= 0)
        # the result column starts at the same terminal column on every line, wide characters counted twice
        assert tour.columns(line[:marker]) == 2 + tour.LABEL_COLUMNS, line


@pytest.mark.parametrize("text, width", [("abc", 3), ("你好", 4), ("，", 2), ("e\u0301", 1), ("ｶ", 1)])
def test_columns_counts_terminal_cells(text, width):
    assert tour.columns(text) == width
