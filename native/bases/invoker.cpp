// CallableBase: display names, "module:name" references, signatures with an
// argument check, and coroutine detection.
//
// Namespace, in order: inspect, iscoroutinefunction, partial, lru_cache,
// signature, _valkin_except, CallableBase.
//
// Module-level names are looked up at every call and whatever is found is
// used. Two native shortcuts stand in for interpreted code when, and only
// when, everything that code would consult is still what it was at import:
//   - the `inspect` predicates ismethod, isclass, isfunction and isbuiltin,
//     each a single isinstance test; isfunction also accepts the package's
//     own native functions, as it accepts the Python functions they stand
//     in for (a replaced predicate is asked, and its answer taken);
//   - `asyncio.iscoroutinefunction` of a plain function: its code flags,
//     after the attribute probes the library makes come back empty.
// "Still what it was" is what the two pin groups of the state say (see
// pin_library).
#include "runtime/call.h"
#include "runtime/errors.h"
#include "runtime/function.h"
#include "runtime/isinstance.h"
#include "runtime/signals.h"
#include "runtime/imports.h"
#include "runtime/klass.h"
#include "runtime/module.h"
#include "runtime/names.h"
#include "runtime/pins.h"
#include "runtime/text.h"

#include <cstdint>
#include <cstring>
#include <utility>

using namespace valkin;

namespace {

// Number of memo slots for signature facts. A Signature's slot is picked from its address, so two
// Signatures that land on the same slot evict each other, and the newer entry wins.
constexpr int kMemoSlots = 64;

// The parameter kinds' names on inspect.Parameter, in the order of `Kind`.
constexpr const char* kKindNames[] = {"POSITIONAL_OR_KEYWORD", "POSITIONAL_ONLY", "KEYWORD_ONLY", "VAR_POSITIONAL",
                                      "VAR_KEYWORD"};

// Names looked up at each call, texts, message pieces, keyword tuples.
#define INVOKER_NAMES(X) \
    X(words, w_kinds, kKindNames) /* in the order of `Kind` */       \
    X(name, n_inspect, "inspect")                                    \
    X(name, n_ismethod, "ismethod")                                  \
    X(name, n_isclass, "isclass")                                    \
    X(name, n_isfunction, "isfunction")                              \
    X(name, n_isbuiltin, "isbuiltin")                                \
    X(name, n_partial, "partial")                                    \
    X(name, n_iscoroutinefunction, "iscoroutinefunction")            \
    X(name, n_signature, "signature")                                \
    X(name, n_callable_name, "_callable_name")                       \
    X(name, n_callable_obj, "_callable_obj")                         \
    X(name, n_get_signature, "_get_signature")                       \
    X(name, n_self, "__self__")                                      \
    X(name, n_name, "__name__")                                      \
    X(name, n_qualname, "__qualname__")                              \
    X(name, n_module, "__module__")                                  \
    X(name, n_call, "__call__")                                      \
    X(name, n_func, "func")                                          \
    X(name, n_split, "split")                                        \
    X(name, n_parameters, "parameters")                              \
    X(name, n_values, "values")                                      \
    X(name, n_kind, "kind")                                          \
    X(name, n_param_name, "name")                                    \
    X(name, n_default, "default")                                    \
    X(name, n_empty, "empty")                                        \
    X(name, n_partialmethod_attr, "__partialmethod__")               \
    X(name, n_coroutine_marker, "_is_coroutine_marker")              \
    X(name, n_is_coroutine, "_is_coroutine")                         \
    X(name, t_empty, "")                                             \
    X(name, t_dot, ".")                                              \
    X(name, t_colon, ":")                                            \
    X(name, t_comma, ", ")                                           \
    X(name, t_lambda, "<lambda>")                                    \
    X(name, t_locals, "<locals>")                                    \
    X(text, m_name_head, "无法确定 ")                                    \
    X(text, m_name_tail, " 的名称，可能它不是可调用对象？")                         \
    X(text, m_partial, "无法创建 partial() 的引用，因为 partial 对象无法被唯一标识。")   \
    X(text, m_lambda, "无法创建 lambda 的引用，因为 lambda 函数无法被唯一标识。")        \
    X(text, m_locals, "无法创建嵌套函数的引用，因为嵌套函数无法被唯一标识。")                  \
    X(text, m_not_str, "引用必须是字符串，请检查输入类型。")                          \
    X(text, m_no_colon, "无效的引用，引用格式应为 'module:name'。")               \
    X(text, m_resolve_head, "解析引用 ")                                 \
    X(text, m_import_mid, " 时出错：无法导入模块 ")                            \
    X(text, m_import_tail, "。")                                      \
    X(text, m_lookup_mid, " 时出错：查找对象 ")                              \
    X(text, m_lookup_tail, " 时出错。")                                  \
    X(text, m_no_signature, "无法获取函数的签名，请检查函数是否有效。")                  \
    X(text, m_conflicts, "以下参数同时在 args 和 kwargs 中提供：")               \
    X(text, m_positional_only, "以下参数不能作为关键字参数提供：")                   \
    X(text, m_unsatisfied, "以下参数未提供：")                               \
    X(text, m_unsatisfied_kw, "以下仅关键字参数未在 kwargs 中提供：")              \
    X(text, m_too_long_head, "位置参数列表比目标可调用对象能处理的更长 (允许：")            \
    X(text, m_too_long_mid, ", 提供的 args：")                           \
    X(text, m_too_long_tail, ")")                                    \
    X(text, m_unexpected, "目标可调用对象不接受以下关键字参数：")                      \
    X(keywords, kw_follow_wrapped, "follow_wrapped")                 \
    X(keywords, kw_fromlist, "fromlist")                             \
    X(integer, c_one, 1)                                            

// Per-module state, reached from each operation through its Function. It holds the names, texts
// and keyword tuples from INVOKER_NAMES, the environment through which module globals are looked
// up at call time, the pin groups that gate the native shortcuts, objects captured once in exec,
// and the signature memo.
struct State {
    VALKIN_NAMES(INVOKER_NAMES)
    ModuleEnv env;
    // The inspect predicates, and asyncio's iscoroutinefunction on top of them.
    Pins inspect_pins, coroutine_pins;
    // inspect.isfunction as found at import, and what its answer relies on.
    Pins isfunction_pins;
    // Compared by identity in ask_inspect. Only when the predicate found at call time is this very
    // object, and its own pins hold, are the package's native functions counted as functions.
    Ref isfunction;
    // Captured at import.
    Ref inspect, signature_type, parameter_type, partial;
    Ref import_func;  // the builtin __import__, fetched once
    // _callable_name, as the other operations call it through `cls`.
    OwnMethod own_callable_name;
    // Parameter facts of recently checked exact Signature objects:
    // (Signature, names, codes); the Signature is kept alive while cached.
    Ref memo[kMemoSlots];
    bool builtin_import = false;  // import_func is the interpreter's own __import__
    long coroutine_flag = 0;      // inspect.CO_COROUTINE

