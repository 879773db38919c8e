// Shared by the resource compiler's own sources (and its tests); the
// programs that link the generated tables see only rc/resource_tables.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace rcc {

struct SourceLocation {
    std::string file;
    int line = 0;
};

// Every failure of the compiler: printed as "file:line: error: message".
class CompileError : public std::runtime_error {
public:
    CompileError(SourceLocation where, const std::string& message);
    const SourceLocation& where() const { return where_; }
    const std::string& message() const { return message_; }

private:
    SourceLocation where_;
    std::string message_;
};

std::string format_diagnostic(const SourceLocation& where, const char* severity, const std::string& message);

// The content of a regular file of at most `max_bytes`; anything else is an
// error at `from` naming `what` and the path.
std::string read_input_file(const std::filesystem::path& path, const SourceLocation& from, const std::string& what,
                            std::size_t max_bytes);

// ---- lexer ----

enum class TokenKind { Identifier, Number, String, Punct };

struct Token {
    TokenKind kind;
    std::string text;        // identifier or punctuation as written; a string's decoded UTF-8 value
    std::int64_t value = 0;  // a number's value
    SourceLocation where;
    int logical_line = 0;      // a directive spans one logical line (backslash-newline joins)
    bool starts_line = false;  // first token of its logical line
    bool space_before = true;  // tells "NAME(" (function-like macro) from "NAME ("
};

// Tokens of a whole file. Comments and whitespace are dropped. More than
// `max_tokens` is an error at the first token too many.
std::vector<Token> tokenize(const std::string& text, const std::string& file_name,
                            std::size_t max_tokens = static_cast<std::size_t>(-1));

// A cursor over tokens; errors past the end name the last token's place.
class TokenStream {
public:
    TokenStream(const std::vector<Token>& tokens, SourceLocation end_where);

    bool at_end() const { return pos_ >= tokens_.size(); }
    const Token& peek() const;             // throws at the end
    const Token& take();                   // throws at the end
    bool next_is(const char* text) const;  // punctuation or identifier, identifiers case-insensitively
    bool accept(const char* text);
    void expect(const char* text, const char* context);
    std::string expect_string(const char* context);
    SourceLocation where() const;  // of the next token, or of the last one at the end

    // Bound the nesting of an expression: enter() throws past the limit.
    void enter();
    void leave() { --depth_; }

private:
    const std::vector<Token>& tokens_;
    std::size_t pos_ = 0;
    SourceLocation end_where_;
    int depth_ = 0;
};

// Integer expression: | & + - binary, - ~ ! unary, parentheses. A name that
// no #define gave a value is an error: the usual cause is a missing id.
std::int64_t parse_expression(TokenStream& in);

// A style: items joined by |, each OR-ed into `defaults`, or cleared from
// it when written "NOT item".
std::uint32_t parse_style(TokenStream& in, std::uint32_t defaults);

// ---- preprocessor ----

struct PreprocessedScript {
    std::vector<Token> tokens;  // object-like macros expanded, directives gone
    std::vector<std::filesystem::path> included_files;
};

PreprocessedScript preprocess(const std::filesystem::path& script,
                              const std::vector<std::filesystem::path>& include_dirs);

// ---- the compiled script ----

struct DialogItemModel {
    std::uint32_t help_id = 0;
    std::uint32_t ex_style = 0;
    std::uint32_t style = 0;
    std::int16_t x = 0, y = 0, cx = 0, cy = 0;
    std::uint32_t id = 0;
    std::string class_name;
    std::string text;
};

struct DialogModel {
    std::uint32_t id = 0;
    std::uint16_t language = 0;
    std::uint32_t help_id = 0;
    std::uint32_t ex_style = 0;
    std::uint32_t style = 0;
    std::int16_t x = 0, y = 0, cx = 0, cy = 0;
    std::string caption;
    std::uint16_t point_size = 0;
    std::uint16_t weight = 0;
    std::uint8_t italic = 0;
    std::uint8_t charset = 0;
    std::string typeface;
    std::vector<DialogItemModel> items;
};

struct IconModel {
    std::uint32_t id = 0;
    std::uint16_t language = 0;
    std::filesystem::path file;
    std::vector<unsigned char> bytes;
};

struct VersionStringModel {
    std::string key;
    std::string value;
};

struct VersionInfoModel {
    std::uint32_t id = 0;
    std::uint16_t language = 0;
    std::uint32_t file_version_ms = 0, file_version_ls = 0;
    std::uint32_t product_version_ms = 0, product_version_ls = 0;
    std::uint32_t file_flags_mask = 0;
    std::uint32_t file_flags = 0;
    std::uint32_t file_os = 0;
    std::uint32_t file_type = 0;
    std::uint32_t file_subtype = 0;
    std::string block_name;
    std::vector<VersionStringModel> strings;
    std::uint16_t translation_language = 0;
    std::uint16_t translation_code_page = 0;
};

struct CompiledScript {
    std::vector<DialogModel> dialogs;
    std::vector<IconModel> icons;
    std::optional<VersionInfoModel> version_info;
    std::vector<std::filesystem::path> dependencies;  // the script, its includes and icon files
    std::vector<std::string> warnings;                // already formatted with file:line
};

// ---- parser ----

// Reads the resource statements; icon files are read and checked on the way.
CompiledScript parse(const PreprocessedScript& script, const SourceLocation& end_of_script);

// ---- icon reader ----

struct IconImage {
    unsigned width = 0, height = 0;
    unsigned bit_count = 0;
    std::uint32_t offset = 0, size = 0;
    bool png = false;
};

// Checks an .ico file's header, directory and images; names `where` in errors.
std::vector<IconImage> read_icon_directory(const std::vector<unsigned char>& bytes, const SourceLocation& where);

// ---- emitter ----

// One C++ source defining rc::kModuleResources.
std::string emit_tables(const CompiledScript& script, const std::string& script_name);

// ---- driver ----

CompiledScript compile_script(const std::filesystem::path& script,
                              const std::vector<std::filesystem::path>& include_dirs);

// A make-style dependency file naming `target` and every input.
std::string make_depfile(const std::string& target, const std::vector<std::filesystem::path>& inputs);

}  // namespace rcc
