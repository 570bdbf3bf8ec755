// DictBase: the YAML loader's implicit typing of plain scalars.
//
// Each pattern below is the resolver's regular expression, matched against
// the whole text; the comment above each gives the expression.
#include "bases/docpath_yaml_resolve.h"

namespace valkin::docpath::yaml {

namespace {

// A cursor over the text; each step consumes what it matched.
struct Cursor {
    // The text being matched, and the index of the next character not yet consumed, which runs
    // from 0 up to s.size().
    std::string_view s;
    std::size_t i = 0;

    // This is true only once every character has been consumed, so each pattern checks it last to
    // stand in for the closing `$`.
    bool done() const { return i == s.size(); }
    bool peek(char c) const { return i < s.size() && s[i] == c; }
    // The cursor moves only on a hit, so after a miss the caller can try an alternative from the
    // same place, as in eat('T') || eat('t').
    bool eat(char c) {
        if (!peek(c)) return false;
        ++i;
        return true;
    }
    bool eat_in(char lo, char hi) {
        if (i < s.size() && s[i] >= lo && s[i] <= hi) {
            ++i;
            return true;
        }
        return false;
    }
    bool eat_digit() { return eat_in('0', '9'); }
    // At most one sign is taken, so in "+-1" the cursor stops at '-', which the caller's digit
    // check then rejects.
    void eat_sign() {
        if (!eat('-')) eat('+');
    }
    // [0-9_]*
    void digits_or_underscores() {
        while (eat_digit() || eat('_')) {
        }
    }
    // One `:[0-5]?[0-9]`. Taking two digits when they fit is never wrong:
    // what follows a part is ':', '.' or the end, never a digit.
    bool sexagesimal_part() {
        // The start is saved so that a failed part leaves the cursor unmoved: with ":x", i returns
        // to before the ':'.
        std::size_t at = i;
        if (!eat(':')) return false;
        // ":59" takes both digits. ":75" takes only '7', because its first digit is above 5, so
        // the '5' left over later fails the caller's done() check, just as the pattern rejects it.
        if (i + 1 < s.size() && s[i] >= '0' && s[i] <= '5' && s[i + 1] >= '0' && s[i + 1] <= '9') {
            i += 2;
            return true;
        }
        if (eat_digit()) return true;
        i = at;
        return false;
    }
    // (?::[0-5]?[0-9])+
    bool sexagesimal() {
        // At least one part is required. "1:30:15" consumes two parts here.
        if (!sexagesimal_part()) return false;
        while (sexagesimal_part()) {
        }
        return true;
    }
    // (?:[eE][-+][0-9]+)?
    bool optional_exponent() {
        // An absent exponent counts as matched. Once 'e' is taken, a sign and one or more digits
        // are required, so "1.5e3" is not a Float.
        if (!(eat('e') || eat('E'))) return true;
        if (!(eat('-') || eat('+'))) return false;
        if (!eat_digit()) return false;
        while (eat_digit()) {
        }
        return true;
    }
};

// The comparison is exact and case-sensitive, so "yEs" is not a Bool.
bool one_of(std::string_view s, std::initializer_list<std::string_view> words) {
    for (std::string_view w : words) {
        if (s == w) return true;
    }
    return false;
}

// ^(?:yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)$
bool is_bool(std::string_view s) {
    return one_of(s, {"yes", "Yes", "YES", "no", "No", "NO", "true", "True", "TRUE", "false", "False", "FALSE",
                      "on", "On", "ON", "off", "Off", "OFF"});
}

// ^(?:[-+]?(?:[0-9][0-9_]*)\.[0-9_]*(?:[eE][-+][0-9]+)?
//   |\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?
//   |[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\.[0-9_]*
//   |[-+]?\.(?:inf|Inf|INF)
//   |\.(?:nan|NaN|NAN))$
bool is_float(std::string_view s) {
    if (one_of(s, {".inf", ".Inf", ".INF", "-.inf", "-.Inf", "-.INF", "+.inf", "+.Inf", "+.INF", ".nan", ".NaN",
                   ".NAN"})) {
        return true;
    }
    {  // \.[0-9][0-9_]*(?:[eE][-+][0-9]+)?
        // A cursor of its own, so when this branch fails the next attempt starts again at position
        // 0.
        Cursor c{s};
        if (c.eat('.') && c.eat_digit()) {
            c.digits_or_underscores();
            if (c.optional_exponent() && c.done()) return true;
        }
    }
    Cursor c{s};
    c.eat_sign();
    // A digit must come before any dot here, so "-.5" is not a Float, since the leading-dot form
    // takes no sign.
    if (!c.eat_digit()) return false;
    c.digits_or_underscores();
    // For example, "1_0.0" consumes "1_0", then '.', then "0", and ends done.
    if (c.eat('.')) {  // [0-9][0-9_]*\.[0-9_]*(?:[eE][-+][0-9]+)?
        c.digits_or_underscores();
        return c.optional_exponent() && c.done();
    }
    // [0-9][0-9_]*(?::[0-5]?[0-9])+\.[0-9_]*
    if (!c.sexagesimal() || !c.eat('.')) return false;
    c.digits_or_underscores();
    return c.done();
}

// ^(?:[-+]?0b[0-1_]+
//   |[-+]?0[0-7_]+
//   |[-+]?(?:0|[1-9][0-9_]*)
//   |[-+]?0x[0-9a-fA-F_]+
//   |[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+)$
bool is_int(std::string_view s) {
    Cursor c{s};
    c.eat_sign();
    // A lone "0" is an Int. After a leading 0 comes binary, hex or octal, so "09" fails while "0_"
    // passes.
    if (c.eat('0')) {
        if (c.done()) return true;
        if (c.eat('b')) {
            // The bare prefix "0b" is rejected, but "0b_" passes, since an underscore alone
            // satisfies [0-1_]+.
            if (c.done()) return false;
            while (c.eat_in('0', '1') || c.eat('_')) {
            }
            return c.done();
        }
        if (c.eat('x')) {
            if (c.done()) return false;
            while (c.eat_digit() || c.eat_in('a', 'f') || c.eat_in('A', 'F') || c.eat('_')) {
            }
            return c.done();
        }
        while (c.eat_in('0', '7') || c.eat('_')) {
        }
        return c.done();
    }
    // A non-zero first digit is required, so "0:30" is never a sexagesimal Int.
    if (!c.eat_in('1', '9')) return false;
    c.digits_or_underscores();
    if (c.done()) return true;
    return c.sexagesimal() && c.done();
}

// ^(?:[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]
//   |[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?
//    (?:[Tt]|[ \t]+)[0-9][0-9]?:[0-9][0-9]:[0-9][0-9](?:\.[0-9]*)?
//    (?:[ \t]*(?:Z|[-+][0-9][0-9]?(?::[0-9][0-9])?))?)$
bool is_timestamp(std::string_view s) {
    Cursor c{s};
    for (int k = 0; k < 4; ++k) {
        if (!c.eat_digit()) return false;
    }
    if (!c.eat('-') || !c.eat_digit()) return false;
    // This records whether month and day both have two digits. The date-only form needs that,
    // while the full form allows one: "2001-1-2" fails, "2001-1-2T1:02:03" passes.
    bool two = c.eat_digit();
    if (!c.eat('-') || !c.eat_digit()) return false;
    // eat_digit() comes first so the day's second digit is consumed even when `two` is already
    // false.
    two = c.eat_digit() && two;
    if (c.done()) return two;
    // The separator is a single T or t, or a run of one or more spaces and tabs.
    if (!(c.eat('T') || c.eat('t'))) {
        if (!(c.eat(' ') || c.eat('\t'))) return false;
        while (c.eat(' ') || c.eat('\t')) {
        }
    }
    if (!c.eat_digit()) return false;
    c.eat_digit();
    if (!c.eat(':') || !c.eat_digit() || !c.eat_digit()) return false;
    if (!c.eat(':') || !c.eat_digit() || !c.eat_digit()) return false;
    // The fraction may be a bare dot, because the pattern is \.[0-9]*.
    if (c.eat('.')) {
        while (c.eat_digit()) {
        }
    }
    if (c.done()) return true;
    // Blank space is allowed before a zone, but blank space with no zone after it falls through to
    // a false return.
    while (c.eat(' ') || c.eat('\t')) {
    }
    if (c.eat('Z')) return c.done();
    if (!(c.eat('-') || c.eat('+')) || !c.eat_digit()) return false;
    c.eat_digit();
    // The colon is optional, but once it is taken exactly two digits must follow: "-05:00" passes
    // and "-05:" fails.
    if (c.eat(':') && !(c.eat_digit() && c.eat_digit())) return false;
    return c.done();
}

// The empty string is in the list, so through matches() the text "\n" also resolves to Null.
bool is_null(std::string_view s) { return one_of(s, {"~", "null", "Null", "NULL", ""}); }

// `pattern` as `re.match` with a final `$`: the whole text, or the whole
// text but one final line feed.
template <class Pattern>
bool matches(Pattern pattern, std::string_view s) {
    if (pattern(s)) return true;
    // "yes\n" fails the first try and matches once trimmed. "yes\n\n" fails both tries.
    return !s.empty() && s.back() == '\n' && pattern(s.substr(0, s.size() - 1));
}

}  // namespace

Implicit resolve_plain(std::string_view value) noexcept {
    // Empty text returns before front() is read.
    if (value.empty()) return Implicit::Null;
    // The cases are keyed by first character, and within each the tries run in table order, first
    // hit winning: for 'n', Bool comes before Null.
    switch (value.front()) {
        case 'y': case 'Y': case 't': case 'T': case 'f': case 'F': case 'o': case 'O':
            return matches(is_bool, value) ? Implicit::Bool : Implicit::Str;
        case 'n': case 'N':
            if (matches(is_bool, value)) return Implicit::Bool;
            return matches(is_null, value) ? Implicit::Null : Implicit::Str;
        // A signed text is never tried as a Timestamp, since the year must begin with a digit.
        case '-': case '+':
            if (matches(is_float, value)) return Implicit::Float;
            return matches(is_int, value) ? Implicit::Int : Implicit::Str;
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
            if (matches(is_float, value)) return Implicit::Float;
            if (matches(is_int, value)) return Implicit::Int;
            return matches(is_timestamp, value) ? Implicit::Timestamp : Implicit::Str;
        case '.':
            return matches(is_float, value) ? Implicit::Float : Implicit::Str;
        case '<':
            return matches([](std::string_view s) { return s == "<<"; }, value) ? Implicit::Merge : Implicit::Str;
        case '~':
            return matches(is_null, value) ? Implicit::Null : Implicit::Str;
        case '=':
            return matches([](std::string_view s) { return s == "="; }, value) ? Implicit::Value : Implicit::Str;
        case '!': case '&': case '*':
            // Any one-character text starting with these, or that character followed by a line
            // feed, becomes Yaml.
            return matches([](std::string_view s) { return s.size() == 1; }, value) ? Implicit::Yaml : Implicit::Str;
        // No pattern can start with any other character, so "abc" is a Str without a test.
        default:
            return Implicit::Str;
    }
}

}  // namespace valkin::docpath::yaml
