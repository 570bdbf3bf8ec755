import builtins
import copy
import functools
import gc
import importlib.metadata
import inspect
import os
import pathlib
import re
import subprocess
import sys
import textwrap
import threading
from unittest import mock

import jsonpath_ng.jsonpath
import jsonpath_ng.lexer
import jsonpath_ng.parser
import pytest
import yaml
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from valkin.bases import docpath
from valkin.bases.docpath import DictBase
from support import SENTINEL

FIND_TEXT = "期望从 json 中搜索第一个符合 JsonPath 的值"
FIND_ALL_TEXT = "期望从 json 中搜索所有符合 JsonPath 的值"
UPDATE_TEXT = "期望从 json 中更新 JsonPath 的值"
DELETE_TEXT = "期望从 json 中删除 JsonPath 的值"
FAILED = object()

pytestmark = pytest.mark.filterwarnings("ignore:The .* operator is deprecated:DeprecationWarning")


def library_find(doc, path):
    try:
        return [m.value for m in jsonpath_ng.parser.parse(path).find(doc)]
    except Exception:
        return FAILED


def library_update(doc, path, value):
    try:
        expr = jsonpath_ng.parser.parse(path)
        expr.find_or_create(doc)
        expr.update(doc, value)
        return doc
    except Exception:
        return FAILED


# ---- module and class ---------------------------------------------------------


@pytest.mark.native_route
def test_module_and_class_namespaces_in_order():
    names = [n for n in vars(docpath) if not n.startswith("__")]
    assert names == ["yaml", "parse", "_valkin_except", "DictBase"]
    assert docpath.yaml is yaml and docpath.parse is jsonpath_ng.parser.parse
    ops = [n for n in vars(DictBase) if n.startswith("_dict_")]
    assert ops == ["_dict_parse", "_dict_parse_find", "_dict_find", "_dict_find_all", "_dict_update",
                   "_dict_delete", "_dict_read_yaml", "_dict_write_yaml"]
    assert all(isinstance(vars(DictBase)[n], classmethod) for n in ops)
    assert DictBase.__bases__ == (object,) and DictBase.__qualname__ == "DictBase"


@pytest.mark.parametrize(
    "name, params",
    [
        ("_dict_parse", "(path)"),
        ("_dict_parse_find", "(obj, path)"),
        ("_dict_find", "(obj, path, except_result='valkin_except_result')"),
        ("_dict_find_all", "(obj, path, except_result='valkin_except_result')"),
        ("_dict_update", "(obj, path, value=None, except_result='valkin_except_result')"),
        ("_dict_delete", "(obj, path, index=0, except_result='valkin_except_result')"),
        ("_dict_read_yaml",
         "(obj, mode='r', encoding='utf-8', loader=<class 'yaml.loader.FullLoader'>, "
         "except_result='valkin_except_result')"),
        ("_dict_write_yaml",
         "(obj, path, mode='w', default_style='', default_flow_style=False, canonical=False, indent=2, "
         "allow_unicode=True, encoding='utf-8', sort_keys=False, except_result='valkin_except_result')"),
    ],
)
def test_metadata_of_each_operation(name, params):
    op = getattr(DictBase, name)
    assert str(inspect.signature(op)) == params
    assert op.__name__ == name and op.__qualname__ == f"DictBase.{name}"
    first = op.__doc__.split("\n")[0]
    assert first.startswith(f"DictBase.{name}(cls, ")
    if name == "_dict_read_yaml":
        assert "loader=yaml.FullLoader" in first
    guarded = name not in ("_dict_parse", "_dict_parse_find")
    assert hasattr(op, "__wrapped__") == guarded
    assert (len(op.__doc__.split("\n")) > 5) == guarded


@pytest.mark.parametrize(
    "name, text",
    [("_dict_find_all", FIND_ALL_TEXT), ("_dict_update", UPDATE_TEXT), ("_dict_delete", DELETE_TEXT),
     ("_dict_read_yaml", "期望从 yaml 文件中读取 json 数据"), ("_dict_write_yaml", "期望将 json 写入 yaml 文件")],
)
def test_expectation_texts(name, text, tmp_path):
    bad = {"_dict_read_yaml": (str(tmp_path / "missing"),), "_dict_write_yaml": ({"a": threading.Lock()},
                                                                              str(tmp_path / "x"))}
    args = bad.get(name, ({"a": 1}, "a["))
    with pytest.raises(Exception) as info:
        getattr(DictBase, name)(*args, except_result=SENTINEL)
    assert str(info.value).startswith(text + "，异常原因：{")


def test_loader_default_is_the_class_read_at_import(monkeypatch):
    default = inspect.signature(DictBase._dict_read_yaml).parameters["loader"].default
    assert default is yaml.FullLoader
    monkeypatch.setattr(docpath, "yaml", type("FakeYaml", (), {"FullLoader": object, "load": None}))
    assert inspect.signature(DictBase._dict_read_yaml).parameters["loader"].default is yaml.FullLoader


def test_builtin_open_is_the_one_found_at_import(monkeypatch, tmp_path):
    target = tmp_path / "a.yaml"
    target.write_text("a: 1\n", encoding="utf-8")

    def refuse(*args, **kwargs):
        raise AssertionError("the builtin was fetched at import")

    monkeypatch.setattr(builtins, "open", refuse)
    monkeypatch.setattr(docpath, "open", refuse, raising=False)
    assert DictBase._dict_read_yaml(str(target)) == {"a": 1}


# ---- queries and updates --------------------------------------------------------------


