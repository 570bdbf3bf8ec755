// DictBase: the YAML reader's scanner.
//
// The loader's Scanner, rule for rule, over UTF-8 bytes: simple keys with
// their staleness (a key ends on its line and within 1,024 characters),
// indentation by columns counted in characters, plain scalars with their
// folding, quoted scalars with every escape, block scalars with chomping and
// indentation indicators, flow collections, comments, document markers,
// anchors and aliases. The whole text is scanned at once; the loader scans
// on demand, which changes when an error is found but never which tokens
// are made, and an error of any kind only makes the reader decline.
//
// What the reader leaves to the loader is declined here: tags other than
// the standard ones of the reader's types written `!!name`, directives,
// nesting deeper than kMaxNesting, and texts with a
// character the loader's reader refuses or that breaks lines other than
// '\n' (CR, NEL, LS, PS), or a byte order mark after the first character.
// Only '\n' then ends a line, and every byte the rules test for is ASCII: a
// byte of a multi-byte character never equals one, so the rules read bytes.
#include "bases/docpath_yaml.h"

#include "runtime/signals.h"

#include <cstring>

namespace valkin::docpath::yaml {

namespace {

// Whether every character of the text is one the loader's reader accepts and
// that the scanner here reads as the loader does.
bool acceptable(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        // Eight printable ASCII characters at a time: no byte has its top
        // bit set, none is below 0x20 or is 0x7F.
        if (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, s + i, 8);
            constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
            std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
            std::uint64_t del = ((w ^ (ones * 0x7F)) - ones) & ~(w ^ (ones * 0x7F)) & highs;
            std::uint64_t flagged = (w & highs) | below_space | del;
            if (flagged == 0) {
                i += 8;
                continue;
            }
            // The lowest flagged byte is exact (borrows only run upwards):
            // the bytes before it are printable ASCII.
            i += static_cast<std::size_t>(__builtin_ctzll(flagged) / 8);
        }
        unsigned char b = s[i];
        if (b < 0x80) {
            if (b < 0x20 ? (b != '\t' && b != '\n') : b == 0x7F) return false;
            ++i;
            continue;
        }
        if (b < 0xE0) {  // U+0080..U+07FF: C1 controls (NEL among them) are refused
            if (i + 1 >= n || (b == 0xC2 && s[i + 1] < 0xA0)) return false;
            i += 2;
            continue;
        }
        if (b < 0xF0) {
            if (i + 2 >= n) return false;
            unsigned cp = ((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
            if (cp == 0x2028 || cp == 0x2029 || cp == 0xFFFE || cp == 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
                return false;
            }
            if (cp == 0xFEFF && i != 0) return false;
            i += 3;
            continue;
        }
        i += 4;
    }
    return true;
}

constexpr std::size_t kSimpleKeyLength = 1024;

// Bytes at which a run of a plain scalar may end: blanks, the end (a NUL
// past the text), ':' (when a blank follows), and in flow context the flow
// indicators.
struct Stops {
    unsigned char block[256] = {}, flow[256] = {};
    constexpr Stops() {
        for (unsigned char c : {'\0', ' ', '\t', '\n', ':'}) block[c] = flow[c] = 1;
        for (unsigned char c : {',', '?', '[', ']', '{', '}'}) flow[c] = 1;
    }
};
constexpr Stops kStops;
constexpr const unsigned char* kBlockStops = kStops.block;
constexpr const unsigned char* kFlowStops = kStops.flow;

struct SimpleKey {
    bool active = false;
    bool required = false;
    std::size_t token_number = 0;
    std::size_t index = 0, line = 0, column = 0;
};

// Thrown nowhere: every rule returns false to decline.
class Scanner {
public:
    Scanner(std::string_view text, Tokens* out) : s_(text.data()), n_(text.size()), out_(out) {}

