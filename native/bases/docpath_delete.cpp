// DictBase._dict_delete: removes exactly the chosen matches.
//
// The matches are found as `_dict_parse_find` finds them (natively where the
// walk covers the expression and the document). Every chosen match must
// stand at a key of an exact dict or a position of an exact list, and the
// library must have a removal at the path (see dict_delete); all of this is
// checked, and the new contents of every list are built, before the first
// change, so a failure leaves the document as it was. A list loses
// its chosen positions at once (the same as removing them from the highest
// down), which keeps the work linear in the list's length.
#include "bases/docpath.h"

#include <unordered_map>

namespace valkin::docpath {

namespace {

Ref not_a_location(State* st) {
    PyErr_SetObject(PyExc_ValueError, st->m_not_a_location.get());
    return {};
}

// `matches[i]` as a list gives it.
bool list_position(PyObject* i, Py_ssize_t n, Py_ssize_t* out) {
    if (!PyIndex_Check(i)) {
        PyErr_Format(PyExc_TypeError, "list indices must be integers or slices, not %.200s", Py_TYPE(i)->tp_name);
        return false;
    }
    Py_ssize_t k = PyNumber_AsSsize_t(i, PyExc_IndexError);
    if (k == -1 && PyErr_Occurred()) return false;
    if (k < 0) k += n;
    if (k < 0 || k >= n) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        return false;
    }
    *out = k;
    return true;
}

// The location of one library match: its context's value and its own path.
bool location_of(State* st, PyObject* match, Location* out) {
    Ref context = getattr(match, st->n_context.get());
    if (!context) return false;
    if (context.get() == Py_None) return static_cast<bool>(not_a_location(st));
    Ref container = getattr(context.get(), st->n_value.get());
    Ref path = getattr(match, st->n_path.get());
    Ref value = getattr(match, st->n_value.get());
    if (!container || !path || !value) return false;
    if (PyDict_CheckExact(container.get()) &&
        PyObject_TypeCheck(path.get(), reinterpret_cast<PyTypeObject*>(st->fields_class.get()))) {
        Ref fields = getattr(path.get(), st->n_fields.get());
        if (!fields) return false;
        if (!PyTuple_CheckExact(fields.get()) || PyTuple_GET_SIZE(fields.get()) != 1) return static_cast<bool>(not_a_location(st));
        PyObject* key = PyTuple_GET_ITEM(fields.get(), 0);
        PyObject* found = nullptr;
        int rc = PyDict_GetItemRef(container.get(), key, &found);
        Ref held = steal(found);
        if (rc < 0) return false;
        if (rc == 0 || found != value.get()) return static_cast<bool>(not_a_location(st));
        *out = {container, borrow(key), 0, 1};
        return true;
    }
    if (PyList_CheckExact(container.get()) &&
        PyObject_TypeCheck(path.get(), reinterpret_cast<PyTypeObject*>(st->index_class.get()))) {
        Ref indices = getattr(path.get(), st->n_indices.get());
        if (!indices) return false;
        if (!PyTuple_CheckExact(indices.get()) || PyTuple_GET_SIZE(indices.get()) != 1 ||
            !PyLong_CheckExact(PyTuple_GET_ITEM(indices.get(), 0))) {
            return static_cast<bool>(not_a_location(st));
        }
        Py_ssize_t index = PyLong_AsSsize_t(PyTuple_GET_ITEM(indices.get(), 0));
        if (index == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            return static_cast<bool>(not_a_location(st));
        }
        Py_ssize_t n = PyList_GET_SIZE(container.get());
        if (index < 0) index += n;
        if (index < 0 || index >= n || PyList_GET_ITEM(container.get(), index) != value.get()) {
            return static_cast<bool>(not_a_location(st));
        }
        *out = {container, Ref(), index, 1};
        return true;
    }
    return static_cast<bool>(not_a_location(st));
}

// Removes the chosen locations: everything is prepared first, then changed.
bool remove_locations(State* st, const std::vector<Location>& chosen) {
    struct ListPlan {
        Ref list;
        std::vector<char> drop;
        Ref kept, old;
    };
    std::vector<ListPlan> lists;
    std::unordered_map<PyObject*, size_t> list_index;
    std::vector<const Location*> keys;
    PyObject* last_list = nullptr;
    size_t last_plan = 0;
    for (const Location& loc : chosen) {
        if (loc.key) {
            keys.push_back(&loc);
            continue;
        }
        PyObject* list = loc.container.get();
        if (list != last_list) {
            auto [it, fresh] = list_index.emplace(list, lists.size());
            if (fresh) lists.push_back({loc.container, std::vector<char>(PyList_GET_SIZE(list), 0), Ref(), Ref()});
            last_list = list;
            last_plan = it->second;
        }
        ListPlan& plan = lists[last_plan];
        if (loc.pos < 0 || loc.count > static_cast<Py_ssize_t>(plan.drop.size()) - loc.pos) {
            return static_cast<bool>(not_a_location(st));
        }
        for (Py_ssize_t p = loc.pos; p < loc.pos + loc.count; ++p) plan.drop[static_cast<size_t>(p)] = 1;
    }
    for (ListPlan& plan : lists) {
        PyObject* list = plan.list.get();
        Py_ssize_t n = PyList_GET_SIZE(list);
        if (n != static_cast<Py_ssize_t>(plan.drop.size())) return static_cast<bool>(not_a_location(st));
        Py_ssize_t keep = 0;
#if defined(__clang__)
        // Sixteen marks a step, as GCC counts them: clang's cost model for
        // baseline x86-64 takes four, which made deleting from a long list
        // a tenth slower in the clang-built wheel.
#pragma clang loop vectorize_width(16) interleave_count(1)
#endif
        for (char d : plan.drop) keep += !d;
        plan.kept = steal(PyList_New(keep));
        if (!plan.kept) return false;
        if (lists.size() + keys.size() > 1) {
            // Keeps the removed items alive until every container is changed,
            // so no finaliser runs in between.
            plan.old = steal(PyList_GetSlice(list, 0, n));
            if (!plan.old) return false;
        }
        Py_ssize_t j = 0;
        for (Py_ssize_t i = 0; i < n; ++i) {
            if (!plan.drop[i]) PyList_SET_ITEM(plan.kept.get(), j++, Py_NewRef(PyList_GET_ITEM(list, i)));
        }
    }
    std::vector<Ref> removed;
    removed.reserve(keys.size());
    for (const Location* loc : keys) {
        PyObject* found = nullptr;
        int rc = PyDict_GetItemRef(loc->container.get(), loc->key.get(), &found);
        if (rc < 0) return false;
        if (rc == 0) return static_cast<bool>(not_a_location(st));
        removed.push_back(steal(found));
    }
    // Every check is done: change the document.
    for (ListPlan& plan : lists) {
        if (PyList_SetSlice(plan.list.get(), 0, PyList_GET_SIZE(plan.list.get()), plan.kept.get()) < 0) return false;
    }
    for (const Location* loc : keys) {
        int has = PyDict_Contains(loc->container.get(), loc->key.get());
        if (has < 0) return false;
        if (has && PyDict_DelItem(loc->container.get(), loc->key.get()) < 0) return false;  // a key chosen twice goes once
    }
    return true;  // `removed` and the old list contents are released here
}

}  // namespace