@pytest.mark.parametrize(
    "doc, path, expected",
    [
        ({"a": {"b": 1}}, "a.b", [1]),
        ({"a": {"b": 1}}, "$.a.b", [1]),
        ({"a": [{"b": 1}, {"b": 2}]}, "a[*].b", [1, 2]),
        ({"a": [{"b": 1}, {"c": 2}, 3]}, "a[*].b", [1]),
        ({"a": 1}, "x", []),
        ({"a": [1, 2, 3]}, "a[-1]", [3]),
        ({"a": [1, 2, 3]}, "a[1:]", [2, 3]),
        ({"a": [1, 2, 3]}, "a[::-1]", [3, 2, 1]),
        ({"a": {"x": 1, "y": 2}}, "a.*", [1, 2]),
        ({"a": {"b.c": 5}}, "a.'b.c'", [5]),
        ({"a": 1, "b": 2}, "a,b", [1, 2]),
        ({"a": {"b": 1}, "c": {"b": 2}}, "$..b", [1, 2]),
        ({"a": [{"b": 1, "c": 0}, {"c": 1}]}, "a[*] where b", [{"b": 1, "c": 0}]),
        ({1: "int key", "1": "str key"}, "1", ["str key"]),
        ({"a": (1, 2)}, "a[0]", [1]),  # a tuple goes through the library
    ],
)
def test_find_all_and_find(doc, path, expected):
    doc = copy.deepcopy(doc)
    assert DictBase._dict_find_all(doc, path) == expected
    assert DictBase._dict_find(doc, path) == (expected[0] if expected else None)


@pytest.mark.parametrize("falsy", [0, "", False, None, [], {}])
def test_find_returns_a_falsy_first_value_unchanged(falsy):
    assert DictBase._dict_find({"a": falsy}, "a") == falsy
    assert DictBase._dict_find({"a": falsy}, "a") is falsy or falsy in ([], {})


def test_no_match_is_none_not_the_fallback():
    assert DictBase._dict_find({"a": 1}, "x", except_result="fallback") is None
    assert DictBase._dict_find_all({"a": 1}, "x", except_result="fallback") == []


def test_malformed_path_through_the_chain():
    with pytest.raises(jsonpath_ng.exceptions.JSONPathError):
        DictBase._dict_parse("a[")
    with pytest.raises(jsonpath_ng.exceptions.JSONPathError):
        DictBase._dict_parse_find({}, "a[")
    fallback = []
    assert DictBase._dict_find_all({}, "a[") is None
    assert DictBase._dict_find_all({}, "a[", except_result=fallback) is fallback
    with pytest.raises(jsonpath_ng.exceptions.JSONPathError) as info:
        DictBase._dict_find_all({}, "a[", except_result=SENTINEL)
    assert str(info.value).startswith(FIND_ALL_TEXT + "，异常原因：{")
    for kwargs in ({}, {"except_result": fallback}, {"except_result": SENTINEL}):
        assert DictBase._dict_find({}, "a[", **kwargs) is None
    assert DictBase._dict_find_all({}, 5) is None  # not a text at all
    assert DictBase._dict_update({}, "a[", 1) is None


@pytest.mark.parametrize(
    "doc, path, value, expected",
    [
        ({"a": {}}, "a.b", 5, {"a": {"b": 5}}),
        ({}, "x.y", None, {"x": {"y": None}}),
        ({"a": [1, 2]}, "a[1]", 9, {"a": [1, 9]}),
        ({"a": [1]}, "a[3]", 9, {"a": [1, {}, {}, 9]}),
        ({"a": [1, 2, 3]}, "a[*]", 0, {"a": [0, 0, 0]}),
        ({"a": [1, 2, 3]}, "a[::2]", 0, {"a": [0, 2, 0]}),
        ({"a": {"x": 1, "y": 2}}, "a.*", 0, {"a": {"x": 0, "y": 0}}),
        ({"a": [{"b": 1}, {}]}, "a[*].b", 7, {"a": [{"b": 7}, {"b": 7}]}),
        ({"a": 5}, "a.b", 1, {"a": 5}),  # nothing to create in a number
        ({"a": [1, 2]}, "a[0]", [7, 8], {"a": [7, 2]}),  # the library hands list items out per index
        ({"a": {"b": 1}}, "$..b", 3, {"a": {"b": 3}}),
    ],
)
def test_update_or_create(doc, path, value, expected):
    doc, value = copy.deepcopy(doc), copy.deepcopy(value)
    assert DictBase._dict_update(doc, path, value) is doc
    assert doc == expected


def test_update_failure_keeps_what_was_created():
    doc = {"a": None}
    assert DictBase._dict_update(doc, "a[0]", 1) is None  # len(None) fails in the library
    assert doc == {"a": None}
    doc = {"x": {}, "a": 5}
    assert DictBase._dict_update(doc, "x.y[2]", 1) == {"x": {"y": [{}, {}, 1]}, "a": 5}


@pytest.mark.native_route  # with `parse` rebound the library pads as it likes
def test_an_index_too_large_to_pad_is_a_failure_not_a_hang():
    doc = {"a": []}
    assert DictBase._dict_update(doc, "a[99999999999999999999]", 1) is None
    assert DictBase._dict_update(doc, "a[50000000]", 1) is None
    assert doc == {"a": []}
    assert DictBase._dict_find_all({"a": [1]}, "a[99999999999999999999]") == []


def test_callable_value_is_called_as_the_library_does():
    seen = []

    def value(old, data, key):
        seen.append((old, key))
        return old * 10

    doc = {"a": {"b": 2}}
    assert DictBase._dict_update(doc, "a.b", value) == {"a": {"b": 20}}
    assert seen == [(2, "b")]


# ---- the chain through cls ------------------------------------------------------------


class Prefixed(DictBase):
    @classmethod
    def _dict_parse(cls, path):
        return docpath.parse("root." + path)


class OwnFind(DictBase):
    @classmethod
    def _dict_parse_find(cls, obj, path):
        return DictBase._dict_parse_find(obj, path)[:1]


class OwnFindAll(DictBase):
    @classmethod
    def _dict_find_all(cls, obj, path, except_result=SENTINEL):
        return ["mine"]


def test_overriding_dict_parse_changes_every_operation():
    doc = {"root": {"a": [1, 2]}}
    assert Prefixed._dict_parse_find(doc, "a")[0].value == [1, 2]
    assert Prefixed._dict_find_all(doc, "a[*]") == [1, 2]
    assert Prefixed._dict_find(doc, "a[1]") == 2
    assert Prefixed._dict_update(doc, "b", 3) == {"root": {"a": [1, 2], "b": 3}}
    assert Prefixed._dict_delete(doc, "a[*]", index=1) == {"root": {"a": [2], "b": 3}}
    assert DictBase._dict_find(doc, "a") is None  # the base class is untouched


