"""DictBase in plain Python: every call parses its path again, matches are
jsonpath-ng's own, and deletion removes exactly the chosen matches where the
library has a removal at the path."""
from io import StringIO as _StringIO

import yaml
from jsonpath_ng.jsonpath import Fields as _Fields
from jsonpath_ng.jsonpath import Index as _Index
from jsonpath_ng.parser import parse

from .guardrail import _valkin_except

_open = open
_NOT_A_LOCATION = "JsonPath 匹配的值不是字典的键或列表的元素，无法删除"


def _location(match):
    """(container, key) for a dict, (container, position) for a list."""
    context = match.context
    if context is None:
        raise ValueError(_NOT_A_LOCATION)
    container, path, value = context.value, match.path, match.value
    if type(container) is dict and isinstance(path, _Fields) and len(path.fields) == 1:
        key = path.fields[0]
        if key in container and container[key] is value:
            return container, key
    elif type(container) is list and isinstance(path, _Index) and len(path.indices) == 1:
        position = path.indices[0]
        if type(position) is int and -len(container) <= position < len(container):
            position %= len(container)
            if container[position] is value:
                return container, position
    raise ValueError(_NOT_A_LOCATION)


def _remove_nothing(value):
    return False


def _own_parse_find(cls):
    """Whether `cls` gets `_dict_parse_find` from DictBase itself."""
    for klass in cls.__mro__:
        if "_dict_parse_find" in vars(klass):
            return vars(klass)["_dict_parse_find"] is _OWN_PARSE_FIND
    return False


class DictBase:
    @classmethod
    def _dict_parse(cls, path):
        return parse(path)

    @classmethod
    def _dict_parse_find(cls, obj, path):
        return cls._dict_parse(path).find(obj)

    @classmethod
    @_valkin_except("期望从 json 中搜索第一个符合 JsonPath 的值")
    def _dict_find(cls, obj, path, except_result="valkin_except_result"):
        result = cls._dict_find_all(obj, path)
        return result[0] if result else None

    @classmethod
    @_valkin_except("期望从 json 中搜索所有符合 JsonPath 的值")
    def _dict_find_all(cls, obj, path, except_result="valkin_except_result"):
        return [match.value for match in cls._dict_parse_find(obj, path)]

    @classmethod
    @_valkin_except("期望从 json 中更新 JsonPath 的值")
    def _dict_update(cls, obj, path, value=None, except_result="valkin_except_result"):
        expression = cls._dict_parse(path)
        expression.find_or_create(obj)
        expression.update(obj, value)
        return obj

    @classmethod
    @_valkin_except("期望从 json 中删除 JsonPath 的值")
    def _dict_delete(cls, obj, path, index=0, except_result="valkin_except_result"):
        # The class's own `_dict_parse_find`, written out: one expression
        # gives the matches and the removal below.
        own = type(cls) is type and _own_parse_find(cls)
        if own:
            expression = cls._dict_parse(path)
            all_values = expression.find(obj)
        else:
            all_values = cls._dict_parse_find(obj, path)
        if index == 0:
            chosen = [all_values[i] for i in range(len(all_values))]
        else:
            chosen = [all_values[index - 1]]
        locations = [_location(match) for match in chosen]
        # The library's removal of nothing fails where it has no removal at
        # the path (a union, an intersection, a parent step), and so does the
        # deletion, before any change.
        if not own:
            expression = cls._dict_parse(path)
        expression.filter(_remove_nothing, obj)
        # Check everything first, then change: lists lose their positions at once.
        positions = {}
        keys = []
        for container, key in locations:
            if type(container) is list:
                positions.setdefault(id(container), (container, set()))[1].add(key)
            else:
                keys.append((container, key))
        rebuilt = [(lst, [v for i, v in enumerate(lst) if i not in drop]) for lst, drop in positions.values()]
        for lst, kept in rebuilt:
            lst[:] = kept
        for container, key in keys:
            container.pop(key, None)
        return obj

    @classmethod
    @_valkin_except("期望从 yaml 文件中读取 json 数据")
    def _dict_read_yaml(cls, obj, mode="r", encoding="utf-8", loader=yaml.FullLoader,
                        except_result="valkin_except_result"):
        with _open(obj, mode, encoding=encoding) as file:
            return yaml.load(file, Loader=loader)

    @classmethod
    @_valkin_except("期望将 json 写入 yaml 文件")
    def _dict_write_yaml(cls, obj, path, mode="w", default_style="", default_flow_style=False, canonical=False,
                         indent=2, allow_unicode=True, encoding="utf-8", sort_keys=False,
                         except_result="valkin_except_result"):
        # Render first; the file is opened only for a text that is complete and encodes.
        buffer = _StringIO()
        yaml.dump(obj, buffer, default_style=default_style, default_flow_style=default_flow_style,
                  canonical=canonical, indent=indent, allow_unicode=allow_unicode, encoding=encoding,
                  sort_keys=sort_keys)
        text = buffer.getvalue()
        if isinstance(encoding, str):
            text.encode(encoding)
        with _open(path, mode, encoding=encoding) as file:
            file.write(text)


_OWN_PARSE_FIND = vars(DictBase)["_dict_parse_find"]