    Outcome run() {
        out_->text = std::string_view(s_, n_);
        out_->list.reserve(n_ / 6 + 16);
        emit(Token::StreamStart);
        SignalPoll poll(256);
        while (!done_) {
            if (!poll.tick()) return Outcome::Failed;
            if (!fetch_more_tokens()) return Outcome::Declined;
        }
        return Outcome::Done;
    }

private:
    // ---- reading the text -------------------------------------------------------

    char at(std::size_t k) const noexcept { return pos_ + k < n_ ? s_[pos_ + k] : '\0'; }
    char peek() const noexcept { return at(0); }
    static bool blank_or_end(char c) noexcept { return c == '\0' || c == ' ' || c == '\t' || c == '\n'; }
    static bool break_or_end(char c) noexcept { return c == '\0' || c == '\n'; }

    // Moves over `bytes` bytes holding no line break.
    void forward_bytes(std::size_t bytes) noexcept {
        for (std::size_t end = pos_ + bytes; pos_ < end; ++pos_) {
            if ((static_cast<unsigned char>(s_[pos_]) & 0xC0) != 0x80) ++index_, ++column_;
        }
    }
    // Moves over the line break at the cursor.
    void forward_break() noexcept {
        ++pos_, ++index_, ++line_;
        column_ = 0;
    }
    // Moves over one ASCII character that is not a line break.
    void forward_one() noexcept { ++pos_, ++index_, ++column_; }
    bool scan_line_break() noexcept {
        if (peek() != '\n') return false;
        forward_break();
        return true;
    }
    bool document_separator() const noexcept {
        return column_ == 0 && ((at(0) == '-' && at(1) == '-' && at(2) == '-') ||
                                (at(0) == '.' && at(1) == '.' && at(2) == '.')) &&
               blank_or_end(at(3));
    }

    // ---- tokens -------------------------------------------------------------------

    void emit(Token::Kind kind) { out_->list.push_back(Token{kind}); }
    Token& last() { return out_->list.back(); }

    // ---- indentation and simple keys ---------------------------------------------

    void unwind_indent(long column) {
        if (flow_level_) return;
        while (indent_ > column) {
            indent_ = indents_.back();
            indents_.pop_back();
            emit(Token::BlockEnd);
        }
    }
    // False to decline (nesting too deep); `*added` tells whether it grew.
    bool add_indent(long column, bool* added) {
        *added = false;
        if (indent_ < column) {
            if (indents_.size() >= static_cast<std::size_t>(kMaxNesting)) return false;
            indents_.push_back(indent_);
            indent_ = column;
            *added = true;
        }
        return true;
    }
    SimpleKey& key_here() { return keys_[static_cast<std::size_t>(flow_level_)]; }
    bool stale_possible_simple_keys() {
        if (active_keys_ == 0) return true;
        // A level above the current one has none: a flow collection's end
        // removes its key before leaving the level.
        for (int level = 0; level <= flow_level_; ++level) {
            SimpleKey& key = keys_[level];
            if (key.active && (key.line != line_ || index_ - key.index > kSimpleKeyLength)) {
                if (key.required) return false;  // "could not find expected ':'"
                key.active = false;
                --active_keys_;
            }
        }
        return true;
    }
    void save_possible_simple_key_checked(bool* ok) {
        bool required = !flow_level_ && indent_ == static_cast<long>(column_);
        if (allow_simple_key_) {
            if (!remove_possible_simple_key()) {
                *ok = false;
                return;
            }
            SimpleKey& key = key_here();
            key = SimpleKey{true, required, out_->list.size(), index_, line_, column_};
            ++active_keys_;
        }
        *ok = true;
    }
    bool save_possible_simple_key() {
        bool ok;
        save_possible_simple_key_checked(&ok);
        return ok;
    }
    bool remove_possible_simple_key() {
        SimpleKey& key = key_here();
        if (key.active) {
            if (key.required) return false;
            key.active = false;
            --active_keys_;
        }
        return true;
    }

