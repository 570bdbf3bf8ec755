// DictBase: compiled expressions and the native walk.
//
// An expression qualifies when it is a left-deep chain of `Child` nodes over
// root, this, named fields, indexes, slices and the wildcard, exactly as the
// parser builds them. The walk applies the steps one after another to every
// value the previous step gave, in order, which is the order of the
// library's own walk, including the order of its dict lookups. It covers
// exact dicts and lists and the plain scalars (str, int, float, bool, None,
// bytes), which no step matches anything in; any other value met by a step
// (a tuple, a subclass, an object with `get`) declines the native walk and
// the library runs instead.
#include "bases/docpath.h"

#include <utility>

namespace valkin::docpath {

namespace {

constexpr Py_ssize_t kMissing = PY_SSIZE_T_MIN;  // an index no list has
constexpr Py_ssize_t kMaxPad = Py_ssize_t{1} << 20;
constexpr unsigned kSignalEvery = 1u << 14;  // values between two looks at pending signals

enum class Kind { Dict, List, Scalar, Other };

Kind kind_of(PyObject* v) {
    if (PyDict_CheckExact(v)) return Kind::Dict;
    if (PyList_CheckExact(v)) return Kind::List;
    if (plain_scalar(v)) return Kind::Scalar;
    return Kind::Other;
}

// `index` as a position of a list of `n` items, or -1 when out of range
// (the library's `-len <= index < len`, with an empty list matching nothing).
Py_ssize_t position(Py_ssize_t index, Py_ssize_t n) {
    if (n == 0 || index == kMissing || index < -n || index >= n) return -1;
    return index < 0 ? index + n : index;
}

// Positions of `range(n)[start:end:step]`.
template <class F>
void slice_positions(const Step& s, Py_ssize_t n, F&& f) {
    if (s.step_zero) return;
    Py_ssize_t start, stop, step;
    if (PySlice_Unpack(s.slice.get(), &start, &stop, &step) < 0) {
        PyErr_Clear();  // cannot happen for a step other than 0
        return;
    }
    Py_ssize_t count = PySlice_AdjustIndices(n, &start, &stop, step);
    for (Py_ssize_t i = 0; i < count; ++i) f(start + i * step);
}

// Reads one step of a parsed expression. 1 done, 0 not covered, -1 error.
int read_step(State* st, PyObject* node, Step* out) {
    PyTypeObject* t = Py_TYPE(node);
    auto is = [&](const Ref& cls) { return t == reinterpret_cast<PyTypeObject*>(cls.get()); };
    if (is(st->root_class)) {
        out->kind = Step::Root;
        return 1;
    }
    if (is(st->this_class)) {
        out->kind = Step::This;
        return 1;
    }
    if (is(st->wildcard_class)) {
        out->kind = Step::Wildcard;
        return 1;
    }
    if (is(st->fields_class)) {
        Ref flag = getattr(node, st->n_wildcard_use.get());
        if (!flag) return -1;
        if (flag.get() != Py_False) return 0;
        Ref fields = getattr(node, st->n_fields.get());
        if (!fields) return -1;
        if (!PyTuple_CheckExact(fields.get())) return 0;
        for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(fields.get()); i < n; ++i) {
            if (!PyUnicode_CheckExact(PyTuple_GET_ITEM(fields.get(), i))) return 0;
        }
        out->kind = Step::Fields;
        out->items = std::move(fields);
        return 1;
    }
    if (is(st->index_class)) {
        Ref indices = getattr(node, st->n_indices.get());
        if (!indices) return -1;
        if (!PyTuple_CheckExact(indices.get()) || PyTuple_GET_SIZE(indices.get()) == 0) return 0;
        out->kind = Step::Index;
        out->max_index = PY_SSIZE_T_MIN;
        for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(indices.get()); i < n; ++i) {
            PyObject* item = PyTuple_GET_ITEM(indices.get(), i);
            if (!PyLong_CheckExact(item)) return 0;
            int overflow = 0;
            long long v = PyLong_AsLongLongAndOverflow(item, &overflow);
            if (v == -1 && PyErr_Occurred()) return -1;
            Py_ssize_t index = kMissing;  // matches no list
            if (overflow > 0 || (overflow == 0 && v > PY_SSIZE_T_MAX)) {
                out->max_huge = true;
            } else if (overflow == 0 && v > PY_SSIZE_T_MIN) {
                index = static_cast<Py_ssize_t>(v);
                if (index > out->max_index) out->max_index = index;
            }
            out->indices.push_back(index);
        }
        out->items = std::move(indices);
        return 1;
    }
    if (is(st->slice_class)) {
        Ref flag = getattr(node, st->n_wildcard_use.get());
        if (!flag) return -1;
        if (flag.get() != Py_False) return 0;
        Ref start = getattr(node, st->n_start.get());
        Ref end = getattr(node, st->n_end.get());
        Ref step = getattr(node, st->n_step.get());
        if (!start || !end || !step) return -1;
        for (PyObject* p : {start.get(), end.get(), step.get()}) {
            if (p != Py_None && !PyLong_CheckExact(p)) return 0;
        }
        out->kind = Step::Slice;
        out->whole = start.get() == Py_None && end.get() == Py_None && step.get() == Py_None;
        if (step.get() != Py_None) {
            int zero = PyObject_Not(step.get());
            if (zero < 0) return -1;
            out->step_zero = zero == 1;
        }
        out->slice = steal(PySlice_New(start.get(), end.get(), step.get()));
        return out->slice ? 1 : -1;
    }
    return 0;
}

