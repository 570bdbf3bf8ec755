from typing import Any, ClassVar

from .bases.convkit import CommonBase as CommonBase
from .bases.docpath import DictBase as DictBase
from .bases.fsops import PathBase as PathBase
from .bases.guardrail import DecoratorBase as DecoratorBase
from .bases.invoker import CallableBase as CallableBase
from .bases.keyforge import AuthBase as AuthBase
from .bases.setops import ListBase as ListBase
from .bases.tempora import TimeBase as TimeBase

class ValkinBasesMain(AuthBase, CallableBase, CommonBase, DecoratorBase, DictBase, ListBase, PathBase, TimeBase):
    # The singleton; a subclass constructed before the facade keeps its own.
    _instance: ClassVar[ValkinBasesMain | None]
    # Arguments are accepted and ignored; the result is the singleton, which
    # for a subclass may be the facade's own instance.
    def __new__(cls, *args: Any, **kwargs: Any) -> ValkinBasesMain: ...
