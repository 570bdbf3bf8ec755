"""`DictBase._dict_write_yaml` renders natively what the dumper would write.

Every comparison here is with PyYAML itself: the text `yaml.dump` writes to a
text stream with the same options, encoded as the file's encoding. Whether a
call rendered natively is told by whether any of PyYAML's Python code ran
during it (a profile hook), so the module needs no hook of its own.
"""
from __future__ import annotations

import collections
import datetime as dt
import functools
import io
import os
import signal
import sys
import zoneinfo

import pytest
import yaml
from hypothesis import HealthCheck, given, seed, settings
from hypothesis import strategies as st

from conftest import EXAMPLES, SEED
from support import SENTINEL
from valkin.bases import docpath
from valkin.bases.docpath import DictBase

YAML_DIR = os.path.dirname(yaml.__file__)
DEFAULTS = {"default_style": "", "default_flow_style": False, "canonical": False, "indent": 2,
            "allow_unicode": True, "encoding": "utf-8", "sort_keys": False}
FAILED = object()


def pyyaml_ran(call):
    """Whether any Python function of PyYAML ran during `call()`, and its result."""
    seen = []

    def profile(frame, event, arg):
        if event == "call" and frame.f_code.co_filename.startswith(YAML_DIR):
            seen.append(frame.f_code.co_name)

    previous = sys.getprofile()
    sys.setprofile(profile)
    try:
        result = call()
    finally:
        sys.setprofile(previous)
    return bool(seen), result


def dumped(doc, **options):
    """What the dumper writes to a text stream with the method's defaults and `options`."""
    buffer = io.StringIO()
    yaml.dump(doc, buffer, **{**DEFAULTS, **options})
    return buffer.getvalue()


def write(path, doc, **options):
    """(whether PyYAML rendered, result) of a guarded write with a marker fallback."""
    return pyyaml_ran(lambda: DictBase._dict_write_yaml(doc, str(path), except_result=FAILED, **options))


def assert_written_as_dumped(path, doc, native=True, **options):
    """The file holds the dumper's text (encoded as asked), or, where the
    dumper fails or its text does not encode, the write failed and the file is
    as it was."""
    path.write_bytes(b"before\n")
    encoding = options.get("encoding", "utf-8")
    try:
        expected = dumped(doc, **options)
        data = expected.encode(encoding)
    except Exception:  # noqa: BLE001
        data = None
    ran, result = write(path, doc, **options)
    assert ran is not native
    if data is None:
        assert result is FAILED
        assert path.read_bytes() == b"before\n"
    else:
        assert result is None
        assert path.read_bytes() == data
    return expected if data is not None else None


# ---- documents ----------------------------------------------------------------------------

# Characters that change a scalar's style, its escapes or its folding.
SPECIAL = [" ", "  ", ": ", " #", "#", ":", "-", "- ", "?", "? ", ",", "[", "]", "{", "}", "&", "*", "!", "|",
           ">", "'", '"', "%", "@", "`", "\\", "\n", "\n\n", "\r", "\t", "\0", "\x07", "\x1b", "\x7f", "\x85",
           "\xa0", "\u2028", "\u2029", "\ufeff", "\ud800", "\udfff", "\U0001f600", "\U0010ffff", "\ufffe",
           "é", "文", "---", "...", "~", "<<", "="]
# Texts the resolver reads as something other than a string.
IMPLICIT = ["yes", "No", "ON", "off", "true", "False", "null", "Null", "~", "", "1", "-1", "+1", "0x1F", "0b101",
            "017", "1_000", "1:30", "1.5", ".5", "1e5", "1.0e+5", ".inf", "-.Inf", ".NaN", "2001-12-14",
            "2001-12-14 21:59:43.10 -5", "2001-12-14t21:59:43.10-05:00", "yes\n", "1\n", "<<", "="]