// ---- the kinds of step -----------------------------------------------------------
//
// Everything the walk does with one kind of step stands in that kind's
// struct: `find` (the values it gives for `v`), `rehearse` (a dry run of
// `find_or_create`), `create` (the real `find_or_create`), `assign` (the last
// step's `update`) and `locate` (where the matches of the last step stand, for
// deletion), with two facts about it. `with_kind` is the one place that goes
// from a step to its kind; a new kind of step is a new struct and one line
// there.

// A value in the rehearsal of `find_or_create`: an object of the document,
// or (empty) a dict that the walk would create.
struct Seen {
    Ref obj;
};

// Lengths that lists would have after padding, during the rehearsal.
struct Padding {
    std::vector<std::pair<Ref, Py_ssize_t>> lists;
    Py_ssize_t length(PyObject* list) const {
        for (const auto& p : lists) {
            if (p.first.get() == list) return p.second;
        }
        return PyList_GET_SIZE(list);
    }
    void set(PyObject* list, Py_ssize_t n) {
        for (auto& p : lists) {
            if (p.first.get() == list) {
                p.second = n;
                return;
            }
        }
        lists.emplace_back(borrow(list), n);
    }
};

Ref changed_meanwhile() { return fail(PyExc_RuntimeError, "文档在更新过程中被修改"); }

// What most kinds share. `find`: the values one step gives for `v`, appended
// to `next`; false when `v` is not covered. `rehearse`: false when the step
// would meet what the native walk does not cover. `create`: creates nothing,
// it finds what is there (a document changed since the rehearsal fails).
// `assign` and `locate` change nothing and locate nothing.
template <class Self>
struct StepKind {
    static constexpr bool locatable = true;        // its matches can be removed
    static constexpr bool hands_out_items = false;  // `update` hands a list value out item by item
    static bool create(const Step& s, PyObject* doc, PyObject* v, std::vector<Ref>& next) {
        if (!Self::find(s, doc, v, next)) return static_cast<bool>(changed_meanwhile());
        return true;
    }
    static bool assign(const Step&, PyObject*, PyObject*) { return true; }
    static Walk locate(const Step&, const Ref&, Kind, std::vector<Location>*) { return Walk::Done; }
};