const char* const kDeleteDoc =
    "DictBase._dict_delete(cls, obj, path, index=0, except_result='valkin_except_result')\n"
    "从给定的字典对象中删除指定 JsonPath 路径的值。\n"
    "\n"
    "参数:\n"
    "- obj (dict): 要操作的字典对象。\n"
    "- path (str): JsonPath 路径，用于定位要删除的值。\n"
    "- index (int, 可选): 指定要删除的值的索引，默认为 0，表示删除所有匹配的值。\n"
    "- except_result (Any, 可选): 异常时返回的结果，默认为 None。\n"
    "\n"
    "返回值:\n"
    "- dict: 删除指定值后的字典对象。";


namespace {

// The matches of a deletion: located by the native walk, or the sequence of
// matches the library found.
struct Matches {
    bool native = false;
    std::vector<Location> located;  // native: runs of positions and dict keys, in order
    Ref found;                      // otherwise: what `find` gave
    Py_ssize_t count = 0;
};

// The library's matches: `cls._dict_parse_find(obj, path)`, or, through the
// class's own chain, `expression.find(obj)` once the document is walkable.
Py_NO_INLINE bool library_matches(State* st, PyObject* cls, PyObject* obj, PyObject* path, bool own,
                                  const Expression& e, bool* plain, Matches* m) {
    if (own) {
        m->found = walkable(st, e, obj, plain) ? call_method(e.expr.get(), st->n_find.get(), obj) : Ref();
    } else {
        m->found = call_method(cls, st->n_dict_parse_find.get(), obj, path);
    }
    if (!m->found) return false;
    m->count = PyObject_Size(m->found.get());
    return m->count >= 0;
}

// Where the matches stand: the native walk locates them while the class's own
// chain and the library's node classes are in place; otherwise the library
// finds them. `e` is the expression they come from through the class's own
// chain (left empty otherwise).
bool find_matches(State* st, PyObject* cls, PyObject* obj, PyObject* path, bool own, Expression* e, bool* plain,
                  Matches* m) {
    if (own) {
        if (!expression(st, cls, path, e)) return false;
        if (e->program != nullptr && st->walk_pins.holds()) {
            Walk w = locate(*e->program, obj, &m->located);
            if (w == Walk::Failed) return false;
            if (w == Walk::Done) {
                m->native = true;
                for (const Location& loc : m->located) m->count += loc.count;
                return true;
            }
            m->located.clear();
        }
    }
    return library_matches(st, cls, obj, path, own, *e, plain, m);
}

// Every match of the library's, as a location.
Py_NO_INLINE bool locate_all(State* st, const Matches& m, std::vector<Location>* chosen) {
    chosen->resize(static_cast<size_t>(m.count));
    for (Py_ssize_t i = 0; i < m.count; ++i) {
        Ref match = steal(PySequence_GetItem(m.found.get(), i));
        if (!match || !location_of(st, match.get(), &(*chosen)[static_cast<size_t>(i)])) return false;
    }
    return true;
}

// `matches[i]` of the library's, as a location: a list's position checks and
// messages for a list, the sequence's own indexing otherwise.
Py_NO_INLINE bool locate_one(State* st, const Matches& m, PyObject* i, std::vector<Location>* chosen) {
    Ref match;
    if (PyList_CheckExact(m.found.get())) {
        Py_ssize_t k;
        if (!list_position(i, m.count, &k)) return false;
        match = borrow(PyList_GET_ITEM(m.found.get(), k));
    } else {
        match = steal(PyObject_GetItem(m.found.get(), i));
        if (!match) return false;
    }
    chosen->emplace_back();
    return location_of(st, match.get(), &chosen->back());
}

// The chosen matches: all for an index equal to 0, else the one at index - 1
// (a negative position counting from the end).
bool choose(State* st, Matches& m, PyObject* index, std::vector<Location>* chosen) {
    Ref is_zero = steal(PyObject_RichCompare(index, st->c_zero.get(), Py_EQ));
    if (!is_zero) return false;
    int all = PyObject_IsTrue(is_zero.get());
    if (all < 0) return false;
    if (all) {
        if (!m.native) return locate_all(st, m, chosen);
        *chosen = std::move(m.located);
        return true;
    }
    Ref i = steal(PyNumber_Subtract(index, st->c_one.get()));
    if (!i) return false;
    if (!m.native) return locate_one(st, m, i.get(), chosen);
    Py_ssize_t k;
    if (!list_position(i.get(), m.count, &k)) return false;
    for (const Location& loc : m.located) {
        if (k < loc.count) {
            chosen->push_back({loc.container, loc.key, loc.pos + k, 1});
            break;
        }
        k -= loc.count;
    }
    return true;
}

}  // namespace