def test_overriding_parse_find_changes_find_all_and_find():
    doc = {"a": [1, 2, 3]}
    assert OwnFind._dict_find_all(doc, "a[*]") == [1]
    assert OwnFind._dict_find(doc, "a[*]") == 1
    assert OwnFind._dict_delete(doc, "a[*]") == {"a": [2, 3]}
    assert OwnFind._dict_update(doc, "a[*]", 0) == {"a": [0, 0]}  # update parses, it does not find
    assert OwnFindAll._dict_find({}, "x") == "mine"


def test_a_class_attribute_patched_later_takes_effect(monkeypatch):
    class Late(DictBase):
        pass

    assert Late._dict_find({"a": 1}, "a") == 1
    monkeypatch.setattr(Late, "_dict_find_all", classmethod(lambda cls, obj, path: ["late"]), raising=False)
    assert Late._dict_find({"a": 1}, "a") == "late"
    monkeypatch.delattr(Late, "_dict_find_all")
    monkeypatch.setattr(Late, "_dict_parse", classmethod(lambda cls, path: jsonpath_ng.parser.parse("b")),
                        raising=False)
    assert Late._dict_find_all({"a": 1, "b": 2}, "a") == [2]


# ---- the parse cache ------------------------------------------------------------------


def test_dict_parse_returns_a_fresh_expression_every_time():
    DictBase._dict_find({"a": 1}, "a.b")  # cached now
    first, second = DictBase._dict_parse("a.b"), DictBase._dict_parse("a.b")
    assert first is not second and first == second
    first.left = jsonpath_ng.jsonpath.Fields("z")  # a caller changing its own copy
    assert DictBase._dict_find({"a": {"b": 1}}, "a.b") == 1


def test_rebinding_parse_takes_effect_at_the_next_call(monkeypatch):
    doc = {"a": 1, "b": 2}
    assert DictBase._dict_find(doc, "a") == 1
    calls = []

    def spy(path):
        calls.append(path)
        return jsonpath_ng.parser.parse("b")

    monkeypatch.setattr(docpath, "parse", spy)
    assert DictBase._dict_find(doc, "a") == 2
    assert DictBase._dict_update({"a": 1}, "a", 5) == {"a": 1, "b": 5}
    assert DictBase._dict_find(doc, "a") == 2
    assert calls == ["a", "a", "a"]
    monkeypatch.undo()
    assert DictBase._dict_find(doc, "a") == 1


def test_deleting_parse_makes_every_operation_fail(monkeypatch):
    monkeypatch.delattr(docpath, "parse")
    assert DictBase._dict_find_all({"a": 1}, "a") is None
    with pytest.raises(NameError):
        DictBase._dict_parse("a")


def test_a_patched_library_class_turns_the_native_walk_off(monkeypatch):
    doc = {"a": {"b": 1}}
    assert DictBase._dict_find_all(doc, "a.b") == [1]
    original = jsonpath_ng.jsonpath.Fields.find

    def find(self, datum):
        return original(self, datum) * 2

    monkeypatch.setattr(jsonpath_ng.jsonpath.Fields, "find", find)
    assert DictBase._dict_find_all(doc, "a.b") == library_find(doc, "a.b") == [1, 1, 1, 1]
    monkeypatch.undo()
    monkeypatch.setattr(jsonpath_ng.jsonpath, "auto_id_field", "id")
    assert DictBase._dict_find_all({"a": {"b": 1}}, "a.id") == library_find({"a": {"b": 1}}, "a.id") == ["a"]


LIBRARY_DIR = os.path.dirname(jsonpath_ng.__file__)


def library_calls(fn):
    """How many Python-level calls into the library `fn()` makes, and its result."""
    count = 0

    def profile(frame, event, arg):
        nonlocal count
        if event == "call" and frame.f_code.co_filename.startswith(LIBRARY_DIR):
            count += 1

    sys.setprofile(profile)
    try:
        result = fn()
    finally:
        sys.setprofile(None)
    return count, result


def counting(cls, name, calls):
    """A stand-in for `cls.<name>` that counts its calls and does what the original does."""
    original = vars(cls)[name]
    function = original.__func__ if isinstance(original, classmethod) else original

    @functools.wraps(function)
    def counted(*args, **kwargs):
        calls.append(name)
        return function(*args, **kwargs)

    return classmethod(counted) if isinstance(original, classmethod) else counted


PATH_DOC = {"a": {"b": 1}, "l": [1, 2, 3]}

# A class the native paths rely on, one of its attributes that they stand in
# for, and a path that reaches it when the library does the work.
PINNED_CLASS_ATTRIBUTES = [
    (jsonpath_ng.lexer.JsonPathLexer, "tokenize", "a.b"),
    (jsonpath_ng.parser.JsonPathParser, "parse_token_stream", "a.b"),
    (jsonpath_ng.jsonpath.Child, "find", "a.b"),
    (jsonpath_ng.jsonpath.Root, "find", "$.a"),
    (jsonpath_ng.jsonpath.This, "find", "`this`"),
    (jsonpath_ng.jsonpath.Fields, "find", "a"),
    (jsonpath_ng.jsonpath.Index, "find", "l[1]"),
    (jsonpath_ng.jsonpath.Slice, "find", "l[0:2]"),
    (jsonpath_ng.jsonpath.Wildcard, "find", "l[*]"),
    (jsonpath_ng.jsonpath.DatumInContext, "wrap", "a.b"),
]


@pytest.mark.native_route  # counts what the native path leaves to the library
@pytest.mark.parametrize("cls, name, path", PINNED_CLASS_ATTRIBUTES,
                         ids=[f"{c.__name__}.{n}" for c, n, _ in PINNED_CLASS_ATTRIBUTES])
def test_a_patch_of_a_library_class_is_honoured_and_its_undoing_gives_the_native_path_back(cls, name, path):
    expected = library_find(PATH_DOC, path)
    find_all = functools.partial(DictBase._dict_find_all, PATH_DOC, path)
    find_all()  # parsed and cached
    assert library_calls(find_all) == (0, expected)
    calls = []
    with mock.patch.object(cls, name, counting(cls, name, calls)):
        assert find_all() == expected
        assert calls  # the library did the work, through the patch
    assert library_calls(find_all) == (0, expected)
    # A store that puts the same object back is no change at all.
    with mock.patch.object(cls, name, vars(cls)[name]):
        assert library_calls(find_all) == (0, expected)
    assert library_calls(find_all) == (0, expected)


