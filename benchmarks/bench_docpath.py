import atexit
import functools
import io
import json
import os
import shutil
import tempfile
import warnings
from unittest import mock

import yaml
from jsonpath_ng.jsonpath import Fields
from jsonpath_ng.lexer import JsonPathLexer
from jsonpath_ng.parser import parse
from run import Case
from yaml_docs import config_text

from reference.docpath import DictBase as Reference
from valkin.bases.docpath import DictBase

warnings.filterwarnings("ignore", category=DeprecationWarning)


def yaml_files():
    """A document of about 1 MB as YAML, written once per process."""
    root = tempfile.mkdtemp(prefix="valkin-bench-docpath-")
    atexit.register(shutil.rmtree, root, ignore_errors=True)
    doc = {f"item{i}": {"名称": f"条目 {i}", "tags": ["a", "b", "c"], "size": i, "ok": i % 2 == 0}
           for i in range(12_000)}
    source = os.path.join(root, "in.yaml")
    Reference._dict_write_yaml(doc, source, except_result="valkin_except_result")
    assert 900_000 < os.path.getsize(source) < 1_400_000
    return doc, source, os.path.join(root, "native.yaml"), os.path.join(root, "reference.yaml")


def config_files():
    """Configuration-like documents of about 1 KB, 50 KB and 1 MB as files
    (their text, the file, the same data as JSON), and one the native reader
    leaves to the loader (a tag of a type it does not make), all written once
    per process."""
    root = tempfile.mkdtemp(prefix="valkin-bench-yaml-")
    atexit.register(shutil.rmtree, root, ignore_errors=True)
    files = {}
    for label, size in (("1 KB", 1_000), ("50 KB", 50_000), ("1 MB", 1_000_000)):
        text = config_text(size)
        path = os.path.join(root, f"{size}.yaml")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        data = yaml.load(text, Loader=yaml.FullLoader)
        assert DictBase._dict_read_yaml(path) == data
        files[label] = (text, path, json.dumps(data, default=str))
    tagged = config_text(50_000).replace("version: 3", "version: !!python/tuple [3]", 1)
    path = os.path.join(root, "tagged.yaml")
    with open(path, "w", encoding="utf-8") as f:
        f.write(tagged)
    assert DictBase._dict_read_yaml(path) == Reference._dict_read_yaml(path)
    files["tagged"] = (tagged, path, None)
    return files


# The method's default options, as it passes them to the dumper.
DUMP_OPTIONS = {"default_style": "", "default_flow_style": False, "canonical": False, "indent": 2,
                "allow_unicode": True, "encoding": "utf-8", "sort_keys": False}
SIZES = [("1 KB", 1_000), ("50 KB", 50_000), ("1 MB", 1_000_000)]


