"""The facade against the classes it inherits: the same calls, the same work.

Here "native" is the call through ValkinBasesMain (the class, or its single
instance) and "reference" the same call on the base class (or an instance of
it), so the ratio is base time / facade time. The operations chosen run a
sibling through `cls` with the shortcut that tests "is cls's method still the
class's own"; through the facade that test must hold as cheaply as on the base.
Target: the facade within 10% of the base.
"""
import json

from run import Case

from valkin.unifier import AuthBase, CallableBase, CommonBase, ListBase, TimeBase, ValkinBasesMain

TARGET = 1 / 1.1


def check(a, b=1):
    return a, b


def cases():
    env = {"V": ValkinBasesMain, "v": ValkinBasesMain(), "CommonBase": CommonBase, "common": CommonBase(),
           "CallableBase": CallableBase, "ListBase": ListBase, "AuthBase": AuthBase, "TimeBase": TimeBase,
           "dumps": json.dumps, "check": check, "x": ()}
    pairs = [
        ("_list_set(())", "{}._list_set(x)", "ListBase"),
        ("_to_str(12)", "{}._to_str(12)", "CommonBase"),
        ("_to_float('2.675') -> cls._to_decimal", "{}._to_float('2.675')", "CommonBase"),
        ("_to_int(2.5) -> cls._to_decimal shortcut", "{}._to_int(2.5)", "CommonBase"),
        ("_to_bool('maybe') -> fallback", "{}._to_bool('maybe')", "CommonBase"),
        ("_callable_ref(json.dumps) -> cls._callable_name", "{}._callable_ref(dumps)", "CallableBase"),
        ("_callable_check_args -> cls._get_signature", "{}._callable_check_args(check, (1,), {{}})",
         "CallableBase"),
        ("_time_str(text) -> cls._time_datetime", "{}._time_str('2025-06-25T10:00:00Z')", "TimeBase"),
        ("_time_timestamp(text) -> cls._time_datetime", "{}._time_timestamp('2025-06-25 10:00')", "TimeBase"),
        ("auth_encode('你好', key)", "{}.auth_encode('你好', '0123456789abcdef')", "AuthBase"),
    ]
    result = [Case(f"unifier: {label} vs {base}", stmt.format("V"), stmt.format(base), env, target=TARGET)
              for label, stmt, base in pairs]
    # through the single instance, against an instance of the base
    result += [
        Case("unifier: instance _to_float('2.675') vs CommonBase()", "v._to_float('2.675')",
             "common._to_float('2.675')", env, target=TARGET),
        Case("unifier: instance _to_int(2.5) vs CommonBase()", "v._to_int(2.5)", "common._to_int(2.5)", env,
             target=TARGET),
        Case("unifier: ValkinBasesMain() vs reading _instance", "V()", "V._instance or V()", env, target=None),
    ]
    return result