@pytest.mark.native_route
def test_a_patch_of_a_base_class_is_seen_through_the_subclass_and_undone_with_it():
    base, sub = jsonpath_ng.jsonpath.JSONPath, jsonpath_ng.jsonpath.Fields
    assert "child" not in vars(sub)  # the walk relies on what Fields inherits
    doc = {"a": {"b": 1}}
    DictBase._dict_find_all(doc, "a.b")
    calls = []
    with mock.patch.object(base, "child", counting(base, "child", calls)):
        assert DictBase._dict_find_all(doc, "a.b") == [1]
        assert library_calls(lambda: DictBase._dict_find_all(doc, "a.b"))[0] > 0
    assert library_calls(lambda: DictBase._dict_find_all(doc, "a.b")) == (0, [1])


@pytest.mark.native_route
def test_a_pinned_class_out_of_version_tags_keeps_the_native_path():
    # Every store into a class gives it a new version tag, up to a bound the
    # interpreter sets; past it the class has none, and the pins look its
    # attributes up at each call. Run apart: the class stays without a tag.
    script = textwrap.dedent("""
        import os, sys
        import jsonpath_ng.lexer
        from valkin.bases.docpath import DictBase
        lexer = jsonpath_ng.lexer.JsonPathLexer
        tokenize = vars(lexer)["tokenize"]
        doc = {"a": {"b": 1}}
        for _ in range(1500):
            lexer.tokenize = tokenize
            assert DictBase._dict_find(doc, "a.b") == 1
        try:
            import _testcapi
        except ImportError:
            pass
        else:
            assert _testcapi.type_get_version(lexer) == 0, "the class still has a version tag"
        calls = 0
        def profile(frame, event, arg):
            global calls
            if event == "call" and frame.f_code.co_filename.startswith(os.path.dirname(jsonpath_ng.__file__)):
                calls += 1
        sys.setprofile(profile)
        assert DictBase._dict_find(doc, "a.b") == 1
        sys.setprofile(None)
        assert calls == 0, calls
        lexer.tokenize = lambda self, string: iter(())  # no tokens: the library fails to parse
        assert DictBase._dict_find(doc, "a.b") is None
        lexer.tokenize = tokenize
        assert DictBase._dict_find(doc, "a.b") == 1
        print("ok")
    """)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0 and run.stdout.strip().endswith("ok"), run.stderr[-3000:]


def test_many_paths_keep_working_past_the_cache_bound():
    doc = {f"k{i}": i for i in range(1500)}
    for _ in range(2):
        for i in range(0, 1500, 1):
            assert DictBase._dict_find(doc, f"k{i}") == i


# ---- the native walk against the library ---------------------------------------------------

PATHS = [
    "a", "$", "@", "`this`", "$.a", "a.b", "a.b.c", "$.a.b", "a[0]", "a[-1]", "a[1,0]", "a[0,0]", "a[5]", "a[-5]",
    "a[*]", "a[*].b", "a.*", "*", "$.*", "[*]", "[0]", "[-1]", "[1:]", "a[1:]", "a[:2]", "a[::2]", "a[::-1]",
    "a[1:3]", "a[-2:]", "a[0:0]", "a[::0]", "a[:]", "a.'b.c'", "'a'", '"a"', "a,b", "a.b,c", "a.0", "a.[0]",
    "a[b]", "a['b']", "a[b,c]", "a.$.a", "$.$", "a.@", "a.`this`.b", "a..b", "$..b", "$..*", "a.(b.c)",
    "(a.b).c", "a where b", "a wherenot b", "a[*] where b", "a | b", "a.b | a.c", "a.`parent`",
    "a.b.`parent`", "a[*][0]", "a[0][0]", "a[0].b", "a[*].*", "a.b[2]", "x.y.z", "x[0]", "x[1].y", "a[30]",
    "a.*.b", "a[*][*]", "a[-99999999999999999999]", "a[1:99999999999999999999]", "b[0:1]", "c.d", "'*'",
    "a.'*'", "a.`parent`.b",
]

DOCS = [
    {"a": {"b": 1, "c": 2}},
    {"a": [{"b": 1}, {"b": 2}, 3, "s", None]},
    {"a": []},
    {"a": {}},
    {"a": [[1, 2], [3]], "b": 5},
    {"a": None},
    {"a": "text"},
    {"a": 5, "b": [1]},
    [1, {"a": 2}, [3]],
    {},
    [],
    {"a": {"b": {"c": 3}, "b.c": 4, "0": "zero"}, "b": {"b": 2}, "c": 3},
    {"a": [1, 2, 3, 4, 5]},
    {"x": {}},
    {"a": {"b": [{}, {"c": 1}]}},
    {1: "one", "a": {2: "two"}, "*": "star"},
    {"a": True, "b": b"x"},
    {"a": 1.5},
    {"a": ({"b": 1}, [2])},
    {"a": [(0, 1)]},
]
VALUES = [7, None, "v", {"k": 1}, [9, 8], (1, 2)]


def test_installed_library_is_in_the_declared_range():
    pyproject = pathlib.Path(__file__).resolve().parents[1] / "pyproject.toml"
    match = re.search(r'"jsonpath-ng>=([\d.]+),<([\d.]+)"', pyproject.read_text())
    assert match, "pyproject.toml declares no jsonpath-ng range"
    low, high = (tuple(int(p) for p in v.split(".")) for v in match.groups())
    installed = tuple(int(p) for p in importlib.metadata.version("jsonpath-ng").split(".")[:3])
    assert low <= installed < high, (
        f"jsonpath-ng {installed} is outside {low}..{high}: the native walk reproduces the declared versions only")


