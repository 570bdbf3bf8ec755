"""Calls that reach routes of an operation which the random draws of
test_fuzz and test_differential seldom make, and which the small pool of
test_leaks never reaches. Each of those suites makes these calls as it makes
its own: the fuzz with each kind of fallback and with a module global
patched, the differential against the reference, the leak check on every
call listed.

ROUTES maps an operation's id (fuzzkit.Op.id) to calls, each (args, kwargs)
of plain values.
"""
from __future__ import annotations

import yaml

import fuzzkit

ROUTES = {
    "docpath:DictBase._dict_delete": [
        # The library has no removal at a union, an intersection or a parent
        # step: a failure after the position checks, the document unchanged.
        (({"a": [1, 2], "b": 1}, "a | b"), {}),
        (({"a": [1, 2], "b": 1}, "a[*] | b"), {"index": 1}),
        (({"a": [1, 2], "b": 1}, "a & b"), {}),
        (({"a": {"b": 1}, "c": 2}, "a.b.`parent`"), {}),
        (({"a": [{"b": 1}], "b": 2}, "$..(b | c)"), {}),
        # The position checks come first.
        (({"a": [1, 2], "b": 1}, "a[*] | b"), {"index": 9}),
        # Removals the library has, made through it.
        (({"a": [{"b": 1}, {"c": 2}]}, "a[*] where b"), {}),
        (({"a": {"x": 1}, "c": {"x": 2}}, "(a | c).x"), {"index": 2}),
        (({"a": [{"b": 1}, {"c": 2}], "b": 3}, "$..b"), {"index": -1}),
    ],
    # The native YAML reader: a document it builds (with each loader it
    # stands in for), one it leaves to the loader (a tag, then an error),
    # a file that is not YAML, and modes and a loader it leaves alone.
    "docpath:DictBase._dict_read_yaml": [
        (("conf.yaml",), {}),
        (("conf.yaml",), {"loader": yaml.SafeLoader}),
        (("conf.yaml",), {"loader": yaml.Loader}),
        (("conf.yaml",), {"loader": yaml.BaseLoader}),
        (("conf.yaml",), {"mode": "r+"}),
        (("conf.yaml",), {"encoding": "latin-1"}),
        (("odd.yaml",), {}),
        (("f1.txt",), {}),
        (("f2.bin",), {}),
    ],
    "docpath:DictBase._dict_write_yaml": [
        # Rendered natively: every scalar type, quoting, escapes, folding,
        # complex keys and flow style.
        (({"a": ["x: y", "it's", "\ud800\x85\u2028", "w " * 60, "", 1.5e17, -0.0, float("nan"), 10**20, None, True],
           "k" * 130: {"n": [], "m": {}}, 3: "an int key: the keys do not sort"}, "route.yaml"),
         {"sort_keys": True, "default_flow_style": None, "indent": 3, "allow_unicode": False}),
        # Rendered natively, then the text does not encode: the file is untouched.
        (({"a": "文本"}, "route.yaml"), {"encoding": "ascii"}),
    ],
}

# A fallback of each kind the guard tells apart.
FALLBACKS = [("nokw",), ("lit", None), ("lit", fuzzkit.SENTINEL), ("object",)]


def routed(ops):
    """The operations of `ops` that have routes listed."""
    return [op for op in ops if op.id in ROUTES]


def recipe(value):
    """The recipe `fuzzkit.build` makes a fresh copy of `value` from."""
    if type(value) is dict:
        return ("dict", [(recipe(k), recipe(v)) for k, v in value.items()])
    if type(value) is list:
        return ("list", [recipe(v) for v in value])
    return ("lit", value)


def calls(op):
    """(args, kwargs, fallback) recipes of `op`'s routes, each with every fallback."""
    return [([recipe(a) for a in args], [(k, recipe(v)) for k, v in kwargs.items()], fallback)
            for args, kwargs in ROUTES.get(op.id, [])
            for fallback in FALLBACKS]


def own_globals(module, names):
    """Positions in `names` of the module's own globals (no dunder, no builtin)."""
    return [i for i, name in enumerate(names)
            if name in vars(module) and not (name.startswith("__") and name.endswith("__"))]
