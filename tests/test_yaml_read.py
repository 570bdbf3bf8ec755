"""_dict_read_yaml against PyYAML itself.

The native reader must give what ``yaml.load(file, Loader=...)`` gives: the
same objects (types, key order, the same object wherever the loader gives one
object twice), or, where it declines, the loader's own result or exception,
message and marks included. Everything here compares the two sides; nothing
states an expected document by hand except what PyYAML is asked to confirm.
"""
import datetime
import io
import math
import os
import sys
import threading

import pytest
import yaml
from hypothesis import given, seed, settings, strategies as st

from conftest import EXAMPLES, SEED
from reference.docpath import DictBase as Reference
from support import SENTINEL
from valkin.bases.docpath import DictBase

LOADERS = [yaml.FullLoader, yaml.SafeLoader, yaml.Loader, yaml.UnsafeLoader]


# ---- comparing ---------------------------------------------------------------------


def canonical(obj):
    """The document as a flat list: each object's type and value, and where an
    object was met before, a reference to its first place. Two documents
    with the same list are equal, with equal types, the same key order and
    the same sharing of objects."""
    seen, out, keep = {}, [], []

    def walk(x):
        keep.append(x)
        if id(x) in seen:
            out.append(("same as", seen[id(x)]))
            return
        seen[id(x)] = len(seen)
        kind = type(x)
        if kind is dict:
            out.append(("dict", len(x)))
            for k, v in x.items():
                walk(k)
                walk(v)
        elif kind is list:
            out.append(("list", len(x)))
            for v in x:
                walk(v)
        elif kind is datetime.datetime:
            out.append((kind, repr(x.replace(tzinfo=None))))
            walk(x.tzinfo)
        elif kind is datetime.timezone:
            out.append((kind, repr(x.utcoffset(None))))
        else:
            out.append((kind, repr(x)))

    walk(obj)
    return out


def outcome(read):
    """The document, or the failure: the class and message, marks and file
    name included, of what failed inside the guard (which the guard's own
    exception has as its context)."""
    try:
        return ("ok", canonical(read()))
    except Exception as exc:
        failure = exc.__context__ if exc.__context__ is not None else exc
        return ("error", type(failure), str(failure))


def both(path, **kwargs):
    """The native read and today's (the pure-Python reference: open, then
    yaml.load on the file), each as an outcome."""
    native = outcome(lambda: DictBase._dict_read_yaml(str(path), except_result=SENTINEL, **kwargs))
    expected = outcome(lambda: Reference._dict_read_yaml(str(path), except_result=SENTINEL, **kwargs))
    return native, expected


def write(path, text):
    path.write_bytes(text.encode("utf-8", "surrogatepass"))
    return path


@pytest.fixture
def yaml_file(tmp_path):
    return tmp_path / "doc.yaml"


def python_calls(read):
    """The PyYAML functions that ran during `read()`: none when the native
    reader gave the result."""
    calls = []

    def profile(frame, event, arg):
        if event == "call" and os.sep + "yaml" + os.sep in frame.f_code.co_filename:
            calls.append(frame.f_code.co_name)

    sys.setprofile(profile)
    try:
        read()
    finally:
        sys.setprofile(None)
    return calls


def takes_native_path(path, **kwargs):
    return not python_calls(lambda: DictBase._dict_read_yaml(str(path), **kwargs))


# ---- documents written by yaml.dump ----------------------------------------------------

# Characters that mean something to YAML somewhere, words the resolver types,
# and characters the reader refuses or treats as line breaks.
TRICKY = [" ", "  ", ": ", " #", "#", "'", '"', "\\", "\n", "\t", "\r", "\r\n", "-", "- ", "? ", ",", "[", "]", "{",
          "}", "&a", "*a", "!", "|", ">", "%", "@", "`", "~", "=", "<<", "yes", "No", "ON", "off", "null", "Null",
          "0x1F", "0o17", "017", "0b101", "1_000", "1:30", "1.5e+3", ".inf", "-.Inf", ".NaN", "2001-12-14",
          "2001-12-14t21:59:43.10-05:00", "---", "...", "\x00", "\x07", "\x1b", "\x85", "\xa0", "\u2028", "\u2029",
          "\ufeff", "\ufffe", "é", "名称", "😀", "\U0010ffff", "x" * 90]