def check_same_as_library(doc, path, values=VALUES):
    assert DictBase._dict_find_all(copy.deepcopy(doc), path, except_result=FAILED) == library_find(
        copy.deepcopy(doc), path), f"find {path!r} in {doc!r}"
    for value in values:
        if ".." in path and "*" in path and isinstance(value, dict):
            continue  # the library's own update never ends: the value becomes its own child
        mine, theirs = copy.deepcopy(doc), copy.deepcopy(doc)
        my_value, their_value = copy.deepcopy(value), copy.deepcopy(value)
        got = DictBase._dict_update(mine, path, my_value, except_result=FAILED)
        expected = library_update(theirs, path, their_value)
        assert (got is FAILED) == (expected is FAILED), f"update {path!r} in {doc!r} with {value!r}"
        assert repr(mine) == repr(theirs) and my_value == their_value, f"update {path!r} in {doc!r} with {value!r}"


@pytest.mark.parametrize("path", PATHS)
def test_every_path_form_gives_what_the_library_gives(path):
    for doc in DOCS:
        check_same_as_library(doc, path)


SCALARS = st.one_of(st.none(), st.booleans(), st.integers(-3, 3), st.floats(allow_nan=False), st.text(max_size=3),
                    st.binary(max_size=2))
KEYS = st.sampled_from(["a", "b", "c", "0", "*", "b.c"])
DOCUMENTS = st.recursive(
    SCALARS,
    lambda inner: st.one_of(st.lists(inner, max_size=4), st.dictionaries(KEYS, inner, max_size=4),
                            st.tuples(inner)),
    max_leaves=12,
)
STEPS = st.sampled_from(["a", "b", "c", "*", "[*]", "[0]", "[-1]", "[1]", "[0,2]", "[1:]", "[::-1]", "[:2]",
                         "[3]", "a,b", "'b.c'", "`this`", "$"])


@st.composite
def path_text(draw):
    steps = draw(st.lists(STEPS, min_size=1, max_size=4))
    text = steps[0] if not steps[0].startswith("[") else "$" + steps[0]
    for step in steps[1:]:
        text += step if step.startswith("[") else "." + step
    return text


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(doc=DOCUMENTS, path=path_text(), value=st.one_of(SCALARS, st.just([1, 2])))
def test_random_documents_and_paths_give_what_the_library_gives(doc, path, value):
    check_same_as_library(doc, path, values=[value])


# ---- deletion ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "doc, path, index, expected",
    [
        ({"a": 1, "b": 2}, "a", 0, {"b": 2}),
        ({"a": [1, 2, 3]}, "a[*]", 2, {"a": [1, 3]}),
        ({"a": [1, 2, 3]}, "a[*]", 0, {"a": []}),
        ({"a": [1, 2, 3]}, "a[*]", -1, {"a": [1, 3]}),
        ({"a": [1, 2, 3]}, "a[*]", 0.0, {"a": []}),
        ({"a": [1, 2, 3]}, "a[*]", False, {"a": []}),
        ({"a": [1, 2, 3]}, "a[*]", True, {"a": [2, 3]}),
        ({"a": ["valkin_dict_delete", 5, 6]}, "a[*]", 2, {"a": ["valkin_dict_delete", 6]}),
        ({"a": ["valkin_dict_delete", 5]}, "x", 0, {"a": ["valkin_dict_delete", 5]}),
        ({"a": [1, 2, 3, 4, 5]}, "a[::2]", 0, {"a": [2, 4]}),
        ({"a": [1, 2, 3]}, "a[-1]", 0, {"a": [1, 2]}),
        ({"a": [1, 2, 3]}, "a[0,0,2]", 0, {"a": [2]}),
        ({"a": 1, "b": 2}, "a,a,b", 0, {}),
        ({"a": {"x": 1, "y": 2}, "z": 3}, "a.*", 0, {"a": {}, "z": 3}),
        ({"a": {"b": 1}, "c": [{"b": 2}, {"d": 3}]}, "$..b", 0, {"a": {}, "c": [{}, {"d": 3}]}),
        ({"a": [{"b": 1}, {"c": 2}]}, "a[*] where b", 0, {"a": [{"c": 2}]}),
        ({"a": [{"b": 1}, {"b": 2}]}, "a[*] where b", 2, {"a": [{"b": 1}]}),
        ({"a": {"b": 1}, "c": 2}, "a.`this`", 0, {"c": 2}),
        # A union that only finds what a later step removes from needs no removal of its own;
        # nor does one that nothing reaches.
        ({"a": {"x": 1}, "c": {"x": 2}, "x": 3}, "(a | c).x", 0, {"a": {}, "c": {}, "x": 3}),
        ({"a": {"x": 1}, "c": {"x": 2}}, "(a | c).x", 2, {"a": {"x": 1}, "c": {}}),
        ({"a": 1, "b": 2}, "x.(a | b)", 0, {"a": 1, "b": 2}),
        ({"a": [[1, 2], [3, 4]]}, "a[*][0]", 0, {"a": [[2], [4]]}),
        ({"a": [{"b": 1}, {"b": 2}]}, "a[*].b", -1, {"a": [{}, {"b": 2}]}),
    ],
)
def test_delete_removes_exactly_the_chosen_matches(doc, path, index, expected):
    doc = copy.deepcopy(doc)
    assert DictBase._dict_delete(doc, path, index) is doc
    assert doc == expected


@pytest.mark.parametrize(
    "doc, path, index",
    [
        ({"a": [1, 2, 3]}, "a[*]", 4),
        ({"a": [1]}, "a[*]", -1),
        ({"a": [1, 2]}, "a[*]", None),
        ({"a": [1, 2]}, "a[*]", "x"),
        ({"a": [1, 2]}, "a[*]", 2.0),
        ({"a": [1, 2]}, "a[*]", [1]),
        ({"a": [1, 2]}, "a[", 0),
        ({"a": [1, 2]}, "$", 0),
        ({"a": [1, 2]}, "`this`", 0),
        ({"a": (1, 2)}, "a[*]", 0),
        ({"a": [1, (2, 3)]}, "a[*][*]", 0),
        ({"a": "text"}, "a[*]", 0),
    ],
)
def test_failed_delete_leaves_the_document_as_it_was(doc, path, index):
    before = copy.deepcopy(doc)
    fallback = object()
    assert DictBase._dict_delete(doc, path, index, except_result=fallback) in (fallback, doc)
    if DictBase._dict_delete(copy.deepcopy(doc), path, index, except_result=fallback) is fallback:
        assert doc == before