    // ---- fetching ----------------------------------------------------------------

    bool fetch_more_tokens() {
        scan_to_next_token();
        if (!stale_possible_simple_keys()) return false;
        unwind_indent(static_cast<long>(column_));
        char ch = peek();
        if (pos_ >= n_) return fetch_stream_end();
        switch (ch) {
            case '%':
                return false;  // a directive (at column 0) or an error: the loader's
            case '-':
                if (document_separator()) return fetch_document_indicator(Token::DocumentStart);
                if (blank_or_end(at(1))) return fetch_block_entry();
                break;
            case '.':
                if (document_separator()) return fetch_document_indicator(Token::DocumentEnd);
                break;
            case '[':
                return fetch_flow_collection_start(Token::FlowSequenceStart);
            case '{':
                return fetch_flow_collection_start(Token::FlowMappingStart);
            case ']':
                return fetch_flow_collection_end(Token::FlowSequenceEnd);
            case '}':
                return fetch_flow_collection_end(Token::FlowMappingEnd);
            case ',':
                return fetch_flow_entry();
            case '?':
                if (flow_level_ || blank_or_end(at(1))) return fetch_key();
                break;
            case ':':
                if (flow_level_ || blank_or_end(at(1))) return fetch_value();
                break;
            case '*':
                return fetch_anchor(Token::Alias);
            case '&':
                return fetch_anchor(Token::Anchor);
            case '!':
                return fetch_tag();
            case '|':
            case '>':
                if (!flow_level_) return fetch_block_scalar(ch == '>');
                break;
            case '\'':
            case '"':
                return fetch_flow_scalar(ch == '"');
            default:
                break;
        }
        if (check_plain()) return fetch_plain();
        return false;  // "found character that cannot start any token"
    }

    bool check_plain() const {
        char ch = peek();
        switch (ch) {
            case '\0': case ' ': case '\t': case '\n':
            case '-': case '?': case ':': case ',': case '[': case ']': case '{': case '}':
            case '#': case '&': case '*': case '!': case '|': case '>': case '\'': case '"':
            case '%': case '@': case '`':
                break;
            default:
                return true;
        }
        return !blank_or_end(at(1)) && (ch == '-' || (!flow_level_ && (ch == '?' || ch == ':')));
    }

    void scan_to_next_token() {
        if (index_ == 0 && at(0) == '\xEF' && at(1) == '\xBB' && at(2) == '\xBF') {
            pos_ += 3, index_ = 1;  // the byte order mark moves no column
        }
        for (;;) {
            while (peek() == ' ') forward_one();
            if (peek() == '#') {
                std::size_t k = 0;
                while (!break_or_end(at(k))) ++k;
                forward_bytes(k);
            }
            if (!scan_line_break()) return;
            if (!flow_level_) allow_simple_key_ = true;
        }
    }

    bool fetch_stream_end() {
        unwind_indent(-1);
        if (!remove_possible_simple_key()) return false;
        allow_simple_key_ = false;
        emit(Token::StreamEnd);
        done_ = true;
        return true;
    }

    bool fetch_document_indicator(Token::Kind kind) {
        unwind_indent(-1);
        if (!remove_possible_simple_key()) return false;
        allow_simple_key_ = false;
        forward_bytes(3);
        emit(kind);
        return true;
    }

    bool fetch_flow_collection_start(Token::Kind kind) {
        if (!save_possible_simple_key()) return false;
        if (flow_level_ + 1 >= kMaxNesting) return false;
        ++flow_level_;
        allow_simple_key_ = true;
        forward_one();
        emit(kind);
        return true;
    }

    bool fetch_flow_collection_end(Token::Kind kind) {
        if (!remove_possible_simple_key()) return false;
        // Below level 0 the loader's parser fails on the indicator.
        if (flow_level_ == 0) return false;
        --flow_level_;
        allow_simple_key_ = false;
        forward_one();
        emit(kind);
        return true;
    }