texts = st.lists(st.one_of(st.sampled_from(TRICKY), st.text(max_size=6)), max_size=6).map("".join)
numbers = st.one_of(st.integers(), st.integers(min_value=-(10**40), max_value=10**40),
                    st.floats(allow_nan=True, allow_infinity=True))
zones = st.one_of(st.none(), st.just(datetime.timezone.utc),
                  st.integers(min_value=-23 * 60 - 59, max_value=23 * 60 + 59).map(
                      lambda m: datetime.timezone(datetime.timedelta(minutes=m))))
moments = st.builds(lambda d, z: d.replace(tzinfo=z), st.datetimes(min_value=datetime.datetime(1, 1, 2)), zones)
scalars = st.one_of(texts, numbers, st.booleans(), st.none(), st.dates(), moments)
keys = st.one_of(texts, st.integers(), st.booleans(), st.none(), st.dates(), st.floats(allow_nan=False))


def share(draw, doc):
    """Puts some containers of `doc` in a second place (the dumper writes
    them once with an anchor and then as aliases)."""
    containers = []

    def collect(x):
        if isinstance(x, (dict, list)):
            containers.append(x)
            for v in (x.values() if isinstance(x, dict) else x):
                collect(v)

    collect(doc)
    for _ in range(draw(st.integers(0, 2))):
        if len(containers) < 2:
            break
        target = draw(st.sampled_from(containers))
        shared = draw(st.sampled_from(containers))
        if shared is target or shared is doc:
            continue
        # Only an earlier-made container is shared, so no cycle forms.
        if isinstance(target, dict):
            target[draw(texts)] = shared
        else:
            target.append(shared)
        containers.remove(target)
    return doc


def not_inside(inner, outer):
    if inner is outer:
        return False
    if isinstance(inner, dict):
        return all(not_inside(v, outer) for v in inner.values())
    if isinstance(inner, list):
        return all(not_inside(v, outer) for v in inner)
    return True


documents = st.recursive(scalars, lambda children: st.one_of(
    st.lists(children, max_size=4), st.dictionaries(keys, children, max_size=4)), max_leaves=12)


@st.composite
def shared_documents(draw):
    doc = draw(documents)
    if isinstance(doc, (dict, list)):
        copy_of = draw(st.sampled_from([None, "list", "dict"]))
        inner = draw(documents)
        if isinstance(inner, (dict, list)) and copy_of:
            doc = [inner, doc, inner] if copy_of == "list" else {"a": inner, "b": doc, "c": inner}
    return doc


dump_options = st.fixed_dictionaries({}, optional={
    "default_flow_style": st.sampled_from([True, False, None]),
    "default_style": st.sampled_from([None, '"', "'", "|", ">"]),
    "allow_unicode": st.booleans(),
    "width": st.sampled_from([1, 10, 40, 80, 1000]),
    "indent": st.sampled_from([2, 3, 4, 9]),
    "canonical": st.booleans(),
    "explicit_start": st.booleans(),
    "explicit_end": st.booleans(),
    "sort_keys": st.booleans(),
})


def dumped(doc, options):
    try:
        return yaml.dump(doc, **options)
    except yaml.YAMLError:  # the emitter refuses some texts in some styles
        return None


@seed(SEED)
@settings(max_examples=max(EXAMPLES * 10, 100))
@given(doc=shared_documents(), options=dump_options)
def test_dumped_documents_read_as_the_loader_reads_them(tmp_path_factory, doc, options):
    text = dumped(doc, options)
    if text is None:
        return
    path = write(tmp_path_factory.mktemp("dump") / "doc.yaml", text)
    native, expected = both(path)
    assert native == expected, text


@seed(SEED)
@settings(max_examples=max(EXAMPLES * 4, 50))
@given(doc=shared_documents(), loader=st.sampled_from(LOADERS + [yaml.BaseLoader]))
def test_every_loader_reads_as_itself(tmp_path_factory, doc, loader):
    path = write(tmp_path_factory.mktemp("loader") / "doc.yaml", yaml.dump(doc))
    native, expected = both(path, loader=loader)
    assert native == expected


# ---- random edits of those texts ---------------------------------------------------------

EDIT_ALPHABET = list(" \n\t:-?,[]{}#&*!|>'\"%@`\\.0123456789abcnoyx~=<_+eE") + [
    "\r", "\x85", "\u2028", "\ufeff", "\x00", "\x07", "é", "名", "\\x4", "\\u00e9", "'' ", "&a ", "*a", "<<: ",
    "--- ", "...\n", "\n- ", ": ", " #", "!!str ", "%YAML 1.1\n", "? "]