def test_delete_failure_in_the_middle_changes_nothing():
    # Every match is checked before the first removal: the tuple at the end
    # fails, and the dict keys and list items before it stay.
    doc = {"a": [{"k": 1}, [1, 2], (3, 4)], "k": 5}
    before = copy.deepcopy(doc)
    assert DictBase._dict_delete(doc, "$..[0]") is None
    assert doc == before
    with pytest.raises(ValueError) as info:
        DictBase._dict_delete(doc, "a[*][0]", except_result=SENTINEL)
    assert str(info.value).startswith(DELETE_TEXT + "，异常原因：{")
    assert doc == before


def library_removal_error(doc, path):
    """What the library's removal of nothing at `path` raises on a copy of `doc`, or None."""
    try:
        jsonpath_ng.parser.parse(path).filter(lambda _: False, copy.deepcopy(doc))
    except Exception as exc:
        return exc
    return None


NO_REMOVAL_DOC = {"a": [1, {"b": 2}], "b": 1, "c": {"d": [3]}}


@pytest.mark.parametrize("index", [0, 1])
@pytest.mark.parametrize("path", ["a | b", "a[*] | b", "c.(d | e)", "$..(b | d)", "a & b", "c.d.`parent`",
                                  "a[1].b.`parent`"])
def test_delete_fails_where_the_library_has_no_removal(path, index):
    expected = library_removal_error(NO_REMOVAL_DOC, path)
    assert expected is not None
    doc = copy.deepcopy(NO_REMOVAL_DOC)
    assert DictBase._dict_delete(doc, path, index) is None
    assert doc == NO_REMOVAL_DOC
    with pytest.raises(type(expected)) as info:
        DictBase._dict_delete(doc, path, index, except_result=SENTINEL)
    assert type(info.value) is type(expected)
    assert str(info.value) == f"{DELETE_TEXT}，异常原因：{{{expected}}}"
    assert doc == NO_REMOVAL_DOC


@pytest.mark.parametrize(
    "doc, path, index, error",
    [
        ({"a": 1, "b": 2}, "a | b", 3, IndexError),  # the position first
        ({"a": [1], "b": 2}, "a[*] | b", -3, IndexError),
        ({"a": 1}, "$ | a", 0, ValueError),  # the document itself is no key or item of anything
        ({"a": 1}, "a | $", 2, ValueError),
        ({"a": {"b": 1}}, "a.b.`parent`.`parent`", 0, ValueError),
        ({"a": 1}, "x.(a | b)", 1, IndexError),
        ({}, "a | b", 0, NotImplementedError),  # nothing matched, and still no removal at the path
        ({"a": (1, 2)}, "a[*] | b", 1, ValueError),
    ],
)
def test_position_checks_come_before_the_missing_removal(doc, path, index, error):
    before = copy.deepcopy(doc)
    with pytest.raises(error):
        DictBase._dict_delete(doc, path, index, except_result=SENTINEL)
    assert doc == before


class Unasked(dict):
    """A dict that refuses to say what it contains."""

    def __contains__(self, key):
        raise LookupError("not telling")


class Touchy(str):
    """A key equal to its text only in its hash: comparing it fails."""

    __hash__ = str.__hash__

    def __eq__(self, other):
        raise TypeError("not comparable")


@pytest.mark.parametrize(
    "doc, path",
    [
        ({"a": Unasked(x=1), "b": 2}, "$..b"),
        ({"a": {Touchy("b"): 1}, "b": 2}, "$..b"),
        ({"a": {Touchy("b"): 1}, "b": 2}, "a.b"),
        ({"a": [{Touchy("b"): 1}], "b": 2}, "a[*].b"),
    ],
)
def test_the_document_takes_part_in_the_removal(doc, path):
    # The library finds through `get`, which these objects answer, and removes
    # through `in`, which they refuse: what the library's removal meets fails
    # the deletion, however plain the path.
    expected = library_removal_error(doc, path)
    assert expected is not None
    assert DictBase._dict_find_all(doc, path) == library_find(doc, path)
    with pytest.raises(type(expected), match=re.escape(str(expected))):
        DictBase._dict_delete(doc, path, except_result=SENTINEL)
    assert doc["b"] == 2


class Joined(DictBase):
    """Reads a union as a list of names, which the library can remove."""

    calls = []

    @classmethod
    def _dict_parse(cls, path):
        cls.calls.append(path)
        return docpath.parse(path.replace(" | ", ","))


class Either(DictBase):
    @classmethod
    def _dict_parse(cls, path):
        return docpath.parse(path + " | zzz")


def test_the_removal_is_asked_of_the_class_expression():
    Joined.calls.clear()
    doc = {"a": 1, "b": 2, "c": 3}
    assert Joined._dict_delete(doc, "a | b") == {"c": 3}
    assert Joined._dict_delete(doc, "c | b", index=1) == {}
    assert Joined.calls == ["a | b", "c | b"]  # one expression serves the matches and the removal
    doc = {"a": 1}
    assert DictBase._dict_delete(copy.deepcopy(doc), "a") == {}
    assert Either._dict_delete(doc, "a") is None
    with pytest.raises(NotImplementedError):
        Either._dict_delete(doc, "a", except_result=SENTINEL)
    assert doc == {"a": 1}


def test_a_class_finding_its_own_matches_still_needs_the_removal():
    doc = {"a": [1, 2, 3], "b": 1}
    assert OwnFind._dict_delete(doc, "a[*] | b") is None
    assert doc == {"a": [1, 2, 3], "b": 1}
    calls = []

    class Counted(DictBase):
        @classmethod
        def _dict_parse(cls, path):
            calls.append(path)
            return docpath.parse(path.replace(" | ", ","))

        @classmethod
        def _dict_parse_find(cls, obj, path):
            return cls._dict_parse(path).find(obj)[:1]

    assert Counted._dict_delete({"a": 1, "b": 2}, "a | b") == {"b": 2}
    assert calls == ["a | b", "a | b"]  # its own find, then the removal