// `$`: the document itself. Its update returns the value and changes nothing.
struct RootStep : StepKind<RootStep> {
    static constexpr bool locatable = false;
    static bool find(const Step&, PyObject* doc, PyObject*, std::vector<Ref>& next) {
        next.push_back(borrow(doc));
        return true;
    }
    static bool rehearse(const Step&, PyObject* doc, const Seen&, Padding&, std::vector<Seen>& next) {
        next.push_back({borrow(doc)});
        return true;
    }
};

// `@`: the value itself. Its update returns the value and changes nothing.
struct ThisStep : StepKind<ThisStep> {
    static constexpr bool locatable = false;
    static bool find(const Step&, PyObject*, PyObject* v, std::vector<Ref>& next) {
        next.push_back(borrow(v));
        return true;
    }
    static bool rehearse(const Step&, PyObject*, const Seen& v, Padding&, std::vector<Seen>& next) {
        next.push_back({v.obj});
        return true;
    }
};

// `a`, `'a','b'`: named fields of a dict, looked up with `get`.
struct FieldsStep : StepKind<FieldsStep> {
    static bool find(const Step& s, PyObject*, PyObject* v, std::vector<Ref>& next) {
        Kind k = kind_of(v);
        if (k == Kind::Other) return false;
        if (k != Kind::Dict) return true;  // no `get`: nothing
        PyObject* fields = s.items.get();
        for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(fields); i < n; ++i) {
            PyObject* found = nullptr;
            int rc = PyDict_GetItemRef(v, PyTuple_GET_ITEM(fields, i), &found);
            if (rc < 0) {
                // dict.get raises what the lookup raised; the library
                // would swallow only TypeError and AttributeError.
                return false;
            }
            if (rc == 1) next.push_back(steal(found));
        }
        return true;
    }
    static bool rehearse(const Step& s, PyObject*, const Seen& v, Padding&, std::vector<Seen>& next) {
        PyObject* obj = v.obj.get();
        PyObject* fields = s.items.get();
        Py_ssize_t n = PyTuple_GET_SIZE(fields);
        if (obj == nullptr) {
            for (Py_ssize_t i = 0; i < n; ++i) next.push_back({});
            return true;
        }
        Kind k = kind_of(obj);
        if (k == Kind::Other) return false;
        if (k != Kind::Dict) return true;
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* found = nullptr;
            int rc = PyDict_GetItemRef(obj, PyTuple_GET_ITEM(fields, i), &found);
            if (rc < 0) return false;
            next.push_back({steal(found)});  // empty when it would be created
        }
        return true;
    }
    // Creates the missing fields as empty dicts.
    static bool create(const Step& s, PyObject*, PyObject* v, std::vector<Ref>& next) {
        Kind k = kind_of(v);
        if (k == Kind::Other) return static_cast<bool>(changed_meanwhile());
        if (k != Kind::Dict) return true;
        PyObject* fields = s.items.get();
        for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(fields); i < n; ++i) {
            PyObject* name = PyTuple_GET_ITEM(fields, i);
            PyObject* found = nullptr;
            int rc = PyDict_GetItemRef(v, name, &found);
            if (rc < 0) return false;
            Ref value = steal(found);
            if (rc == 0) {
                value = steal(PyDict_New());
                if (!value || PyDict_SetItem(v, name, value.get()) < 0) return false;
            }
            next.push_back(std::move(value));
        }
        return true;
    }
    static bool assign(const Step& s, PyObject* v, PyObject* value) {
        if (!PyDict_CheckExact(v)) return true;  // no `get`, or nothing to change
        PyObject* fields = s.items.get();
        for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(fields); i < n; ++i) {
            PyObject* name = PyTuple_GET_ITEM(fields, i);
            int has = PyDict_Contains(v, name);
            if (has < 0) return false;
            if (has && PyDict_SetItem(v, name, value) < 0) return false;
        }
        return true;
    }
    static Walk locate(const Step& s, const Ref& c, Kind k, std::vector<Location>* out) {
        if (k != Kind::Dict) return Walk::Done;
        PyObject* fields = s.items.get();
        for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(fields); i < n; ++i) {
            PyObject* name = PyTuple_GET_ITEM(fields, i);
            int has = PyDict_Contains(c.get(), name);
            if (has < 0) {
                PyErr_Clear();
                return Walk::Declined;
            }
            if (has) out->push_back({c, borrow(name), 0, 1});
        }
        return Walk::Done;
    }
};