@st.composite
def edited(draw):
    text = dumped(draw(shared_documents()), draw(dump_options)) or "a: 1\n"
    for _ in range(draw(st.integers(1, 4))):
        at = draw(st.integers(0, len(text)))
        action = draw(st.sampled_from(["insert", "delete", "swap"]))
        if action == "insert":
            text = text[:at] + draw(st.sampled_from(EDIT_ALPHABET)) + text[at:]
        elif action == "delete":
            text = text[:at] + text[at + draw(st.integers(1, 3)):]
        elif at + 1 < len(text):
            text = text[:at] + text[at + 1] + text[at] + text[at + 2:]
    return text


@seed(SEED)
@settings(max_examples=max(EXAMPLES * 16, 200))
@given(text=edited())
def test_edited_texts_give_the_loaders_result_or_error(tmp_path_factory, text):
    path = write(tmp_path_factory.mktemp("edit") / "doc.yaml", text)
    native, expected = both(path)
    assert native == expected, repr(text)


# ---- merges and anchors written by hand ----------------------------------------------------

# Keys of one character, of a Latin-1 character and not, the empty key, and
# longer keys: the loader's merge keeps the first of two merged keys only when
# they are the same str object.
merge_keys = st.sampled_from(["k", "kk", "é", "名", "''", "x y", "1", "true", "~", "2001-01-01", "'k'", '"k"', '"\\L"',
                              '"\\u2028"', '"\\P"'])
merge_values = st.sampled_from(["1", "two", "[a]", "{b: 2}", "*s", "~", "3.5"])


@st.composite
def merge_documents(draw):
    lines = ["s: &s shared"]
    names = []
    for i in range(draw(st.integers(1, 4))):
        name = f"m{i}"
        pairs = draw(st.lists(st.tuples(merge_keys, merge_values), min_size=0, max_size=4))
        extra = ""
        if names and draw(st.booleans()):
            extra = f"<<: *{draw(st.sampled_from(names))}, "
        lines.append(f"{name}: &{name} {{{extra}{', '.join(f'{k}: {v}' for k, v in pairs)}}}")
        names.append(name)
    merged = draw(st.lists(st.sampled_from(names), min_size=1, max_size=4))
    form = draw(st.sampled_from(["list", "single", "twice"]))
    body = ["out:"]
    if form == "list":
        body.append(f"  <<: [{', '.join('*' + n for n in merged)}]")
    elif form == "single":
        body.append(f"  <<: *{merged[0]}")
    else:
        body += [f"  <<: *{merged[0]}", f"  <<: *{merged[-1]}"]
    for k, v in draw(st.lists(st.tuples(merge_keys, merge_values), max_size=3)):
        body.append(f"  {k}: {v}")
    order = draw(st.permutations(range(1, len(body))))
    return "\n".join(lines + [body[0]] + [body[i] for i in order]) + "\n"


@seed(SEED)
@settings(max_examples=max(EXAMPLES * 8, 100))
@given(text=merge_documents())
def test_merges_follow_the_loaders_order_and_overrides(tmp_path_factory, text):
    path = write(tmp_path_factory.mktemp("merge") / "doc.yaml", text)
    native, expected = both(path)
    assert native == expected, text
    assert takes_native_path(path) == (expected[0] == "ok")


