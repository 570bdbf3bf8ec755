import inspect as inspect
from asyncio import iscoroutinefunction as iscoroutinefunction
from collections.abc import Callable, Iterable, Sized
from functools import lru_cache as lru_cache, partial as partial
from inspect import Signature, signature as signature
from typing import Any

from .guardrail import _valkin_except as _valkin_except

class CallableBase:
    @classmethod
    def _callable_name(cls, obj: object, except_result: Any = "valkin_except_result") -> str | Any: ...
    @classmethod
    def _callable_ref(cls, obj: Callable[..., Any], except_result: Any = "valkin_except_result") -> str | Any: ...
    @classmethod
    def _callable_obj(cls, ref: str, except_result: Any = "valkin_except_result") -> Any: ...
    @classmethod
    def _callable_convert_obj(cls, obj: Any, except_result: Any = "valkin_except_result") -> Any: ...
    @classmethod
    def _callable_check_args(
        cls,
        func: Callable[..., Any],
        args: Sized | Iterable[Any],
        kwargs: Iterable[str],
        except_result: Any = "valkin_except_result",
    ) -> None | Any: ...
    # The cached call and its cache: `cache_info()`, `cache_clear()`.
    @classmethod
    @lru_cache(maxsize=128)
    def _get_signature(cls, func: Callable[..., Any]) -> Signature: ...
    @classmethod
    def _callable_coroutine(cls, obj: object, except_result: Any = "valkin_except_result") -> bool | Any: ...