    // Hands every reference the state owns to one callback, including each memo slot. One walk
    // therefore reaches names, pins, captured objects and cached entries alike.
    template <class F>
    void each(F&& f) {
        each_name(f);
        env.each(f), inspect_pins.each(f), coroutine_pins.each(f), isfunction_pins.each(f), f(isfunction);
        f(inspect), f(signature_type), f(parameter_type), f(partial), f(import_func);
        own_callable_name.each(f);
        for (Ref& r : memo) f(r);
    }
};

// The State of the module that defined `self`; each operation starts here.
State* state(Function* self) { return module_state<State>(self); }

// True when the pending exception is an `Exception` (what `except Exception` catches).
bool catchable() { return PyErr_ExceptionMatches(PyExc_Exception); }

// Attributes of a plain function, read as the function type's own
// descriptors would (the type is immutable, so nothing can intervene).
PyObject* function_field(PyObject* func, PyObject* PyFunctionObject::*field) {
    // Reads the slot straight from the function struct. A slot left NULL reads as None, so a
    // function whose module slot is unset yields None for `__module__`.
    PyObject* value = reinterpret_cast<PyFunctionObject*>(func)->*field;
    return value ? value : Py_None;
}

// `obj.<name>` where `field` holds it for plain functions.
Ref attribute(PyObject* obj, PyObject* name, PyObject* PyFunctionObject::*field) {
    // Only an exact function type takes the direct read. Everything else, methods and callable
    // objects included, goes through getattr, so their descriptors and properties answer.
    if (Py_IS_TYPE(obj, &PyFunction_Type)) return borrow(function_field(obj, field));
    return getattr(obj, name);
}

// `type(obj).__qualname__`.
Ref qualname_of_type(State* st, PyTypeObject* tp) {
    // An exact `type` instance has no metaclass that could redefine `__qualname__`, so the C
    // accessor gives the same answer. For instances of other metaclasses getattr runs, so a
    // metaclass property is honoured.
    if (Py_IS_TYPE(tp, &PyType_Type)) return steal(PyType_GetQualName(tp));  // no metaclass to intervene
    return getattr(reinterpret_cast<PyObject*>(tp), st->n_qualname.get());
}

// ---- the inspect predicates ------------------------------------------------

enum class Test { Method, Class, Function, Builtin };

// `inspect.<name>(obj)` called, its result made true or false; -1 on error.
Py_NO_INLINE int ask_inspect(State* st, Test test, PyObject* name, PyObject* obj) {
    // `inspect` is looked up in the module globals on each call, so a rebinding of that global is
    // seen at once.
    Ref module = st->env.lookup(st->n_inspect.get());
    if (!module) return -1;
    Ref predicate = getattr(module.get(), name);
    if (!predicate) return -1;
    Ref result = call(predicate.get(), obj);
    if (!result) return -1;
    // PyObject_IsTrue gives -1 on error, and that -1 is passed on unchanged. A false answer from
    // the original isfunction is turned into 1 only for the package's native functions, and only
    // while isfunction's own pins hold.
    int is = PyObject_IsTrue(result.get());
    // The original isfunction, reached through another module object (a
    // stand-in for inspect, say), accepts them as well.
    if (is == 0 && test == Test::Function && predicate.get() == st->isfunction.get() && is_function(obj) &&
        st->isfunction_pins.holds()) {
        return 1;
    }
    return is;
}

// `inspect.<test>(obj)` made true or false, with `inspect` looked up now; -1 on error.
// `pinned`: the caller has just seen the pins hold, and no Python code has
// run since.
int inspect_test(Function* self, Test test, PyObject* obj, bool pinned = false) {
    // Maps each test to the predicate name used when asking inspect, and to the C type that
    // predicate tests with isinstance when the pins hold.
    State* st = state(self);
    PyObject* name = nullptr;
    PyTypeObject* type = nullptr;
    switch (test) {
        case Test::Method: name = st->n_ismethod.get(), type = &PyMethod_Type; break;
        case Test::Class: name = st->n_isclass.get(), type = &PyType_Type; break;
        case Test::Function: name = st->n_isfunction.get(), type = &PyFunction_Type; break;
        case Test::Builtin: name = st->n_isbuiltin.get(), type = &PyCFunction_Type; break;
    }
    // When the caller has not vouched for the pins and they no longer hold, the real predicate is
    // called. Its answer, or its error, is taken as it comes.
    if (!pinned && !st->inspect_pins.holds()) return ask_inspect(st, test, name, obj);
    // The pinned path does what the pinned predicate would do, without running Python code: an
    // isinstance test against the type found on `inspect.types`, or against `type` itself for
    // isclass.
    int is = isinstance_of(obj, reinterpret_cast<PyObject*>(type));
    // The package's own functions stand in for Python functions, which the
    // original predicate accepts.
    if (is == 0 && test == Test::Function && is_function(obj)) return 1;
    return is;
}

// ---- _callable_name ----------------------------------------------------------

constexpr const char* kNameDoc =
    "CallableBase._callable_name(cls, obj, except_result='valkin_except_result')\n"
    "获取可调用对象 `obj` 的名称。\n"
    "\n"
    "该方法用于确定给定对象 `obj` 的名称，适用于方法、类、函数、内置函数以及具有 `__call__` 方法的对象。\n"
    "如果无法确定对象的名称，将抛出 `TypeError` 异常。\n"
    "\n"
    "参数:\n"
    "- cls: 类方法所属的类。\n"
    "- obj: 需要获取名称的可调用对象。\n"
    "- except_result: 当发生异常时返回的默认值（由装饰器 `@_valkin_except` 处理）。\n"
    "\n"
    "返回值:\n"
    "- str: 可调用对象的名称。如果无法确定名称，则抛出 `TypeError` 异常。";

// Tries, in order: ismethod, which gives "Owner.name"; then isclass, isfunction and isbuiltin,
// which give `__qualname__`; then a callable `__call__`, which gives the type's qualname. Anything
// else raises TypeError with its repr. For example, a method `run` bound to an instance of class
// Job gives "Job.run", and a classmethod bound to Job itself gives the same.
Ref callable_name(Function* self, PyObject* const* a) {
    State* st = state(self);
    PyObject* obj = a[1];
    // Read once, so a plain method can reuse this answer for the second test, where no Python code
    // has run in between.
    bool pinned = st->inspect_pins.holds();
    int is = inspect_test(self, Test::Method, obj, pinned);
    if (is < 0) return {};
    if (is) {
        // Named after what the method is bound to: the class itself, or the
        // class of the instance.
        bool plain_method = Py_IS_TYPE(obj, &PyMethod_Type);
        Ref owner = plain_method ? borrow(PyMethod_GET_SELF(obj)) : getattr(obj, st->n_self.get());
        if (!owner) return {};
        // A plain method's test ran no code: the pins seen above still hold.
        int owner_is_class = inspect_test(self, Test::Class, owner.get(), pinned && plain_method);
        if (owner_is_class < 0) return {};
        // Not a class: an instance, so the name comes from its class. For example, `Job().run`
        // takes Job's qualname.
        if (!owner_is_class) owner = borrow(reinterpret_cast<PyObject*>(Py_TYPE(owner.get())));
        // A class that is an exact type instance goes through the struct accessor. Any other
        // owner's `__qualname__` is read through getattr.
        Ref qualname = Py_IS_TYPE(owner.get(), &PyType_Type)
                           ? qualname_of_type(st, reinterpret_cast<PyTypeObject*>(owner.get()))
                           : getattr(owner.get(), st->n_qualname.get());
        if (!qualname) return {};
        Ref owner_text = formatted(qualname.get());
        if (!owner_text) return {};
        // A method's other attributes are its function's (the method type defines no __name__).
        Ref name = attribute(plain_method ? PyMethod_GET_FUNCTION(obj) : obj, st->n_name.get(),
                             &PyFunctionObject::func_name);
        if (!name) return {};
        Ref name_text = formatted(name.get());
        if (!name_text) return {};
        return concat({owner_text.get(), st->t_dot.get(), name_text.get()});
    }
    // The first test that succeeds decides. Each call re-checks the pins because Python code may
    // have run since the method test.
    for (Test test : {Test::Class, Test::Function, Test::Builtin}) {
        is = inspect_test(self, test, obj);
        if (is < 0) return {};
        if (is) {
            // An exact class reads its qualname through the accessor. A function or builtin reads
            // `__qualname__`, with the field shortcut for plain functions.
            if (Py_IS_TYPE(obj, &PyType_Type)) return qualname_of_type(st, reinterpret_cast<PyTypeObject*>(obj));
            return attribute(obj, st->n_qualname.get(), &PyFunctionObject::func_qualname);
        }
    }
    // GetOptionalAttr reports a missing attribute as 0 with a NULL result and no error, so only
    // real failures end the call here.
    PyObject* call_attr = nullptr;
    if (PyObject_GetOptionalAttr(obj, st->n_call.get(), &call_attr) < 0) return {};
    Ref held = steal(call_attr);
    // An object with a callable `__call__` is named by its type. An instance of class Handler
    // gives "Handler", not the instance's repr.
    if (held && PyCallable_Check(held.get())) {
        return getattr(reinterpret_cast<PyObject*>(Py_TYPE(obj)), st->n_qualname.get());
    }
    // Neither a method, a class, a function, a builtin nor a callable object: the TypeError
    // message wraps the object's repr.
    Ref shown = steal(PyObject_Repr(obj));
    if (!shown) return {};
    return raise_message(PyExc_TypeError, add_all({st->m_name_head.get(), shown.get(), st->m_name_tail.get()}));
}

// Describes the operation: a message, its short and qualified names with its doc, its parameters
// including except_result, and its implementation. exec adds it to CallableBase under the
// `_valkin_except` guard.
const Operation kCallableName{
    "期望获取 obj 可调用对象的名称",
    {"_callable_name", "CallableBase._callable_name", kNameDoc},
    {{"cls"}, {"obj"}, except_result_param},
    callable_name,
};

// ---- _callable_ref -----------------------------------------------------------

constexpr const char* kRefDoc =
    "CallableBase._callable_ref(cls, obj, except_result='valkin_except_result')\n"
    "将可调用对象（如函数、方法等）转换为引用字符串。\n"
    "\n"
    "参数:\n"
    "- cls: 类对象，用于调用类方法。\n"
    "- obj: 可调用对象，需要转换为引用字符串的对象。\n"
    "- except_result: 当发生异常时返回的默认值，默认为 None。\n"
    "\n"
    "返回值:\n"
    "- str: 返回一个表示可调用对象引用的字符串，格式为 \"模块名:函数名\"。\n"
    "\n"
    "异常:\n"
    "- ValueError: 如果对象是 partial、lambda 或嵌套函数，则抛出异常，因为这些对象无法被唯一标识。";

// Builds "module:qualified name". A partial is refused first, and so is any name containing
// "<lambda>" or "<locals>". The module comes from the method's owner for methods and from
// `obj.__module__` otherwise. A top-level function `load` in package module `pkg.io` gives
// "pkg.io:load". A function nested in `outer` has the qualname "outer.<locals>.f" and raises
// ValueError.
Ref callable_ref(Function* self, PyObject* const* a) {
    State* st = state(self);
    PyObject* cls = a[0];
    PyObject* obj = a[1];
    // `partial` is the module global as it is now, so a rebinding changes which objects are
    // refused.
    Ref partial = st->env.lookup(st->n_partial.get());
    if (!partial) return {};
    int is = isinstance_of(obj, partial.get());
    if (is < 0) return {};
    if (is) return raise_message(PyExc_ValueError, st->m_partial);
    // The name is obtained by calling _callable_name through `cls`, as the other operations do,
    // not by calling callable_name directly. Its errors propagate unchanged.
    Ref name = st->own_callable_name(cls, obj);
    if (!name) return {};
    is = PySequence_Contains(name.get(), st->t_lambda.get());
    if (is < 0) return {};
    if (is) return raise_message(PyExc_ValueError, st->m_lambda);
    is = PySequence_Contains(name.get(), st->t_locals.get());
    if (is < 0) return {};
    if (is) return raise_message(PyExc_ValueError, st->m_locals);
    is = inspect_test(self, Test::Method, obj);
    if (is < 0) return {};
    Ref module;
    // A method's module is its owner's: an instance reads `__module__` through its class. Both the
    // instance and the class branch yield the module that defined the class.
    if (is) {
        Ref owner = Py_IS_TYPE(obj, &PyMethod_Type) ? borrow(PyMethod_GET_SELF(obj)) : getattr(obj, st->n_self.get());
        if (!owner) return {};
        module = getattr(owner.get(), st->n_module.get());
    } else {
        module = attribute(obj, st->n_module.get(), &PyFunctionObject::func_module);
    }
    if (!module) return {};
    Ref module_text = formatted(module.get());
    if (!module_text) return {};
    Ref name_text = formatted(name.get());
    if (!name_text) return {};
    return concat({module_text.get(), st->t_colon.get(), name_text.get()});
}

const Operation kCallableRef{
    "期望将 obj 对象转换为引用字符串",
    {"_callable_ref", "CallableBase._callable_ref", kRefDoc},
    {{"cls"}, {"obj"}, except_result_param},
    callable_ref,
};

// ---- _callable_obj -----------------------------------------------------------

constexpr const char* kObjDoc =
    "CallableBase._callable_obj(cls, ref, except_result='valkin_except_result')\n"
    "将引用字符串转换为可调用对象。\n"
    "\n"
    "参数:\n"
    "- ref (str): 引用字符串，格式应为 'module:name'，表示模块和对象路径。\n"
    "- except_result (Any, optional): 在发生异常时返回的默认值。默认为 None。\n"
    "\n"
    "返回:\n"
    "- obj: 解析后的可调用对象。\n"
    "\n"
    "异常:\n"
    "- TypeError: 如果 `ref` 不是字符串类型。\n"
    "- ValueError: 如果 `ref` 格式不正确，缺少 ':' 分隔符。\n"
    "- LookupError: 如果无法导入模块或查找对象时出错。";

// `text.split(sep)` or `text.split(sep, 1)`; a str subclass's own split is honoured.
Ref split(State* st, PyObject* text, PyObject* sep, bool once) {
    // An exact str splits natively, with maxsplit 1 when `once` is set and unlimited otherwise. A
    // str subclass's `split` is called so that an override is honoured.
    if (PyUnicode_CheckExact(text)) return steal(PyUnicode_Split(text, sep, once ? 1 : -1));
    if (once) return call_method(text, st->n_split.get(), sep, st->c_one.get());
    return call_method(text, st->n_split.get(), sep);
}

// Replaces the caught `exc` by LookupError("解析引用 " + ref + middle + detail + tail),
// raised from it inside its handler.
Ref lookup_failed(State* st, PyObject* exc, PyObject* ref, PyObject* middle, PyObject* detail, PyObject* tail) {
    // The new LookupError is raised while `exc` is being handled. Its cause is `exc`, so the
    // traceback reads as `raise ... from exc`. The function always returns empty, with the new
    // error set.
    Handling handling(exc);
    Ref message = add_all({st->m_resolve_head.get(), ref, middle, detail, tail});
    if (!message) return {};
    Ref error = call(PyExc_LookupError, message.get());
    if (!error) return {};
    // PyException_SetCause takes the reference it is given, hence the new reference.
    PyException_SetCause(error.get(), Py_NewRef(exc));  // also suppresses the context, as `from` does
    PyErr_SetObject(PyExc_LookupError, error.get());  // the context becomes `exc`
    return {};
}

// `__import__(modulename, fromlist=[rest])` with the __import__ fetched at import.
Ref import_named(State* st, PyObject* modulename, PyObject* rest) {
    // A non-empty fromlist makes `__import__` return the named module itself rather than its
    // top-level package. For "a.b:f" it returns a.b, not a.
    Ref fromlist = steal(PyList_New(1));
    if (!fromlist) return {};
    PyList_SET_ITEM(fromlist.get(), 0, Py_NewRef(rest));
    // The builtin `__import__`, called with these arguments at level 0, comes down to this C call,
    // so the argument parsing is skipped.
    if (st->builtin_import) {
        // What the builtin does with these arguments, without parsing them.
        return steal(PyImport_ImportModuleLevelObject(modulename, nullptr, nullptr, fromlist.get(), 0));
    }
    // A replaced `__import__` is called with `fromlist` as a keyword, as Python code would call
    // it.
    return call_kw(st->import_func.get(), st->kw_fromlist.get(), modulename, fromlist.get());
}

// `for part in rest.split("."): obj = getattr(obj, part)`.
Ref walk(State* st, Ref obj, PyObject* rest) {
    // `obj` is taken by value and replaced by each attribute in turn. For example, rest
    // "Outer.Inner.run" reads Outer from the module, then Inner from it, then run.
    Ref names = split(st, rest, st->t_dot.get(), false);
    if (!names) return {};
    // split on an exact str returns an exact list, which is indexed directly. Any other result
    // from a subclass's split is iterated.
    if (PyList_CheckExact(names.get())) {
        SignalPoll poll;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
            // A failed tick ends the walk empty with its error set, so a signal can interrupt a
            // very long dotted path.
            if (!poll.tick()) return {};
            // Each part is held by its own reference while getattr runs arbitrary code.
            Ref part = borrow(PyList_GET_ITEM(names.get(), i));
            obj = getattr(obj.get(), part.get());
            if (!obj) return {};
        }
        return obj;
    }
    Ref it = steal(PyObject_GetIter(names.get()));
    if (!it) return {};
    SignalPoll poll;
    while (Ref part = steal(PyIter_Next(it.get()))) {
        if (!poll.tick()) return {};
        obj = getattr(obj.get(), part.get());
        if (!obj) return {};
    }
    // PyIter_Next signals its end by returning NULL with no error, so only a set error means
    // failure.
    if (PyErr_Occurred()) return {};
    return obj;
}

