// ListBase: sequences treated as sets, results as new lists.
//
// Namespace, in order: _valkin_except, ListBase.
#include "runtime/imports.h"
#include "runtime/klass.h"
#include "runtime/module.h"

using namespace valkin;

namespace {

// ---- _list_diff ------------------------------------------------------------

constexpr const char* kListDiffDoc =
    "ListBase._list_diff(cls, left, right, except_result='valkin_except_result')\n"
    "计算两个列表的差集，返回在 `left` 中存在但在 `right` 中不存在的元素。\n"
    "\n"
    "参数:\n"
    "- cls: 类方法，表示当前类。\n"
    "- left: 列表，作为差集的左操作数。\n"
    "- right: 列表，作为差集的右操作数。\n"
    "- except_result: 可选参数，用于在异常情况下返回的默认值。\n"
    "\n"
    "返回值:\n"
    "- 返回一个列表，包含在 `left` 中存在但在 `right` 中不存在的元素。";

// Each operand is turned into a set, `op` combines the two sets, and the result is copied into a
// new list. Because of this, duplicates collapse and the output order is the set's iteration
// order, not `left`'s. An unhashable element makes `PySet_New` fail. Any failure returns an empty
// `Ref` with the Python error left set. Example: `left=[3,1,3,2]`, `right=[2]`, subtract gives
// `{1,3}`, then a list of 1 and 3 in set order.
Ref set_operation(PyObject* left, PyObject* right, binaryfunc op) {
    Ref a = steal(PySet_New(left));
    if (!a) return {};
    Ref b = steal(PySet_New(right));
    if (!b) return {};
    Ref result = steal(op(a.get(), b.get()));
    if (!result) return {};
    return steal(PySequence_List(result.get()));
}

// `a[0]` is `cls`, `a[1]` is `left` and `a[2]` is `right`, the same order as the parameter list in
// `kListDiff`. `PyNumber_Subtract` on two sets is set difference.
Ref list_diff(Function*, PyObject* const* a) { return set_operation(a[1], a[2], PyNumber_Subtract); }

// Bundles the message string, the exposed names and docstring, the parameter list and the body.
// The indexes the body reads from `a` follow the order of this parameter list.
const Operation kListDiff{
    "期望获取 left 中存在但 right 中不存在的数据",
    {"_list_diff", "ListBase._list_diff", kListDiffDoc},
    {{"cls"}, {"left"}, {"right"}, except_result_param},
    list_diff,
};

// ---- _list_set -------------------------------------------------------------

constexpr const char* kListSetDoc =
    "ListBase._list_set(cls, left, except_result='valkin_except_result')\n"
    "将输入的序列转换为集合，去除重复元素后，再转换回列表。\n"
    "\n"
    "参数:\n"
    "- cls: 类方法的类对象。\n"
    "- left: 输入的序列，可以是任何可迭代对象。\n"
    "- except_result: 当发生异常时返回的默认值，默认为 None。\n"
    "\n"
    "返回值:\n"
    "- 返回一个去重后的列表，包含输入序列中的唯一元素。\n"
    "\n"
    "异常处理:\n"
    "- 如果输入序列无法转换为列表，将触发 _valkin_except 装饰器中的异常处理逻辑，\n"
    "  并返回 except_result 指定的默认值。";

// Unlike the binary operations, only `left` is read here, at `a[1]`. Distinct items come back in
// set order, and an unhashable item makes the set construction fail.
Ref list_set(Function*, PyObject* const* a) {
    // list, then set, then list. An exact tuple or str cannot change while it
    // is read and feeds the set in the same order either way, so the first
    // copy is skipped for them.
    PyObject* left = a[1];
    // A str feeds its characters, so "aab" gives a list holding 'a' and 'b' in set order.
    // Subclasses of tuple or str fall to the copying branch, since their iteration may be
    // overridden.
    Ref items = PyTuple_CheckExact(left) || PyUnicode_CheckExact(left) ? borrow(left) : steal(PySequence_List(left));
    if (!items) return {};
    Ref distinct = steal(PySet_New(items.get()));
    if (!distinct) return {};
    return steal(PySequence_List(distinct.get()));
}

const Operation kListSet{
    "期望获取 list 的集合",
    {"_list_set", "ListBase._list_set", kListSetDoc},
    {{"cls"}, {"left"}, except_result_param},
    list_set,
};

// ---- _list_intersect -------------------------------------------------------

constexpr const char* kListIntersectDoc =
    "ListBase._list_intersect(cls, left, right, except_result='valkin_except_result')\n"
    "计算两个列表的交集。\n"
    "\n"
    "该方法接受两个列表作为输入，并返回它们的交集。如果计算过程中发生异常，\n"
    "将返回指定的异常结果。\n"
    "\n"
    "参数:\n"
    "- left (list): 第一个列表，用于计算交集。\n"
    "- right (list): 第二个列表，用于计算交集。\n"
    "- except_result (any, optional): 当计算交集发生异常时返回的结果。默认为 None。\n"
    "\n"
    "返回值:\n"
    "- list: 两个列表的交集，如果发生异常则返回 except_result。";

// `PyNumber_And` on two sets is their intersection. Only items present in both survive, once each.
Ref list_intersect(Function*, PyObject* const* a) { return set_operation(a[1], a[2], PyNumber_And); }

const Operation kListIntersect{
    "期望获取两个 list 的交集",
    {"_list_intersect", "ListBase._list_intersect", kListIntersectDoc},
    {{"cls"}, {"left"}, {"right"}, except_result_param},
    list_intersect,
};

// The guard is imported and bound as `_valkin_except` before the class is built, because
// `guarded_by` wraps every added operation with it. Returning -1 with the error set fails the
// module's exec step.
int exec(PyObject* m) {
    Ref guard = import_relative(m, "guardrail", "_valkin_except");
    if (!bind(m, "_valkin_except", guard)) return -1;

    ClassBuilder cls(m, "ListBase");
    // All three operations share the one guard, which turns a raised error into the call's
    // `except_result`.
    cls.guarded_by(guard.get()).add(kListDiff).add(kListSet).add(kListIntersect);
    return cls.bind_in_module() ? 0 : -1;
}

}  // namespace

VALKIN_MODULE(setops, NoState, exec)
