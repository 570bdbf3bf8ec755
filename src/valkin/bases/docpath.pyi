import os as _os
from typing import Any

import yaml as yaml  # type: ignore[import-untyped]
from jsonpath_ng.jsonpath import DatumInContext, JSONPath
from jsonpath_ng.parser import parse as parse

from .guardrail import _valkin_except as _valkin_except

_File = str | bytes | _os.PathLike[str] | _os.PathLike[bytes] | int

class DictBase:
    @classmethod
    def _dict_parse(cls, path: str) -> JSONPath: ...
    @classmethod
    def _dict_parse_find(cls, obj: Any, path: str) -> list[DatumInContext]: ...
    @classmethod
    def _dict_find(cls, obj: Any, path: str, except_result: Any = "valkin_except_result") -> Any: ...
    @classmethod
    def _dict_find_all(cls, obj: Any, path: str, except_result: Any = "valkin_except_result") -> list[Any] | Any: ...
    @classmethod
    def _dict_update(cls, obj: Any, path: str, value: Any = None, except_result: Any = "valkin_except_result") -> Any: ...
    @classmethod
    def _dict_delete(cls, obj: Any, path: str, index: int = 0, except_result: Any = "valkin_except_result") -> Any: ...
    @classmethod
    def _dict_read_yaml(
        cls,
        obj: _File,
        mode: str = "r",
        encoding: str = "utf-8",
        loader: Any = ...,
        except_result: Any = "valkin_except_result",
    ) -> Any: ...
    @classmethod
    def _dict_write_yaml(
        cls,
        obj: Any,
        path: _File,
        mode: str = "w",
        default_style: str | None = "",
        default_flow_style: bool | None = False,
        canonical: bool = False,
        indent: int = 2,
        allow_unicode: bool = True,
        encoding: str = "utf-8",
        sort_keys: bool = False,
        except_result: Any = "valkin_except_result",
    ) -> Any: ...