TRICKY_TEXTS = [
    # timestamps and dates
    "- 2001-12-14\n- 2001-12-14t21:59:43.10-05:00\n- 2001-12-14 21:59:43.10 -5\n- 2001-12-15 2:59:43.10\n"
    "- 2002-12-14T21:59:43.1234567Z\n- 2001-12-14 21:59:43.10 +00\n- 2001-12-14 21:59:43.\n- 2001-1-1 1:00:00\n",
    "- 2001-02-29\n", "- 2000-02-29 23:59:59 +23:59\n", "- 2001-12-14 25:00:00\n", "- 0000-01-01\n",
    "- 2001-12-14 21:59:43 +24\n", "- 2001-12-14 21:59:43 -00:30\n",
    # integers and floats of every form
    "[0, -0, +0, 0_, 017, -017, 0o17, 08, 0b101, -0b1_01, 0b, 0x_1F, 0x, 1_000, 1__0, 190:20:30, -1:0, 1:60]\n",
    "[1.5, .5, 1., -.5e+3, 1_0.0_1, 1:30.5, 190:20:30.15, .inf, -.Inf, +.INF, .nan, .NaN, ._, 1e5, 6.8523015e+5]\n",
    "[123456789012345678901234567890, -99999999999999999999, 0x" + "f" * 40 + ", 1" + "0" * 5000 + "]\n",
    "[yes, Yes, YES, yEs, no, On, oFF, true, False, ~, null, NULL, nULL, '', =, <<]\n",
    # block scalars: chomping and indentation indicators
    "a: |\n  x\n  y\n\n\nb: |-\n  x\n\n\nc: |+\n  x\n\n\nd: >\n  x\n  y\n\n  z\n   w\n  v\ne: |2\n    x\n   y\n",
    "- >-\n   folded\n   text\n\n- |1+\n  keep\n\n", "a: |\n\n  \n  x\n", "a: >\n\n  x\n\n\n  y\n  \tz\n",
    "a: |0\n x\n", "a: |10\n x\n", "- |\n x\n-\n", "a: | # note\n  x\n", "a: |x\n",
    # one character joined from several pieces is a new str each time, one piece the shared one
    "- - |2+\n\n  - |2+\n\n", "- |+\n\n- |+\n\n- \"\\n\"\n", "- |-\n  x\n- |-\n  x\n- x\n", "- >+\n\n- |\n  \u00e9\n",
    "a: &a {? |+\n\n : 1}\nb: &b {? |+\n\n : 2}\nc: {<<: [*a, *b]}\n", "- |-\n  \u00e9\n- |-\n  \u00e9\n",
    # quoted scalars: escapes and folding
    '- "a\\x41\\u00e9\\U0001F600\\0\\a\\b\\t\\\t\\n\\v\\f\\r\\e\\ \\"\\/\\\\\\N\\_\\L\\P"\n',
    '- "a\n\n  b\n  c  \n d"\n- \'it\'\'s\n\n  x \'\n- "x\\\n   y"\n', '- "\\uD800"\n', '- "\\U00110000"\n', '- "\\q"\n',
    '- "a\n---\n b"\n', "- 'a\n... b'\n",
    # the scanner's one str for `\L` and `\P`, and chr() for the same characters
    '- "\\L"\n- "\\L"\n- "\\P"\n- "\\u2028"\n- "\\P"\n- "a\\L"\n- "\\\n  \\L"\n- "\\N"\n- "\\N"\n',
    '{"\\L": 1, "\\L": 2, "\\u2028": 3}\n',
    'a: &a {"\\L": 1, "\\u2029": 0}\nb: &b {"\\L": 2, "\\u2029": 3}\nc: {<<: [*a, *b]}\n',
    # plain scalars: folding, comments, indicators inside
    "a: b\n  c\n\n  d # e\nf: g#h\ni: -j\nk: :l\nm: a:b\n", "- a\n  - b\n", "[a b, c:d, e?f, 'g']\n", "{a: [b, {c: d}], e}\n",
    "[a: b, c]\n", "{a: 1, a: 2, b: 3, a: 4}\n", "a: 1\na: 2\n", "{1: a, true: b, 1.0: c}\n",
    # document markers and the BOM
    "---\na: 1\n...\n", "--- a\n", "---\n", "...\n", "", "# only a comment\n", "\ufeffa: 1\n", "a: \ufeff1\n",
    "--- a\n--- b\n", "a: 1\n--- \n", "%YAML 1.1\n--- a\n", "a: 1\n...\n...\n",
    # tabs, odd indentation, errors
    "a:\tb\n", "a: b\t\n", "\ta: b\n", "a:\n\t- b\n", "a:\n - b\n  - c\n", "- a\n b: c\n", "a: b: c\n", "[a\n", "]\n",
    "{a: 1,}\n", "[a, , b]\n", "a: 'b\n", "a: *x\n", "a: &x 1\nb: &x 2\n", "&a [*a]\n", "a: &a {b: *a}\n",
    "? a\n: b\n", "!!str a\n", "a: !foo b\n", "- &a\n- *a\n", "&a a: *a\n", "*a : 1\n",
    # keys
    "[a]: 1\n", "{a: 1}: 2\n", "'': 1\n", ": 1\n", "a" * 1100 + ": 1\n", "a" * 1020 + ": 1\n",
    # merges
    "a: &a {x: 1, y: 2}\nb:\n  <<: *a\n  x: 3\n", "a: &a [1]\nb:\n  <<: *a\n", "b:\n  <<: 1\n", "b: <<\n", "- =\n",
    "a: &a {=: 1}\nb: {<<: *a, =: 2}\n", "a: &a =\nb: {*a : 1}\n", "a: &a {x: 1}\nb: &b {<<: *a, y: 2}\nc: {<<: [*b, *a]}\n",
    # deep nesting
    "[" * 63 + "]" * 63 + "\n", "[" * 70 + "]" * 70 + "\n", "".join(f"{' ' * i}- \n" for i in range(0, 200, 2)),
    "a:\n" + "".join(f"{'  ' * i}b:\n" for i in range(1, 80)),
    # alias bombs
    "a: &a [x, x, x, x]\nb: &b [*a, *a, *a, *a]\nc: &c [*b, *b, *b, *b]\nd: [*c, *c, *c, *c]\n",
    "a0: &a0 [1]\n" + "".join(f"a{i}: &a{i} [*a{i - 1}]\n" for i in range(1, 600)),
    # characters the reader refuses or breaks lines at
    "a: b\rc: d\n", "a: b\x85c\n", "a: b\u2028c\n", "a: \x07\n", "a: '\x1b'\n", "a: \ufffe\n",
]