// `[0]`, `[0,2]`: items of a list by index; `find_or_create` pads the list
// with empty dicts up to the largest index.
struct IndexStep : StepKind<IndexStep> {
    static constexpr bool hands_out_items = true;
    static bool find(const Step& s, PyObject*, PyObject* v, std::vector<Ref>& next) {
        Kind k = kind_of(v);
        if (k == Kind::Other) return false;
        if (k != Kind::List) return true;
        for (Py_ssize_t index : s.indices) {
            Py_ssize_t pos = position(index, PyList_GET_SIZE(v));
            if (pos >= 0) next.push_back(borrow(PyList_GET_ITEM(v, pos)));
        }
        return true;
    }
    // An index into anything but a list is not covered: the library pads,
    // converts or fails on it in ways of its own.
    static bool rehearse(const Step& s, PyObject*, const Seen& v, Padding& pad, std::vector<Seen>& next) {
        PyObject* obj = v.obj.get();
        if (obj == nullptr || kind_of(obj) != Kind::List) return false;
        Py_ssize_t n = pad.length(obj);
        if (s.max_huge || (s.max_index >= n && s.max_index - n >= kMaxPad)) {
            // The library would pad the list with that many dicts until
            // memory runs out; refuse before anything changes.
            PyErr_SetString(PyExc_MemoryError, "索引过大，无法用空字典补齐列表");
            return false;
        }
        if (s.max_index >= n) {
            n = s.max_index + 1;
            pad.set(obj, n);
        }
        for (Py_ssize_t index : s.indices) {
            Py_ssize_t p = position(index, n);
            if (p < 0) continue;
            if (p < PyList_GET_SIZE(obj)) {
                next.push_back({borrow(PyList_GET_ITEM(obj, p))});
            } else {
                next.push_back({});
            }
        }
        return true;
    }
    static bool create(const Step& s, PyObject* doc, PyObject* v, std::vector<Ref>& next) {
        if (kind_of(v) != Kind::List) return static_cast<bool>(changed_meanwhile());
        while (PyList_GET_SIZE(v) <= s.max_index) {
            Ref fresh = steal(PyDict_New());
            if (!fresh || PyList_Append(v, fresh.get()) < 0) return false;
        }
        return find(s, doc, v, next);
    }
    static bool assign(const Step& s, PyObject* v, PyObject* value) {
        if (!PyList_CheckExact(v)) return true;
        for (Py_ssize_t index : s.indices) {
            Py_ssize_t n = PyList_GET_SIZE(v);
            if (index == kMissing || index < -n || index >= n) continue;
            if (PyList_SetItem(v, index < 0 ? index + n : index, Py_NewRef(value)) < 0) return false;
        }
        return true;
    }
    static Walk locate(const Step& s, const Ref& c, Kind k, std::vector<Location>* out) {
        if (k != Kind::List) return Walk::Done;
        for (Py_ssize_t index : s.indices) {
            Py_ssize_t p = position(index, PyList_GET_SIZE(c.get()));
            if (p >= 0) out->push_back({c, Ref(), p, 1});
        }
        return Walk::Done;
    }
};

