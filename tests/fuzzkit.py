"""What the robustness tests share: the package's operations, found by walking
the package itself; recipes for adversarial arguments and the objects built
from them; a sandbox that keeps file-system work inside a temporary directory;
and one call under a signal-enforced time limit.

Nothing here names a module or an operation of the package: a module added to
``valkin.bases`` (or ``valkin.unifier``) is fuzzed, leak-checked and
threaded as soon as it exists.
"""
from __future__ import annotations

import builtins
import collections.abc
import contextlib
import dataclasses
import decimal
import faulthandler
import functools
import importlib
import inspect
import itertools
import math
import os
import pathlib
import pkgutil
import re
import signal
import sys
import threading
import types

from hypothesis import strategies as st

from support import ROOT, SENTINEL

MARKER = "，异常原因：{"

# Calls made through `invoke`, counted for the session summary.
CALLS = collections.Counter()


# ---- the package's operations --------------------------------------------------


def package_modules():
    """Every module under valkin.bases, and valkin.unifier when it exists."""
    import valkin.bases

    mods = [importlib.import_module("valkin.bases." + info.name)
            for info in sorted(pkgutil.iter_modules(valkin.bases.__path__), key=lambda i: i.name)]
    try:
        mods.append(importlib.import_module("valkin.unifier"))
    except ModuleNotFoundError as exc:
        if exc.name != "valkin.unifier":
            raise
    return mods


@dataclasses.dataclass(frozen=True)
class Op:
    module: types.ModuleType
    owner: object  # the class, or the module for a module-level function
    name: str
    kind: str  # "classmethod", "staticmethod" or "function"

    @property
    def func(self):
        return getattr(self.owner, self.name)

    @property
    def id(self):
        owner = self.owner.__qualname__ + "." if isinstance(self.owner, type) else ""
        return f"{self.module.__name__.rsplit('.', 1)[-1]}:{owner}{self.name}"

    @functools.cached_property
    def guarded(self):
        """Whether the exception guard wraps it: a call the binding refuses
        then gives the fallback instead of raising."""
        probe = object()
        try:
            return self.func(_valkin_probe_=1, except_result=probe) is probe
        except Exception:
            return False

    @functools.cached_property
    def params(self):
        """Parameter names after cls, or None when the signature is unknown."""
        try:
            return [p for p in inspect.signature(self.func).parameters.values()]
        except (TypeError, ValueError):
            return None

    @property
    def required(self):
        ps = self.params or []
        return [p for p in ps if p.default is p.empty
                and p.kind in (p.POSITIONAL_ONLY, p.POSITIONAL_OR_KEYWORD)]


def _defined_here(obj, module):
    return getattr(obj, "__module__", None) == module.__name__


def classes(module):
    return [v for v in vars(module).values() if isinstance(v, type) and _defined_here(v, module)]


def operations(modules=None):
    """Every class method and static method of the classes the modules define
    (inherited ones included, so a facade is fuzzed through itself) and every
    module-level function they define."""
    ops = []
    for module in modules or package_modules():
        for cls in classes(module):
            seen = set()
            for klass in cls.__mro__:
                if not klass.__module__.startswith("valkin."):
                    continue
                for name, raw in vars(klass).items():
                    if name in seen:
                        continue
                    seen.add(name)
                    if isinstance(raw, classmethod):
                        ops.append(Op(module, cls, name, "classmethod"))
                    elif isinstance(raw, staticmethod):
                        ops.append(Op(module, cls, name, "staticmethod"))
        for name, value in vars(module).items():
            if callable(value) and not isinstance(value, type) and _defined_here(value, module):
                ops.append(Op(module, module, name, "function"))
    return ops


def reference_module(module):
    """The pure-Python reference of a package module (reference/<module>.py
    at the repository root, which pytest puts on sys.path), or None."""
    short = module.__name__.rsplit(".", 1)[-1]
    if not (ROOT / "reference" / f"{short}.py").exists():
        return None
    return importlib.import_module("reference." + short)


# ---- class state: what a call may change and a test puts back ------------------


