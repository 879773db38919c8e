// Tokens of a resource script or header: C comments, identifiers, numbers
// (decimal, hex, octal, with optional L/U suffixes), strings with C escapes
// plus "" for a quote inside a string, and single-character punctuation.
#include "compiler_internal.h"
#include "compile_limits.h"

#include <cctype>

namespace rcc {
namespace {

// Turns script text into a flat list of tokens in one forward pass. tokenize builds a Lexer for a
// single run, whose loop alternates between skipping blanks and comments and reading one token,
// both advancing the shared position. Two line counters run side by side: line_ is the physical
// line for messages, while logical_line_ ignores spliced lines and line ends inside block
// comments, so that a directive can be followed to its end. String values leave here already
// unescaped, as UTF-8. Malformed input throws a CompileError.
bool is_ident_start(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool is_ident_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Covers values up to 0xFFFF in one to three bytes; 0xE9 takes two, 0xC0 | 3 = 0xC3 and 0x80 |
// 0x29 = 0xA9.
void append_utf8(std::string& out, std::uint32_t code_point)
{
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// Length of the UTF-8 sequence at s[i], or 0 when it is not well formed.
std::size_t utf8_sequence_length(const std::string& s, std::size_t i)
{
    const auto lead = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte give the length: 0xC3 >> 5 is 6, hence two bytes. A stray
    // continuation byte such as 0x80 matches no pattern and gives 0.
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    // Must precede the loop, which would otherwise read past the end of a cut-off sequence.
    if (length == 0 || i + length > s.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 0;
    return length;
}

// Returns nothing for text that is not a number or exceeds 32 bits. A 0 on its own stays decimal,
// 010 is octal for 8, and 09 is refused because 9 is no octal digit.
std::optional<std::int64_t> parse_number(const std::string& text)
{
    std::string digits = text;
    while (!digits.empty() &&
           (digits.back() == 'L' || digits.back() == 'l' || digits.back() == 'U' || digits.back() == 'u'))
        digits.pop_back();
    int base = 10;
    std::size_t start = 0;
    if (digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        start = 2;
    } else if (digits.size() > 1 && digits[0] == '0') {
        base = 8;
        start = 1;
    }
    // Catches 0x with no digits after it, and text made up of suffix letters alone.
    if (start >= digits.size())
        return std::nullopt;
    std::int64_t value = 0;
    for (std::size_t i = start; i < digits.size(); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(digits[i])));
        // 99 stands for "no digit" and fails the comparison with every base.
        int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : 99;
        if (digit >= base)
            return std::nullopt;
        value = value * base + digit;
        // Tested after each digit, so value is at most 0xFFFFFFFF before the next multiplication
        // and the 64-bit product cannot overflow.
        if (value > 0xFFFFFFFFLL)
            return std::nullopt;
    }
    return value;
}

class Lexer {
public:
    Lexer(const std::string& text, const std::string& file_name, std::size_t max_tokens)
        : text_(text), file_(file_name), max_tokens_(max_tokens)
    {}

    std::vector<Token> run()
    {
        std::vector<Token> tokens;
        while (skip_space_and_comments()) {
            // Tested once another token is known to follow, so a text with exactly max_tokens_
            // tokens passes, whatever blanks or comments trail it.
            if (tokens.size() == max_tokens_)
                throw CompileError(here(), "too many tokens (the script and its headers together may hold " +
                                               std::to_string(limits::kSourceTokens) + ")");
            // Anything skipped since the last token, a comment included, moves pos_ and so counts
            // as space.
            const bool space_before = pos_ != last_token_end_;
            Token token = next();
            token.space_before = space_before;
            last_token_end_ = pos_;
            // Reading the counter after next() is sound because no token spans a line end.
            token.logical_line = logical_line_;
            token.starts_line = logical_line_ != last_token_logical_line_;
            last_token_logical_line_ = logical_line_;
            tokens.push_back(std::move(token));
        }
        return tokens;
    }

private:
    SourceLocation here() const { return {file_, line_}; }
    // Gives NUL past the end, which the digit and identifier tests refuse, so the loops built on
    // it stop there without a bounds check of their own.
    char peek(std::size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }

    // Returns false at the end of the text.
    bool skip_space_and_comments()
    {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '\n') {
                ++line_;
                ++logical_line_;
                ++pos_;
            } else if (c == '\\' && (peek(1) == '\n' || (peek(1) == '\r' && peek(2) == '\n'))) {
                // The splice advances line_ but not logical_line_, so a directive continues on the
                // next physical line.
                pos_ += peek(1) == '\n' ? 2 : 3;
                ++line_;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++pos_;
            } else if (c == '/' && peek(1) == '/') {
                // Stops before the line end so that the outer loop counts it.
                while (pos_ < text_.size() && text_[pos_] != '\n')
                    ++pos_;
            } else if (c == '/' && peek(1) == '*') {
                const SourceLocation start = here();
                // Steps over both characters first, so that the star of the opening cannot also
                // serve in the closing.
                pos_ += 2;
                while (pos_ < text_.size() && !(text_[pos_] == '*' && peek(1) == '/')) {
                    if (text_[pos_] == '\n')
                        ++line_;  // a block comment does not end a directive's line
                    ++pos_;
                }
                if (pos_ >= text_.size())
                    throw CompileError(start, "unterminated comment");
                pos_ += 2;
            } else {
                return true;
            }
        }
        return false;
    }

