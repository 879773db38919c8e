// Resource statements: LANGUAGE, DIALOGEX with its controls, ICON and
// VERSIONINFO. Statement defaults follow the usual resource compiler.
#include "compiler_internal.h"
#include "compile_limits.h"

#include "rc/rcdefs.h"

#include <set>
#include <strings.h>

namespace rcc {
namespace {

// Builds the compiled script from preprocessed tokens by recursive descent. run() reads statements
// until the stream ends; a resource statement is an id, a type and optional memory flags, and then
// goes to the routine for that type, which fills a local model and moves it into out_ once
// complete. The routines share one token stream, so the order of their calls is the grammar. The
// current language persists from statement to statement, and a LANGUAGE line affects just the
// resources after it. The first error throws and ends the parse.
constexpr std::uint32_t kControlBase = WS_CHILD | WS_VISIBLE;
// In force until the script's first LANGUAGE statement.
constexpr std::uint16_t kDefaultLanguage = (SUBLANG_ENGLISH_US << 10) | LANG_ENGLISH;

// A control statement other than CONTROL: class, and the style bits a style
// written on the statement is OR-ed with.
struct ControlStatement {
    const char* keyword;
    const char* class_name;
    // False for COMBOBOX, whose statement goes straight from the keyword to the id.
    bool has_text;
    // Used even when the statement writes its own style: parse_style gets these as its starting
    // bits.
    std::uint32_t defaults;
    std::uint32_t added_when_no_style;  // the type bits a written style replaces
};

// The combo box type is a number within the style, not a set of flags: keeping CBS_SIMPLE (1)
// under a written CBS_DROPDOWN (2) would give 3, which is CBS_DROPDOWNLIST. It therefore stands
// apart from the defaults.
constexpr ControlStatement kControlStatements[] = {
    {"DEFPUSHBUTTON", "BUTTON", true, kControlBase | WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
    {"PUSHBUTTON", "BUTTON", true, kControlBase | WS_TABSTOP | BS_PUSHBUTTON, 0},
    {"LTEXT", "STATIC", true, kControlBase | WS_GROUP | SS_LEFT, 0},
    {"COMBOBOX", "COMBOBOX", false, kControlBase | WS_TABSTOP, CBS_SIMPLE},
};

// Accepted after a resource's type and then dropped; nothing of them reaches the model.
const char* const kMemoryFlags[] = {"PRELOAD", "LOADONCALL", "FIXED",  "MOVEABLE", "DISCARDABLE",
                                    "PURE",    "IMPURE",     "SHARED", "NONSHARED"};
// Must name the same types as the branches in statement(): with a type missing here, leaving out
// its id would be reported as an unknown statement.
const char* const kResourceTypes[] = {"DIALOGEX", "ICON", "VERSIONINFO"};
// generic_control() replaces a class name by its spelling here, so "button" and "Button" both
// become "BUTTON"; other names stay as written.
const char* const kPredefinedClasses[] = {"BUTTON", "STATIC", "COMBOBOX", "EDIT", "LISTBOX", "SCROLLBAR"};

std::string location(const SourceLocation& where)
{
    return where.file + ":" + std::to_string(where.line);
}

// The cast is needed because toupper is undefined for negative char values other than EOF.
std::string upper(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

class Parser {
public:
    explicit Parser(const PreprocessedScript& script, const SourceLocation& end) : in_(script.tokens, end) {}

    CompiledScript run()
    {
        while (!in_.at_end())
            statement();
        return std::move(out_);
    }

private:
    // The position is taken before the expression is consumed, so the error points to its start.
    // The 64-bit value holds both negative coordinates and unsigned 32-bit numbers, and the range
    // test makes the narrowing casts in coordinate(), word(), byte() and dword() lossless.
    std::int64_t ranged(std::int64_t low, std::int64_t high, const char* what)
    {
        const SourceLocation where = in_.where();
        const std::int64_t value = parse_expression(in_);
        if (value < low || value > high)
            throw CompileError(where, std::string("bad number: ") + what + " " + std::to_string(value) +
                                          " is outside " + std::to_string(low) + ".." + std::to_string(high));
        return value;
    }
    std::int16_t coordinate(const char* what) { return static_cast<std::int16_t>(ranged(-32768, 32767, what)); }
    std::uint16_t word(const char* what) { return static_cast<std::uint16_t>(ranged(0, 0xFFFF, what)); }
    std::uint8_t byte(const char* what) { return static_cast<std::uint8_t>(ranged(0, 0xFF, what)); }
    std::uint32_t dword(const char* what) { return static_cast<std::uint32_t>(ranged(0, 0xFFFFFFFFLL, what)); }
    // Control ids may be written negative (-1 for "no id"); they are stored as their 32-bit pattern.
    std::uint32_t control_id() { return static_cast<std::uint32_t>(ranged(-0x80000000LL, 0xFFFFFFFFLL, "control id")); }

    void comma(const char* context) { in_.expect(",", context); }

    // The limits are the field widths, ten bits and six: LANGUAGE 9, 1 gives 1 << 10 | 9 = 0x409.
    std::uint16_t language_statement()
    {
        const auto primary = ranged(0, 0x3FF, "primary language");
        comma("between primary language and sublanguage");
        const auto sub = ranged(0, 0x3F, "sublanguage");
        return static_cast<std::uint16_t>((sub << 10) | primary);
    }

    void statement()
    {
        if (in_.accept("LANGUAGE")) {
            language_ = language_statement();
            return;
        }
        const Token& first = in_.peek();
        // This check and the next run before ranged(), which would otherwise try to read the word
        // as an expression. A name that does have a resource type after it is let through to
        // ranged().
        if (next_is_resource_type(0))
            throw CompileError(first.where, "'" + first.text + "' needs a resource id before it");
        if (first.kind == TokenKind::Identifier && !next_is_resource_type(1))
            throw CompileError(first.where, "unknown statement '" + first.text + "'");
        const SourceLocation where = first.where;
        const auto id = static_cast<std::uint32_t>(ranged(1, 0xFFFF, "resource id"));
        const Token& type = in_.peek();
        if (type.kind != TokenKind::Identifier)
            throw CompileError(type.where, "expected a resource type after the id, found '" + type.text + "'");
        const std::string type_name = upper(in_.take().text);
        // Flags stand between the type and its operands, so they must go before the type's routine
        // reads its first number or string.
        while (is_memory_flag())
            in_.take();
        if (type_name == "DIALOGEX")
            dialog(id, where);
        else if (type_name == "ICON")
            icon(id, where);
        else if (type_name == "VERSIONINFO")
            version_info(id, where);
        else
            throw CompileError(type.where, "unknown or unsupported resource type '" + type.text + "'");
    }

    // Whether the token `ahead` places on is a resource type: after one
    // name, "NAME DIALOGEX" is an undefined id, anything else an unknown statement.
    bool next_is_resource_type(std::size_t ahead) const
    {
        // A copy of the stream, so looking ahead leaves in_ where it is.
        TokenStream probe = in_;
        for (std::size_t i = 0; i < ahead && !probe.at_end(); ++i)
            probe.take();
        for (const char* type : kResourceTypes)
            if (probe.next_is(type))
                return true;
        return false;
    }

    bool is_memory_flag() const
    {
        for (const char* flag : kMemoryFlags)
            if (in_.next_is(flag))
                return true;
        return false;
    }

    void check_unique(const char* type, std::uint32_t id, const SourceLocation& where)
    {
        // The language is no part of the key: ICON 1 in two languages is a duplicate, while ICON 1
        // and DIALOGEX 1 may coexist. emplace leaves an existing entry alone, so the message can
        // name the first place.
        const auto [existing, inserted] = seen_.emplace(std::string(type) + " " + std::to_string(id), where);
        if (!inserted)
            throw CompileError(where, std::string("duplicate ") + type + " id " + std::to_string(id) + " (first at " +
                                          location(existing->second) + ")");
    }

    // Returns the place of BEGIN, which the caller hands to end() so that a missing END can be
    // reported there.
    SourceLocation begin(const char* what)
    {
        const SourceLocation where = in_.where();
        if (in_.at_end() || !(in_.accept("BEGIN") || in_.accept("{")))
            throw CompileError(where, std::string("expected BEGIN to open ") + what +
                                          (in_.at_end() ? "" : ", found '" + in_.peek().text + "'"));
        return where;
    }

    // True at END; throws at the end of the script, naming the unmatched BEGIN.
    bool end(const SourceLocation& begun)
    {
        if (in_.at_end())
            throw CompileError(begun, "missing END for this BEGIN");
        // Consumes the closing token when it matches and nothing otherwise, so callers can use it
        // as a loop condition around one item per turn. Either closing form fits either opening.
        return in_.accept("END") || in_.accept("}");
    }

    // ---- DIALOGEX ----

    void dialog(std::uint32_t id, const SourceLocation& where)
    {
        check_unique("DIALOGEX", id, where);
        DialogModel d;
        d.id = id;
        d.language = language_;
        d.style = WS_POPUP | WS_BORDER | WS_SYSMENU;  // when there is no STYLE statement
        d.x = coordinate("dialog x");
        comma("after the dialog's x");
        d.y = coordinate("dialog y");
        comma("after the dialog's y");
        d.cx = coordinate("dialog width");
        comma("after the dialog's width");
        d.cy = coordinate("dialog height");
        if (in_.accept(","))
            d.help_id = dword("help id");

        // Remembered because STYLE may come after FONT: whether the font counts is known once all
        // the dialog statements have been read.
        std::optional<SourceLocation> font_at;
        // Also stops at the end of the script, leaving begin() to report the missing BEGIN.
        while (!in_.at_end() && !in_.next_is("BEGIN") && !in_.next_is("{")) {
            const Token& option = in_.take();
            if (option.kind != TokenKind::Identifier)
                throw CompileError(option.where, "expected a dialog statement or BEGIN, found '" + option.text + "'");
            const std::string name = upper(option.text);
            if (name == "STYLE") {
                // Starts from 0, so a written STYLE replaces the default set above and does not
                // add to it.
                d.style = parse_style(in_, 0);
            } else if (name == "EXSTYLE") {
                d.ex_style = parse_style(in_, 0);
            } else if (name == "CAPTION") {
                d.caption = in_.expect_string("after CAPTION");
            } else if (name == "FONT") {
                font_at = option.where;
                d.point_size = word("font point size");
                comma("after the font's point size");
                d.typeface = in_.expect_string("naming the font");
                // The three trailing values are positional: a weight must be written before an
                // italic flag, and the flag before a character set.
                if (in_.accept(","))
                    d.weight = word("font weight");
                if (in_.accept(","))
                    d.italic = byte("font italic flag");
                if (in_.accept(","))
                    d.charset = byte("font character set");
            } else if (name == "LANGUAGE") {
                // Applies to this dialog alone; language_ stays as it was for later resources.
                d.language = language_statement();
            } else if (name == "CHARACTERISTICS" || name == "VERSION") {
                // Read so that the value is consumed and range checked, then discarded.
                dword("value");
            } else {
                throw CompileError(option.where, "unknown or unsupported dialog statement '" + option.text + "'");
            }
        }
        if (font_at && !(d.style & DS_SETFONT)) {
            out_.warnings.push_back(
                format_diagnostic(*font_at, "warning", "FONT is ignored: the dialog's STYLE lacks DS_SETFONT"));
            // Clears what FONT had filled in, so that the model agrees with the warning.
            d.point_size = d.weight = 0;
            d.italic = d.charset = 0;
            d.typeface.clear();
        }
        const SourceLocation begun = begin("the dialog's controls");
        while (!end(begun))
            d.items.push_back(control());
        out_.dialogs.push_back(std::move(d));
    }

    DialogItemModel control()
    {
        const Token& keyword = in_.take();
        if (keyword.kind != TokenKind::Identifier)
            throw CompileError(keyword.where, "expected a control statement or END, found '" + keyword.text + "'");
        // Tested apart from the table, as CONTROL has its own operand order: class and style come
        // before the rectangle.
        if (strcasecmp(keyword.text.c_str(), "CONTROL") == 0)
            return generic_control();
        for (const auto& statement : kControlStatements)
            if (strcasecmp(keyword.text.c_str(), statement.keyword) == 0)
                return shorthand_control(statement);
        throw CompileError(keyword.where, "unknown or unsupported control statement '" + keyword.text + "'");
    }

    // Reads four numbers with the commas between them but not one after the height, because what
    // follows is optional in both callers.
    void rectangle(DialogItemModel& item)
    {
        item.x = coordinate("control x");
        comma("after the control's x");
        item.y = coordinate("control y");
        comma("after the control's y");
        item.cx = coordinate("control width");
        comma("after the control's width");
        item.cy = coordinate("control height");
    }

    DialogItemModel shorthand_control(const ControlStatement& statement)
    {
        DialogItemModel item;
        item.class_name = statement.class_name;
        if (statement.has_text) {
            item.text = in_.expect_string("as the control's text");
            comma("after the control's text");
        }
        item.id = control_id();
        comma("after the control's id");
        rectangle(item);
        item.style = statement.defaults | statement.added_when_no_style;
        // A written style starts from the defaults alone, so the added bits drop out: COMBOBOX
        // gets CBS_SIMPLE when it has no style operand.
        if (in_.accept(","))
            item.style = parse_style(in_, statement.defaults);
        optional_extras(item);
        return item;
    }

    DialogItemModel generic_control()
    {
        DialogItemModel item;
        item.text = in_.expect_string("as the control's text");
        comma("after the control's text");
        item.id = control_id();
        comma("after the control's id");
        item.class_name = in_.expect_string("naming the control's class");
        for (const char* predefined : kPredefinedClasses)
            if (strcasecmp(item.class_name.c_str(), predefined) == 0)
                item.class_name = predefined;
        comma("after the control's class");
        // The style is required here and starts from the child and visible bits alone; a tab stop
        // or a button type must be written out.
        item.style = parse_style(in_, kControlBase);
        comma("after the control's style");
        rectangle(item);
        if (in_.accept(","))
            item.ex_style = parse_style(in_, 0);
        if (in_.accept(","))
            item.help_id = dword("help id");
        return item;
    }

    // Both operands are positional: a help id needs an extended style before it, since the first
    // comma leads to the style. With no comma, both fields keep the model's initial values.
    void optional_extras(DialogItemModel& item)
    {
        if (in_.accept(","))
            item.ex_style = parse_style(in_, 0);
        if (in_.accept(","))
            item.help_id = dword("help id");
    }

    // ---- ICON ----

    void icon(std::uint32_t id, const SourceLocation& where)
    {
        check_unique("ICON", id, where);
        const SourceLocation name_at = in_.where();
        std::string name = in_.expect_string("naming the icon file");
        // The lexer has already turned a doubled backslash into one, so "res\\app.ico" in the
        // script becomes res/app.ico.
        for (auto& c : name)
            if (c == '\\')
                c = '/';
        IconModel model;
        model.id = id;
        model.language = language_;
        // Relative to the file that holds the statement, not to the working directory. An absolute
        // name replaces the parent path altogether.
        model.file = std::filesystem::path(name_at.file).parent_path() / name;
        const std::string content = read_input_file(model.file, name_at, "icon file", limits::kIconFileBytes);
        // Each file is bounded by read_input_file(), so the total can exceed its limit by no more
        // than one file before this stops it.
        icon_bytes_ += content.size();
        if (icon_bytes_ > limits::kIconBytes)
            throw CompileError(name_at, "the icons are too large together (more than " +
                                            std::to_string(limits::kIconBytes) + " bytes)");
        model.bytes.assign(content.begin(), content.end());
        // Called for its checks: the returned list is dropped, and a bad file throws with the
        // place of its name.
        read_icon_directory(model.bytes, name_at);
        // Must come before the next line, which moves the model and its path away.
        out_.dependencies.push_back(model.file);
        out_.icons.push_back(std::move(model));
    }

    // ---- VERSIONINFO ----

    void version(std::uint32_t& ms, std::uint32_t& ls)
    {
        // Parts left out count as zero: 1,2 gives ms = 0x00010002 and ls = 0, and 1,2,3,4 gives ls
        // = 0x00030004.
        std::uint32_t parts[4] = {0, 0, 0, 0};
        int count = 0;
        do {
            // Tested before the store, which would otherwise write past the array on a fifth part.
            if (count == 4)
                throw CompileError(in_.where(), "a version has at most four parts");
            parts[count++] = word("version part");
        } while (in_.accept(","));
        ms = parts[0] << 16 | parts[1];
        ls = parts[2] << 16 | parts[3];
    }

    void version_info(std::uint32_t id, const SourceLocation& where)
    {
        // A second one is refused whatever its id, so check_unique() is not needed here.
        if (out_.version_info)
            throw CompileError(where, "a second VERSIONINFO; a program has one");
        VersionInfoModel v;
        v.id = id;
        v.language = language_;
        while (!in_.at_end() && !in_.next_is("BEGIN") && !in_.next_is("{")) {
            const Token& field = in_.take();
            const std::string name = upper(field.text);
            if (field.kind != TokenKind::Identifier)
                throw CompileError(field.where, "expected a version statement or BEGIN, found '" + field.text + "'");
            if (name == "FILEVERSION")
                version(v.file_version_ms, v.file_version_ls);
            else if (name == "PRODUCTVERSION")
                version(v.product_version_ms, v.product_version_ls);
            else if (name == "FILEFLAGSMASK")
                v.file_flags_mask = dword("FILEFLAGSMASK");
            else if (name == "FILEFLAGS")
                v.file_flags = dword("FILEFLAGS");
            else if (name == "FILEOS")
                v.file_os = dword("FILEOS");
            else if (name == "FILETYPE")
                v.file_type = dword("FILETYPE");
            else if (name == "FILESUBTYPE")
                v.file_subtype = dword("FILESUBTYPE");
            else
                throw CompileError(field.where, "unknown version statement '" + field.text + "'");
        }
        const SourceLocation begun = begin("the version blocks");
        while (!end(begun)) {
            const SourceLocation block_at = in_.where();
            in_.expect("BLOCK", "in VERSIONINFO");
            const std::string name = in_.expect_string("naming the block");
            // Compared exactly, case included, unlike the field names above, which go through
            // upper().
            if (name == "StringFileInfo")
                string_file_info(v, block_at);
            else if (name == "VarFileInfo")
                var_file_info(v);
            else
                throw CompileError(block_at, "unknown version block \"" + name + "\" (StringFileInfo or VarFileInfo)");
        }
        out_.version_info = std::move(v);
    }

    void string_file_info(VersionInfoModel& v, const SourceLocation& block_at)
    {
        const SourceLocation begun = begin("StringFileInfo");
        while (!end(begun)) {
            const SourceLocation table_at = in_.where();
            in_.expect("BLOCK", "in StringFileInfo");
            // A filled block_name doubles as the mark that a string block has been read; since it
            // lives in the model, it holds across several StringFileInfo blocks.
            if (!v.block_name.empty())
                throw CompileError(table_at, "a second string block; one language and code page is supported");
            v.block_name = in_.expect_string("naming the string block");
            // For example "040904B0": language 0x0409, code page 0x04B0.
            if (v.block_name.size() != 8 ||
                v.block_name.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                throw CompileError(table_at, "string block name \"" + v.block_name +
                                                 "\" is not 8 hex digits (language and code page)");
            const SourceLocation table_begun = begin("the string block");
            while (!end(table_begun)) {
                const SourceLocation value_at = in_.where();
                in_.expect("VALUE", "in the string block");
                VersionStringModel entry;
                entry.key = in_.expect_string("as the value's key");
                comma("after the value's key");
                entry.value = in_.expect_string("as the value");
                entry.value = without_terminators(entry.value, value_at);
                v.strings.push_back(std::move(entry));
            }
        }
        if (v.block_name.empty())
            throw CompileError(block_at, "StringFileInfo without a string block");
    }

    // Version values are often written with a closing "\0"; the tables hold
    // C strings, so any NUL must be the last thing in the value.
    static std::string without_terminators(std::string value, const SourceLocation& where)
    {
        // The first NUL decides: "1.0\0" becomes "1.0", while "a\0b" is refused.
        const auto nul = value.find('\0');
        if (nul == std::string::npos)
            return value;
        if (value.find_first_not_of('\0', nul) != std::string::npos)
            throw CompileError(where, "a NUL inside a version value would cut it short");
        value.erase(nul);
        return value;
    }

    void var_file_info(VersionInfoModel& v)
    {
        const SourceLocation begun = begin("VarFileInfo");
        bool seen = false;
        while (!end(begun)) {
            const SourceLocation value_at = in_.where();
            in_.expect("VALUE", "in VarFileInfo");
            const std::string key = in_.expect_string("as the value's key");
            if (key != "Translation")
                throw CompileError(value_at, "unknown VarFileInfo value \"" + key + "\" (Translation)");
            if (seen)
                throw CompileError(value_at, "a second Translation; one language and code page is supported");
            seen = true;
            comma("after \"Translation\"");
            v.translation_language = word("translation language");
            comma("between the translation's language and code page");
            v.translation_code_page = word("translation code page");
            // Looked for explicitly, so that a further pair gets this message and not one about an
            // expected VALUE.
            if (in_.next_is(","))
                throw CompileError(in_.where(), "more than one translation pair; one is supported");
        }
    }

    TokenStream in_;
    CompiledScript out_;
    std::uint16_t language_ = kDefaultLanguage;
    std::map<std::string, SourceLocation> seen_;
    // Running total of the icon files' sizes, held against kIconBytes.
    std::size_t icon_bytes_ = 0;
};

}  // namespace

CompiledScript parse(const PreprocessedScript& script, const SourceLocation& end)
{
    return Parser(script, end).run();
}

}  // namespace rcc