def yaml_write_cases():
    """The configuration-like documents written natively: against today's
    method (both writing a file), and, writing to the null device, against
    rendering the same document with PyYAML's C dumper and with json.dumps;
    then a document that goes to PyYAML (one tuple, last) against today's
    method."""
    root = tempfile.mkdtemp(prefix="valkin-bench-yaml-write-")
    atexit.register(shutil.rmtree, root, ignore_errors=True)
    out = []
    for label, size in SIZES:
        doc = yaml.load(config_text(size), Loader=yaml.FullLoader)
        mine, theirs = os.path.join(root, f"native-{size}.yaml"), os.path.join(root, f"reference-{size}.yaml")
        DictBase._dict_write_yaml(doc, mine)
        Reference._dict_write_yaml(doc, theirs)
        with open(mine, "rb") as a, open(theirs, "rb") as b:
            assert a.read() == b.read()
        env = {"DictBase": DictBase, "Reference": Reference, "doc": doc, "mine": mine, "theirs": theirs,
               "devnull": os.devnull, "yaml": yaml, "io": io, "json": json, "options": DUMP_OPTIONS}
        repeat = 3 if size >= 1_000_000 else 7
        out += [
            Case(f"docpath: _dict_write_yaml config ({label})", "DictBase._dict_write_yaml(doc, mine)",
                 "Reference._dict_write_yaml(doc, theirs)", env, target=30.0 if size >= 50_000 else None,
                 repeat=repeat),
            Case(f"docpath: _dict_write_yaml config ({label}) vs CDumper", "DictBase._dict_write_yaml(doc, devnull)",
                 "yaml.dump(doc, io.StringIO(), Dumper=yaml.CDumper, **options)", env, target=5.0, repeat=repeat),
            # At most five times the time of json.dumps: a ratio of at least 1/5.
            Case(f"docpath: _dict_write_yaml config ({label}) vs json.dumps",
                 "DictBase._dict_write_yaml(doc, devnull)", "json.dumps(doc, default=str)", env, target=0.2,
                 repeat=repeat),
        ]
    # Declined after the whole document but its last value was represented:
    # the most the native attempt can cost before PyYAML renders.
    doc = yaml.load(config_text(50_000), Loader=yaml.FullLoader)
    doc["last"] = (1, 2)
    env = {"DictBase": DictBase, "Reference": Reference, "doc": doc, "mine": os.path.join(root, "tuple-native.yaml"),
           "theirs": os.path.join(root, "tuple-reference.yaml")}
    out.append(Case("docpath: _dict_write_yaml config (50 KB) with a tuple, to PyYAML",
                    "DictBase._dict_write_yaml(doc, mine)", "Reference._dict_write_yaml(doc, theirs)", env,
                    target=0.98, repeat=5))
    return out


def patch_and_restore(doc):
    """What a test suite does to the library's classes: a patch, used, then undone."""
    for cls, name in ((JsonPathLexer, "tokenize"), (Fields, "find")):
        original = getattr(cls, name)
        with mock.patch.object(cls, name, functools.wraps(original)(lambda *a, **k: original(*a, **k))):
            assert DictBase._dict_find(doc, "a.b") == 1


