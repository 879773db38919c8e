/*
 * Evaluates integer expressions and styles by recursive descent over a TokenStream. Each parse
 * function handles one precedence level and calls the next tighter one: | is loosest, then &, then
 * + and -, then the unary operators, and a parenthesis starts again at |. A parser stops at the
 * first token it cannot use and leaves it for the caller, so callers decide what may follow.
 * Errors are thrown as CompileError with the place of a token.
 */
#include "compiler_internal.h"
#include "compile_limits.h"

#include <cctype>
#include <strings.h>

namespace rcc {

// Keeps a reference to the tokens, so the vector must outlive the stream. end_where is used only
// when that vector is empty.
TokenStream::TokenStream(const std::vector<Token>& tokens, SourceLocation end_where)
    : tokens_(tokens), end_where_(std::move(end_where))
{}

SourceLocation TokenStream::where() const
{
    if (!at_end())
        return tokens_[pos_].where;
    return tokens_.empty() ? end_where_ : tokens_.back().where;
}

const Token& TokenStream::peek() const
{
    if (at_end())
        throw CompileError(where(), "unexpected end of script (missing END?)");
    return tokens_[pos_];
}

const Token& TokenStream::take()
{
    // peek throws at the end, before the position moves. The reference points into the vector and
    // stays valid after the advance.
    const Token& token = peek();
    ++pos_;
    return token;
}

bool TokenStream::next_is(const char* text) const
{
    if (at_end())
        return false;
    const Token& token = tokens_[pos_];
    // Punctuation must match exactly. Strings and numbers never match, so a quoted "NOT" is not
    // taken for the keyword.
    if (token.kind == TokenKind::Punct)
        return token.text == text;
    return token.kind == TokenKind::Identifier && strcasecmp(token.text.c_str(), text) == 0;
}

bool TokenStream::accept(const char* text)
{
    if (!next_is(text))
        return false;
    ++pos_;
    return true;
}

void TokenStream::expect(const char* text, const char* context)
{
    // Checked first because the message below calls peek, which would throw its own, vaguer error
    // at the end.
    if (at_end())
        throw CompileError(where(),
                           std::string("expected '") + text + "' " + context + " before the end of the script");
    if (!accept(text))
        throw CompileError(where(),
                           std::string("expected '") + text + "' " + context + ", found '" + peek().text + "'");
}

std::string TokenStream::expect_string(const char* context)
{
    const Token& token = peek();
    if (token.kind != TokenKind::String)
        throw CompileError(token.where, std::string("expected a string ") + context + ", found '" + token.text + "'");
    return take().text;
}

void TokenStream::enter()
{
    if (++depth_ > limits::kExpressionDepth) {
        // Undone here because a Nested whose constructor throws never runs its destructor, so
        // leave would not be called.
        --depth_;
        throw CompileError(where(), "expression nested too deeply (more than " +
                                        std::to_string(limits::kExpressionDepth) +
                                        " parentheses or unary operators inside one another)");
    }
}

namespace {

// Declared early because parse_primary comes back to it for parentheses.
std::int64_t parse_or(TokenStream& in);

// One level of nesting for as long as it lives.
class Nested {
public:
    explicit Nested(TokenStream& in) : in_(in) { in_.enter(); }
    ~Nested() { in_.leave(); }
    Nested(const Nested&) = delete;
    Nested& operator=(const Nested&) = delete;

private:
    TokenStream& in_;
};

// Values stay within 32 bits (wrapping like the resource data they end up in)
// so that sums of flags cannot overflow.
std::int64_t wrap32(std::int64_t value)
{
    // Results range from -2^31 to 2^32-1: 0xFFFFFFFF + 1 becomes 0, -1 stays -1, and -0x80000001
    // becomes 0x7FFFFFFF.
    const auto bits = static_cast<std::uint32_t>(value);
    return value < 0 ? static_cast<std::int32_t>(bits) : static_cast<std::int64_t>(bits);
}

std::int64_t parse_primary(TokenStream& in)
{
    const Token& token = in.take();
    if (token.kind == TokenKind::Number)
        return token.value;
    if (token.kind == TokenKind::Punct && token.text == "(") {
        const Nested nested(in);
        const std::int64_t value = parse_or(in);
        in.expect(")", "to close the parenthesis");
        return value;
    }
    if (token.kind == TokenKind::Identifier)
        throw CompileError(token.where,
                           "'" + token.text + "' is not defined (unknown id? missing #include or #define?)");
    if (token.kind == TokenKind::String)
        throw CompileError(token.where, "expected a number, found the string \"" + token.text + "\"");
    throw CompileError(token.where, "expected a number, found '" + token.text + "'");
}

std::int64_t parse_unary(TokenStream& in)
{
    // A plain operand costs no nesting level; each operator in a chain such as - - 1 costs one.
    if (!in.next_is("-") && !in.next_is("~") && !in.next_is("!"))
        return parse_primary(in);
    const Nested nested(in);
    if (in.accept("-"))
        return wrap32(-parse_unary(in));
    // The complement is taken as unsigned, so ~0 is 0xFFFFFFFF and not -1.
    if (in.accept("~"))
        return static_cast<std::int64_t>(~static_cast<std::uint32_t>(parse_unary(in)));
    in.expect("!", "");
    return parse_unary(in) == 0 ? 1 : 0;
}

std::int64_t parse_additive(TokenStream& in)
{
    std::int64_t value = parse_unary(in);
    // Looping groups from the left: 10 - 3 - 2 is 5.
    for (;;) {
        if (in.accept("+"))
            value = wrap32(value + parse_unary(in));
        else if (in.accept("-"))
            value = wrap32(value - parse_unary(in));
        else
            return value;
    }
}

std::int64_t parse_and(TokenStream& in)
{
    // Sums bind tighter than &: 6 & 1 + 1 is 6 & 2, which is 2.
    std::int64_t value = parse_additive(in);
    while (in.accept("&"))
        value = wrap32(value & parse_additive(in));
    return value;
}

std::int64_t parse_or(TokenStream& in)
{
    std::int64_t value = parse_and(in);
    while (in.accept("|"))
        value = wrap32(value | parse_and(in));
    return value;
}

}  // namespace

std::int64_t parse_expression(TokenStream& in)
{
    return parse_or(in);
}

std::uint32_t parse_style(TokenStream& in, std::uint32_t defaults)
{
    std::uint32_t style = defaults;
    do {
        // The items stop short of |, which the loop consumes itself, so NOT applies to one item
        // only. With defaults 0x50000000, "NOT 0x10000000 | 0x1" gives 0x40000001. Items apply
        // from left to right, so a later one can set again what an earlier one cleared.
        if (in.accept("NOT"))
            style &= ~static_cast<std::uint32_t>(parse_unary(in));
        else
            style |= static_cast<std::uint32_t>(parse_and(in));
    } while (in.accept("|"));
    return style;
}

// An identifier left in the condition is an error from parse_primary, not 0 as in C.
std::int64_t evaluate_condition(const std::vector<Token>& tokens, const SourceLocation& where)
{
    TokenStream in(tokens, where);
    if (in.at_end())
        throw CompileError(where, "#if without a condition");
    const std::int64_t value = parse_expression(in);
    // Catches leftovers such as the second number in "1 2", where parsing ends normally after the
    // first.
    if (!in.at_end())
        throw CompileError(where, "unexpected '" + in.peek().text + "' in #if");
    return value;
}

}  // namespace rcc