@contextlib.contextmanager
def class_state_kept(modules):
    """Restores every class attribute of the package's classes (counters,
    configuration, caches) after the block."""
    saved = []
    for module in modules:
        for cls in classes(module):
            saved.append((cls, dict(vars(cls))))
    try:
        yield
    finally:
        for cls, attrs in saved:
            now = vars(cls)
            for name in [n for n in now if n not in attrs]:
                with contextlib.suppress(Exception):
                    delattr(cls, name)
            for name, value in attrs.items():
                if name in ("__dict__", "__weakref__", "__doc__") or now.get(name, _MISSING) is value:
                    continue
                with contextlib.suppress(Exception):
                    setattr(cls, name, value)


_MISSING = object()


# ---- objects that raise or lie -------------------------------------------------


class Boom(Exception):
    """Raised by the fuzz's own objects; `raw` marks an instance they raised."""


class BoomKey(KeyError):
    pass


class BoomValue(ValueError):
    pass


class NeedsTwo(Exception):
    """Cannot be built from one message: a re-raise must take another class."""

    def __init__(self, a, b):
        super().__init__(a, b)


class Halt(BaseException):
    """A BaseException of the fuzz's objects: it must come through unchanged."""


RAISES = [Boom, BoomKey, BoomValue, TypeError, RecursionError, NeedsTwo, Halt]


def _raise(kind):
    exc = kind("planted", "two") if kind is NeedsTwo else kind("planted")
    exc.raw = True
    raise exc


class Truthless:
    """An object whose truth test raises (what a lying __eq__ may return)."""

    def __bool__(self):
        _raise(Boom)


# What each lying dunder returns; "raise" raises the recipe's exception.
LIES = {
    "__hash__": [lambda self: 2**100, lambda self: -1, lambda self: 0],
    "__eq__": [lambda self, o: True, lambda self, o: NotImplemented, lambda self, o: Truthless()],
    "__str__": [lambda self: 5, lambda self: "\ud800\x00", lambda self: SENTINEL],
    "__repr__": [lambda self: b"x", lambda self: "\x00" * 3],
    "__index__": [lambda self: 2**80, lambda self: "3", lambda self: -1],
    "__int__": [lambda self: 1.5, lambda self: 2**70],
    "__float__": [lambda self: "1.0", lambda self: math.nan],
    "__fspath__": [lambda self: 7, lambda self: "f1.txt", lambda self: b"d1", lambda self: "a\x00b"],
    "__iter__": [lambda self: 5, lambda self: iter([self, None, "x"]), lambda self: self],
    "__next__": [lambda self: self],
    "__len__": [lambda self: -1, lambda self: 2**70, lambda self: "3"],
    "__getattr__": [lambda self, name: self, lambda self, name: None, lambda self, name: 0],
    "__class__": [str, int, bytes, list, dict, float, type],
    "__call__": [lambda self, *a, **k: self, lambda self, *a, **k: None],
    "__bool__": [lambda self: 1, lambda self: True],
    "__contains__": [lambda self, x: True],
}

_LIAR_CLASSES = {}


def liar_class(behaviour):
    """A class whose dunders, listed in `behaviour` as (dunder, how), raise or
    return the chosen lie; made once for each behaviour."""
    if behaviour in _LIAR_CLASSES:
        return _LIAR_CLASSES[behaviour]
    ns = {}
    for dunder, how in behaviour:
        if how[0] == "raise":
            kind = RAISES[how[1] % len(RAISES)]
            if dunder == "__class__":
                ns[dunder] = property(lambda self, kind=kind: _raise(kind))
            else:
                ns[dunder] = lambda self, *a, kind=kind, **k: _raise(kind)
        else:
            lie = LIES[dunder][how[1] % len(LIES[dunder])]
            ns[dunder] = property(lambda self, lie=lie: lie) if dunder == "__class__" else lie
    cls = type("Liar", (), ns)
    _LIAR_CLASSES[behaviour] = cls
    return cls


class StrSub(str):
    pass


class IntSub(int):
    pass


class FloatSub(float):
    pass


class BytesSub(bytes):
    pass


class ListSub(list):
    pass


class DictSub(dict):
    pass