@pytest.mark.parametrize("text", TRICKY_TEXTS)
def test_tricky_texts(yaml_file, text):
    native, expected = both(write(yaml_file, text))
    assert native == expected


# ---- which inputs take the native path -------------------------------------------------------


@pytest.mark.parametrize(("text", "native"), [
    ("a: 1\nb: [x, {y: 2001-01-01}]\nc: |\n  text\n", True),
    ("a: &x {k: 1}\nb:\n  <<: *x\n  k: 2\n", True),
    ("---\na: 1\n...\n", True),
    ("\ufeffa: 1\n", True),
    ("", True),
    ("? a\n: !!str 1\n", True),     # an explicit key, a standard tag
    ("? [b]\n: 1\n", False),        # a list for a key (the loader fails)
    ("!!map {? !!str a : !!int '1'}", True),
    ("a: !foo 1\n", False),         # a local tag
    ("a: !!binary aGk=\n", False),  # a tag whose type the reader does not make
    ("%YAML 1.1\n---\na: 1\n", False),  # a directive
    ("a: b: c\n", False),           # an error
    ("a: &x [*x]\n", False),        # a recursive alias
    ("[" * 70 + "]" * 70, False),   # deeper than the reader goes
    ("a: b\x85\n", False),          # a line break other than '\n'
    ("- |+\n\n", False),            # one character the loader joins from two pieces
    ("- |-\n  x\n", True),          # one character in one piece
    ("a: \ufeff\n", False),         # a BOM after the start
])
def test_native_path_is_taken_where_it_is_exact(yaml_file, text, native):
    write(yaml_file, text)
    assert takes_native_path(yaml_file) is native
    assert both(yaml_file)[0] == both(yaml_file)[1]


@pytest.mark.parametrize(("kwargs", "native"), [
    ({}, True),
    ({"mode": "rt"}, True),
    ({"loader": yaml.SafeLoader}, True),
    ({"loader": yaml.Loader}, True),
    ({"loader": yaml.UnsafeLoader}, True),
    ({"loader": yaml.BaseLoader}, False),
    ({"loader": yaml.CFullLoader}, False),
    ({"mode": "r+"}, False),
    ({"mode": "rb", "encoding": None}, False),
    ({"encoding": "utf-16"}, True),
])
def test_native_path_by_mode_and_loader(yaml_file, kwargs, native):
    encoding = kwargs.get("encoding") or "utf-8"
    yaml_file.write_bytes("a: [1, 2.5, yes, ~]\n".encode(encoding))
    assert takes_native_path(yaml_file, **kwargs) is native
    n, e = both(yaml_file, **kwargs)
    assert n == e


def add_constructor(monkeypatch):
    monkeypatch.setattr(yaml.FullLoader, "yaml_constructors", dict(yaml.FullLoader.yaml_constructors))
    yaml.add_constructor("tag:yaml.org,2002:int", lambda loader, node: "int!", Loader=yaml.FullLoader)


