// Writes the compiled script as C++ tables of the types in
// rc/resource_tables.h, with designated initializers so that a reader can
// check each value against the script.
#include "compiler_internal.h"

#include <cstdio>
#include <sstream>

namespace rcc {
namespace {

std::string literal(const std::string& text) {
    std::string out = "\"";
    char previous = 0;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '?' && previous == '?') {
            out += "\\?";  // "??" would start a trigraph for a compiler in an older mode
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u >= 0x20 && u < 0x7F) {
            out += c;
        } else {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", u);
            out += octal;
        }
        previous = c;
    }
    return out + "\"";
}

std::string hex(std::uint32_t value, int width = 8) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", width, value);
    return text;
}

void emitDialogs(std::ostringstream& out, const std::vector<DialogModel>& dialogs) {
    for (std::size_t d = 0; d < dialogs.size(); ++d) {
        if (dialogs[d].items.empty()) continue;
        out << "const DialogItem kDialog" << d << "Items[] = {\n";
        for (const auto& item : dialogs[d].items) {
            out << "    {.helpId = " << item.helpId << ", .exStyle = " << hex(item.exStyle) << ", .style = " << hex(item.style)
                << ", .x = " << item.x << ", .y = " << item.y << ", .cx = " << item.cx << ", .cy = " << item.cy
                << ", .id = " << item.id << ", .className = " << literal(item.className) << ", .text = " << literal(item.text) << "},\n";
        }
        out << "};\n\n";
    }
    if (dialogs.empty()) return;
    out << "const DialogTemplate kDialogs[] = {\n";
    for (std::size_t d = 0; d < dialogs.size(); ++d) {
        const auto& dialog = dialogs[d];
        out << "    {.id = " << dialog.id << ", .language = " << hex(dialog.language, 4) << ", .helpId = " << dialog.helpId
            << ", .exStyle = " << hex(dialog.exStyle) << ", .style = " << hex(dialog.style) << ",\n"
            << "     .x = " << dialog.x << ", .y = " << dialog.y << ", .cx = " << dialog.cx << ", .cy = " << dialog.cy
            << ", .caption = " << literal(dialog.caption) << ",\n"
            << "     .pointSize = " << dialog.pointSize << ", .weight = " << dialog.weight << ", .italic = " << unsigned{dialog.italic}
            << ", .charset = " << unsigned{dialog.charset} << ", .typeface = " << literal(dialog.typeface) << ",\n";
        if (dialog.items.empty()) out << "     .items = nullptr, .itemCount = 0},\n";
        else out << "     .items = kDialog" << d << "Items, .itemCount = " << dialog.items.size() << "},\n";
    }
    out << "};\n\n";
}

void emitIcons(std::ostringstream& out, const std::vector<IconModel>& icons) {
    for (std::size_t i = 0; i < icons.size(); ++i) {
        out << "// " << icons[i].file.filename().string() << "\n";
        out << "const unsigned char kIcon" << i << "Data[] = {";
        for (std::size_t b = 0; b < icons[i].bytes.size(); ++b) {
            out << (b % 16 == 0 ? "\n    " : " ") << hex(icons[i].bytes[b], 2) << ",";
        }
        out << "\n};\n\n";
    }
    if (icons.empty()) return;
    out << "const IconResource kIcons[] = {\n";
    for (std::size_t i = 0; i < icons.size(); ++i)
        out << "    {.id = " << icons[i].id << ", .language = " << hex(icons[i].language, 4) << ", .data = kIcon" << i
            << "Data, .size = sizeof kIcon" << i << "Data},\n";
    out << "};\n\n";
}

void emitVersionInfo(std::ostringstream& out, const VersionInfoModel& v) {
    if (!v.strings.empty()) {
        out << "const VersionString kVersionStrings[] = {\n";
        for (const auto& s : v.strings) out << "    {.key = " << literal(s.key) << ", .value = " << literal(s.value) << "},\n";
        out << "};\n\n";
    }
    out << "const VersionInfo kVersionInfo = {\n"
        << "    .id = " << v.id << ", .language = " << hex(v.language, 4) << ",\n"
        << "    .fileVersionMS = " << hex(v.fileVersionMS) << ", .fileVersionLS = " << hex(v.fileVersionLS) << ",\n"
        << "    .productVersionMS = " << hex(v.productVersionMS) << ", .productVersionLS = " << hex(v.productVersionLS) << ",\n"
        << "    .fileFlagsMask = " << hex(v.fileFlagsMask) << ", .fileFlags = " << hex(v.fileFlags) << ",\n"
        << "    .fileOS = " << hex(v.fileOS) << ", .fileType = " << hex(v.fileType) << ", .fileSubtype = " << hex(v.fileSubtype) << ",\n"
        << "    .fileDateMS = 0, .fileDateLS = 0,\n"
        << "    .blockName = " << literal(v.blockName) << ",\n";
    if (v.strings.empty()) out << "    .strings = nullptr, .stringCount = 0,\n";
    else out << "    .strings = kVersionStrings, .stringCount = " << v.strings.size() << ",\n";
    out << "    .translationLanguage = " << hex(v.translationLanguage, 4) << ", .translationCodePage = " << v.translationCodePage << ",\n"
        << "};\n\n";
}

}  // namespace

std::string emitTables(const CompiledScript& script, const std::string& scriptName) {
    std::ostringstream out;
    out << "// Generated by tellvane_rc from " << scriptName << ". Do not edit: change the script and rebuild.\n"
        << "#include \"rc/resource_tables.h\"\n\n"
        << "namespace rc {\n"
        << "namespace {\n\n";
    emitDialogs(out, script.dialogs);
    emitIcons(out, script.icons);
    if (script.versionInfo) emitVersionInfo(out, *script.versionInfo);
    out << "}  // namespace\n\n"
        << "extern const ResourceTable kModuleResources = {\n"
        << "    .dialogs = " << (script.dialogs.empty() ? "nullptr" : "kDialogs") << ", .dialogCount = " << script.dialogs.size() << ",\n"
        << "    .icons = " << (script.icons.empty() ? "nullptr" : "kIcons") << ", .iconCount = " << script.icons.size() << ",\n"
        << "    .versionInfo = " << (script.versionInfo ? "&kVersionInfo" : "nullptr") << ",\n"
        << "};\n\n"
        << "}  // namespace rc\n";
    return out.str();
}

}  // namespace rcc