class OddStr(str):
    """A str subclass that lies about itself."""

    def strip(self, *a):
        return self

    def __eq__(self, other):
        return True

    __hash__ = str.__hash__


SUBCLASSES = {"str": StrSub, "int": IntSub, "float": FloatSub, "bytes": BytesSub, "oddstr": OddStr}


def _plain(a, b=1, *args, c=2, **kw):
    return a


async def _coro(a):
    return a


def _gen_func():
    yield 1


class _Callable:
    def __call__(self, x):
        return x

    def method(self, y):
        return y

    @classmethod
    def cmethod(cls):
        return cls

    @staticmethod
    def smethod():
        return 0


class PartialSub(functools.partial):
    pass


def _callables():
    return [
        len, print, _plain, _coro, _gen_func, lambda x: x, _Callable, _Callable(), _Callable().method,
        _Callable.cmethod, _Callable.smethod, functools.partial(_plain, 1), functools.partial(_coro, 1),
        PartialSub(_coro, 2), functools.partial(functools.partial(_coro), 3), os.path.join, str.join, dict.get,
        functools.wraps, itertools.chain, decimal.Decimal, object(), 5, None,
    ]


# ---- recipes ----------------------------------------------------------------
#
# A recipe is a small tuple that `build` turns into a fresh object, so the same
# arguments can be made twice (a generator is used up by one call, a list may be
# changed by it).

WORDS = ["1", "0", "y", "n", "t", "f", "on", "no", "off", "yes", "true", "false", "True", " Yes ", "YES",
         "nan", "inf", "-inf", "1e5", "1.5", "-2.5", "2.675", "0x10", "1_000", "  42  ", "", " ", "\t",
         SENTINEL, "os:getcwd", "os.path:join", "posixpath:join", "builtins:len",
         "valkin.bases.guardrail:_valkin_except", "a:b", ":", "a:", ":b", "nosuchmodule:x", "os:",
         "f1.txt", "d1", "d1/f3.txt", "empty", "missing", "new.txt", "d1/sub", "a//b/../c/", "./x/./y", ".",
         "..", "/../a", "//a", "a/..", "r", "rb", "w", "wb", "a", "x", "r+", "utf-8", "ascii", "latin-1",
         "utf-16", "nosuchcodec", "0123456789abcdef", "0123456789abcdef0123456789abcdef", "2025-06-25T10:00:00Z",
         "2025-06-25", "10:00", "$.a", "$..b", "$.a[0]", "a.b", "a | b", "Asia/Shanghai", "UTC", "你好", "\u00e9",
         "\ud800", "\udfff", "\x00", "\U0010ffff", "\x85", "\u2028", "\ufeff"]

FILES = ["f1.txt", "f2.bin", "d1", "d1/f3.txt", "d1/sub", "d1/sub/f4.txt", "empty", "missing", "new",
         "new/deeper.txt", "link", "d1/../f1.txt", "conf.yaml", "odd.yaml"]

HUGE_INTS = [2**31, 2**32, 2**63 - 1, 2**63, -(2**63) - 1, 2**64, 2**64 + 1, 10**30, -(10**30), 2**1000,
             -(2**4000), 10**4299]

text_chars = st.characters(exclude_categories=())  # surrogates and NUL included


def _word_nul():
    return st.builds(lambda w, n, lead: (" " * lead) + w + "\x00" * n,
                     st.sampled_from(WORDS[:20]), st.integers(1, 3), st.integers(0, 1))


def _huge_text():
    return st.builds(lambda c, n: c * n, st.sampled_from(["a", "\x00", "é", "\ud800", "1", "/", "中"]),
                     st.sampled_from([1000, 5000, 100_000, 1_000_000]))


texts = st.one_of(st.sampled_from(WORDS), _word_nul(), st.text(text_chars, max_size=20), _huge_text())
primitive = st.one_of(
    st.none(),
    st.booleans(),
    st.integers(),
    st.sampled_from(HUGE_INTS),
    st.integers(-40, 40),
    st.floats(allow_nan=True, allow_infinity=True),
    st.sampled_from([0.5, -2.5, 2.675, 1e300, 5e-324, -0.0]),
    texts,
    st.binary(max_size=20),
    st.sampled_from([b"", b"\x00", b"1", b"yes", b"\xff\xfe", b"f1.txt", b"d1", b"0123456789abcdef" * 2]),
    st.builds(decimal.Decimal, st.sampled_from(["1.5", "-2.5", "NaN", "sNaN", "Infinity", "1e999999", "0"])),
).map(lambda v: ("lit", v))

