// Bounds on what a script may make the compiler do. Each lies far above any
// real resource script (the program's own, with its headers, is a few
// thousand tokens, two includes and one small icon), so only a runaway or
// hostile script meets them, and it gets an error instead of exhausting the
// stack, memory or time.
#pragma once

#include <cstddef>

namespace rcc::limits {

// Parentheses and unary operators inside one another in one expression;
// each level costs a few stack frames.
constexpr int kExpressionDepth = 256;
// Macros expanding inside one another.
constexpr std::size_t kMacroDepth = 128;
// Tokens one use of a macro may expand to (a macro that doubles itself
// reaches this in a few lines).
constexpr std::size_t kExpansionTokens = std::size_t{1} << 16;
// Tokens visited by all expansions of the script and its headers together,
// including macros that expand to nothing.
constexpr std::size_t kExpandedTokens = std::size_t{1} << 19;
// Files open inside one another through #include, and #include directives
// carried out in all (headers that include the next one twice would
// otherwise double the work at each level).
constexpr int kIncludeDepth = 32;
constexpr int kIncludes = 256;
// Bytes of one script or header, and of all of them together; tokens of all
// of them together.
constexpr std::size_t kSourceFileBytes = std::size_t{1} << 20;
constexpr std::size_t kSourceBytes = std::size_t{4} << 20;
constexpr std::size_t kSourceTokens = std::size_t{1} << 20;
// Bytes of one icon file (all the usual sizes up to 256x256 at 32 bits fit
// well), and of all icons together, which end up in the program.
constexpr std::size_t kIconFileBytes = std::size_t{1} << 20;
constexpr std::size_t kIconBytes = std::size_t{8} << 20;

}  // namespace rcc::limits