// Splits `ref` at the first colon into a module name and a dotted path, imports the module, then
// walks the path. For example, "pkg.mod:Cls.method" imports pkg.mod and reads Cls, then method.
// "a:b:c" keeps "b:c" as the path, and it is looked up as a single attribute.
Ref callable_obj(Function* self, PyObject* const* a) {
    State* st = state(self);
    PyObject* ref = a[1];
    // PyUnicode_Check accepts str subclasses too. Those take the slower path below.
    if (!PyUnicode_Check(ref)) return raise_message(PyExc_TypeError, st->m_not_str);
    Ref modulename, rest;
    if (PyUnicode_CheckExact(ref)) {
        Py_ssize_t colon = PyUnicode_FindChar(ref, ':', 0, PyUnicode_GET_LENGTH(ref), 1);
        // FindChar gives -2 on error and -1 when no colon exists; both cases are told apart here.
        if (colon == -2) return {};
        if (colon < 0) return raise_message(PyExc_ValueError, st->m_no_colon);
        modulename = steal(PyUnicode_Substring(ref, 0, colon));
        rest = steal(PyUnicode_Substring(ref, colon + 1, PyUnicode_GET_LENGTH(ref)));
        if (!modulename || !rest) return {};
    } else {
        // A subclass's containment test runs first, so its `__contains__` decides whether the
        // reference has a colon at all.
        int has_colon = PySequence_Contains(ref, st->t_colon.get());
        if (has_colon < 0) return {};
        if (!has_colon) return raise_message(PyExc_ValueError, st->m_no_colon);
        // The split must unpack to exactly two values. Any other count from an overridden split
        // fails in unpack.
        Ref parts = split(st, ref, st->t_colon.get(), true);
        Ref pair[2];
        if (!parts || !unpack(parts.get(), 2, pair)) return {};
        modulename = std::move(pair[0]);
        rest = std::move(pair[1]);
    }

    // The dotted path is passed as the fromlist entry, e.g. ["Cls.method"], as the Python form of
    // this code passes it.
    Ref module = import_named(st, modulename.get(), rest.get());
    if (!module) {
        // Only ImportError, including subclasses such as ModuleNotFoundError, becomes a
        // LookupError. Any other import failure propagates unchanged.
        if (!PyErr_ExceptionMatches(PyExc_ImportError)) return {};
        Ref exc = steal(PyErr_GetRaisedException());
        return lookup_failed(st, exc.get(), ref, st->m_import_mid.get(), modulename.get(), st->m_import_tail.get());
    }
    Ref found = walk(st, std::move(module), rest.get());
    // Errors that `except Exception` would not catch, such as KeyboardInterrupt, pass through. A
    // missing attribute becomes a LookupError that names the path.
    if (found || !catchable()) return found;
    Ref exc = steal(PyErr_GetRaisedException());
    return lookup_failed(st, exc.get(), ref, st->m_lookup_mid.get(), rest.get(), st->m_lookup_tail.get());
}