def add_resolver(monkeypatch):
    monkeypatch.setattr(yaml.FullLoader, "yaml_constructors", dict(yaml.FullLoader.yaml_constructors))
    monkeypatch.setattr(yaml.FullLoader, "yaml_implicit_resolvers",
                        {k: list(v) for k, v in yaml.FullLoader.yaml_implicit_resolvers.items()})
    # A dumper of its own: the default one would keep the resolver for good.
    dumper = type("Dumper", (yaml.Dumper,), {})
    yaml.add_implicit_resolver("!word", __import__("re").compile(r"^word$"), list("w"), Loader=yaml.FullLoader,
                               Dumper=dumper)
    yaml.add_constructor("!word", lambda loader, node: "WORD", Loader=yaml.FullLoader)


def change_in_place(monkeypatch):
    # The class's own table changed in place, as add_constructor does once
    # the class has a table of its own.
    monkeypatch.setitem(yaml.constructor.SafeConstructor.yaml_constructors, "tag:yaml.org,2002:bool",
                        lambda loader, node: "bool!")


def patch_scanner(monkeypatch):
    original = yaml.scanner.Scanner.scan_plain
    monkeypatch.setattr(yaml.scanner.Scanner, "scan_plain",
                        lambda self: (lambda t: (setattr(t, "value", t.value.upper()), t)[1])(original(self)))


def patch_bool_words(monkeypatch):
    monkeypatch.setitem(yaml.constructor.SafeConstructor.bool_values, "yes", False)


def patch_datetime(monkeypatch):
    class Date(datetime.date):
        pass

    monkeypatch.setattr(yaml.constructor.datetime, "date", Date)


def patch_load(monkeypatch):
    original = yaml.load
    monkeypatch.setattr(yaml, "load", lambda stream, Loader: ("patched", original(stream, Loader=Loader)))


def patch_escape(monkeypatch):
    monkeypatch.setitem(yaml.scanner.Scanner.ESCAPE_REPLACEMENTS, "n", "N")


@pytest.mark.parametrize("change", [add_constructor, add_resolver, change_in_place, patch_scanner, patch_bool_words,
                                    patch_datetime, patch_load, patch_escape])
def test_a_changed_loader_runs_itself(yaml_file, monkeypatch, change):
    write(yaml_file, 'a: [1, yes, word, 2001-01-01, "x\\ny"]\nb: plain\n')
    before = both(yaml_file)
    assert takes_native_path(yaml_file)
    change(monkeypatch)
    assert not takes_native_path(yaml_file)
    native, expected = both(yaml_file)
    assert native == expected != before
    monkeypatch.undo()
    assert takes_native_path(yaml_file)
    assert both(yaml_file) == (before[0], before[0])


def test_docpath_yaml_replaced(yaml_file, monkeypatch):
    from valkin.bases import docpath

    write(yaml_file, "a: 1\n")
    seen = []

    class FakeYaml:
        @staticmethod
        def load(stream, Loader):
            seen.append(stream.read())
            return "fake"

    monkeypatch.setattr(docpath, "yaml", FakeYaml)
    assert DictBase._dict_read_yaml(str(yaml_file)) == "fake"
    assert seen == ["a: 1\n"]


# ---- falling back: the loader sees what it always saw ------------------------------------------


@pytest.mark.parametrize("text", ["a: b: c\n", "a: !!map x\n", "[a\n", "a: \x07\n", "x: 1\n" * 20000 + "y: [\n",
                                  "x: 1\n" * 20000 + "y: \x07\n", "a: *nope\n"])
def test_errors_are_the_loaders_with_the_files_name(yaml_file, text):
    write(yaml_file, text)
    with pytest.raises(Exception) as native:
        DictBase._dict_read_yaml(str(yaml_file), except_result=SENTINEL)
    with open(yaml_file, encoding="utf-8") as f, pytest.raises(Exception) as direct:
        yaml.load(f, Loader=yaml.FullLoader)
    failure = native.value.__context__
    assert type(failure) is type(direct.value)
    assert str(failure) == str(direct.value)
    assert str(yaml_file) in str(failure)


@pytest.mark.parametrize(("head", "tail"), [
    ("a: 1\n" * 30000, b"b: \xff\n"),            # a byte the encoding refuses, far into the file
    ("a: [1\n" + "b: 1\n" * 30000, b"\xff\n"),  # and a YAML error in the text before it
    ("a: \x07\n" + "b: 1\n" * 30000, b"\xff\n"),  # or a character the loader's reader refuses
    ("", b"\xff"),
])
def test_a_read_that_fails_meets_the_loader_first(yaml_file, head, tail):
    yaml_file.write_bytes(head.encode() + tail)
    native, expected = both(yaml_file)
    assert native == expected
    assert native[0] == "error"