    bool fetch_flow_entry() {
        allow_simple_key_ = true;
        if (!remove_possible_simple_key()) return false;
        forward_one();
        emit(Token::FlowEntry);
        return true;
    }

    bool fetch_block_entry() {
        if (!flow_level_) {
            if (!allow_simple_key_) return false;  // "sequence entries are not allowed here"
            bool added;
            if (!add_indent(static_cast<long>(column_), &added)) return false;
            if (added) emit(Token::BlockSequenceStart);
        }
        allow_simple_key_ = true;
        if (!remove_possible_simple_key()) return false;
        forward_one();
        emit(Token::BlockEntry);
        return true;
    }

    bool fetch_value() {
        SimpleKey& key = key_here();
        if (key.active) {
            key.active = false;
            --active_keys_;
            auto& list = out_->list;
            auto at_key = list.begin() + static_cast<std::ptrdiff_t>(key.token_number);
            at_key = list.insert(at_key, Token{Token::Key});
            if (!flow_level_) {
                bool added;
                if (!add_indent(static_cast<long>(key.column), &added)) return false;
                if (added) list.insert(at_key, Token{Token::BlockMappingStart});
            }
            allow_simple_key_ = false;
        } else {
            if (!flow_level_) {
                if (!allow_simple_key_) return false;  // "mapping values are not allowed here"
                bool added;
                if (!add_indent(static_cast<long>(column_), &added)) return false;
                if (added) emit(Token::BlockMappingStart);
            }
            allow_simple_key_ = !flow_level_;
            if (!remove_possible_simple_key()) return false;
        }
        forward_one();
        emit(Token::Value);
        return true;
    }

    bool fetch_key() {
        if (!flow_level_) {
            if (!allow_simple_key_) return false;  // "mapping keys are not allowed here"
            bool added;
            if (!add_indent(static_cast<long>(column_), &added)) return false;
            if (added) emit(Token::BlockMappingStart);
        }
        allow_simple_key_ = !flow_level_;
        if (!remove_possible_simple_key()) return false;
        forward_one();
        emit(Token::Key);
        return true;
    }