const Operation kCallableObj{
    "期望将引用字符串转换回对象",
    {"_callable_obj", "CallableBase._callable_obj", kObjDoc},
    {{"cls"}, {"ref"}, except_result_param},
    callable_obj,
};

// ---- _callable_convert_obj ---------------------------------------------------

constexpr const char* kConvertDoc =
    "CallableBase._callable_convert_obj(cls, obj, except_result='valkin_except_result')\n"
    "将传入的对象或字符串转换为可调用对象。\n"
    "\n"
    "如果传入的对象是字符串类型，则调用类方法 `_callable_obj` 将其转换为可调用对象；\n"
    "否则，直接返回原对象。\n"
    "\n"
    "参数:\n"
    "- cls: 类对象，用于调用类方法。\n"
    "- obj: 需要转换的对象或字符串。\n"
    "- except_result: 异常情况下的返回值，默认为 None。\n"
    "\n"
    "返回值:\n"
    "- 转换后的可调用对象或原对象。";

// Any str, subclasses included, is resolved through `cls._callable_obj`, so an override on a
// subclass takes part. Any other object is returned unchanged.
Ref callable_convert_obj(Function* self, PyObject* const* a) {
    if (!PyUnicode_Check(a[1])) return borrow(a[1]);
    return call_method(a[0], state(self)->n_callable_obj.get(), a[1]);
}

const Operation kCallableConvertObj{
    "期望将引用字符串/对象统一转换回对象",
    {"_callable_convert_obj", "CallableBase._callable_convert_obj", kConvertDoc},
    {{"cls"}, {"obj"}, except_result_param},
    callable_convert_obj,
};

// ---- _callable_check_args ----------------------------------------------------

constexpr const char* kCheckDoc =
    "CallableBase._callable_check_args(cls, func, args, kwargs, except_result='valkin_except_result')\n"
    "检查给定的函数 `func` 是否能够接受提供的 `args` 和 `kwargs` 参数。\n"
    "\n"
    "该方法会分析函数的签名，并验证提供的参数是否与函数签名匹配。如果参数不匹配，\n"
    "会抛出相应的异常。\n"
    "\n"
    "参数:\n"
    "- func: 要检查的可调用对象（函数或方法）。\n"
    "- args: 提供给函数的位置参数列表。\n"
    "- kwargs: 提供给函数的关键字参数字典。\n"
    "\n"
    "返回值:\n"
    "无返回值。如果参数不匹配，会抛出 `ValueError` 异常。";

// Parameter kinds, in the order they are tested; `Other` matches none of them.
enum Kind : unsigned char { PositionalOrKeyword, PositionalOnly, KeywordOnly, VarPositional, VarKeyword, Other };
// Bit 3 of a memo code byte marks a parameter with a default, and the kind sits in the low three
// bits. A keyword-only parameter with a default is coded 2 | 8 = 10, and `& 7` recovers 2.
constexpr unsigned char kHasDefault = 8;

// The kind of `param`: `param.kind == param.<KIND>` for each kind in order.
int kind_of(State* st, PyObject* param) {
    // Each kind constant is read from the parameter itself and compared with `==` and a truth
    // test, in the order of Kind, so the first equal kind wins. A kind equal to none of them is
    // Other, which the matching ignores.
    Ref kind = getattr(param, st->n_kind.get());
    if (!kind) return -1;
    for (int k = 0; k < Other; ++k) {
        Ref constant = getattr(param, st->w_kinds.items[k].get());
        if (!constant) return -1;
        Ref equal = steal(PyObject_RichCompare(kind.get(), constant.get(), Py_EQ));
        if (!equal) return -1;
        int truth = PyObject_IsTrue(equal.get());
        if (truth < 0) return -1;
        if (truth) return k;
    }
    return Other;
}