def test_modes_other_than_a_plain_read(yaml_file):
    write(yaml_file, "a: [1, 2]\n")
    for mode in ["r+", "a+", "w+", "rb", "r+b"]:
        write(yaml_file, "a: [1, 2]\n")
        assert both(yaml_file, mode=mode)[0] == both(yaml_file, mode=mode)[1]


def test_a_file_that_cannot_seek(tmp_path):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    text = "a: [1, 2]\nb: c: d\n"
    outcomes = []
    for read in (DictBase._dict_read_yaml, Reference._dict_read_yaml):
        writer = threading.Thread(target=lambda: fifo.write_text(text))
        writer.start()
        outcomes.append(outcome(lambda: read(str(fifo), except_result=SENTINEL)))
        writer.join()
    assert outcomes[0] == outcomes[1]
    assert outcomes[0][0] == "error"


def test_an_open_file_descriptor_is_read_from_where_it_stands(yaml_file):
    yaml_file.write_bytes(b"skip: 1\na: [1, \xff]\n")
    outcomes = []
    for read in (DictBase._dict_read_yaml, Reference._dict_read_yaml):
        fd = os.open(yaml_file, os.O_RDONLY)
        os.lseek(fd, 8, os.SEEK_SET)
        outcomes.append(outcome(lambda: read(fd, except_result=SENTINEL)))
    assert outcomes[0] == outcomes[1]


def test_the_loaders_nan_and_shared_objects(yaml_file):
    write(yaml_file, "a: [.nan, .NaN]\nb: &x {k: [1]}\nc: *x\nd: {<<: *x}\n")
    doc = DictBase._dict_read_yaml(str(yaml_file))
    assert doc["a"][0] is doc["a"][1] is yaml.FullLoader.nan_value
    assert math.isnan(doc["a"][0])
    assert doc["b"] is doc["c"] and doc["d"]["k"] is doc["b"]["k"]


def test_reading_answers_signals(yaml_file):
    import signal
    import time

    write(yaml_file, "- [1, 2, {a: b}]\n" * 400000)
    assert takes_native_path(yaml_file)
    hits = []

    def note(signum, frame):
        hits.append(time.monotonic())

    def stop(signum, frame):
        raise KeyboardInterrupt

    previous = signal.getsignal(signal.SIGALRM)
    try:
        # A handler that returns: it runs while the reader works, which goes on.
        signal.signal(signal.SIGALRM, note)
        start = time.monotonic()
        signal.setitimer(signal.ITIMER_REAL, 0.02)
        doc = DictBase._dict_read_yaml(str(yaml_file))
        end = time.monotonic()
        assert len(doc) == 400000 and doc[-1] == [1, 2, {"a": "b"}]
        assert hits and hits[0] - start < (end - start) / 2
        # One that raises ends the read.
        signal.signal(signal.SIGALRM, stop)
        signal.setitimer(signal.ITIMER_REAL, 0.02)
        with pytest.raises(KeyboardInterrupt):
            DictBase._dict_read_yaml(str(yaml_file))
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


RANDOM_ALPHABET = list(" \n:-?,[]{}#&*!|>'\"%@`\\.0aZ~=<\t") + ["é", "名", "\r", "\ufeff", "!!str ", "!!int ", "<<"]


@seed(SEED)
@settings(max_examples=max(EXAMPLES * 8, 100))
@given(text=st.lists(st.sampled_from(RANDOM_ALPHABET), max_size=40).map("".join))
def test_random_texts(tmp_path_factory, text):
    path = write(tmp_path_factory.mktemp("random") / "doc.yaml", text)
    native, expected = both(path)
    assert native == expected, repr(text)


def test_a_stringio_stands_for_the_file(yaml_file):
    # What the fallback relies on: the loader reads a named StringIO exactly
    # as it reads the file it was read from.
    text = "a: 1\n" * 5000 + "b: c: d\n"
    write(yaml_file, text)
    stream = io.StringIO(text)
    stream.name = str(yaml_file)
    with pytest.raises(yaml.YAMLError) as from_text:
        yaml.load(stream, Loader=yaml.FullLoader)
    with open(yaml_file, encoding="utf-8") as f, pytest.raises(yaml.YAMLError) as from_file:
        yaml.load(f, Loader=yaml.FullLoader)
    assert str(from_text.value) == str(from_file.value)
