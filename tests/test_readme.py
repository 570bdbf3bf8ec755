"""Every Python example of the README runs as written.

Each ```python block runs on its own, in a fresh namespace and an empty
temporary directory. A block that shows a failure ends with the statement that
raises and, as its last line, a comment naming the exception exactly as it is
shown to the caller:

    ListBase._list_set(5, except_result="valkin_except_result")
    # raises TypeError: 期望获取 list 的集合，异常原因：{'int' object is not iterable}

Everything before that statement must run cleanly; the statement must raise
exactly that class (not a subclass) with exactly that message. A block that
imports a valkin module this build does not have is skipped.
"""
from __future__ import annotations

import ast
import importlib.util
import re
from pathlib import Path

import pytest

README = Path(__file__).resolve().parent.parent / "README.md"
RAISES = re.compile(r"#\s*raises\s+(?P<cls>[\w.]+): (?P<message>.*)$")


def python_blocks() -> list[tuple[int, str]]:
    """(line number of the fence, source) of every ```python block."""
    blocks = []
    lines = README.read_text(encoding="utf-8").splitlines()
    start = None
    for number, line in enumerate(lines, 1):
        if start is None and line.strip() == "```python":
            start = number
        elif start is not None and line.strip() == "```":
            blocks.append((start, "\n".join(lines[start:number - 1]) + "\n"))
            start = None
    assert start is None, f"README.md:{start}: unclosed python block"
    return blocks


BLOCKS = python_blocks()


def expected_failure(source: str) -> tuple[str, str] | None:
    last = source.rstrip("\n").splitlines()[-1].strip()
    match = RAISES.fullmatch(last)
    return (match["cls"], match["message"]) if match else None


def missing_modules(tree: ast.Module) -> list[str]:
    names = []
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            names += [alias.name for alias in node.names]
        elif isinstance(node, ast.ImportFrom) and node.module and not node.level:
            names.append(node.module)
    return [n for n in names if n.startswith("valkin.") and importlib.util.find_spec(n) is None]


def test_the_readme_has_examples():
    assert len(BLOCKS) >= 5


@pytest.mark.parametrize("line, source", BLOCKS, ids=[f"README.md:{line}" for line, _ in BLOCKS])
def test_readme_example_runs(line, source, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    filename = f"README.md:{line}"
    tree = ast.parse(source, filename)
    # blocks start one line below their fence
    ast.increment_lineno(tree, line)
    if missing := missing_modules(tree):
        pytest.skip(f"not built: {', '.join(missing)}")
    namespace: dict[str, object] = {"__name__": "__readme__"}
    failure = expected_failure(source)
    if failure is None:
        exec(compile(tree, filename, "exec"), namespace)
        return

    assert tree.body, f"{filename}: a block that raises needs a statement"
    *before, last = tree.body
    exec(compile(ast.Module(before, []), filename, "exec"), namespace)
    with pytest.raises(BaseException) as caught:
        exec(compile(ast.Module([last], []), filename, "exec"), namespace)
    cls, message = failure
    exc = caught.value
    assert (type(exc).__qualname__, str(exc)) == (cls, message)


def test_a_raising_example_that_does_not_raise_fails(tmp_path, monkeypatch):
    # the harness itself: a block whose last statement succeeds is a failure
    monkeypatch.chdir(tmp_path)
    with pytest.raises(pytest.fail.Exception):
        test_readme_example_runs(1, "x = 1\n# raises ValueError: nothing\n", tmp_path, monkeypatch)