DUNDERS = sorted(LIES)
behaviours = st.lists(
    st.tuples(st.sampled_from(DUNDERS),
              st.one_of(st.tuples(st.just("raise"), st.integers(0, 20)),
                        st.tuples(st.just("lie"), st.integers(0, 5)))),
    min_size=1, max_size=4, unique_by=lambda t: t[0]).map(lambda b: ("liar", tuple(sorted(b))))


def _leaf():
    return st.one_of(
        primitive,
        primitive,
        st.sampled_from(FILES).map(lambda p: ("lit", p)),
        st.tuples(st.just("path"), st.sampled_from(["str", "bytes", "pathlike", "strsub"]), st.sampled_from(FILES)),
        st.tuples(st.just("sub"), st.sampled_from(["str", "oddstr", "bytes"]), texts),
        st.tuples(st.just("subnum"), st.sampled_from(["int", "float"]), st.integers(-5, 2**70)),
        st.tuples(st.just("buf"), st.sampled_from(["bytearray", "memoryview", "bytes"]), st.binary(max_size=16)),
        behaviours,
        st.tuples(st.just("callable"), st.integers(0, len(_callables()) - 1)),
        st.tuples(st.just("recursive"), st.sampled_from(["list", "dict", "listsub"])),
        st.just(("object",)),
    )


def _containers(children):
    return st.one_of(
        st.tuples(st.sampled_from(["list", "tuple", "listsub", "set", "frozenset", "iter"]),
                  st.lists(children, max_size=5)),
        st.tuples(st.sampled_from(["dict", "dictsub"]), st.lists(st.tuples(primitive, children), max_size=4)),
        st.tuples(st.just("gen"), st.lists(children, max_size=4), st.integers(0, 5),
                  st.integers(0, len(RAISES) - 1)),
    )


values = st.recursive(_leaf(), _containers, max_leaves=8)

# What a caller may give as except_result.
fallbacks = st.one_of(
    st.just(("nokw",)),
    st.just(("lit", None)),
    st.just(("lit", SENTINEL)),
    st.just(("sub", "str", SENTINEL)),
    st.just(("sub", "oddstr", "anything")),
    st.just(("list", [])),
    st.just(("object",)),
    st.just(("lit", False)),
    st.just(("lit", 0)),
    behaviours,
    values,
)


def _callable_at(i):
    return _callables()[i]


def _gen(items, fail_at, kind):
    for i, item in enumerate(items):
        if i == fail_at:
            _raise(RAISES[kind])
        yield item
    if fail_at == len(items):
        _raise(RAISES[kind])


def build(recipe, made=None):
    """A fresh object for `recipe`; every object made is appended to `made`."""
    obj = _build(recipe, made)
    if made is not None:
        made.append(obj)
    return obj