    // `!!name` with a name the reader constructs; any other tag (verbatim,
    // local, another handle, an escaped character) is the loader's.
    bool fetch_tag() {
        if (!save_possible_simple_key()) return false;
        allow_simple_key_ = false;
        if (at(1) != '!') return false;
        std::size_t length = 2;
        for (char c = at(length); (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                  (c != '\0' && std::strchr("-;/?:@&=+$,_.!~*'()[]", c) != nullptr);
             c = at(length)) {
            ++length;
        }
        char after = at(length);
        if (!(after == ' ' || break_or_end(after))) return false;  // "expected ' '"
        std::string_view name(s_ + pos_ + 2, length - 2);
        static constexpr struct {
            std::string_view name;
            Token::TagName tag;
        } kKnown[] = {{"str", Token::StrTag},   {"int", Token::IntTag},   {"float", Token::FloatTag},
                      {"bool", Token::BoolTag}, {"null", Token::NullTag}, {"timestamp", Token::TimestampTag},
                      {"seq", Token::SeqTag},   {"map", Token::MapTag}};
        Token t{Token::Tag};
        for (const auto& known : kKnown) {
            if (known.name == name) t.tag = known.tag;
        }
        if (t.tag == Token::NoTag) return false;
        forward_bytes(length);
        out_->list.push_back(t);
        return true;
    }

    bool fetch_anchor(Token::Kind kind) {
        if (!save_possible_simple_key()) return false;
        allow_simple_key_ = false;
        forward_one();
        std::size_t length = 0;
        for (char c = at(0); (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
                             c == '_';
             c = at(length)) {
            ++length;
        }
        if (length == 0) return false;
        switch (at(length)) {
            case '\0': case ' ': case '\t': case '\n': case '?': case ':': case ',': case ']': case '}':
            case '%': case '@': case '`':
                break;
            default:
                return false;
        }
        Token t{kind};
        t.offset = static_cast<std::uint32_t>(pos_);
        t.length = static_cast<std::uint32_t>(length);
        forward_bytes(length);
        out_->list.push_back(t);
        return true;
    }

    // ---- scalars ----------------------------------------------------------------

    // A scalar token whose value is `text[start, start + length)`.
    void emit_slice(std::size_t start, std::size_t length, bool plain) {
        Token t{Token::Scalar};
        t.plain = plain;
        t.offset = static_cast<std::uint32_t>(start);
        t.length = static_cast<std::uint32_t>(length);
        out_->list.push_back(t);
    }
    // A scalar token whose value is the arena from `start` on.
    void emit_arena(std::size_t start, bool plain) {
        Token t{Token::Scalar};
        t.plain = plain;
        t.in_arena = true;
        t.offset = static_cast<std::uint32_t>(start);
        t.length = static_cast<std::uint32_t>(out_->arena.size() - start);
        out_->list.push_back(t);
    }

    bool fetch_block_scalar(bool folded) {
        allow_simple_key_ = true;
        if (!remove_possible_simple_key()) return false;
        forward_one();
        // Indicators: chomping (+ keep, - strip) and indentation (1-9), either order.
        int chomping = 0;  // -1 strip, 0 clip, 1 keep
        int increment = 0;
        char ch = peek();
        if (ch == '+' || ch == '-') {
            chomping = ch == '+' ? 1 : -1;
            forward_one();
            ch = peek();
            if (ch >= '0' && ch <= '9') {
                if (ch == '0') return false;
                increment = ch - '0';
                forward_one();
            }
        } else if (ch >= '0' && ch <= '9') {
            if (ch == '0') return false;
            increment = ch - '0';
            forward_one();
            ch = peek();
            if (ch == '+' || ch == '-') {
                chomping = ch == '+' ? 1 : -1;
                forward_one();
            }
        }
        if (!(peek() == ' ' || break_or_end(peek()))) return false;
        // The rest of the indicator line: spaces and a comment.
        while (peek() == ' ') forward_one();
        if (peek() == '#') {
            std::size_t k = 0;
            while (!break_or_end(at(k))) ++k;
            forward_bytes(k);
        }
        if (!break_or_end(peek())) return false;
        scan_line_break();

        long min_indent = indent_ + 1;
        if (min_indent < 1) min_indent = 1;
        long indent;
        std::size_t breaks = 0;
        if (increment == 0) {
            long max_indent = 0;
            while (peek() == ' ' || peek() == '\n') {
                if (peek() != ' ') {
                    forward_break();
                    ++breaks;
                } else {
                    forward_one();
                    if (static_cast<long>(column_) > max_indent) max_indent = static_cast<long>(column_);
                }
            }
            indent = min_indent > max_indent ? min_indent : max_indent;
        } else {
            indent = min_indent + increment - 1;
            breaks = block_scalar_breaks(indent);
        }
        std::string& arena = out_->arena;
        std::size_t start = arena.size();
        bool line_break = false;
        // The loader joins the value from pieces (each line, each break, the
        // chomped tail, an empty one included), counted here: see below.
        std::size_t pieces = 0;
        while (static_cast<long>(column_) == indent && pos_ < n_) {
            arena.append(breaks, '\n');
            pieces += breaks + 1;
            bool leading_non_space = peek() != ' ' && peek() != '\t';
            std::size_t k = 0;
            while (!break_or_end(at(k))) ++k;
            arena.append(s_ + pos_, k);
            forward_bytes(k);
            line_break = scan_line_break();
            breaks = block_scalar_breaks(indent);
            if (static_cast<long>(column_) == indent && pos_ < n_) {
                if (folded && line_break && leading_non_space && peek() != ' ' && peek() != '\t') {
                    if (breaks == 0) {
                        arena.push_back(' ');
                        ++pieces;
                    }
                } else {
                    if (line_break) arena.push_back('\n');
                    ++pieces;
                }
            } else {
                break;
            }
        }
        if (chomping != -1) {
            if (line_break) arena.push_back('\n');
            ++pieces;
        }
        if (chomping == 1) {
            arena.append(breaks, '\n');
            pieces += breaks;
        }
        // A value of one Latin-1 character is the interpreter's shared str
        // when it is one piece (a slice of the text), but a new str when the
        // loader joined it from several; the reader makes the shared one, so
        // it leaves the rare other case to the loader.
        if (pieces > 1 && one_latin1_character(std::string_view(arena).substr(start))) return false;
        emit_arena(start, false);
        return true;
    }

    std::size_t block_scalar_breaks(long indent) {
        std::size_t breaks = 0;
        while (static_cast<long>(column_) < indent && peek() == ' ') forward_one();
        while (peek() == '\n') {
            forward_break();
            ++breaks;
            while (static_cast<long>(column_) < indent && peek() == ' ') forward_one();
        }
        return breaks;
    }

    bool fetch_flow_scalar(bool double_quoted) {
        if (!save_possible_simple_key()) return false;
        allow_simple_key_ = false;
        separator_escape_ = false;
        char quote = peek();
        forward_one();
        std::string& arena = out_->arena;
        std::size_t start = arena.size();
        // While the value is one run of the text, it is kept as a slice.
        std::size_t slice_start = pos_, slice_length = 0;
        bool sliced = true;
        auto to_arena = [&] {
            if (sliced) {
                arena.append(s_ + slice_start, slice_length);
                sliced = false;
            }
        };
        auto append_text = [&](std::size_t from, std::size_t length) {
            if (sliced && slice_length == 0) {
                slice_start = from, slice_length = length;
            } else if (sliced && slice_start + slice_length == from) {
                slice_length += length;
            } else {
                to_arena();
                arena.append(s_ + from, length);
            }
        };
        auto append_char = [&](const char* utf8, std::size_t length) {
            to_arena();
            arena.append(utf8, length);
        };
        if (!flow_non_spaces(double_quoted, append_text, append_char)) return false;
        while (peek() != quote) {
            // Spaces, or a line break and the empty lines after it.
            std::size_t k = 0;
            while (at(k) == ' ' || at(k) == '\t') ++k;
            std::size_t spaces_at = pos_;
            forward_bytes(k);
            if (pos_ >= n_) return false;  // "found unexpected end of stream"
            if (peek() == '\n') {
                forward_break();
                std::size_t breaks = 0;
                if (!flow_breaks(&breaks)) return false;
                if (breaks == 0) {
                    append_char(" ", 1);
                } else {
                    to_arena();
                    arena.append(breaks, '\n');
                }
            } else if (k) {
                append_text(spaces_at, k);
            }
            if (!flow_non_spaces(double_quoted, append_text, append_char)) return false;
        }
        forward_one();
        if (sliced) {
            emit_slice(slice_start, slice_length, false);
        } else {
            emit_arena(start, false);
            // The value that is one `\L` or `\P` (every piece of a value is
            // at least one character, so that escape is all of it) is the
            // escape table's own str, the same object every time.
            std::string_view value = out_->value(last());
            last().shared = separator_escape_ && (value == "\xE2\x80\xA8" || value == "\xE2\x80\xA9");
        }
        return true;
    }

    // Empty lines inside a quoted scalar: counts them, fails at a document
    // separator.
    bool flow_breaks(std::size_t* breaks) {
        for (;;) {
            if (((at(0) == '-' && at(1) == '-' && at(2) == '-') || (at(0) == '.' && at(1) == '.' && at(2) == '.')) &&
                blank_or_end(at(3))) {
                return false;  // "found unexpected document separator"
            }
            while (peek() == ' ' || peek() == '\t') forward_one();
            if (peek() != '\n') return true;
            forward_break();
            ++*breaks;
        }
    }

    template <class Text, class Char>
    bool flow_non_spaces(bool double_quoted, Text& append_text, Char& append_char) {
        for (;;) {
            std::size_t k = 0;
            for (char c = at(0); !(c == '\'' || c == '"' || c == '\\' || blank_or_end(c)); c = at(k)) ++k;
            if (k) {
                append_text(pos_, k);
                forward_bytes(k);
            }
            char ch = peek();
            if (!double_quoted && ch == '\'' && at(1) == '\'') {
                append_text(pos_, 1);
                forward_one();
                forward_one();
            } else if ((double_quoted && ch == '\'') || (!double_quoted && (ch == '"' || ch == '\\'))) {
                append_text(pos_, 1);
                forward_one();
            } else if (double_quoted && ch == '\\') {
                forward_one();
                if (!escape(append_char)) return false;
            } else {
                return true;
            }
        }
    }

    template <class Char>
    bool escape(Char& append_char) {
        char ch = peek();
        const char* replacement = nullptr;
        std::size_t length = 1;
        switch (ch) {
            case '0': replacement = "\0"; break;
            case 'a': replacement = "\x07"; break;
            case 'b': replacement = "\x08"; break;
            case 't': case '\t': replacement = "\x09"; break;
            case 'n': replacement = "\x0A"; break;
            case 'v': replacement = "\x0B"; break;
            case 'f': replacement = "\x0C"; break;
            case 'r': replacement = "\x0D"; break;
            case 'e': replacement = "\x1B"; break;
            case ' ': replacement = " "; break;
            case '"': replacement = "\""; break;
            case '\\': replacement = "\\"; break;
            case '/': replacement = "/"; break;
            case 'N': replacement = "\xC2\x85", length = 2; break;
            case '_': replacement = "\xC2\xA0", length = 2; break;
            case 'L': replacement = "\xE2\x80\xA8", length = 3; break;
            case 'P': replacement = "\xE2\x80\xA9", length = 3; break;
            default: break;
        }
        if (replacement != nullptr) {
            if (ch == 'L' || ch == 'P') separator_escape_ = true;
            append_char(replacement, length);
            forward_one();
            return true;
        }
        if (ch == 'x' || ch == 'u' || ch == 'U') {
            int digits = ch == 'x' ? 2 : ch == 'u' ? 4 : 8;
            forward_one();
            std::uint32_t code = 0;
            for (int k = 0; k < digits; ++k) {
                char c = at(static_cast<std::size_t>(k));
                int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
                if (v < 0) return false;
                code = code * 16 + static_cast<std::uint32_t>(v);
            }
            // chr() refuses what is beyond Unicode; a surrogate has no UTF-8.
            if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
            char utf8[4];
            std::size_t len;
            if (code < 0x80) {
                utf8[0] = static_cast<char>(code), len = 1;
            } else if (code < 0x800) {
                utf8[0] = static_cast<char>(0xC0 | (code >> 6)), utf8[1] = static_cast<char>(0x80 | (code & 0x3F)), len = 2;
            } else if (code < 0x10000) {
                utf8[0] = static_cast<char>(0xE0 | (code >> 12)), utf8[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                utf8[2] = static_cast<char>(0x80 | (code & 0x3F)), len = 3;
            } else {
                utf8[0] = static_cast<char>(0xF0 | (code >> 18)), utf8[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
                utf8[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F)), utf8[3] = static_cast<char>(0x80 | (code & 0x3F));
                len = 4;
            }
            append_char(utf8, len);
            forward_bytes(static_cast<std::size_t>(digits));
            return true;
        }
        if (ch == '\n') {
            forward_break();
            std::size_t breaks = 0;
            if (!flow_breaks(&breaks)) return false;
            if (breaks) {
                std::string nl(breaks, '\n');
                append_char(nl.data(), nl.size());
            }
            return true;
        }
        return false;  // "found unknown escape character"
    }

    bool fetch_plain() {
        if (!save_possible_simple_key()) return false;
        allow_simple_key_ = false;
        std::string& arena = out_->arena;
        std::size_t start = arena.size();
        std::size_t first_start = 0, first_length = 0;
        int chunks = 0;  // runs of text taken; past one, the value is in the arena
        long indent = indent_ + 1;
        // The spaces taken after the last run: '\0' none, ' ' spaces (of
        // `spaces_length` at `spaces_at`), '\n' folded line breaks.
        std::size_t spaces_at = 0, spaces_length = 0, folded_breaks = 0;
        bool folded = false, have_spaces = false;
        for (;;) {
            if (peek() == '#') break;
            std::size_t length = 0, characters = 0;
            const unsigned char* stops = flow_level_ ? kFlowStops : kBlockStops;
            for (;;) {
                char ch = at(length);
                if (stops[static_cast<unsigned char>(ch)]) {
                    if (ch != ':') break;
                    char next = at(length + 1);
                    if (blank_or_end(next)) break;
                    if (flow_level_ && (next == ',' || next == '[' || next == ']' || next == '{' || next == '}')) break;
                }
                characters += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
                ++length;
            }
            if (length == 0) break;
            allow_simple_key_ = false;
            if (chunks == 0) {
                first_start = pos_, first_length = length;
            } else {
                if (chunks == 1) arena.append(s_ + first_start, first_length);
                if (have_spaces) {
                    if (!folded) {
                        arena.append(s_ + spaces_at, spaces_length);
                    } else if (folded_breaks == 0) {
                        arena.push_back(' ');
                    } else {
                        arena.append(folded_breaks, '\n');
                    }
                }
                arena.append(s_ + pos_, length);
            }
            ++chunks;
            pos_ += length, index_ += characters, column_ += characters;
            // The spaces after the run (scan_plain_spaces).
            std::size_t k = 0;
            while (at(k) == ' ') ++k;
            spaces_at = pos_, spaces_length = k;
            forward_bytes(k);
            have_spaces = false;
            folded = false;
            folded_breaks = 0;
            if (peek() == '\n') {
                forward_break();
                allow_simple_key_ = true;
                if (document_separator()) break;
                bool separator = false;
                while (peek() == ' ' || peek() == '\n') {
                    if (peek() == ' ') {
                        forward_one();
                    } else {
                        forward_break();
                        ++folded_breaks;
                        if (document_separator()) {
                            separator = true;
                            break;
                        }
                    }
                }
                if (separator) break;
                folded = true;
                have_spaces = true;
            } else if (k) {
                have_spaces = true;
            }
            if (!have_spaces || peek() == '#' || (!flow_level_ && static_cast<long>(column_) < indent)) break;
        }
        if (chunks <= 1) {
            emit_slice(first_start, first_length, true);
        } else {
            emit_arena(start, true);
        }
        return true;
    }

    const char* s_;
    std::size_t n_;
    Tokens* out_;
    std::size_t pos_ = 0, index_ = 0, line_ = 0, column_ = 0;
    bool done_ = false;
    int flow_level_ = 0;
    long indent_ = -1;
    std::vector<long> indents_;
    bool allow_simple_key_ = true;
    SimpleKey keys_[kMaxNesting];
    bool separator_escape_ = false;  // the quoted scalar being read has a `\L` or `\P`
    int active_keys_ = 0;
};

}  // namespace

Outcome scan(std::string_view text, Tokens* out) {
    // Offsets are kept in 32 bits.
    if (text.size() >= 0x7FFFFFFF || !acceptable(text)) return Outcome::Declined;
    Scanner scanner(text, out);
    return scanner.run();
}

}  // namespace valkin::docpath::yaml
