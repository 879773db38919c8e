// Resource statements: LANGUAGE, DIALOGEX with its controls, ICON and
// VERSIONINFO. Statement defaults follow the usual resource compiler.
#include "compiler_internal.h"
#include "compile_limits.h"

#include "rc/rcdefs.h"

#include <set>
#include <strings.h>

namespace rcc {
namespace {

constexpr std::uint32_t kControlBase = WS_CHILD | WS_VISIBLE;
constexpr std::uint16_t kDefaultLanguage = (SUBLANG_ENGLISH_US << 10) | LANG_ENGLISH;

// A control statement other than CONTROL: class, and the style bits a style
// written on the statement is OR-ed with.
struct ControlStatement {
    const char* keyword;
    const char* className;
    bool hasText;
    std::uint32_t defaults;
    std::uint32_t addedWhenNoStyle;  // the type bits a written style replaces
};

constexpr ControlStatement kControlStatements[] = {
    {"DEFPUSHBUTTON", "BUTTON", true, kControlBase | WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
    {"PUSHBUTTON", "BUTTON", true, kControlBase | WS_TABSTOP | BS_PUSHBUTTON, 0},
    {"LTEXT", "STATIC", true, kControlBase | WS_GROUP | SS_LEFT, 0},
    {"COMBOBOX", "COMBOBOX", false, kControlBase | WS_TABSTOP, CBS_SIMPLE},
};

const char* const kMemoryFlags[] = {"PRELOAD", "LOADONCALL", "FIXED", "MOVEABLE", "DISCARDABLE", "PURE", "IMPURE", "SHARED", "NONSHARED"};
const char* const kResourceTypes[] = {"DIALOGEX", "ICON", "VERSIONINFO"};
const char* const kPredefinedClasses[] = {"BUTTON", "STATIC", "COMBOBOX", "EDIT", "LISTBOX", "SCROLLBAR"};

std::string location(const SourceLocation& where) { return where.file + ":" + std::to_string(where.line); }

std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

class Parser {
public:
    explicit Parser(const PreprocessedScript& script, const SourceLocation& end) : in_(script.tokens, end) {}

    CompiledScript run() {
        while (!in_.atEnd()) statement();
        return std::move(out_);
    }

private:
    std::int64_t ranged(std::int64_t low, std::int64_t high, const char* what) {
        const SourceLocation where = in_.where();
        const std::int64_t value = parseExpression(in_);
        if (value < low || value > high)
            throw CompileError(where, std::string("bad number: ") + what + " " + std::to_string(value) + " is outside " +
                                          std::to_string(low) + ".." + std::to_string(high));
        return value;
    }
    std::int16_t coordinate(const char* what) { return static_cast<std::int16_t>(ranged(-32768, 32767, what)); }
    std::uint16_t word(const char* what) { return static_cast<std::uint16_t>(ranged(0, 0xFFFF, what)); }
    std::uint8_t byte(const char* what) { return static_cast<std::uint8_t>(ranged(0, 0xFF, what)); }
    std::uint32_t dword(const char* what) { return static_cast<std::uint32_t>(ranged(0, 0xFFFFFFFFLL, what)); }
    // Control ids may be written negative (-1 for "no id"); they are stored as their 32-bit pattern.
    std::uint32_t controlId() { return static_cast<std::uint32_t>(ranged(-0x80000000LL, 0xFFFFFFFFLL, "control id")); }

    void comma(const char* context) { in_.expect(",", context); }

    std::uint16_t languageStatement() {
        const auto primary = ranged(0, 0x3FF, "primary language");
        comma("between primary language and sublanguage");
        const auto sub = ranged(0, 0x3F, "sublanguage");
        return static_cast<std::uint16_t>((sub << 10) | primary);
    }

    void statement() {
        if (in_.accept("LANGUAGE")) {
            language_ = languageStatement();
            return;
        }
        const Token& first = in_.peek();
        if (nextIsResourceType(0)) throw CompileError(first.where, "'" + first.text + "' needs a resource id before it");
        if (first.kind == TokenKind::Identifier && !nextIsResourceType(1))
            throw CompileError(first.where, "unknown statement '" + first.text + "'");
        const SourceLocation where = first.where;
        const auto id = static_cast<std::uint32_t>(ranged(1, 0xFFFF, "resource id"));
        const Token& type = in_.peek();
        if (type.kind != TokenKind::Identifier) throw CompileError(type.where, "expected a resource type after the id, found '" + type.text + "'");
        const std::string typeName = upper(in_.take().text);
        while (isMemoryFlag()) in_.take();
        if (typeName == "DIALOGEX") dialog(id, where);
        else if (typeName == "ICON") icon(id, where);
        else if (typeName == "VERSIONINFO") versionInfo(id, where);
        else throw CompileError(type.where, "unknown or unsupported resource type '" + type.text + "'");
    }

    // Whether the token `ahead` places on is a resource type: after one
    // name, "NAME DIALOGEX" is an undefined id, anything else an unknown statement.
    bool nextIsResourceType(std::size_t ahead) const {
        TokenStream probe = in_;
        for (std::size_t i = 0; i < ahead && !probe.atEnd(); ++i) probe.take();
        for (const char* type : kResourceTypes)
            if (probe.nextIs(type)) return true;
        return false;
    }

    bool isMemoryFlag() const {
        for (const char* flag : kMemoryFlags)
            if (in_.nextIs(flag)) return true;
        return false;
    }

    void checkUnique(const char* type, std::uint32_t id, const SourceLocation& where) {
        const auto [existing, inserted] = seen_.emplace(std::string(type) + " " + std::to_string(id), where);
        if (!inserted) throw CompileError(where, std::string("duplicate ") + type + " id " + std::to_string(id) + " (first at " + location(existing->second) + ")");
    }

    SourceLocation begin(const char* what) {
        const SourceLocation where = in_.where();
        if (in_.atEnd() || !(in_.accept("BEGIN") || in_.accept("{")))
            throw CompileError(where, std::string("expected BEGIN to open ") + what + (in_.atEnd() ? "" : ", found '" + in_.peek().text + "'"));
        return where;
    }

    // True at END; throws at the end of the script, naming the unmatched BEGIN.
    bool end(const SourceLocation& begun) {
        if (in_.atEnd()) throw CompileError(begun, "missing END for this BEGIN");
        return in_.accept("END") || in_.accept("}");
    }

    // ---- DIALOGEX ----

    void dialog(std::uint32_t id, const SourceLocation& where) {
        checkUnique("DIALOGEX", id, where);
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
        if (in_.accept(",")) d.helpId = dword("help id");

        std::optional<SourceLocation> fontAt;
        while (!in_.atEnd() && !in_.nextIs("BEGIN") && !in_.nextIs("{")) {
            const Token& option = in_.take();
            if (option.kind != TokenKind::Identifier) throw CompileError(option.where, "expected a dialog statement or BEGIN, found '" + option.text + "'");
            const std::string name = upper(option.text);
            if (name == "STYLE") {
                d.style = parseStyle(in_, 0);
            } else if (name == "EXSTYLE") {
                d.exStyle = parseStyle(in_, 0);
            } else if (name == "CAPTION") {
                d.caption = in_.expectString("after CAPTION");
            } else if (name == "FONT") {
                fontAt = option.where;
                d.pointSize = word("font point size");
                comma("after the font's point size");
                d.typeface = in_.expectString("naming the font");
                if (in_.accept(",")) d.weight = word("font weight");
                if (in_.accept(",")) d.italic = byte("font italic flag");
                if (in_.accept(",")) d.charset = byte("font character set");
            } else if (name == "LANGUAGE") {
                d.language = languageStatement();
            } else if (name == "CHARACTERISTICS" || name == "VERSION") {
                dword("value");
            } else {
                throw CompileError(option.where, "unknown or unsupported dialog statement '" + option.text + "'");
            }
        }
        if (fontAt && !(d.style & DS_SETFONT)) {
            out_.warnings.push_back(formatDiagnostic(*fontAt, "warning", "FONT is ignored: the dialog's STYLE lacks DS_SETFONT"));
            d.pointSize = d.weight = 0;
            d.italic = d.charset = 0;
            d.typeface.clear();
        }
        const SourceLocation begun = begin("the dialog's controls");
        while (!end(begun)) d.items.push_back(control());
        out_.dialogs.push_back(std::move(d));
    }

    DialogItemModel control() {
        const Token& keyword = in_.take();
        if (keyword.kind != TokenKind::Identifier)
            throw CompileError(keyword.where, "expected a control statement or END, found '" + keyword.text + "'");
        if (strcasecmp(keyword.text.c_str(), "CONTROL") == 0) return genericControl();
        for (const auto& statement : kControlStatements)
            if (strcasecmp(keyword.text.c_str(), statement.keyword) == 0) return shorthandControl(statement);
        throw CompileError(keyword.where, "unknown or unsupported control statement '" + keyword.text + "'");
    }

    void rectangle(DialogItemModel& item) {
        item.x = coordinate("control x");
        comma("after the control's x");
        item.y = coordinate("control y");
        comma("after the control's y");
        item.cx = coordinate("control width");
        comma("after the control's width");
        item.cy = coordinate("control height");
    }

    DialogItemModel shorthandControl(const ControlStatement& statement) {
        DialogItemModel item;
        item.className = statement.className;
        if (statement.hasText) {
            item.text = in_.expectString("as the control's text");
            comma("after the control's text");
        }
        item.id = controlId();
        comma("after the control's id");
        rectangle(item);
        item.style = statement.defaults | statement.addedWhenNoStyle;
        if (in_.accept(",")) item.style = parseStyle(in_, statement.defaults);
        optionalExtras(item);
        return item;
    }

    DialogItemModel genericControl() {
        DialogItemModel item;
        item.text = in_.expectString("as the control's text");
        comma("after the control's text");
        item.id = controlId();
        comma("after the control's id");
        item.className = in_.expectString("naming the control's class");
        for (const char* predefined : kPredefinedClasses)
            if (strcasecmp(item.className.c_str(), predefined) == 0) item.className = predefined;
        comma("after the control's class");
        item.style = parseStyle(in_, kControlBase);
        comma("after the control's style");
        rectangle(item);
        if (in_.accept(",")) item.exStyle = parseStyle(in_, 0);
        if (in_.accept(",")) item.helpId = dword("help id");
        return item;
    }

    void optionalExtras(DialogItemModel& item) {
        if (in_.accept(",")) item.exStyle = parseStyle(in_, 0);
        if (in_.accept(",")) item.helpId = dword("help id");
    }

    // ---- ICON ----

    void icon(std::uint32_t id, const SourceLocation& where) {
        checkUnique("ICON", id, where);
        const SourceLocation nameAt = in_.where();
        std::string name = in_.expectString("naming the icon file");
        for (auto& c : name)
            if (c == '\\') c = '/';
        IconModel model;
        model.id = id;
        model.language = language_;
        model.file = std::filesystem::path(nameAt.file).parent_path() / name;
        const std::string content = readInputFile(model.file, nameAt, "icon file", limits::kIconFileBytes);
        iconBytes_ += content.size();
        if (iconBytes_ > limits::kIconBytes)
            throw CompileError(nameAt, "the icons are too large together (more than " + std::to_string(limits::kIconBytes) + " bytes)");
        model.bytes.assign(content.begin(), content.end());
        readIconDirectory(model.bytes, nameAt);
        out_.dependencies.push_back(model.file);
        out_.icons.push_back(std::move(model));
    }

    // ---- VERSIONINFO ----

    void version(std::uint32_t& ms, std::uint32_t& ls) {
        std::uint32_t parts[4] = {0, 0, 0, 0};
        int count = 0;
        do {
            if (count == 4) throw CompileError(in_.where(), "a version has at most four parts");
            parts[count++] = word("version part");
        } while (in_.accept(","));
        ms = parts[0] << 16 | parts[1];
        ls = parts[2] << 16 | parts[3];
    }

    void versionInfo(std::uint32_t id, const SourceLocation& where) {
        if (out_.versionInfo) throw CompileError(where, "a second VERSIONINFO; a program has one");
        VersionInfoModel v;
        v.id = id;
        v.language = language_;
        while (!in_.atEnd() && !in_.nextIs("BEGIN") && !in_.nextIs("{")) {
            const Token& field = in_.take();
            const std::string name = upper(field.text);
            if (field.kind != TokenKind::Identifier) throw CompileError(field.where, "expected a version statement or BEGIN, found '" + field.text + "'");
            if (name == "FILEVERSION") version(v.fileVersionMS, v.fileVersionLS);
            else if (name == "PRODUCTVERSION") version(v.productVersionMS, v.productVersionLS);
            else if (name == "FILEFLAGSMASK") v.fileFlagsMask = dword("FILEFLAGSMASK");
            else if (name == "FILEFLAGS") v.fileFlags = dword("FILEFLAGS");
            else if (name == "FILEOS") v.fileOS = dword("FILEOS");
            else if (name == "FILETYPE") v.fileType = dword("FILETYPE");
            else if (name == "FILESUBTYPE") v.fileSubtype = dword("FILESUBTYPE");
            else throw CompileError(field.where, "unknown version statement '" + field.text + "'");
        }
        const SourceLocation begun = begin("the version blocks");
        while (!end(begun)) {
            const SourceLocation blockAt = in_.where();
            in_.expect("BLOCK", "in VERSIONINFO");
            const std::string name = in_.expectString("naming the block");
            if (name == "StringFileInfo") stringFileInfo(v, blockAt);
            else if (name == "VarFileInfo") varFileInfo(v);
            else throw CompileError(blockAt, "unknown version block \"" + name + "\" (StringFileInfo or VarFileInfo)");
        }
        out_.versionInfo = std::move(v);
    }

    void stringFileInfo(VersionInfoModel& v, const SourceLocation& blockAt) {
        const SourceLocation begun = begin("StringFileInfo");
        while (!end(begun)) {
            const SourceLocation tableAt = in_.where();
            in_.expect("BLOCK", "in StringFileInfo");
            if (!v.blockName.empty()) throw CompileError(tableAt, "a second string block; one language and code page is supported");
            v.blockName = in_.expectString("naming the string block");
            if (v.blockName.size() != 8 || v.blockName.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                throw CompileError(tableAt, "string block name \"" + v.blockName + "\" is not 8 hex digits (language and code page)");
            const SourceLocation tableBegun = begin("the string block");
            while (!end(tableBegun)) {
                const SourceLocation valueAt = in_.where();
                in_.expect("VALUE", "in the string block");
                VersionStringModel entry;
                entry.key = in_.expectString("as the value's key");
                comma("after the value's key");
                entry.value = in_.expectString("as the value");
                entry.value = withoutTerminators(entry.value, valueAt);
                v.strings.push_back(std::move(entry));
            }
        }
        if (v.blockName.empty()) throw CompileError(blockAt, "StringFileInfo without a string block");
    }

    // Version values are often written with a closing "\0"; the tables hold
    // C strings, so any NUL must be the last thing in the value.
    static std::string withoutTerminators(std::string value, const SourceLocation& where) {
        const auto nul = value.find('\0');
        if (nul == std::string::npos) return value;
        if (value.find_first_not_of('\0', nul) != std::string::npos)
            throw CompileError(where, "a NUL inside a version value would cut it short");
        value.erase(nul);
        return value;
    }

    void varFileInfo(VersionInfoModel& v) {
        const SourceLocation begun = begin("VarFileInfo");
        bool seen = false;
        while (!end(begun)) {
            const SourceLocation valueAt = in_.where();
            in_.expect("VALUE", "in VarFileInfo");
            const std::string key = in_.expectString("as the value's key");
            if (key != "Translation") throw CompileError(valueAt, "unknown VarFileInfo value \"" + key + "\" (Translation)");
            if (seen) throw CompileError(valueAt, "a second Translation; one language and code page is supported");
            seen = true;
            comma("after \"Translation\"");
            v.translationLanguage = word("translation language");
            comma("between the translation's language and code page");
            v.translationCodePage = word("translation code page");
            if (in_.nextIs(",")) throw CompileError(in_.where(), "more than one translation pair; one is supported");
        }
    }

    TokenStream in_;
    CompiledScript out_;
    std::uint16_t language_ = kDefaultLanguage;
    std::map<std::string, SourceLocation> seen_;
    std::size_t iconBytes_ = 0;
};

}  // namespace

CompiledScript parse(const PreprocessedScript& script, const SourceLocation& end) {
    return Parser(script, end).run();
}

}  // namespace rcc