// `param.default is param.empty`, made 0 or 1; -1 on error.
int lacks_default(State* st, PyObject* param) {
    // The test is identity against `param.empty`: a default of None still counts as a default.
    Ref value = getattr(param, st->n_default.get());
    if (!value) return -1;
    Ref empty = getattr(param, st->n_empty.get());
    if (!empty) return -1;
    return value.get() == empty.get();
}

// One parameter as the matching sees it. Facts not known yet are read from
// `param` when first needed, in the order a plain reading of the check would.
struct ParamView {
    // The parameter this view reads from lazily. It is NULL when the view comes from the memo,
    // where name, kind and default are already known.
    State* st;
    PyObject* param;  // borrowed; nullptr when everything is known
    int kind;
    Ref name;
    // -1 means not read yet. A failed read stores -1 again with the error set, and the caller
    // stops at once.
    int no_default = -1;

    // Cached after the first read. A failed getattr leaves `name` empty and returns NULL with the
    // error set.
    PyObject* get_name() {
        if (!name) name = getattr(param, st->n_param_name.get());
        return name.get();
    }
    int get_no_default() {
        if (no_default < 0) no_default = lacks_default(st, param);
        return no_default;
    }
};

// Compares two exact str objects by length, storage width and raw bytes. This holds because
// CPython stores each exact str in its narrowest width, so equal texts always have the same width.
bool same_text(PyObject* a, PyObject* b) {
    if (a == b) return true;
    Py_ssize_t n = PyUnicode_GET_LENGTH(a);
    if (n != PyUnicode_GET_LENGTH(b) || PyUnicode_KIND(a) != PyUnicode_KIND(b)) return false;
    return std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b), static_cast<std::size_t>(n) * PyUnicode_KIND(a)) == 0;
}

// `list(kwargs)`, taken once: owned references to the keyword names, in order.
class Keywords {
public:
    Keywords() = default;
    Keywords(const Keywords&) = delete;
    Keywords& operator=(const Keywords&) = delete;
    ~Keywords() {
        for (Py_ssize_t i = 0; i < size_; ++i) Py_DECREF(items_[i]);
        if (items_ != small_) PyMem_Free(items_);
    }

    // Snapshots the keyword names in order. An exact dict is read in place; anything else is
    // turned into a list by iterating it. More than kSmall names moves storage to the heap. On
    // failure the error is set and false is returned.
    bool take(PyObject* kwargs) {
        Ref list;
        Py_ssize_t n;
        if (PyDict_CheckExact(kwargs)) {
            n = PyDict_GET_SIZE(kwargs);
        } else {
            if (!(list = steal(PySequence_List(kwargs)))) return false;
            n = PyList_GET_SIZE(list.get());
        }
        if (n > kSmall) {
            items_ = static_cast<PyObject**>(PyMem_Malloc(static_cast<std::size_t>(n) * sizeof(PyObject*)));
            if (!items_) {
                // Points back at the inline buffer, so the destructor frees nothing it does not
                // own.
                items_ = small_;
                PyErr_NoMemory();
                return false;
            }
        }
        if (list) {
            for (Py_ssize_t i = 0; i < n; ++i) items_[i] = Py_NewRef(PyList_GET_ITEM(list.get(), i));
            size_ = n;
        } else {
            Py_ssize_t pos = 0;
            PyObject* key;
            while (size_ < n && PyDict_Next(kwargs, &pos, &key, nullptr)) items_[size_++] = Py_NewRef(key);
        }
        // The fast comparison in find is used only when every snapshot key is an exact str.
        for (Py_ssize_t i = 0; i < size_; ++i) exact_ = exact_ && PyUnicode_CheckExact(items_[i]);
        return true;
    }

    Py_ssize_t size() const { return size_; }

    // Index of the first name equal to `name` (list order, `item == name`), -1 if none, -2 on error.
    Py_ssize_t find(PyObject* name) {
        // Exact str on both sides: equal texts compare by bytes, and no Python `__eq__` can run.
        if (exact_ && PyUnicode_CheckExact(name)) {
            for (Py_ssize_t i = 0; i < size_; ++i) {
                if (same_text(items_[i], name)) return i;
            }
            return -1;
        }
        for (Py_ssize_t i = 0; i < size_; ++i) {
            // The key stays referenced while its `__eq__` may run arbitrary code.
            Ref item = borrow(items_[i]);
            int equal = PyObject_RichCompareBool(item.get(), name, Py_EQ);
            if (equal < 0) return -2;
            if (equal) return i;
        }
        return -1;
    }

    // Later names shift down, so list order, and thus the order of the "unexpected" message, is
    // kept. The removed reference is released last.
    void remove(Py_ssize_t index) {
        PyObject* gone = items_[index];
        std::memmove(items_ + index, items_ + index + 1, static_cast<std::size_t>(size_ - index - 1) * sizeof(PyObject*));
        --size_;
        Py_DECREF(gone);
    }

    // The remaining names in snapshot order, as a new list.
    Ref as_list() const {
        Ref list = steal(PyList_New(size_));
        if (!list) return {};
        for (Py_ssize_t i = 0; i < size_; ++i) PyList_SET_ITEM(list.get(), i, Py_NewRef(items_[i]));
        return list;
    }

private:
    static constexpr Py_ssize_t kSmall = 16;
    PyObject* small_[kSmall];
    PyObject** items_ = small_;
    Py_ssize_t size_ = 0;
    bool exact_ = true;
};

// The working lists of one check. The complaint lists are made when first
// appended to; `unmatched_args` only matters by its length.
struct Check {
    // Each complaint list stays empty until its first name, so callable_check_args can tell "no
    // complaint" from "empty list" by presence alone.
    Ref conflicts, positional_only_kwargs, unsatisfied_args, unsatisfied_kwargs;
    Py_ssize_t unmatched_args = 0;
    Keywords unmatched_kwargs;
    bool has_varargs = false;
    bool has_var_kwargs = false;

    // Creates the list on first use. False means an error is set.
    static bool append(Ref& list, PyObject* name) {
        if (!list && !(list = steal(PyList_New(0)))) return false;
        return PyList_Append(list.get(), name) == 0;
    }

    // Matches one parameter against what is still unmatched.
    bool match(ParamView& p) {
        switch (p.kind) {
            case PositionalOrKeyword: {
                PyObject* name = p.get_name();
                if (!name) return false;
                Py_ssize_t at = unmatched_kwargs.find(name);
                if (at == -2) return false;
                // The name is given by keyword while positionals remain: this is recorded as a
                // conflict, and neither the positional nor the keyword is consumed, so later
                // parameters still see both.
                if (at >= 0 && unmatched_args) return append(conflicts, name);
                if (unmatched_args) {
                    --unmatched_args;
                    return true;
                }
                if (at >= 0) {
                    unmatched_kwargs.remove(at);
                    return true;
                }
                int no_default = p.get_no_default();
                if (no_default < 0) return false;
                // Left unmatched: a parameter without a default is unsatisfied, and one with a
                // default is simply skipped.
                return !no_default || append(unsatisfied_args, name);
            }
            // A positional-only parameter takes a positional first. If it was given only by
            // keyword, that keyword is consumed but recorded as misused.
            case PositionalOnly: {
                if (unmatched_args) {
                    --unmatched_args;
                    return true;
                }
                PyObject* name = p.get_name();
                if (!name) return false;
                Py_ssize_t at = unmatched_kwargs.find(name);
                if (at == -2) return false;
                if (at >= 0) {
                    unmatched_kwargs.remove(at);
                    return append(positional_only_kwargs, name);
                }
                int no_default = p.get_no_default();
                if (no_default < 0) return false;
                return !no_default || append(unsatisfied_args, name);
            }
            case KeywordOnly: {
                PyObject* name = p.get_name();
                if (!name) return false;
                Py_ssize_t at = unmatched_kwargs.find(name);
                if (at == -2) return false;
                if (at >= 0) {
                    unmatched_kwargs.remove(at);
                    return true;
                }
                int no_default = p.get_no_default();
                if (no_default < 0) return false;
                return !no_default || append(unsatisfied_kwargs, name);
            }
            // Variadic parameters only raise flags. They excuse leftover positionals or keywords
            // at the end and consume nothing.
            case VarPositional: has_varargs = true; return true;
            case VarKeyword: has_var_kwargs = true; return true;
            default: return true;
        }
    }
};