def _build(recipe, made):
    kind = recipe[0]
    if kind == "lit":
        return recipe[1]
    if kind == "path":
        form, p = recipe[1], recipe[2]
        return {"str": p, "bytes": p.encode(), "pathlike": pathlib.PurePosixPath(p), "strsub": StrSub(p)}[form]
    if kind == "sub":
        text = recipe[2]
        if recipe[1] == "bytes":
            return BytesSub(text.encode("utf-8", "surrogatepass"))
        return SUBCLASSES[recipe[1]](text)
    if kind == "subnum":
        return SUBCLASSES[recipe[1]](recipe[2])
    if kind == "buf":
        data = recipe[2]
        return {"bytearray": bytearray, "memoryview": lambda d: memoryview(bytearray(d)), "bytes": BytesSub}[
            recipe[1]](data)
    if kind == "liar":
        return liar_class(recipe[1])()
    if kind == "callable":
        return _callable_at(recipe[1])
    if kind == "recursive":
        if recipe[1] == "dict":
            d = {}
            d["self"] = d
            return d
        ls = ListSub() if recipe[1] == "listsub" else []
        ls.append(ls)
        ls.append(1)
        return ls
    if kind == "object":
        return object()
    if kind in ("list", "tuple", "listsub", "set", "frozenset", "iter"):
        items = [build(r, made) for r in recipe[1]]
        if kind in ("set", "frozenset"):
            out = set()
            for item in items:
                try:
                    out.add(item)
                except (Exception, Halt):  # unhashable or a raising hash (planted Halt too): left out
                    pass
            return out if kind == "set" else frozenset(out)
        return {"list": list, "tuple": tuple, "listsub": ListSub, "iter": iter}[kind](items)
    if kind in ("dict", "dictsub"):
        out = DictSub() if kind == "dictsub" else {}
        for k, v in recipe[1]:
            try:
                out[build(k, made)] = build(v, made)
            except (Exception, Halt):  # a key whose hash or comparison raises: left out
                pass
        return out
    if kind == "gen":
        return _gen([build(r, made) for r in recipe[1]], recipe[2], recipe[3])
    raise AssertionError(recipe)


@st.composite
def calls(draw, op, extra_names=("except_result", "obj", "mode", "encoding", "bogus", "cls", "digits")):
    """(args, kwargs, fallback) recipes for one call of `op`."""
    params = op.params or []
    names = [p.name for p in params if p.kind not in (p.VAR_POSITIONAL, p.VAR_KEYWORD)]
    nreq = len(op.required)
    count = draw(st.one_of(st.just(nreq), st.integers(0, len(names) + 1)))
    args = [draw(values) for _ in range(count)]
    kw_pool = [n for n in names[count:] if n != "except_result"] + list(extra_names[1:])
    kwargs = draw(st.lists(st.tuples(st.sampled_from(kw_pool), values), max_size=2, unique_by=lambda t: t[0]))
    fallback = draw(fallbacks) if op.guarded or "except_result" in names else draw(st.just(("nokw",)))
    return args, kwargs, fallback


# ---- module globals patched, deleted or replaced by look-alikes ----------------

SHADOWED_BUILTINS = ["open", "len", "str", "int", "float", "isinstance", "getattr", "hasattr", "set", "list",
                     "iter", "type", "bool", "repr", "callable", "__import__", "max", "abs", "print"]


def _transparent(value):
    """Something that behaves like `value` but is not it."""
    if isinstance(value, types.ModuleType):
        clone = types.ModuleType(value.__name__, value.__doc__)
        clone.__dict__.update({k: v for k, v in vars(value).items() if k not in ("__name__", "__doc__")})
        return clone
    if isinstance(value, type):
        try:
            return type(value.__name__, (value,), {"__module__": value.__module__})
        except TypeError:
            pass
    if callable(value):
        @functools.wraps(value)
        def wrapper(*args, **kwargs):
            return value(*args, **kwargs)
        return wrapper
    if isinstance(value, (str, int, float, tuple)):
        return type(value)(value)
    return value


patches = st.tuples(st.integers(0, 10**6), st.sampled_from(["delete", "lookalike", "junk", "attr"]),
                    st.one_of(primitive, behaviours, st.just(("object",))))


def patchable(module):
    """The names a patch may touch: the module's globals and shadowed builtins."""
    return sorted(n for n in vars(module) if not (n.startswith("__") and n.endswith("__"))) + SHADOWED_BUILTINS


