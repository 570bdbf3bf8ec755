// The names, texts and constants a module keeps, declared once.
//
// A module lists them in one X-macro; `VALKIN_NAMES(LIST)` inside its state
// struct makes from that list the fields, their traversal (`each_name`) and
// their creation at exec (`init_names`), so a name is written in one place:
//
//     #define FSOPS_NAMES(X)   (each line but the last ends in a backslash)
//         X(name, n_os, "os")
//         X(keywords, kw_encoding, "encoding")
//         X(text, m_exists_head, "目标路径 ")
//         X(words, w_true, kTrueWords)
//
//     struct State {
//         VALKIN_NAMES(FSOPS_NAMES)
//         template <class F> void each(F&& f) { each_name(f); ... }
//     };
//     ... if (!st->init_names()) return -1;
//
// Kinds: `name` an interned str, `text` a fresh str, `keywords` a tuple of
// interned keyword names for `call_kw`, `words` the interned texts of a
// constant array of words, `integer` an int, `real` a float. The prefix of a
// field says what it is for, in every module:
//   n_   a name looked up or called: a global, attribute, method or key
//   t_   a text compared with, passed on or written (interned where it is
//        compared by identity first)
//   m_   a piece of a message
//   kw_  a keyword-name tuple
//   w_   a list of words
//   c_   a number
// Other state fields follow the same scheme: `own_` for a class's own
// method (operation.h), `<what>_pins` for a pin group (pins.h), and an object
// the module imported under the name it is bound to (`deque`, `open`).
#pragma once

#include "call.h"

#include <cstddef>
#include <iterator>

namespace valkin::names {

inline bool name(Ref& slot, const char* text) { return bool(slot = interned(text)); }
inline bool text(Ref& slot, const char* text) { return bool(slot = str(text)); }
template <class... S>
bool keywords(Ref& slot, S... names) {
    return bool(slot = keyword_names({names...}));
}
// The interned texts of a constant array of words, in its order.
template <std::size_t N>
struct Words {
    Ref items[N];
    const Ref* begin() const { return items; }
    const Ref* end() const { return items + N; }
};
template <std::size_t N>
bool words(Words<N>& slots, const char* const (&texts)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        if (!(slots.items[i] = interned(texts[i]))) return false;
    }
    return true;
}
inline bool integer(Ref& slot, long value) { return bool(slot = steal(PyLong_FromLong(value))); }
inline bool real(Ref& slot, double value) { return bool(slot = steal(PyFloat_FromDouble(value))); }

template <class F>
void visit(Ref& slot, F& f) {
    f(slot);
}
template <std::size_t N, class F>
void visit(Words<N>& slots, F& f) {
    for (Ref& r : slots.items) f(r);
}

}  // namespace valkin::names

#define VALKIN_NAME_FIELD(kind, field, ...) VALKIN_NAME_FIELD_##kind(field, __VA_ARGS__)
#define VALKIN_NAME_FIELD_name(field, ...) ::valkin::Ref field;
#define VALKIN_NAME_FIELD_text(field, ...) ::valkin::Ref field;
#define VALKIN_NAME_FIELD_keywords(field, ...) ::valkin::Ref field;
#define VALKIN_NAME_FIELD_integer(field, ...) ::valkin::Ref field;
#define VALKIN_NAME_FIELD_real(field, ...) ::valkin::Ref field;
#define VALKIN_NAME_FIELD_words(field, list) ::valkin::names::Words<std::size(list)> field;
#define VALKIN_NAME_EACH(kind, field, ...) ::valkin::names::visit(field, f);
#define VALKIN_NAME_INIT(kind, field, ...) &&::valkin::names::kind(field, __VA_ARGS__)

#define VALKIN_NAMES(LIST)                       \
    LIST(VALKIN_NAME_FIELD)                      \
    template <class F>                           \
    void each_name(F&& f) {                      \
        LIST(VALKIN_NAME_EACH)                   \
    }                                            \
    /* False with the error set. */              \
    bool init_names() { return true LIST(VALKIN_NAME_INIT); }