// The facts of an exact inspect.Signature: (sig, names, codes), from the memo
// or read now and remembered. Signature and Parameter objects are immutable,
// so what is read once stays true. Empty with no error set when `sig` does
// not qualify (another type, parameters that are not exactly
// inspect.Parameter, names that are not exactly str).
Ref signature_facts(State* st, PyObject* sig) {
    // Only exact inspect.Signature objects are memoized. Other objects return empty with no error,
    // and the caller falls back to lazy reading.
    if (!Py_IS_TYPE(sig, reinterpret_cast<PyTypeObject*>(st->signature_type.get()))) return {};
    // The low four address bits are dropped as alignment noise. An address of 0x7f001230 gives
    // 0x7f00123 % 64 = 35.
    Ref& slot = st->memo[(reinterpret_cast<std::uintptr_t>(sig) >> 4) % kMemoSlots];
    // The entry holds its Signature alive, so a matching address really is the same object.
    if (slot && PyTuple_GET_ITEM(slot.get(), 0) == sig) return slot;

    Ref params = getattr(sig, st->n_parameters.get());
    if (!params) return {};
    Ref values = call_method(params.get(), st->n_values.get());
    if (!values) return {};
    // Copies the parameters first, so the loop below runs over a fixed list.
    Ref list = steal(PySequence_List(values.get()));
    if (!list) return {};
    Py_ssize_t n = PyList_GET_SIZE(list.get());
    Ref names = steal(PyTuple_New(n));
    Ref codes = steal(PyBytes_FromStringAndSize(nullptr, n));
    if (!names || !codes) return {};
    char* code = PyBytes_AS_STRING(codes.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* param = PyList_GET_ITEM(list.get(), i);
        // A parameter of another type disqualifies the whole signature, with no error set.
        if (!Py_IS_TYPE(param, reinterpret_cast<PyTypeObject*>(st->parameter_type.get()))) return {};
        int kind = kind_of(st, param);
        if (kind < 0) return {};
        Ref name = getattr(param, st->n_param_name.get());
        if (!name) return {};
        if (!PyUnicode_CheckExact(name.get())) return {};
        int no_default = lacks_default(st, param);
        if (no_default < 0) return {};
        // For example, a positional-only parameter without a default is coded 1, and one with a
        // default 9.
        code[i] = static_cast<char>(kind | (no_default ? 0 : kHasDefault));
        // release hands the name's reference to the tuple, which takes ownership.
        PyTuple_SET_ITEM(names.get(), i, name.release());
    }
    Ref entry = steal(PyTuple_Pack(3, sig, names.get(), codes.get()));
    if (!entry) return {};
    // Whatever held the slot before is dropped and replaced.
    slot = entry;
    return entry;
}

// Runs the matching over every parameter of `sig`.
bool match_parameters(State* st, PyObject* sig, Check& check) {
    // The memo path walks precomputed names and codes and reads nothing from the parameters.
    Ref facts = signature_facts(st, sig);
    if (facts) {
        PyObject* names = PyTuple_GET_ITEM(facts.get(), 1);
        const char* codes = PyBytes_AS_STRING(PyTuple_GET_ITEM(facts.get(), 2));
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(names); ++i) {
            ParamView p{st, nullptr, codes[i] & 7, borrow(PyTuple_GET_ITEM(names, i)),
                        (codes[i] & kHasDefault) ? 0 : 1};
            if (!check.match(p)) return false;
        }
        return true;
    }
    // An empty result with an error means failure. Without an error, the signature simply did not
    // qualify for the memo.
    if (PyErr_Occurred()) return false;
    // Slow path: parameters are iterated live, and each ParamView reads its name and default only
    // when match needs them.
    Ref params = getattr(sig, st->n_parameters.get());
    if (!params) return false;
    Ref values = call_method(params.get(), st->n_values.get());
    if (!values) return false;
    Ref it = steal(PyObject_GetIter(values.get()));
    if (!it) return false;
    SignalPoll poll;
    while (Ref param = steal(PyIter_Next(it.get()))) {
        if (!poll.tick()) return false;
        int kind = kind_of(st, param.get());
        if (kind < 0) return false;
        ParamView p{st, param.get(), kind, Ref(), -1};
        if (!check.match(p)) return false;
    }
    return !PyErr_Occurred();
}

// ValueError(prefix + ", ".join(names)).
Ref complain(State* st, PyObject* prefix, PyObject* names) {
    // Raises ValueError with the prefix followed by the names joined with ", ". It always returns
    // empty.
    Ref joined = steal(PyUnicode_Join(st->t_comma.get(), names));
    if (!joined) return {};
    return raise_message(PyExc_ValueError, add_all({prefix, joined.get()}));
}

// Counts the positionals, snapshots the keywords, fetches the signature through
// `cls._get_signature`, and matches each parameter. It then raises the first complaint in this
// order: conflicts, positional-only keywords, unsatisfied, unsatisfied keyword-only, too many
// positionals, unexpected keywords. It returns None when nothing remains.
Ref callable_check_args(Function* self, PyObject* const* a) {
    State* st = state(self);
    PyObject* cls = a[0];
    PyObject* func = a[1];
    PyObject* args = a[2];
    PyObject* kwargs = a[3];
    Check check;

    // list(args) and list(kwargs), as taken before the signature is fetched.
    if (PyTuple_CheckExact(args)) {
        check.unmatched_args = PyTuple_GET_SIZE(args);
    } else if (PyList_CheckExact(args)) {
        check.unmatched_args = PyList_GET_SIZE(args);
    } else {
        Ref copy = steal(PySequence_List(args));
        if (!copy) return {};
        check.unmatched_args = PyList_GET_SIZE(copy.get());
    }
    if (!check.unmatched_kwargs.take(kwargs)) return {};

    // Called as a method of `cls`, so the lru_cache-wrapped classmethod or a subclass override
    // answers.
    Ref sig = call_method(cls, st->n_get_signature.get(), func);
    if (!sig) {
        // Only ValueError is replaced by the package's own message. Other errors, such as
        // TypeError, propagate unchanged.
        if (!PyErr_ExceptionMatches(PyExc_ValueError)) return {};
        Ref err = steal(PyErr_GetRaisedException());
        // The new ValueError is raised while `err` is handled, so `err` becomes its context.
        Handling handling(err.get());
        return raise_message(PyExc_ValueError, st->m_no_signature);
    }
    if (!match_parameters(st, sig.get(), check)) return {};

    if (check.conflicts) return complain(st, st->m_conflicts.get(), check.conflicts.get());
    if (check.positional_only_kwargs) {
        return complain(st, st->m_positional_only.get(), check.positional_only_kwargs.get());
    }
    if (check.unsatisfied_args) return complain(st, st->m_unsatisfied.get(), check.unsatisfied_args.get());
    if (check.unsatisfied_kwargs) return complain(st, st->m_unsatisfied_kw.get(), check.unsatisfied_kwargs.get());
    // Leftover positionals are allowed only with *args. For example, f(a) given (1, 2, 3) leaves 2
    // unmatched, and the message shows 3 - 2 = 1 allowed and 3 provided.
    if (check.unmatched_args && !check.has_varargs) {
        // len(args) - len(unmatched_args), then len(args), as the message reads.
        Py_ssize_t given = PyObject_Size(args);
        if (given < 0) return {};
        Ref matched = decimal_text(given - check.unmatched_args);
        if (!matched) return {};
        Py_ssize_t given_again = PyObject_Size(args);
        if (given_again < 0) return {};
        Ref provided = decimal_text(given_again);
        if (!provided) return {};
        return raise_message(PyExc_ValueError, concat({st->m_too_long_head.get(), matched.get(), st->m_too_long_mid.get(),
                                               provided.get(), st->m_too_long_tail.get()}));
    }
    // Keywords no parameter took are allowed only with **kwargs. They are listed in their original
    // order.
    if (check.unmatched_kwargs.size() > 0 && !check.has_var_kwargs) {
        Ref remaining = check.unmatched_kwargs.as_list();
        if (!remaining) return {};
        return complain(st, st->m_unexpected.get(), remaining.get());
    }
    return none();
}