@contextlib.contextmanager
def patched(module, patch, names=None):
    """Applies one (index, action, junk recipe) patch to the module's namespace:
    a global deleted, replaced by a look-alike or by junk, a builtin shadowed, or
    one attribute of a global module replaced by a look-alike. `names` is the
    list the index chooses from (default: patchable(module))."""
    index, action, junk = patch
    ns = vars(module)
    names = names or patchable(module)
    name = names[index % len(names)]
    saved = list(ns.items())
    had = name in ns
    old = ns.get(name, _MISSING)
    current = old if had else getattr(builtins, name, _MISSING)
    try:
        if action == "delete":
            if had:
                del ns[name]
        elif action == "lookalike" and current is not _MISSING:
            ns[name] = _transparent(current)
        elif action == "attr" and isinstance(current, types.ModuleType):
            clone = _transparent(current)
            attrs = sorted(n for n in vars(clone) if not n.startswith("__"))
            if attrs:
                attr = attrs[index // len(names) % len(attrs)]
                setattr(clone, attr, _transparent(getattr(clone, attr)))
            ns[name] = clone
        else:
            ns[name] = build(junk)
        yield name
    finally:
        if had:
            ns[name] = old
        else:
            ns.pop(name, None)
        if list(ns) != [k for k, _ in saved]:  # a deleted global came back at the end: keep the order
            ns.clear()
            ns.update(saved)


# ---- the sandbox: file-system work stays in one directory ----------------------


class Escape(Exception):
    """A fuzzed call tried to reach a path outside the sandbox."""


_DESTRUCTIVE = {"os.remove", "os.rmdir", "os.rename", "os.mkdir", "os.chmod", "os.chown", "os.utime",
                "os.link", "os.symlink", "os.truncate", "os.unlink", "os.removexattr", "os.setxattr",
                "shutil.rmtree", "shutil.copyfile", "shutil.copymode", "shutil.copystat", "shutil.copytree",
                "shutil.move", "shutil.chown", "os.listdir", "os.scandir", "os.walk", "os.chdir", "os.fwalk"}


class Sandbox:
    """While `active`, an audit hook refuses every destructive file-system event
    and every `open` for writing outside `root`, and every `open` of a file
    descriptor (the file object would close one of the process's own); imports
    may still read the interpreter's files."""

    _installed = None

    def __init__(self, root):
        self.root = os.path.realpath(root)
        self.active = False
        self.refused = 0
        if Sandbox._installed is None:
            Sandbox._installed = [None]
            sys.addaudithook(Sandbox._hook)
        self._tid = None

    @staticmethod
    def _hook(event, args):
        box = Sandbox._installed[0]
        if box is None or not box.active or threading.get_ident() != box._tid:
            return
        if event == "open":
            path, mode = args[0], args[1]
            if isinstance(path, int):
                # Whatever it names, the file object would close the
                # process's own descriptor when it is done with it.
                box._refuse(event, path)
                return
            writes = mode is None or any(c in str(mode) for c in "wax+") or (
                isinstance(args[2], int) and args[2] & (os.O_WRONLY | os.O_RDWR | os.O_CREAT | os.O_TRUNC))
            if writes or box._outside(path) and not os.path.isfile(path):
                box._check(event, path)
            return
        if event in _DESTRUCTIVE:
            if event in ("os.listdir", "os.scandir") and _importing():
                return
            for arg in args:
                if isinstance(arg, (str, bytes, os.PathLike)):
                    box._check(event, arg)

    def _outside(self, path):
        try:
            real = os.path.realpath(os.fsdecode(path))
        except Exception:
            return True
        return not (real == self.root or real.startswith(self.root + os.sep))

    def _check(self, event, path):
        try:
            text = os.fsdecode(path)
        except Exception:
            return  # the call itself refuses it
        if "\0" in text or text == os.devnull:
            return
        if self._outside(path):
            self._refuse(event, path)

    def _refuse(self, event, path):
        self.refused += 1
        raise Escape(f"{event} outside the sandbox: {path!r}")

    @contextlib.contextmanager
    def on(self):
        Sandbox._installed[0] = self
        self._tid = threading.get_ident()
        self.active = True
        try:
            yield
        finally:
            self.active = False


def _importing():
    frame = sys._getframe(2)
    while frame is not None:
        if frame.f_code.co_filename.startswith("<frozen importlib"):
            return True
        frame = frame.f_back
    return False


def populate(root):
    """The small tree every sandbox starts with."""
    root = pathlib.Path(root)
    (root / "f1.txt").write_text("first  \nsecond\n\n第三\n", encoding="utf-8")
    (root / "f2.bin").write_bytes(b"\xff\xfe\x00bin\nary\r\n")
    (root / "d1" / "sub").mkdir(parents=True)
    (root / "d1" / "f3.txt").write_text("three\n")
    (root / "d1" / "sub" / "f4.txt").write_text("four")
    (root / "empty").mkdir()
    os.symlink("d1", root / "link")
    # YAML the native reader builds, and YAML it leaves to the loader.
    (root / "conf.yaml").write_text(YAML_TEXTS["conf.yaml"], encoding="utf-8")
    (root / "odd.yaml").write_text(YAML_TEXTS["odd.yaml"], encoding="utf-8")


YAML_TEXTS = {
    "conf.yaml": "d: &d {a: 1, b: [x, 'y', \"z\\t\"]}\ne:\n  <<: *d\n  when: 2001-12-14 21:59:43.10 -05:00\n"
                 "  n: [0x1F, 1_000, 1:30, .inf, .nan, ~, yes]\n  s: |\n    block\n  f: >-\n    folded\n    text\n",
    "odd.yaml": "a: !!str 1\nb: [1, 2\n",
}


# ---- one call ---------------------------------------------------------------


class Deadline(BaseException):
    """Raised by the timer's signal handler when a call runs too long."""


_armed = [False]


def _on_alarm(signum, frame):
    if _armed[0]:
        _armed[0] = False
        raise Deadline("call ran past its time limit")


@dataclasses.dataclass
class Outcome:
    kind: str  # "ok", "raise" or "deadline"
    value: object = None
    items: list | None = None  # what an iterator result gave, when it is one
    tail: BaseException | None = None  # how its iteration ended, if by an exception


def invoke(func, args, kwargs, limit=0.25, sandbox=None, consume=50):
    """Calls func(*args, **kwargs) under a time limit a signal enforces (and a
    watchdog that kills the process with every thread's traceback if the call
    does not even answer the signal); an iterator result is drawn from, up to
    `consume` items, under the same limit."""
    CALLS["calls"] += 1
    old = signal.signal(signal.SIGALRM, _on_alarm)
    faulthandler.dump_traceback_later(limit + 60, exit=True)
    box = sandbox.on() if sandbox is not None else contextlib.nullcontext()
    out = None
    try:
        with box:
            _armed[0] = True
            signal.setitimer(signal.ITIMER_REAL, limit)
            try:
                try:
                    result = func(*args, **kwargs)
                except Deadline:
                    return Outcome("deadline")
                except BaseException as exc:  # noqa: BLE001 - every outcome is inspected
                    return Outcome("raise", exc)
                out = Outcome("ok", result)
                if issubclass(type(result), collections.abc.Iterator) and consume:
                    out.items = []
                    try:
                        for item in itertools.islice(result, consume):
                            out.items.append(item)
                    except Deadline:
                        out.tail = Deadline()
                    except BaseException as exc:  # noqa: BLE001
                        out.tail = exc
                return out
            finally:
                _armed[0] = False
                signal.setitimer(signal.ITIMER_REAL, 0)
    except Deadline:  # the alarm landed between the call's end and the disarm
        return out or Outcome("deadline")
    finally:
        faulthandler.cancel_dump_traceback_later()
        signal.signal(signal.SIGALRM, old)


def chain(exc):
    """An exception and everything in its context and cause chain."""
    seen = []
    while exc is not None and not any(exc is s for s in seen):
        seen.append(exc)
        exc = exc.__cause__ or exc.__context__
    return seen


def check_outcome(op, out, fallback_recipe, fallback):
    """The rules every outcome follows, whatever the arguments."""
    excs = []
    if out.kind == "raise":
        excs.append(out.value)
    if out.tail is not None and not isinstance(out.tail, Deadline):
        excs.append(out.tail)
    for exc in excs:
        for link in chain(exc):
            assert not isinstance(link, SystemError), f"{op.id}: SystemError {link!r}"
        if isinstance(exc, Halt):
            continue
        assert isinstance(exc, Exception), f"{op.id}: {type(exc).__name__} is not an Exception: {exc!r}"
    if out.kind != "raise" or not op.guarded:
        return
    exc = out.value
    if isinstance(exc, Halt) or getattr(exc, "raw", False) or isinstance(exc, Escape):
        return  # raised by the caller's own objects (the fallback's __eq__, a __str__)
    plain = fallback_recipe[0] in ("nokw", "object", "list") or fallback_recipe in (
        ("lit", None), ("lit", False), ("lit", 0))
    if plain:
        raise AssertionError(f"{op.id}: a guarded call with a plain fallback raised {exc!r}")
    if fallback_recipe in (("lit", SENTINEL), ("sub", "str", SENTINEL)):
        assert MARKER in str(exc), f"{op.id}: re-raised without the composed message: {exc!r}"


# ---- inputs that reach each path of an operation --------------------------------

POOL = [1, "1", "f1.txt", [3, 1, 3], (2, 1), {"a": [1]}, "os:getcwd", 2.5, "0123456789abcdef", None, "d1",
        b"0123456789abcdef", "x", _plain, "2025-06-25T10:00:00Z", "$.a", True, "missing"]


def _attempt(func, args, kwargs):
    try:
        return "ok", func(*args, **kwargs)
    except Exception as exc:  # noqa: BLE001
        return "raise", exc


def find_paths(op):
    """{path: args} for the paths this pool reaches: "success" (twice in a row),
    "fallback" (a guarded failure giving the fallback back) and "reraise"."""
    n = len(op.required) - (1 if op.kind == "classmethod" and op.required and op.required[0].name == "cls" else 0)
    found = {}
    marker = object()
    for args in itertools.islice(itertools.product(POOL, repeat=max(n, 0)), 4000):
        if "success" not in found:
            first, _ = _attempt(op.func, args, {})
            again, _ = _attempt(op.func, args, {})
            if first == again == "ok":
                found["success"] = args
        if op.guarded and "fallback" not in found:
            kind, value = _attempt(op.func, args, {"except_result": marker})
            if kind == "ok" and value is marker:
                found["fallback"] = args
                kind, exc = _attempt(op.func, args, {"except_result": SENTINEL})
                if kind == "raise" and MARKER in str(exc):
                    found["reraise"] = args
        if not op.guarded and "raise" not in found and _attempt(op.func, args, {})[0] == "raise":
            found["raise"] = args
        if "success" in found and ("reraise" in found or "raise" in found):
            break
    return found


# ---- comparing outcomes -----------------------------------------------------

_ADDRESS = re.compile(r" at 0x[0-9a-fA-F]+")
_PLAIN = (type(None), bool, int, float, complex, str, bytes, decimal.Decimal)


def canon(obj, made=(), depth=0):
    """A comparable form of a result: plain data by value and type, the
    caller's own objects by their position among the arguments made."""
    for i, m in enumerate(made):
        if obj is m and type(obj) not in _PLAIN:
            return ("arg", i)
    if depth > 20:
        return ("deep",)
    t = type(obj)
    if t is float and math.isnan(obj):
        return ("nan",)
    if t is decimal.Decimal and obj.is_nan():
        return ("dnan", str(obj))
    if t is str:  # str() of an argument shows its address, which differs between the sides
        return ("str", _ADDRESS.sub(" at 0x?", obj))
    if t in _PLAIN:
        return (t.__name__, obj)
    if t in (list, tuple):
        return (t.__name__, [canon(x, made, depth + 1) for x in obj])
    if t is dict:
        return ("dict", [(canon(k, made, depth + 1), canon(v, made, depth + 1)) for k, v in obj.items()])
    if t in (set, frozenset):
        return (t.__name__, sorted(repr(canon(x, made, depth + 1)) for x in obj))
    if isinstance(obj, BaseException):
        return canon_exc(obj)
    if callable(obj):
        return ("callable", getattr(obj, "__qualname__", None))
    return ("other", t.__qualname__)


def canon_exc(exc):
    return (type(exc).__name__, _ADDRESS.sub(" at 0x?", str(exc)))


def canon_outcome(out, made):
    if out.kind == "deadline":
        return ("deadline",)
    if out.kind == "raise":
        return ("raise",) + canon_exc(out.value)
    if out.items is not None:
        tail = None if out.tail is None else canon_exc(out.tail)
        return ("iter", [canon(x, made) for x in out.items], tail)
    return ("ok", canon(out.value, made))