// What a slice and the wildcard share: over a list, a run of positions (all
// of them for the wildcard and for `[:]`); over a dict, the wildcard takes
// every value and a slice nothing.
template <class Self, bool Wildcard>
struct SpanStep : StepKind<Self> {
    static constexpr bool hands_out_items = true;
    template <class F>
    static void positions(const Step& s, Py_ssize_t n, F&& f) {
        if (Wildcard || s.whole) {
            for (Py_ssize_t p = 0; p < n; ++p) f(p);
        } else {
            slice_positions(s, n, f);
        }
    }
    static bool rehearse(const Step& s, PyObject*, const Seen& v, Padding& pad, std::vector<Seen>& next) {
        PyObject* obj = v.obj.get();
        if (obj == nullptr) return true;  // an empty dict: nothing
        Kind k = kind_of(obj);
        if (k == Kind::Other) return false;
        if (k == Kind::Dict && Wildcard) {
            Py_ssize_t pos = 0;
            PyObject* value;
            while (PyDict_Next(obj, &pos, nullptr, &value)) next.push_back({borrow(value)});
            return true;
        }
        if (k != Kind::List) return true;
        positions(s, pad.length(obj), [&](Py_ssize_t p) {
            if (p < PyList_GET_SIZE(obj)) {
                next.push_back({borrow(PyList_GET_ITEM(obj, p))});
            } else {
                next.push_back({});
            }
        });
        return true;
    }
    static Walk locate(const Step& s, const Ref& c, Kind k, std::vector<Location>* out) {
        PyObject* v = c.get();
        if (k == Kind::Dict && Wildcard) {
            Py_ssize_t pos = 0;
            PyObject* key;
            while (PyDict_Next(v, &pos, &key, nullptr)) out->push_back({c, borrow(key), 0, 1});
        } else if (k == Kind::List) {
            if (Wildcard || s.whole) {
                if (PyList_GET_SIZE(v) > 0) out->push_back({c, Ref(), 0, PyList_GET_SIZE(v)});
            } else {
                slice_positions(s, PyList_GET_SIZE(v), [&](Py_ssize_t p) { out->push_back({c, Ref(), p, 1}); });
            }
        }
        return Walk::Done;
    }
};

// `[1:3]`, `[::2]`: a slice of a list.
struct SliceStep : SpanStep<SliceStep, false> {
    static bool find(const Step& s, PyObject*, PyObject* v, std::vector<Ref>& next) {
        Kind k = kind_of(v);
        if (k == Kind::Other) return false;
        if (k != Kind::List) return true;
        if (s.whole) {
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i) next.push_back(borrow(PyList_GET_ITEM(v, i)));
            return true;
        }
        slice_positions(s, PyList_GET_SIZE(v), [&](Py_ssize_t i) {
            if (i < PyList_GET_SIZE(v)) next.push_back(borrow(PyList_GET_ITEM(v, i)));
        });
        return true;
    }
    static bool assign(const Step& s, PyObject* v, PyObject* value) {
        if (!PyList_CheckExact(v) || s.step_zero) return true;
        std::vector<Py_ssize_t> chosen;
        positions(s, PyList_GET_SIZE(v), [&](Py_ssize_t p) { chosen.push_back(p); });
        for (Py_ssize_t p : chosen) {
            if (p < PyList_GET_SIZE(v) && PyList_SetItem(v, p, Py_NewRef(value)) < 0) return false;
        }
        return true;
    }
};

