// Writes the compiled script as C++ tables of the types in
// rc/resource_tables.h, with designated initializers so that a reader can
// check each value against the script.
#include "compiler_internal.h"

#include <cstdio>
#include <sstream>

namespace rcc {
namespace {

std::string literal(const std::string& text)
{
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

std::string hex(std::uint32_t value, int width = 8)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", width, value);
    return text;
}

void emit_dialogs(std::ostringstream& out, const std::vector<DialogModel>& dialogs)
{
    for (std::size_t d = 0; d < dialogs.size(); ++d) {
        if (dialogs[d].items.empty())
            continue;
        out << "const DialogItem kDialog" << d << "Items[] = {\n";
        for (const auto& item : dialogs[d].items) {
            out << "    {.help_id = " << item.help_id << ", .ex_style = " << hex(item.ex_style)
                << ", .style = " << hex(item.style) << ", .x = " << item.x << ", .y = " << item.y
                << ", .cx = " << item.cx << ", .cy = " << item.cy << ", .id = " << item.id
                << ", .class_name = " << literal(item.class_name) << ", .text = " << literal(item.text) << "},\n";
        }
        out << "};\n\n";
    }
    if (dialogs.empty())
        return;
    out << "const DialogTemplate kDialogs[] = {\n";
    for (std::size_t d = 0; d < dialogs.size(); ++d) {
        const auto& dialog = dialogs[d];
        out << "    {.id = " << dialog.id << ", .language = " << hex(dialog.language, 4)
            << ", .help_id = " << dialog.help_id << ", .ex_style = " << hex(dialog.ex_style)
            << ", .style = " << hex(dialog.style) << ",\n"
            << "     .x = " << dialog.x << ", .y = " << dialog.y << ", .cx = " << dialog.cx << ", .cy = " << dialog.cy
            << ", .caption = " << literal(dialog.caption) << ",\n"
            << "     .point_size = " << dialog.point_size << ", .weight = " << dialog.weight
            << ", .italic = " << unsigned{dialog.italic} << ", .charset = " << unsigned{dialog.charset}
            << ", .typeface = " << literal(dialog.typeface) << ",\n";
        if (dialog.items.empty())
            out << "     .items = nullptr, .item_count = 0},\n";
        else
            out << "     .items = kDialog" << d << "Items, .item_count = " << dialog.items.size() << "},\n";
    }
    out << "};\n\n";
}

void emit_icons(std::ostringstream& out, const std::vector<IconModel>& icons)
{
    for (std::size_t i = 0; i < icons.size(); ++i) {
        out << "// " << icons[i].file.filename().string() << "\n";
        out << "const unsigned char kIcon" << i << "Data[] = {";
        for (std::size_t b = 0; b < icons[i].bytes.size(); ++b) {
            out << (b % 16 == 0 ? "\n    " : " ") << hex(icons[i].bytes[b], 2) << ",";
        }
        out << "\n};\n\n";
    }
    if (icons.empty())
        return;
    out << "const IconResource kIcons[] = {\n";
    for (std::size_t i = 0; i < icons.size(); ++i)
        out << "    {.id = " << icons[i].id << ", .language = " << hex(icons[i].language, 4) << ", .data = kIcon" << i
            << "Data, .size = sizeof kIcon" << i << "Data},\n";
    out << "};\n\n";
}

void emit_version_info(std::ostringstream& out, const VersionInfoModel& v)
{
    if (!v.strings.empty()) {
        out << "const VersionString kVersionStrings[] = {\n";
        for (const auto& s : v.strings)
            out << "    {.key = " << literal(s.key) << ", .value = " << literal(s.value) << "},\n";
        out << "};\n\n";
    }
    out << "const VersionInfo kVersionInfo = {\n"
        << "    .id = " << v.id << ", .language = " << hex(v.language, 4) << ",\n"
        << "    .file_version_ms = " << hex(v.file_version_ms) << ", .file_version_ls = " << hex(v.file_version_ls)
        << ",\n"
        << "    .product_version_ms = " << hex(v.product_version_ms)
        << ", .product_version_ls = " << hex(v.product_version_ls) << ",\n"
        << "    .file_flags_mask = " << hex(v.file_flags_mask) << ", .file_flags = " << hex(v.file_flags) << ",\n"
        << "    .file_os = " << hex(v.file_os) << ", .file_type = " << hex(v.file_type)
        << ", .file_subtype = " << hex(v.file_subtype) << ",\n"
        << "    .file_date_ms = 0, .file_date_ls = 0,\n"
        << "    .block_name = " << literal(v.block_name) << ",\n";
    if (v.strings.empty())
        out << "    .strings = nullptr, .string_count = 0,\n";
    else
        out << "    .strings = kVersionStrings, .string_count = " << v.strings.size() << ",\n";
    out << "    .translation_language = " << hex(v.translation_language, 4)
        << ", .translation_code_page = " << v.translation_code_page << ",\n"
        << "};\n\n";
}

}  // namespace

std::string emit_tables(const CompiledScript& script, const std::string& script_name)
{
    std::ostringstream out;
    out << "// Generated by tellvane_rc from " << script_name << ". Do not edit: change the script and rebuild.\n"
        << "#include \"rc/resource_tables.h\"\n\n"
        << "namespace rc {\n"
        << "namespace {\n\n";
    emit_dialogs(out, script.dialogs);
    emit_icons(out, script.icons);
    if (script.version_info)
        emit_version_info(out, *script.version_info);
    out << "}  // namespace\n\n"
        << "extern const ResourceTable kModuleResources = {\n"
        << "    .dialogs = " << (script.dialogs.empty() ? "nullptr" : "kDialogs")
        << ", .dialog_count = " << script.dialogs.size() << ",\n"
        << "    .icons = " << (script.icons.empty() ? "nullptr" : "kIcons") << ", .icon_count = " << script.icons.size()
        << ",\n"
        << "    .version_info = " << (script.version_info ? "&kVersionInfo" : "nullptr") << ",\n"
        << "};\n\n"
        << "}  // namespace rc\n";
    return out.str();
}

}  // namespace rcc