words = st.text(alphabet=st.characters(codec="utf-8") | st.sampled_from(["a", "b", " "]), max_size=12)
texts = st.one_of(
    st.lists(st.sampled_from(SPECIAL) | words, max_size=8).map("".join),
    st.sampled_from(IMPLICIT),
    st.text(max_size=30),
    # Long words and lines, for folding.
    st.lists(st.text(alphabet="ab文'\" \\\n", min_size=1, max_size=40), min_size=1, max_size=12).map(" ".join),
    st.integers(50, 200).map(lambda n: "w" * n),
)
floats = st.floats() | st.sampled_from([0.0, -0.0, 1e16, 1e17, 1e-5, 1e-7, 1.5e300, 5e-324, 123456789012345678.0,
                                          float("inf"), -float("inf"), float("nan")])
zones = st.sampled_from([None, dt.timezone.utc, dt.timezone(dt.timedelta(hours=5, minutes=30), "IST"),
                         dt.timezone(dt.timedelta(hours=-8)), dt.timezone(dt.timedelta(seconds=-3725))])
dates = st.dates() | st.builds(lambda d, z: d.replace(tzinfo=z), st.datetimes(), zones)
scalars = st.one_of(texts, st.integers() | st.integers(-10**30, 10**30), floats, st.booleans(), st.none(), dates)
keys = st.one_of(texts, texts, st.integers(), floats, st.booleans(), st.none(), dates)
trees = st.recursive(
    scalars,
    lambda inner: st.lists(inner, max_size=5) | st.dictionaries(keys, inner, max_size=5),
    max_leaves=30,
)


def containers(doc):
    """The lists and dicts of a tree, parents first."""
    out, stack = [], [doc]
    while stack:
        item = stack.pop()
        if type(item) in (list, dict):
            out.append(item)
            stack.extend(item.values() if type(item) is dict else item)
    return out


@st.composite
def documents(draw):
    """A tree, with some of its containers (dates too) put in again elsewhere,
    an ancestor among them now and then: the same object met twice."""
    doc = draw(trees)
    found, day = containers(doc), dt.date(2020, 1, 2)
    for _ in range(draw(st.integers(0, 3))):
        if not found:
            break
        where = draw(st.sampled_from(found))
        what = draw(st.sampled_from(found + [day]))
        if type(where) is list:
            where.insert(draw(st.integers(0, len(where))), what)
        else:
            where[draw(texts)] = what
    return doc


def recursive(doc):
    """Whether a container of `doc` holds itself, directly or not."""
    def walk(x, open_):
        if type(x) not in (list, dict):
            return False
        if id(x) in open_:
            return True
        open_.add(id(x))
        items = list(x.values()) if type(x) is dict else x
        found = any(walk(i, open_) for i in items)
        open_.discard(id(x))
        return found
    return walk(doc, set())


options = st.fixed_dictionaries({}, optional={
    "sort_keys": st.booleans(),
    "indent": st.integers(0, 11) | st.none(),
    "default_flow_style": st.sampled_from([False, True, None]),
    "allow_unicode": st.booleans() | st.none(),
    "default_style": st.sampled_from(["", None]),
    "encoding": st.sampled_from(["utf-8", "utf-16", "gbk", "ascii", "utf-8-sig"]),
    "canonical": st.sampled_from([False, None]),
})