// `*`: every item of a list, every value of a dict.
struct WildcardStep : SpanStep<WildcardStep, true> {
    static bool find(const Step&, PyObject*, PyObject* v, std::vector<Ref>& next) {
        Kind k = kind_of(v);
        if (k == Kind::Other) return false;
        if (k == Kind::List) {
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i) next.push_back(borrow(PyList_GET_ITEM(v, i)));
        } else if (k == Kind::Dict) {
            Py_ssize_t pos = 0;
            PyObject* value;
            while (PyDict_Next(v, &pos, nullptr, &value)) next.push_back(borrow(value));
        }
        return true;
    }
    static bool assign(const Step&, PyObject* v, PyObject* value) {
        if (PyList_CheckExact(v)) {
            for (Py_ssize_t p = 0; p < PyList_GET_SIZE(v); ++p) {
                if (PyList_SetItem(v, p, Py_NewRef(value)) < 0) return false;
            }
        } else if (PyDict_CheckExact(v)) {
            Ref keys = steal(PyDict_Keys(v));
            if (!keys) return false;
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
                PyObject* key = PyList_GET_ITEM(keys.get(), i);
                int has = PyDict_Contains(v, key);
                if (has < 0) return false;
                if (has && PyDict_SetItem(v, key, value) < 0) return false;
            }
        }
        return true;
    }
};

// `f(KindStruct{})` for the kind of `s`: the one switch over the kinds.
template <class F>
decltype(auto) with_kind(const Step& s, F&& f) {
    switch (s.kind) {
        case Step::Root: return f(RootStep{});
        case Step::This: return f(ThisStep{});
        case Step::Fields: return f(FieldsStep{});
        case Step::Index: return f(IndexStep{});
        case Step::Slice: return f(SliceStep{});
        case Step::Wildcard: break;
    }
    return f(WildcardStep{});
}

bool find_step(const Step& s, PyObject* doc, PyObject* v, std::vector<Ref>& next) {
    return with_kind(s, [&](auto k) { return decltype(k)::find(s, doc, v, next); });
}

// The values of the first `count` steps.
Walk walk_prefix(const Program& program, size_t count, PyObject* doc, std::vector<Ref>* out) {
    std::vector<Ref> cur, next;
    cur.push_back(borrow(doc));
    SignalPoll poll(kSignalEvery);
    for (size_t i = 0; i < count; ++i) {
        const Step& s = program.steps[i];
        next.clear();
        for (const Ref& v : cur) {
            if (!find_step(s, doc, v.get(), next)) {
                if (PyErr_Occurred()) PyErr_Clear();
                return Walk::Declined;
            }
            if (!poll.tick()) return Walk::Failed;
        }
        cur.swap(next);
    }
    *out = std::move(cur);
    return Walk::Done;
}

}  // namespace

bool compile(State* st, PyObject* expr, Program* out) {
    // The left spine of `Child` nodes, read from the outermost in.
    std::vector<Ref> rights;
    Ref node = borrow(expr);
    PyTypeObject* child = reinterpret_cast<PyTypeObject*>(st->child_class.get());
    while (Py_TYPE(node.get()) == child) {
        Ref right = getattr(node.get(), st->n_right.get());
        Ref left = getattr(node.get(), st->n_left.get());
        if (!right || !left) return false;
        if (Py_TYPE(right.get()) == child) return false;  // a parenthesised chain on the right
        rights.push_back(std::move(right));
        node = std::move(left);
    }
    out->steps.clear();
    Step first{};
    int rc = read_step(st, node.get(), &first);
    if (rc <= 0) return false;
    out->steps.push_back(std::move(first));
    for (auto it = rights.rbegin(); it != rights.rend(); ++it) {
        Step s{};
        rc = read_step(st, it->get(), &s);
        if (rc <= 0) return false;
        out->steps.push_back(std::move(s));
    }
    return true;
}

int removal_certain(State* st, PyObject* expr) {
    std::vector<Ref> stack{borrow(expr)};
    auto* child = reinterpret_cast<PyTypeObject*>(st->child_class.get());
    auto* descendants = reinterpret_cast<PyTypeObject*>(st->descendants_class.get());
    for (int budget = 10000; !stack.empty(); --budget) {
        if (budget == 0) return 0;
        Ref node = std::move(stack.back());
        stack.pop_back();
        if (Py_TYPE(node.get()) != child && Py_TYPE(node.get()) != descendants) {
            Step s{};
            int rc = read_step(st, node.get(), &s);
            if (rc <= 0) return rc;
            continue;
        }
        Ref dict = steal(PyObject_GenericGetDict(node.get(), nullptr));
        if (!dict) return -1;
        for (PyObject* side : {st->n_left.get(), st->n_right.get()}) {
            PyObject* found = nullptr;
            int rc = PyDict_GetItemRef(dict.get(), side, &found);  // instance attributes, no code runs
            if (rc <= 0) return rc;
            stack.push_back(steal(found));
        }
    }
    return 1;
}