// The operation entry for the argument check: a message, its names and doc, its parameters
// including except_result, and its implementation.
const Operation kCallableCheckArgs{
    "期望将引用字符串转换回对象",
    {"_callable_check_args", "CallableBase._callable_check_args", kCheckDoc},
    {{"cls"}, {"func"}, {"args"}, {"kwargs"}, except_result_param},
    callable_check_args,
};

// ---- _get_signature ----------------------------------------------------------

constexpr const char* kSignatureDoc =
    "CallableBase._get_signature(cls, func)\n"
    "获取给定函数的签名信息，并使用LRU缓存机制优化性能。\n"
    "\n"
    "该方法是一个类方法，用于获取传入函数的签名信息。通过使用`lru_cache`装饰器，\n"
    "对最近使用的函数签名进行缓存，以提高重复调用时的性能。\n"
    "\n"
    "参数:\n"
    "- cls: 类对象，表示当前类。\n"
    "- func: 需要获取签名的函数对象。\n"
    "\n"
    "返回值:\n"
    "- 返回`func`函数的签名对象，类型为`inspect.Signature`。\n"
    "\n"
    "注意:\n"
    "- `follow_wrapped=False`参数表示在获取签名时不会跟随装饰器链，直接返回原始函数的签名。";

// `signature` is looked up in the module globals on each call and called with
// follow_wrapped=False, so a wrapper's own signature is reported rather than the wrapped
// function's.
Ref get_signature(Function* self, PyObject* const* a) {
    State* st = state(self);
    Ref signature = st->env.lookup(st->n_signature.get());
    if (!signature) return {};
    return call_kw(signature.get(), st->kw_follow_wrapped.get(), a[1], Py_False);
}

// Held as `classmethod(lru_cache(maxsize=128)(function))`, made in exec.
const Operation kGetSignature{
    nullptr,
    {"_get_signature", "CallableBase._get_signature", kSignatureDoc},
    {{"cls"}, {"func"}},
    get_signature,
};

// ---- _callable_coroutine -----------------------------------------------------

constexpr const char* kCoroutineDoc =
    "CallableBase._callable_coroutine(cls, obj, except_result='valkin_except_result')\n"
    "检查给定的对象是否是一个可调用的协程函数。\n"
    "\n"
    "该方法首先会处理部分应用函数（partial function），直到找到原始函数，\n"
    "然后检查该原始函数是否是一个协程函数。\n"
    "\n"
    "参数:\n"
    "- obj: 要检查的对象，可以是函数、部分应用函数等。\n"
    "- except_result: 如果检查过程中发生异常，返回的默认值。默认为None。\n"
    "\n"
    "返回值:\n"
    "- bool: 如果obj是一个协程函数，返回True；否则返回False。";

// asyncio.iscoroutinefunction(func) for a plain function, when the library
// code is as it was at import: the function's code flags decide, unless one
// of the attributes the library probes for is present (then -2: ask the
// library itself). -1 on error.
int plain_function_is_coroutine(State* st, PyObject* func) {
    // functools._unwrap_partialmethod looks for __partialmethod__ first.
    PyObject* probe = nullptr;
    // A present `__partialmethod__` means the library would unwrap it, so the decision is left to
    // the library: -2.
    if (PyObject_GetOptionalAttr(func, st->n_partialmethod_attr.get(), &probe) < 0) return -1;
    if (probe) {
        Py_DECREF(probe);
        return -2;
    }
    PyObject* code = PyFunction_GET_CODE(func);
    // The CO_COROUTINE bit of the code flags is decisive when set: an `async def` function gives 1
    // without probing the markers.
    if (reinterpret_cast<PyCodeObject*>(code)->co_flags & st->coroutine_flag) return 1;
    // inspect's coroutine marker, then asyncio's.
    for (PyObject* name : {st->n_coroutine_marker.get(), st->n_is_coroutine.get()}) {
        // A marker present on a non-coroutine function could turn the answer to true, so the
        // library is asked instead. If neither marker is present the answer is 0.
        if (PyObject_GetOptionalAttr(func, name, &probe) < 0) return -1;
        if (probe) {
            Py_DECREF(probe);
            return -2;
        }
    }
    return 0;
}

// Unwraps nested partials through `.func`, then decides. A plain function is decided natively
// while both pin groups hold; everything else goes to the `iscoroutinefunction` global. For
// example, partial(partial(fetch, 1), 2) unwraps twice to fetch, an `async def`, and gives True.
Ref callable_coroutine(Function* self, PyObject* const* a) {
    State* st = state(self);
    Ref obj = borrow(a[1]);
    SignalPoll poll;  // `func` may lead back to the object itself
    for (;;) {
        // A partial whose `func` leads back round would loop forever. The tick lets a signal break
        // the loop.
        if (!poll.tick()) return {};
        // Looked up anew on each pass, so a rebinding of `partial` during the walk is seen.
        Ref partial = st->env.lookup(st->n_partial.get());
        if (!partial) return {};
        int is = isinstance_of(obj.get(), partial.get());
        if (is < 0) return {};
        if (!is) break;
        obj = getattr(obj.get(), st->n_func.get());
        if (!obj) return {};
    }
    if (Py_IS_TYPE(obj.get(), &PyFunction_Type)) {
        // Both groups are checked, since the library path goes through inspect's predicates as
        // well as asyncio's function.
        if (st->inspect_pins.holds() && st->coroutine_pins.holds()) {
            int verdict = plain_function_is_coroutine(st, obj.get());
            if (verdict == -1) return {};
            if (verdict >= 0) return boolean(verdict);
        }
    }
    Ref test = st->env.lookup(st->n_iscoroutinefunction.get());
    if (!test) return {};
    // The library's result is returned as it comes, without being converted to bool.
    return call(test.get(), obj.get());
}

// The operation entry for the coroutine check, added to CallableBase in exec.
const Operation kCallableCoroutine{
    "期望检查函数是否是协程函数",
    {"_callable_coroutine", "CallableBase._callable_coroutine", kCoroutineDoc},
    {{"cls"}, {"obj"}, except_result_param},
    callable_coroutine,
};

// ---- the module --------------------------------------------------------------

