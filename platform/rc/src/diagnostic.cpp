/*
 * Formats diagnostics and builds the exception that carries them.
 */
#include "compiler_internal.h"

namespace rcc {

std::string format_diagnostic(const SourceLocation& where, const char* severity, const std::string& message)
{
    return where.file + ":" + std::to_string(where.line) + ": " + severity + ": " + message;
}

// The base is initialized first, so where is formatted before it is moved.
CompileError::CompileError(SourceLocation where, const std::string& message)
    : std::runtime_error(format_diagnostic(where, "error", message)), where_(std::move(where)), message_(message)
{}

}  // namespace rcc