def cases():
    doc = {"a": {"b": 1}, "c": [1, 2, 3]}
    wide = {"a": [{"b": i, "c": str(i)} for i in range(1000)]}
    expr_ab, expr_star = parse("a.b"), parse("a[*].b")
    small, large = list(range(5_000)), list(range(100_000))
    assert DictBase._dict_find(doc, "a.b") == Reference._dict_find(doc, "a.b") == 1
    assert DictBase._dict_find_all(wide, "a[*].b") == [m.value for m in expr_star.find(wide)]
    assert DictBase._dict_delete({"a": list(large)}, "a[*]") == {"a": []}
    ydoc, source, native_out, reference_out = yaml_files()
    assert DictBase._dict_read_yaml(source) == ydoc
    DictBase._dict_write_yaml(ydoc, native_out)
    Reference._dict_write_yaml(ydoc, reference_out)
    with open(native_out, "rb") as a, open(reference_out, "rb") as b:
        assert a.read() == b.read()

    env = {"DictBase": DictBase, "Reference": Reference, "doc": doc, "wide": wide, "expr_ab": expr_ab,
           "expr_star": expr_star, "small": small, "large": large, "ydoc": ydoc, "source": source,
           "native_out": native_out, "reference_out": reference_out}
    return [
        Case("docpath: _dict_find(doc, 'a.b')", "DictBase._dict_find(doc, 'a.b')",
             "Reference._dict_find(doc, 'a.b')", env, target=300.0),
        Case("docpath: _dict_find_all(doc, 'a.b')", "DictBase._dict_find_all(doc, 'a.b')",
             "Reference._dict_find_all(doc, 'a.b')", env, target=300.0),
        Case("docpath: _dict_find 'a.b' vs pre-parsed library find", "DictBase._dict_find(doc, 'a.b')",
             "expr_ab.find(doc)", env, target=5.0),
        Case("docpath: _dict_find_all 'a.b' vs pre-parsed library find", "DictBase._dict_find_all(doc, 'a.b')",
             "expr_ab.find(doc)", env, target=5.0),
        Case("docpath: _dict_find_all 'a[*].b' (1000) vs pre-parsed find", "DictBase._dict_find_all(wide, 'a[*].b')",
             "expr_star.find(wide)", env, target=10.0),
        Case("docpath: _dict_update(doc, 'a.b', 1)", "DictBase._dict_update(doc, 'a.b', 1)",
             "Reference._dict_update(doc, 'a.b', 1)", env, target=50.0),
        # Linear growth: ratio = time(5,000) / time(100,000); 1/25 means the
        # larger list takes at most 25 times as long (20 would be exactly linear).
        # Each document is made fresh before the call and outside its timing:
        # copying 100,000 items costs more than deleting them, and grows
        # faster than linearly once they no longer fit in the caches.
        Case("docpath: _dict_delete 'a[*]' 5k/100k time (linear: >= 1/25)",
             "DictBase._dict_delete(d_large, 'a[*]')", "DictBase._dict_delete(d_small, 'a[*]')", env,
             target=1 / 25, repeat=5, setup="d_large, d_small = {'a': list(large)}, {'a': list(small)}"),
        Case("docpath: _dict_delete 'a[*]' on 100k vs reference", "DictBase._dict_delete({'a': list(large)}, 'a[*]')",
             "Reference._dict_delete({'a': list(large)}, 'a[*]')", env, repeat=3),
        # The writer's own output, read natively: the reference is PyYAML's
        # pure-Python loader.
        Case("docpath: _dict_read_yaml (1 MB)", "DictBase._dict_read_yaml(source)",
             "Reference._dict_read_yaml(source)", env, target=40.0, repeat=1),
        # Written natively.
        Case("docpath: _dict_write_yaml (1 MB)", "DictBase._dict_write_yaml(ydoc, native_out)",
             "Reference._dict_write_yaml(ydoc, reference_out)", env, target=30.0, repeat=3),
        *yaml_read_cases(env),
        *yaml_write_cases(),
        # Last: the classes keep their new version tags for the rest of the process.
        Case("docpath: _dict_find(doc, 'a.b') after a restored patch", "DictBase._dict_find(doc, 'a.b')",
             "Reference._dict_find(doc, 'a.b')", env, target=300.0, prepare=lambda: patch_and_restore(doc)),
    ]


def yaml_read_cases(env):
    """The native YAML reader on configuration-like files: against today's
    reading (PyYAML's pure-Python loader), against PyYAML's C loader on the
    same text, and against json.loads of the same data (the floor for making
    the same objects: at most 3 times its time, a ratio of at least 1/3).
    A document the reader leaves to the loader (a `!!python/tuple`) costs
    what it did."""
    files = config_files()
    env = dict(env, files=files, yaml=yaml, json=json)
    out = []
    for label in ("1 KB", "50 KB", "1 MB"):
        big = label != "1 KB"
        read = f"DictBase._dict_read_yaml(files[{label!r}][1])"
        out += [
            Case(f"docpath: _dict_read_yaml config ({label})", read,
                 f"Reference._dict_read_yaml(files[{label!r}][1])", env, target=40.0 if big else None,
                 repeat=1 if label == "1 MB" else 3),
            Case(f"docpath: _dict_read_yaml config ({label}) vs CFullLoader on its text", read,
                 f"yaml.load(files[{label!r}][0], Loader=yaml.CFullLoader)", env, target=10.0 if big else None,
                 repeat=1 if label == "1 MB" else 3),
            Case(f"docpath: _dict_read_yaml config ({label}) vs json.loads (>= 1/3)", read,
                 f"json.loads(files[{label!r}][2])", env, target=1 / 3 if big else None),
        ]
    out.append(Case("docpath: _dict_read_yaml with a tag (50 KB), left to the loader",
                    "DictBase._dict_read_yaml(files['tagged'][1])", "Reference._dict_read_yaml(files['tagged'][1])",
                    env, target=0.98, repeat=3))
    return out