    Token next()
    {
        const char c = text_[pos_];
        // Tested before identifiers, which would take the L as a name. The prefix is dropped: L"a"
        // and "a" give the same token text.
        if (c == 'L' && peek(1) == '"') {
            ++pos_;
            return string();
        }
        if (c == '"')
            return string();
        if (is_ident_start(c)) {
            const std::size_t start = pos_;
            while (is_ident_char(peek()))
                ++pos_;
            return Token{TokenKind::Identifier, text_.substr(start, pos_ - start), 0, here()};
        }
        if (std::isdigit(static_cast<unsigned char>(c))) {
            const std::size_t start = pos_;
            // Takes letters too, so 12ab is one bad number and not 12 followed by a name.
            while (is_ident_char(peek()))
                ++pos_;
            const std::string text = text_.substr(start, pos_ - start);
            const auto value = parse_number(text);
            if (!value)
                throw CompileError(here(), "bad number '" + text + "'");
            return Token{TokenKind::Number, text, *value, here()};
        }
        static const std::string kPunctuation = ",|&+-~!()<>{}#";
        if (kPunctuation.find(c) != std::string::npos) {
            ++pos_;
            return Token{TokenKind::Punct, std::string(1, c), 0, here()};
        }
        throw CompileError(
            here(), std::string("unexpected character '") +
                        (std::isprint(static_cast<unsigned char>(c)) ? std::string(1, c) : "\\x" + hex_byte(c)) + "'");
    }

    static std::string hex_byte(char c)
    {
        static const char* digits = "0123456789ABCDEF";
        // Unsigned, since a negative char would index before the table; byte 0xE9 gives "E9".
        const auto u = static_cast<unsigned char>(c);
        return {digits[u >> 4], digits[u & 0xF]};
    }

    Token string()
    {
        const SourceLocation start = here();
        ++pos_;  // opening quote
        std::string value;
        for (;;) {
            // A string must close on its own line; the error points to where it opened.
            if (pos_ >= text_.size() || text_[pos_] == '\n' || text_[pos_] == '\r')
                throw CompileError(start, "unterminated string");
            const char c = text_[pos_];
            if (c == '"') {
                if (peek(1) == '"') {  // "" stands for one quote
                    value += '"';
                    pos_ += 2;
                    continue;
                }
                ++pos_;
                break;
            }
            if (c == '\\') {
                escape(value);
                continue;
            }
            const std::size_t length = utf8_sequence_length(text_, pos_);
            if (length == 0)
                throw CompileError(here(), "string is not valid UTF-8");
            value.append(text_, pos_, length);
            pos_ += length;
        }
        return Token{TokenKind::String, value, 0, start};
    }

    // Entered with pos_ on the backslash and leaves it after the escape's last character. A
    // backslash before a line end has no case here, so it ends in the unknown escape error.
    void escape(std::string& value)
    {
        const char e = peek(1);
        pos_ += 2;
        switch (e) {
        case 'n':
            value += '\n';
            return;
        case 't':
            value += '\t';
            return;
        case 'r':
            value += '\r';
            return;
        case 'a':
            value += '\a';
            return;
        case 'b':
            value += '\b';
            return;
        case 'f':
            value += '\f';
            return;
        case 'v':
            value += '\v';
            return;
        case '\\':
            value += '\\';
            return;
        case '"':
            value += '"';
            return;
        case '\'':
            value += '\'';
            return;
        case '?':
            value += '?';
            return;
        default:
            break;
        }
        // Numeric escapes name a character of the script's 8-bit code page,
        // taken here as Latin-1 and stored as UTF-8.
        std::uint32_t code = 0;
        if (e == 'x') {
            int digits = 0;
            // At most two digits are taken, so \x414 is the character 0x41 followed by a plain 4.
            while (digits < 2 && std::isxdigit(static_cast<unsigned char>(peek()))) {
                code = code * 16 +
                       static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(peek()))
                                                      ? peek() - '0'
                                                      : std::tolower(static_cast<unsigned char>(peek())) - 'a' + 10);
                ++pos_;
                ++digits;
            }
            if (digits == 0)
                throw CompileError(here(), "\\x escape without hex digits");
        } else if (e >= '0' && e <= '7') {
            code = static_cast<std::uint32_t>(e - '0');
            // The first digit is already in code, so up to two more follow: \101 gives 65, and
            // \400 gives 256, which the check below refuses.
            for (int digits = 1; digits < 3 && peek() >= '0' && peek() <= '7'; ++digits, ++pos_)
                code = code * 8 + static_cast<std::uint32_t>(peek() - '0');
            if (code > 0xFF)
                throw CompileError(here(), "octal escape out of range");
        } else {
            throw CompileError(here(), std::string("unknown escape '\\") + e + "'");
        }
        append_utf8(value, code);
    }

    // A reference: the caller's text must outlive the run.
    const std::string& text_;
    std::string file_;
    std::size_t max_tokens_;
    std::size_t pos_ = 0;
    int line_ = 1;
    int logical_line_ = 1;
    // Zero is below the first line number, so the first token starts a line.
    int last_token_logical_line_ = 0;
    // No position equals this value, so the first token counts as having space before it.
    std::size_t last_token_end_ = static_cast<std::size_t>(-1);
};

}  // namespace

std::vector<Token> tokenize(const std::string& text, const std::string& file_name, std::size_t max_tokens)
{
    return Lexer(text, file_name, max_tokens).run();
}

}  // namespace rcc