# 400 documents in the suite, many more in `make fuzz-long`.
@seed(SEED)
@settings(max_examples=max(400, 16 * EXAMPLES), deadline=None,
          suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
@given(doc=documents(), opts=options)
def test_documents_are_written_as_the_dumper_writes_them(tmp_path_factory, doc, opts):
    path = tmp_path_factory.mktemp("w") / "doc.yaml"
    text = assert_written_as_dumped(path, doc, **opts)
    # Read back, the file gives the document wherever the dumper's own text does.
    if text is not None and opts.get("encoding", "utf-8") == "utf-8" and not recursive(doc):
        try:
            same = yaml.load(text, Loader=yaml.FullLoader) == doc
        except Exception:  # noqa: BLE001  (the loader fails on some of the dumper's own texts)
            same = False
        if same:
            assert DictBase._dict_read_yaml(str(path)) == doc


# ---- hand-picked scalars ------------------------------------------------------------------

EDGE_TEXTS = [
    "", " ", "a ", " a", "a  b", "a\n", "\na", "a\n\nb", "a \nb", "a\n b", "a\r\nb", "- a", "-a", "-", "--- a",
    "...", "? a", "?a", "a: b", "a:b", "a #b", "a#b", "#a", "'", "''", "a'b", '"', "a\\b", "\t", "a\tb", "\0",
    "\x85", "a\x85b", "\u2028", "a\u2029b", "\ufeff", "a\ufeffb", "\ud83d", "\udc00x", "😀", "a😀", "\U0010ffff",
    "\ufffd", "\ufffe", "\xa0", "a\xa0b", "\x7f", "é", "文本", "yes", "NO", "null", "~", "1", "1.0", "0o7", "0x",
    "2024-01-02", "2024-01-02 03:04:05", "<<", "=", "!", "&a", "*a", "|", ">", "%", "@", "`", "{a}", "[a]", "a,b",
    "x" * 79, "x" * 80, "x" * 81, "x" * 122, "x" * 123, "x" * 130, ("word " * 30).strip(), "word " * 30,
    ("a " * 60) + "\n" + ("b " * 60), "'" * 90, ("é " * 50).strip(), ("\x85 " * 50), ("a\\ " * 40),
    " ".join(["x" * 70] * 3), "  ".join(["x" * 39] * 4), "\n".join(["x" * 50] * 4) + " ",
]


@pytest.mark.parametrize("text", EDGE_TEXTS, ids=repr)
@pytest.mark.parametrize("allow_unicode", [True, False])
def test_edge_strings_in_every_position(tmp_path, text, allow_unicode):
    """As the root, a key, a value, an item, a long key and in flow style."""
    doc = {text: [text, {"k": text}], "v": text, "l": [[text]], text * 3: {text: None}}
    for item in (text, doc):
        for flow in (False, True, None):
            assert_written_as_dumped(tmp_path / "t.yaml", item, allow_unicode=allow_unicode,
                                     default_flow_style=flow)


EDGE_SCALARS = [0.0, -0.0, 1.0, -1.5, 0.1, 1e16, 1e17, -1e17, 1e-5, 1e-7, 1.5e300, 5e-324, 2.0**63, 1 / 3,
                float("inf"), -float("inf"), float("nan"), 0, -1, 2**64, -(10**40), True, False, None,
                dt.date(1, 1, 1), dt.date(9999, 12, 31), dt.datetime(2024, 1, 2), dt.datetime(2024, 1, 2, 3, 4, 5, 6),
                dt.datetime(2024, 1, 2, 3, 4, 5, tzinfo=dt.timezone.utc),
                dt.datetime(2024, 1, 2, 3, 4, 5, 120, tzinfo=dt.timezone(dt.timedelta(hours=-5, minutes=-30))),
                # An offset with seconds the resolver does not read as a timestamp: the tag is written.
                dt.datetime(2024, 1, 2, 3, 4, 5, tzinfo=dt.timezone(dt.timedelta(seconds=3601))),
                dt.datetime(2024, 1, 2, 3, 4, 5, tzinfo=dt.timezone(dt.timedelta(microseconds=-1)))]


@pytest.mark.parametrize("value", EDGE_SCALARS, ids=repr)
def test_edge_scalars(tmp_path, value):
    for doc in (value, [value], {value: value}, {"k": [value, {"x": value}]}):
        for flow in (False, True):
            assert_written_as_dumped(tmp_path / "s.yaml", doc, default_flow_style=flow)


@pytest.mark.parametrize("doc, text", [
    ("plain", "plain\n...\n"),
    (None, "null\n...\n"),
    (1.5, "1.5\n...\n"),
    ("", "''\n"),
    ("a: b", "'a: b'\n"),
    ({"a": []}, "a: []\n"),
    ({"a": [1, 2]}, "a:\n- 1\n- 2\n"),
    ([[1, 2], {"a": 1}], "- - 1\n  - 2\n- a: 1\n"),
    ({"k" * 130: 1}, "? " + "k" * 130 + "\n: 1\n"),
    ({dt.date(2024, 1, 2): dt.datetime(2024, 1, 2, 3, 4, 5)}, "2024-01-02: 2024-01-02 03:04:05\n"),
])
def test_known_texts(tmp_path, doc, text):
    """A few texts spelled out: the marker after a root plain scalar, lists
    inside mappings at the mapping's own indentation, complex keys."""
    target = tmp_path / "k.yaml"
    assert assert_written_as_dumped(target, doc) == text


def test_indent_and_flow_style_options(tmp_path):
    doc = {"a": {"b": [1, {"c": [2, [3]]}], "d": "x " * 50}, "e": [{}], "f": [[], {"g": None}]}
    for indent in [None, -1, 0, 1, 2, 3, 5, 9, 10, 11, 2**70, -(2**70)]:
        for flow in (False, True, None):
            for sort_keys in (False, True):
                assert_written_as_dumped(tmp_path / "i.yaml", doc, indent=indent, default_flow_style=flow,
                                         sort_keys=sort_keys)


# ---- shared and recursive containers ----------------------------------------------------------


def test_shared_and_recursive_containers(tmp_path):
    shared, day = {"x": [1, 2]}, dt.date(2024, 5, 6)
    loop = [1]
    loop.append(loop)
    mapping = {"a": 1}
    mapping["self"] = mapping
    doc = {"one": shared, "two": shared, "days": [day, day], "loop": loop, "mapping": mapping,
           "inner": shared["x"], day: "date key", "again": [mapping, loop]}
    for flow in (False, True, None):
        for sort_keys in (False, True):
            text = assert_written_as_dumped(tmp_path / "r.yaml", doc, default_flow_style=flow, sort_keys=sort_keys)
            assert "&id001" in text and "*id004" in text
    text = assert_written_as_dumped(tmp_path / "r.yaml", loop)
    assert text == "&id001\n- 1\n- *id001\n"
    # The same text or number twice is written twice, never aliased.
    assert assert_written_as_dumped(tmp_path / "r.yaml", ["s" * 9] * 2 + [10**20] * 2) == (
        "- sssssssss\n- sssssssss\n- 100000000000000000000\n- 100000000000000000000\n")


def test_many_anchors(tmp_path):
    items = [[i] for i in range(1200)]
    assert "*id1200" in assert_written_as_dumped(tmp_path / "a.yaml", {"first": items, "again": items[::-1]})


# ---- sorting ----------------------------------------------------------------------------------


@pytest.mark.parametrize("doc", [
    {"b": 1, "a": 2, "文": 3, "A": 4},
    {3: "c", 1.5: "b", True: "t", -2: "a"},
    {"b": 1, 2: "mixed keys cannot be sorted: the dict's order stays"},
    {None: 1, "a": 2},
    {dt.date(2024, 1, 2): 1, dt.date(2023, 1, 2): 2},
    {dt.datetime(2024, 1, 2): 1, dt.datetime(2023, 1, 2, tzinfo=dt.timezone.utc): 2},
    {float("nan"): 1, 1.0: 2, 0.5: 3},
])
def test_sort_keys(tmp_path, doc):
    for sort_keys in (False, True):
        assert_written_as_dumped(tmp_path / "o.yaml", {"outer": doc, "inner": [doc]}, sort_keys=sort_keys)


# ---- what goes to PyYAML ------------------------------------------------------------------------


class Mapping(dict):
    pass


class Sequence(list):
    pass


class Text(str):
    pass


def deep(levels):
    doc = leaf = []
    for _ in range(levels):
        leaf.append([])
        leaf = leaf[0]
    return doc


@pytest.mark.parametrize("doc", [
    {"a": (1, 2)}, {"a": {1, 2}}, {"a": b"bytes"}, {"a": 1j}, Mapping(a=1), {"a": Sequence([1])},
    [Text("x")], collections.OrderedDict(a=1), {"a": dt.time(1, 2)}, {"a": dt.timedelta(1)},
    {(1, 2): "tuple key"}, {"a": dt.datetime(2024, 1, 2, tzinfo=zoneinfo.ZoneInfo("UTC"))},
    deep(150),
], ids=lambda d: type(d).__name__)
def test_documents_outside_the_native_types_go_to_pyyaml(tmp_path, doc):
    assert_written_as_dumped(tmp_path / "p.yaml", doc, native=False)


class Key:
    """A key whose hashing and comparisons are counted."""

    calls = 0

    def __init__(self, name):
        self.name = name

    def __hash__(self):
        Key.calls += 1
        return hash(self.name)

    def __eq__(self, other):
        Key.calls += 1
        return self is other

    def __lt__(self, other):
        Key.calls += 1
        return self.name < other.name if isinstance(other, Key) else NotImplemented


@pytest.mark.parametrize("sort_keys", [False, True])
def test_keys_of_other_types_run_no_code_before_pyyaml(tmp_path, sort_keys):
    """The document goes to PyYAML untouched: its keys' own code runs as
    often as in the dumper alone."""
    doc = {"a": 1, Key("b"): [1], Key("c"): {"d": Key("e")}}
    Key.calls = 0
    expected = dumped(doc, sort_keys=sort_keys)
    alone, Key.calls = Key.calls, 0
    assert write(tmp_path / "k.yaml", doc, sort_keys=sort_keys) == (True, None)
    assert Key.calls == alone
    assert (tmp_path / "k.yaml").read_text(encoding="utf-8") == expected


def test_native_depth(tmp_path):
    assert_written_as_dumped(tmp_path / "d.yaml", deep(99))


@pytest.mark.parametrize("opts", [
    {"canonical": True}, {"default_style": '"'}, {"default_style": "'"}, {"default_style": "|"},
    {"default_flow_style": 0}, {"allow_unicode": 1}, {"sort_keys": None}, {"indent": 2.0}, {"indent": True},
    {"canonical": 0},
])
def test_other_options_go_to_pyyaml(tmp_path, opts):
    doc = {"a": ["x y", 1, None, "文\n本"], "b": {}}
    assert_written_as_dumped(tmp_path / "o.yaml", doc, native=False, **opts)


def test_a_changed_dumper_renders(tmp_path, monkeypatch):
    """A representer added to the default dumper (or any change to its classes,
    or to `yaml.dump`) gives the writing to PyYAML, and back once undone."""
    doc = {"a": "text", "n": 1}
    target = tmp_path / "c.yaml"
    assert write(target, doc) == (False, None)

    def shout(dumper, data):
        return dumper.represent_scalar("tag:yaml.org,2002:str", data.upper())

    with monkeypatch.context() as m:
        m.setattr(yaml.Dumper, "yaml_representers", dict(yaml.Dumper.yaml_representers))
        yaml.add_representer(str, shout)
        assert write(target, doc) == (True, None)
        assert target.read_text() == "A: TEXT\nN: 1\n"
    assert write(target, doc) == (False, None)
    def forward(function):
        return functools.wraps(function)(lambda *a, **k: function(*a, **k))

    changes = [
        (yaml, "dump", forward(yaml.dump)),
        (yaml.emitter.Emitter, "write_plain", forward(yaml.emitter.Emitter.write_plain)),
        (yaml.representer.SafeRepresenter, "inf_value", 1.0),
        (yaml.resolver.Resolver, "yaml_implicit_resolvers", {}),
        (yaml.representer, "ScalarNode", type("ScalarNode", (yaml.nodes.ScalarNode,), {})),
        (yaml.emitter.Emitter, "ESCAPE_REPLACEMENTS", dict(yaml.emitter.Emitter.ESCAPE_REPLACEMENTS)),
    ]
    for owner, name, value in changes:
        with monkeypatch.context() as m:
            m.setattr(owner, name, value)
            assert write(target, doc)[0], name
        assert write(target, doc) == (False, None), name
    # A resolver list changed in place, then put back as it was.
    resolvers = yaml.Dumper.yaml_implicit_resolvers["y"]
    resolvers[0] = resolvers[0]
    assert write(target, doc) == (False, None)
    resolvers.append(("tag:yaml.org,2002:str", None))
    try:
        assert write(target, doc)[0]
    finally:
        resolvers.pop()
    assert write(target, doc) == (False, None)
    with monkeypatch.context() as m:
        m.setattr(docpath, "yaml", type(yaml)("yaml"), raising=False)
        m.setattr(docpath.yaml, "dump", yaml.dump, raising=False)
        assert write(target, doc) == (True, None)


# ---- failures -----------------------------------------------------------------------------------


@pytest.mark.parametrize("doc, opts", [
    ({"a": "\ud800"}, {}),                 # escaped in the text, which encodes
    ({"a": "\ud800"}, {"allow_unicode": False}),
    ({"a": "文"}, {"encoding": "ascii"}),  # does not encode
    ({"a": 10**5000}, {}),                 # str() of the int fails
])
def test_failed_native_write_leaves_the_file_intact(tmp_path, doc, opts):
    target = tmp_path / "f.yaml"
    try:
        expected = dumped(doc, **opts)
        expected.encode(opts.get("encoding", "utf-8"))
    except ValueError:  # UnicodeEncodeError among them
        failure = True
    else:
        failure = False
    target.write_text("old\n")
    ran, result = write(target, doc, **opts)
    assert not ran
    if not failure:
        assert result is None and target.read_text(encoding=opts.get("encoding", "utf-8")) == expected
    else:
        assert result is FAILED and target.read_text() == "old\n"
        # Re-raised as the guard composes it: a ValueError still.
        with pytest.raises(ValueError):
            DictBase._dict_write_yaml(doc, str(target), except_result=SENTINEL, **opts)
        assert target.read_text() == "old\n"


def test_a_signal_during_rendering_ends_it_and_leaves_the_file_intact(tmp_path):
    doc = {f"k{i}": [{"a": "x" * 20, "b": 1.5, "c": dt.date(2024, 1, 2)}] * 3 for i in range(100_000)}
    target = tmp_path / "s.yaml"
    target.write_text("old\n")

    class Interrupted(Exception):
        pass

    def handler(signum, frame):
        raise Interrupted

    previous = signal.signal(signal.SIGALRM, handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.02)
        with pytest.raises(Interrupted):
            DictBase._dict_write_yaml(doc, str(target), except_result=SENTINEL)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert target.read_text() == "old\n"


def test_benchmark_documents(tmp_path):
    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "benchmarks"))
    try:
        from yaml_docs import config_text
    finally:
        sys.path.pop(0)
    for size in (1_000, 50_000):
        doc = yaml.load(config_text(size), Loader=yaml.FullLoader)
        for opts in ({}, {"sort_keys": True, "indent": 4}, {"default_flow_style": None, "allow_unicode": False}):
            text = assert_written_as_dumped(tmp_path / "b.yaml", doc, **opts)
            assert DictBase._dict_read_yaml(str(tmp_path / "b.yaml")) == doc
            assert yaml.load(text, Loader=yaml.FullLoader) == doc
