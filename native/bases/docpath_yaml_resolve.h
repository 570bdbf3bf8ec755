// DictBase: the YAML loader's implicit typing of plain scalars.
//
// The loaders and the dumper decide what an unquoted scalar means by the
// resolver's table of patterns, tried in the order they were added for the
// scalar's first character. This is that table, as PyYAML's `Resolver`
// defines it, for the reader (which type to build from a plain scalar) and
// for the writer (whether a string written plain would read back as
// something else, and must be quoted). Both use it only while the loader's
// and dumper's own tables are the ones it mirrors.
#pragma once

#include <cstdint>
#include <string_view>

namespace valkin::docpath::yaml {

// The tag the resolver gives a plain scalar.
enum class Implicit : std::uint8_t {
    Str,        // no pattern matched
    Bool,       // yes/no/true/false/on/off in three cases each
    Float,      // 1.5, .5e+3, 1_0.0, 1:30.5, .inf, -.Inf, .nan
    Int,        // 0b1, 017, 12_3, 0x1F, 1:30
    Merge,      // <<
    Null,       // ~, null, Null, NULL, the empty scalar
    Timestamp,  // 2001-12-14, 2001-12-14t21:59:43.10-05:00, 2001-12-14 21:59:43.10 Z
    Value,      // =
    Yaml,       // ! & *  (cannot occur in a plain scalar the reader reads)
};

// What `Resolver.resolve(ScalarNode, value, (True, False))` gives for the
// UTF-8 text `value`, as a tag. The patterns end in `$`, which also matches
// before one line feed that ends the text: "yes\n" is a Bool, as there.
Implicit resolve_plain(std::string_view value) noexcept;

}  // namespace valkin::docpath::yaml