// What the shortcuts rely on, pinned.
//   - inspect.ismethod/isclass/isfunction/isbuiltin are each
//     `isinstance(object, <type>)`, with `types.MethodType` and the others;
//   - asyncio.iscoroutinefunction -> inspect.iscoroutinefunction ->
//     _has_code_flag / _has_coroutine_mark -> functools' unwrapping, with the
//     builtins those call.
bool pin_library(State* st) {
    {
        // The first group covers the four inspect predicates. Each require states a condition
        // under which isinstance_of gives the predicate's answer.
        PinBuilder pin(st->env, st->inspect_pins);
        PyObject* inspect = pin.global("inspect");
        // The global `inspect` must still be the module imported in exec.
        pin.require(inspect == st->inspect.get());
        PyObject* types = pin.attr(inspect, "types");
        // The types the predicates test must be the very C types inspect_test passes to
        // isinstance_of.
        pin.require(pin.attr(types, "MethodType") == reinterpret_cast<PyObject*>(&PyMethod_Type));
        pin.require(pin.attr(types, "FunctionType") == reinterpret_cast<PyObject*>(&PyFunction_Type));
        pin.require(pin.attr(types, "BuiltinFunctionType") == reinterpret_cast<PyObject*>(&PyCFunction_Type));
        for (const char* name : {"ismethod", "isclass", "isfunction", "isbuiltin"}) {
            // Each predicate must call the builtin isinstance, found through its own globals.
            pin.require(is_builtin(pin.global_of(pin.attr(inspect, name), "isinstance"), "isinstance"));
        }
        // isclass tests against `type`, so its global `type` must be the builtin type.
        pin.require(pin.global_of(pin.attr(inspect, "isclass"), "type") == reinterpret_cast<PyObject*>(&PyType_Type));
        if (!pin.finish()) return false;
    }
    {
        // isfunction alone, whatever module object it is reached through.
        PinBuilder pin(st->env, st->isfunction_pins);
        // Reached from the module captured at import, not the current global, so ask_inspect can
        // recognise it through any module object.
        PyObject* isfunction = pin.attr(st->inspect.get(), "isfunction");
        st->isfunction = borrow(isfunction);
        PyObject* types = pin.global_of(isfunction, "types");
        pin.require(pin.attr(types, "FunctionType") == reinterpret_cast<PyObject*>(&PyFunction_Type));
        pin.require(is_builtin(pin.global_of(isfunction, "isinstance"), "isinstance"));
        if (!pin.finish()) return false;
    }
    PinBuilder pin(st->env, st->coroutine_pins);
    // The last group covers asyncio's iscoroutinefunction and everything it calls down to
    // functools' unwrapping helpers, checked against the objects captured in exec.
    pin.require(pin.global("partial") == st->partial.get());
    PyObject* outer = pin.global("iscoroutinefunction");
    PyObject* inspect = pin.global_of(outer, "inspect");
    pin.require(inspect == st->inspect.get());
    // Reached with no require: no condition is placed on what this global is.
    pin.global_of(outer, "_is_coroutine");
    pin.require(is_builtin(pin.global_of(outer, "getattr"), "getattr"));
    // Reached with no condition on their values.
    for (const char* name : {"iscoroutinefunction", "ismethod", "isfunction"}) pin.attr(inspect, name);
    pin.require(pin.global_of(pin.attr(inspect, "_has_code_flag"), "bool") == reinterpret_cast<PyObject*>(&PyBool_Type));
    pin.require(is_builtin(pin.global_of(pin.attr(inspect, "_has_coroutine_mark"), "getattr"), "getattr"));
    pin.attr(inspect, "_is_coroutine_mark");
    PyObject* flag = pin.attr(inspect, "CO_COROUTINE");
    // CO_COROUTINE must be an exact int, so that its value can be read as a C long below.
    pin.require(flag != nullptr && PyLong_CheckExact(flag));
    PyObject* functools = pin.attr(inspect, "functools");
    PyObject* unwrap_method = pin.attr(functools, "_unwrap_partialmethod");
    PyObject* unwrap = pin.attr(functools, "_unwrap_partial");
    pin.require(is_builtin(pin.global_of(unwrap_method, "isinstance"), "isinstance"));
    pin.require(is_builtin(pin.global_of(unwrap_method, "getattr"), "getattr"));
    pin.require(is_builtin(pin.global_of(unwrap, "isinstance"), "isinstance"));
    pin.require(pin.global_of(unwrap, "partial") == st->partial.get());
    PyObject* partialmethod = pin.global_of(unwrap_method, "partialmethod");
    // `partialmethod` and `partial` must be exact type instances, so their isinstance checks
    // involve no metaclass code.
    pin.require(partialmethod != nullptr && Py_IS_TYPE(partialmethod, &PyType_Type));
    pin.require(Py_IS_TYPE(st->partial.get(), &PyType_Type));
    // The flag is stored only when it is an exact int. A value outside the C long range sets an
    // error, and that failure is returned.
    if (flag != nullptr && PyLong_CheckExact(flag)) {
        st->coroutine_flag = PyLong_AsLong(flag);
        if (st->coroutine_flag == -1 && PyErr_Occurred()) return false;
    }
    return pin.finish();
}

// Builds the module namespace in a fixed order: inspect, iscoroutinefunction, partial, lru_cache,
// signature, _valkin_except, then CallableBase. Every failure returns -1 with the error set.
int exec(PyObject* m) {
    State* st = module_state<State>(m);
    // Names and the environment must exist before anything is looked up or bound.
    if (!st || !st->env.init(m) || !st->init_names()) return -1;

    // import inspect
    st->inspect = import_module("inspect");
    if (!bind(m, "inspect", st->inspect)) return -1;
    st->signature_type = getattr(st->inspect.get(), "Signature");
    st->parameter_type = getattr(st->inspect.get(), "Parameter");
    if (!st->signature_type || !st->parameter_type) return -1;
    // signature_facts casts these to type objects, so anything else is refused here with
    // ImportError.
    if (!PyType_Check(st->signature_type.get()) || !PyType_Check(st->parameter_type.get())) {
        PyErr_SetString(PyExc_ImportError, "inspect.Signature and inspect.Parameter must be classes");
        return -1;
    }
    // from asyncio import iscoroutinefunction
    if (!bind(m, "iscoroutinefunction", import_from("asyncio", "iscoroutinefunction"))) return -1;
    // from functools import partial, lru_cache
    st->partial = import_from("functools", "partial");
    if (!bind(m, "partial", st->partial)) return -1;
    Ref lru_cache = import_from("functools", "lru_cache");
    if (!bind(m, "lru_cache", lru_cache)) return -1;
    // from inspect import signature
    if (!bind(m, "signature", import_from("inspect", "signature"))) return -1;
    // from .guardrail import _valkin_except
    Ref guard = import_relative(m, "guardrail", "_valkin_except");
    if (!bind(m, "_valkin_except", guard)) return -1;
    // The builtin __import__ as it is now.
    Ref builtins = steal(PyImport_ImportModule("builtins"));
    // `__import__` is read from builtins once. A later replacement in builtins is not seen by
    // import_named.
    if (!builtins || !(st->import_func = getattr(builtins.get(), "__import__"))) return -1;
    // Decides whether import_named may call the C import directly.
    st->builtin_import = is_builtin(st->import_func.get(), "__import__");
    // Runs after `inspect` and `partial` are captured, since the pins compare against them.
    if (!pin_library(st)) return -1;

    // _get_signature = classmethod(lru_cache(maxsize=128)(function))
    Ref signature_function = make_operation(m, kGetSignature);
    if (!signature_function) return -1;
    // Builds `lru_cache(maxsize=128)`, calling it with maxsize as a keyword.
    Ref maxsize = steal(PyLong_FromLong(128));
    Ref options = steal(PyDict_New());
    if (!maxsize || !options || PyDict_SetItemString(options.get(), "maxsize", maxsize.get()) < 0) return -1;
    Ref no_args = steal(PyTuple_New(0));
    if (!no_args) return -1;
    Ref cache = steal(PyObject_Call(lru_cache.get(), no_args.get(), options.get()));
    if (!cache) return -1;
    // The cache wraps the plain function, and classmethod wraps the cache below, so `cls` is part
    // of each cache key.
    Ref cached = call(cache.get(), signature_function.get());
    if (!cached) return -1;

    // Every operation added here is guarded by `_valkin_except`. _callable_name is also recorded
    // in the state, where callable_ref calls it through `cls`.
    ClassBuilder cls(m, "CallableBase");
    cls.guarded_by(guard.get())
        .add(kCallableName, &st->own_callable_name)
        .add(kCallableRef)
        .add(kCallableObj)
        .add(kCallableConvertObj)
        .add(kCallableCheckArgs)
        .add("_get_signature", steal(PyClassMethod_New(cached.get())))
        .add(kCallableCoroutine);
    // Binds the finished class in the module; 0 on success, -1 with an error otherwise.
    return cls.bind_in_module() ? 0 : -1;
}

}  // namespace

// Registers the module `invoker` with State as its state and exec as its setup step.
VALKIN_MODULE(invoker, State, exec)
