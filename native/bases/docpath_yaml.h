// DictBase: the native YAML reader, shared between its translation units.
//
// docpath_yaml_scan.cpp   the scanner: text to tokens, as the loader's
//                         Scanner makes them, for the part of YAML it reads
// docpath_yaml_read.cpp   tokens to nodes (the loader's Parser and Composer)
//                         and nodes to Python objects (its constructors)
//
// The reader stands in for `yaml.load(text, Loader=...)` with the loaders
// whose results agree on every untagged document (FullLoader, SafeLoader,
// Loader, UnsafeLoader), while their classes and tables are as at import.
// It never raises a YAML error of its own: wherever it is not certain to
// give what the loader gives (a tag, a directive, an explicit key, a
// recursive alias, deep nesting, a character the loader's reader refuses,
// anything the loader would fail on, ...) it declines, having changed
// nothing, and the loader reads the same text.
#pragma once

#include "runtime/datetime_api.h"
#include "runtime/ref.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace valkin::docpath::yaml {

// How deep the reader follows nesting (collections in collections, and
// merges of merges); deeper documents are the loader's.
constexpr int kMaxNesting = 64;

enum class Outcome { Done, Declined, Failed };

// ---- tokens ----------------------------------------------------------------------

struct Token {
    enum Kind : std::uint8_t {
        StreamStart,
        StreamEnd,
        DocumentStart,
        DocumentEnd,
        BlockSequenceStart,
        BlockMappingStart,
        BlockEnd,
        FlowSequenceStart,
        FlowSequenceEnd,
        FlowMappingStart,
        FlowMappingEnd,
        BlockEntry,
        FlowEntry,
        Key,
        Value,
        Alias,
        Anchor,
        Tag,
        Scalar,
    };
    // The tags read: the standard ones whose constructors the reader has.
    enum TagName : std::uint8_t { NoTag, StrTag, IntTag, FloatTag, BoolTag, NullTag, TimestampTag, SeqTag, MapTag };
    Kind kind;
    TagName tag = NoTag;    // Tag: which
    bool plain = false;     // Scalar: written without quotes or indicator
    bool in_arena = false;  // the value is in the scanner's arena, else in the text
    bool shared = false;    // Scalar: the value is the loader's one object for a `\L` or `\P` escape
    std::uint32_t offset = 0, length = 0;  // Scalar, Alias, Anchor: the value's UTF-8 bytes
};

// The tokens of a whole text and the scalar values that are not slices of
// it (folded, unescaped).
struct Tokens {
    std::vector<Token> list;
    std::string arena;
    std::string_view text;

    std::string_view value(const Token& t) const {
        return (t.in_arena ? std::string_view(arena) : text).substr(t.offset, t.length);
    }
};

// Scans the UTF-8 `text` into `out`. Declined where the loader's scanner
// would fail or where the text has what the reader leaves to the loader;
// Failed only with a Python error set (a signal handler's).
Outcome scan(std::string_view text, Tokens* out);

// Whether the UTF-8 text `v` is one Latin-1 character (the interpreter keeps
// one shared str of each); `*ch` gets it.
inline bool one_latin1_character(std::string_view v, std::uint32_t* ch = nullptr) {
    auto b = reinterpret_cast<const unsigned char*>(v.data());
    std::uint32_t c;
    if (v.size() == 1) {
        c = b[0];
    } else if (v.size() == 2 && (b[0] == 0xC2 || b[0] == 0xC3)) {
        c = ((b[0] & 0x1Fu) << 6) | (b[1] & 0x3Fu);
    } else {
        return false;
    }
    if (ch != nullptr) *ch = c;
    return true;
}

// ---- reading ----------------------------------------------------------------------

// What construction takes from the loader as it was at import.
struct Loaded {
    const PyDateTime_CAPI* datetime = nullptr;
    PyObject* nan = nullptr;  // the constructor's `nan_value`, returned as it is
    // The scanner's values for the escapes `\L` and `\P` (a quoted scalar
    // that is one of them is that very str).
    PyObject* line_separator = nullptr;
    PyObject* paragraph_separator = nullptr;
};

// `yaml.load(text, Loader=...)` for the str `text`: Done with the document
// in `out`, Declined (nothing set, nothing changed), or Failed with a
// Python error set (memory, a signal handler's exception).
Outcome read(const Loaded& loaded, PyObject* text, Ref* out);

}  // namespace valkin::docpath::yaml