def test_rebinding_parse_decides_the_removal(monkeypatch):
    calls = []

    def joined(path):
        calls.append(path)
        return jsonpath_ng.parser.parse(path.replace(" | ", ","))

    monkeypatch.setattr(docpath, "parse", joined)
    doc = {"a": 1, "b": 2, "c": 3}
    assert DictBase._dict_delete(doc, "a | b") == {"c": 3}
    assert calls == ["a | b"]
    monkeypatch.setattr(docpath, "parse", lambda path: jsonpath_ng.parser.parse(path + " | zzz"))
    assert DictBase._dict_delete(doc, "c") is None
    assert doc == {"c": 3}
    monkeypatch.undo()
    assert DictBase._dict_delete(doc, "c") == {}


@pytest.mark.parametrize(
    "owner, name, path",
    [
        (jsonpath_ng.jsonpath.Child, "filter", "b.c"),
        (jsonpath_ng.jsonpath.Fields, "filter", "b.c"),
        (jsonpath_ng.jsonpath.Fields, "filter", "a"),
        (jsonpath_ng.jsonpath.Index, "filter", "a[0]"),
        (jsonpath_ng.jsonpath.Slice, "filter", "a[1:]"),
        (jsonpath_ng.jsonpath.Wildcard, "filter", "b.*"),
        (jsonpath_ng.jsonpath, "_filter_array_elements", "a[*]"),
        (jsonpath_ng.jsonpath.Descendants, "filter", "$..c"),
        (jsonpath_ng.jsonpath.Descendants, "_filter_with_root", "b..c"),
        (jsonpath_ng.jsonpath.This, "filter", "b..`this`"),
    ],
)
def test_a_patched_library_removal_is_honoured(monkeypatch, owner, name, path):
    def refuse(*args):
        raise RuntimeError("no removal today")

    doc = {"a": [1, 2], "b": {"c": 1}}
    assert DictBase._dict_delete(copy.deepcopy(doc), path) != doc
    monkeypatch.setattr(owner, name, refuse)
    with pytest.raises(RuntimeError, match="no removal today"):
        DictBase._dict_delete(doc, path, except_result=SENTINEL)
    assert doc == {"a": [1, 2], "b": {"c": 1}}


def test_delete_in_dict_subclasses_is_a_failure():
    class Sub(dict):
        pass

    doc = {"a": Sub(b=1)}
    assert DictBase._dict_delete(doc, "a.b") is None
    assert doc == {"a": {"b": 1}}


def test_delete_of_a_long_list_is_complete():
    doc = {"a": list(range(100_000)), "b": [[i] for i in range(1000)]}
    assert DictBase._dict_delete(doc, "a[*]")["a"] == []
    assert DictBase._dict_delete(doc, "b[*][0]")["b"] == [[]] * 1000
    doc = {"a": list(range(10))}
    assert DictBase._dict_delete(doc, "a[1::3]") == {"a": [0, 2, 3, 5, 6, 8, 9]}


# ---- bad documents -----------------------------------------------------------------------


def test_cyclic_documents():
    doc = {"a": {}}
    doc["a"]["self"] = doc
    lst = [1]
    lst.append(lst)
    doc["l"] = lst
    assert DictBase._dict_find(doc, "a.self.a.self.l[0]") == 1
    assert DictBase._dict_find_all(doc, "l[1][1][1][0]") == [1]
    assert DictBase._dict_update(doc, "a.self.a.x", 5)["a"]["x"] == 5
    assert DictBase._dict_delete(doc, "l[1][1][0]") is doc and lst == [lst]


@pytest.mark.parametrize("op", ["_dict_find_all", "_dict_find", "_dict_update", "_dict_delete"])
def test_descendants_of_a_cyclic_document_fail_instead_of_running_forever(op):
    doc = {"a": [{"b": 1}]}
    doc["a"].append(doc)
    before = repr(doc)
    fallback = object()
    assert getattr(DictBase, op)(doc, "$..b", except_result=fallback) is (None if op == "_dict_find" else fallback)
    assert repr(doc) == before
    with pytest.raises(ValueError, match="循环引用"):
        DictBase._dict_parse_find(doc, "a..b")


def test_descendants_of_shared_parts_are_not_a_cycle():
    shared = {"b": 1}
    doc = {"x": shared, "y": [shared, shared]}
    assert DictBase._dict_find_all(doc, "$..b") == library_find(doc, "$..b") == [1, 1, 1]


def test_deep_documents_and_long_paths():
    doc = leaf = {}
    for _ in range(100_000):
        leaf["a"] = leaf = {}
    leaf["v"] = 1
    assert DictBase._dict_find(doc, "a.a.a.a") == doc["a"]["a"]["a"]["a"]
    path = ".".join(["a"] * 300)
    expected = doc
    for _ in range(300):
        expected = expected["a"]
    assert DictBase._dict_find(doc, path) is expected


class Getter:
    def __init__(self):
        self.calls = []

    def get(self, key, default=None):
        self.calls.append(key)
        return {"x": 1}.get(key, default)


@pytest.mark.parametrize("op", ["_dict_find_all", "_dict_update", "_dict_delete"])
def test_objects_with_get_go_through_the_library(op):
    obj = Getter()
    doc = {"a": obj}
    result = getattr(DictBase, op)(doc, "a.x")
    assert obj.calls == ["x"] or (op != "_dict_find_all" and obj.calls)
    if op == "_dict_find_all":
        assert result == [1]


ODD = [None, 5, "text", b"\xff", (1, 2), {1: 2}, [[]], object(), Getter(), float("nan"), {"a": object()}]


@pytest.mark.parametrize("doc", ODD, ids=lambda o: type(o).__name__)
@pytest.mark.parametrize("path", ["a", "a.b", "[0]", "a[*]", "$..a", "*", "a[", "", "$", "a where b"])
def test_any_document_gives_a_result_or_the_fallback(doc, path):
    fallback = object()
    doc = copy.deepcopy(doc)
    found = DictBase._dict_find_all(doc, path, except_result=fallback)
    assert found is fallback or type(found) is list
    DictBase._dict_find(doc, path, except_result=fallback)
    for op in ("_dict_update", "_dict_delete"):
        got = getattr(DictBase, op)(doc, path, except_result=fallback)
        assert got is fallback or got is doc or (path == "$" and op == "_dict_update")


@pytest.mark.parametrize("index", [0, 1, -1, 10**30, -(10**30), 1.5, True, None, "1", object(), [], complex(1)])
def test_every_index_type(index):
    doc = {"a": [1, 2]}
    fallback = object()
    got = DictBase._dict_delete(doc, "a[*]", index, except_result=fallback)
    assert got is fallback or got is doc