Ref dict_delete(Function* self, PyObject* const* a) {
    State* st = state(self);
    PyObject* cls = a[0];
    PyObject* obj = a[1];
    PyObject* path = a[2];
    PyObject* index = a[3];

    Matches matches;
    Expression e;        // what the matches come from, when they come through the class's own chain
    bool plain = false;  // a `..` path's document walked and found plain
    bool own = st->own_parse_find.is_own(cls);
    if (!find_matches(st, cls, obj, path, own, &e, &plain, &matches)) return {};
    std::vector<Location> chosen;
    if (!choose(st, matches, index, &chosen)) return {};

    // The library's removal at this path must exist: asked to remove nothing
    // from the document as it is, it fails where it has none (a union, an
    // intersection, a parent step), and so does the deletion, before any
    // change. It is asked unless it cannot fail: over what the native walk
    // located, or at descendants and plain steps over a plain document.
    if (!own && (!expression(st, cls, path, &e) || !walkable(st, e, obj, &plain))) return {};
    bool certain = matches.native;
    if (!certain && plain) {
        int rc = removal_certain(st, e.expr.get());
        if (rc < 0) return {};
        certain = rc == 1 && st->walk_pins.holds() && st->descent_pins.holds();
    }
    if (!certain || !st->removal_pins.holds()) {
        if (!call_method(e.expr.get(), st->n_filter.get(), st->remove_nothing.get(), obj)) return {};
    }
    if (!remove_locations(st, chosen)) return {};
    return borrow(obj);
}

const Operation kDictDelete{
    "期望从 json 中删除 JsonPath 的值",
    {"_dict_delete", "DictBase._dict_delete", kDeleteDoc},
    {{"cls"}, {"obj"}, {"path"}, {"index", int_default(0)}, except_result_param},
    dict_delete,
};

}  // namespace valkin::docpath