Walk find_values(const Program& program, PyObject* doc, std::vector<Ref>* out) {
    return walk_prefix(program, program.steps.size(), doc, out);
}

Walk update(const Program& program, PyObject* doc, PyObject* value) {
    const Step& last = program.steps.back();
    if (PyCallable_Check(value)) return Walk::Declined;  // the library calls it per location
    if (with_kind(last, [](auto k) { return decltype(k)::hands_out_items; })) {
        int is_list = isinstance_of(value, reinterpret_cast<PyObject*>(&PyList_Type));
        if (is_list < 0) return Walk::Failed;
        if (is_list) return Walk::Declined;  // the library hands list items out one per index
    }
    // Rehearsal: nothing changes yet.
    {
        std::vector<Seen> cur, next;
        cur.push_back({borrow(doc)});
        Padding pad;
        SignalPoll poll(kSignalEvery);
        for (const Step& s : program.steps) {
            next.clear();
            for (const Seen& v : cur) {
                bool covered = with_kind(s, [&](auto k) { return decltype(k)::rehearse(s, doc, v, pad, next); });
                if (!covered) {
                    if (PyErr_ExceptionMatches(PyExc_MemoryError)) return Walk::Failed;
                    if (PyErr_Occurred()) PyErr_Clear();
                    return Walk::Declined;
                }
                if (!poll.tick()) return Walk::Failed;
            }
            cur.swap(next);
        }
    }
    // find_or_create.
    {
        std::vector<Ref> cur, next;
        cur.push_back(borrow(doc));
        SignalPoll poll(kSignalEvery);
        for (const Step& s : program.steps) {
            next.clear();
            for (const Ref& v : cur) {
                bool made = with_kind(s, [&](auto k) { return decltype(k)::create(s, doc, v.get(), next); });
                if (!made) return Walk::Failed;
                if (!poll.tick()) return Walk::Failed;
            }
            cur.swap(next);
        }
    }
    // update: the values before the last step, then the last step's assignment.
    std::vector<Ref> targets;
    Walk w = walk_prefix(program, program.steps.size() - 1, doc, &targets);
    if (w == Walk::Failed) return w;
    if (w == Walk::Declined) {
        changed_meanwhile();
        return Walk::Failed;
    }
    SignalPoll poll(kSignalEvery);
    for (const Ref& v : targets) {
        if (!with_kind(last, [&](auto k) { return decltype(k)::assign(last, v.get(), value); })) return Walk::Failed;
        if (!poll.tick()) return Walk::Failed;
    }
    return Walk::Done;
}

Walk locate(const Program& program, PyObject* doc, std::vector<Location>* out) {
    const Step& last = program.steps.back();
    if (!with_kind(last, [](auto k) { return decltype(k)::locatable; })) return Walk::Declined;
    std::vector<Ref> containers;
    Walk w = walk_prefix(program, program.steps.size() - 1, doc, &containers);
    if (w != Walk::Done) return w;
    SignalPoll poll(kSignalEvery);
    for (const Ref& c : containers) {
        PyObject* v = c.get();
        Kind k = kind_of(v);
        if (k == Kind::Other) return Walk::Declined;
        if (!poll.tick()) return Walk::Failed;
        Walk step = with_kind(last, [&](auto kind) { return decltype(kind)::locate(last, c, k, out); });
        if (step != Walk::Done) return step;
    }
    return Walk::Done;
}

}  // namespace valkin::docpath