# ---- YAML -----------------------------------------------------------------------------------


def test_yaml_round_trip_with_chinese_text(tmp_path):
    target = tmp_path / "doc.yaml"
    doc = {"名称": "值", "b": [1, 2], "c": {"d": None}}
    assert DictBase._dict_write_yaml(doc, str(target)) is None
    text = target.read_text(encoding="utf-8")
    assert text == "名称: 值\nb:\n- 1\n- 2\nc:\n  d: null\n"
    assert DictBase._dict_read_yaml(str(target)) == doc


@pytest.mark.parametrize(
    "doc, kwargs",
    [
        ({"b": 1, "a": {"名": [1, 2.5, None, True]}}, {}),
        ({"b": 1, "a": 2}, {"sort_keys": True}),
        ({"a": [1, {"b": "x y"}]}, {"default_flow_style": True, "indent": 4}),
        ({"a": "long " * 40}, {"canonical": True}),
        ({"a": "文"}, {"allow_unicode": False, "default_style": '"'}),
        ({"a": "文本", "b": [1]}, {"encoding": "utf-16"}),
        ({"a": "文本"}, {"encoding": "gbk"}),
        ([1, "two", {"three": 3}], {"mode": "a"}),
        ("scalar", {}),
        (None, {}),
    ],
)
def test_yaml_write_is_byte_identical_to_dumping_into_the_file(tmp_path, doc, kwargs):
    mine, theirs = tmp_path / "mine.yaml", tmp_path / "theirs.yaml"
    for target in (mine, theirs):
        target.write_bytes("先前\n".encode(kwargs.get("encoding", "utf-8")))
    assert DictBase._dict_write_yaml(doc, str(mine), **kwargs) is None
    options = {"mode": "w", "default_style": "", "default_flow_style": False, "canonical": False, "indent": 2,
               "allow_unicode": True, "encoding": "utf-8", "sort_keys": False, **kwargs}
    mode = options.pop("mode")
    with open(theirs, mode, encoding=options["encoding"]) as file:
        yaml.dump(doc, file, **options)
    assert mine.read_bytes() == theirs.read_bytes()
    if "encoding" not in kwargs and "mode" not in kwargs:
        assert DictBase._dict_read_yaml(str(mine)) == doc


def test_yaml_sort_keys_and_append(tmp_path):
    target = tmp_path / "doc.yaml"
    DictBase._dict_write_yaml({"b": 1, "a": 2}, str(target), sort_keys=True)
    assert target.read_text() == "a: 2\nb: 1\n"
    DictBase._dict_write_yaml({"c": 3}, str(target), mode="a")
    assert target.read_text() == "a: 2\nb: 1\nc: 3\n"


@pytest.mark.parametrize(
    "doc, kwargs",
    [
        ({"a": threading.Lock()}, {}),  # the representer cannot reduce it
        ({"a": "中文"}, {"encoding": "ascii"}),  # renders, but does not encode
        ({"a": 1}, {"mode": "wb"}),
        ({"a": 1}, {"mode": "r"}),
        ({"a": 1}, {"encoding": "no-such-codec"}),
        ({"a": 1}, {"indent": "x"}),
    ],
)
def test_failed_write_leaves_the_file_intact(tmp_path, doc, kwargs):
    target = tmp_path / "keep.yaml"
    target.write_text("old: content\n")
    fallback = object()
    assert DictBase._dict_write_yaml(doc, str(target), except_result=fallback, **kwargs) is fallback
    assert target.read_text() == "old: content\n"


@pytest.mark.parametrize(
    "content, kwargs, expected",
    [
        (b"", {}, None),
        (b"a: 1\n", {}, {"a": 1}),
        (b"- 1\n- 2\n", {}, [1, 2]),
        (b"just text\n", {}, "just text"),
        ("名称: 值\n".encode("gbk"), {"encoding": "gbk"}, {"名称": "值"}),
        (b"!!python/tuple [1, 2]\n", {}, (1, 2)),
        (b"!!python/tuple [1, 2]\n", {"loader": yaml.SafeLoader}, FAILED),
        (b"a: 1\n---\nb: 2\n", {}, FAILED),
        (b"\xff\xfe\x00bad", {}, FAILED),
        (b"a: [1\n", {}, FAILED),
        (b"a: 1\n", {"mode": "rb"}, FAILED),
        (bytes(range(256)), {}, FAILED),
    ],
)
def test_yaml_read(tmp_path, content, kwargs, expected):
    target = tmp_path / "in.yaml"
    target.write_bytes(content)
    assert DictBase._dict_read_yaml(str(target), except_result=FAILED, **kwargs) == expected


def test_yaml_read_failures(tmp_path):
    assert DictBase._dict_read_yaml(str(tmp_path / "missing.yaml")) is None
    assert DictBase._dict_read_yaml(str(tmp_path)) is None
    with pytest.raises(FileNotFoundError):
        DictBase._dict_read_yaml(str(tmp_path / "missing.yaml"), except_result=SENTINEL)


def test_yaml_is_looked_up_at_each_call(tmp_path, monkeypatch):
    target = tmp_path / "doc.yaml"

    class FakeYaml:
        @staticmethod
        def load(file, Loader):
            return ("loaded", file.read(), Loader)

        @staticmethod
        def dump(obj, stream, **options):
            stream.write(f"dumped {obj!r} {sorted(options)}")

    monkeypatch.setattr(docpath, "yaml", FakeYaml)
    assert DictBase._dict_write_yaml([1], str(target)) is None
    assert target.read_text().startswith("dumped [1] ['allow_unicode', 'canonical', 'default_flow_style'")
    assert DictBase._dict_read_yaml(str(target), loader="L")[::2] == ("loaded", "L")


def test_large_yaml_round_trip(tmp_path):
    target = tmp_path / "big.yaml"
    doc = {f"key{i}": {"values": list(range(10)), "text": "文本" * 5} for i in range(3000)}
    assert DictBase._dict_write_yaml(doc, str(target)) is None
    assert target.stat().st_size > 300_000
    assert DictBase._dict_read_yaml(str(target)) == doc
