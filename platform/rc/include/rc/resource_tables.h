// The tables that the resource compiler emits and the framework reads.
// One executable links exactly one generated table set: rc::kModuleResources.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rc {

struct DialogItem {
    std::uint32_t help_id;
    std::uint32_t ex_style;
    std::uint32_t style;
    std::int16_t x, y, cx, cy;  // dialog units
    std::uint32_t id;
    const char* class_name;  // "BUTTON", "STATIC", "COMBOBOX", "EDIT", ...
    const char* text;        // UTF-8; "" when none
};

struct DialogTemplate {
    std::uint32_t id;
    std::uint16_t language;
    std::uint32_t help_id;
    std::uint32_t ex_style;
    std::uint32_t style;
    std::int16_t x, y, cx, cy;  // dialog units
    const char* caption;        // UTF-8
    std::uint16_t point_size;   // 0 when the style has no DS_SETFONT
    std::uint16_t weight;
    std::uint8_t italic;
    std::uint8_t charset;
    const char* typeface;
    const DialogItem* items;
    std::size_t item_count;
};

struct IconResource {
    std::uint32_t id;
    std::uint16_t language;
    const unsigned char* data;  // the .ico file's bytes as read at build time
    std::size_t size;
};

struct VersionString {
    const char* key;
    const char* value;  // UTF-8; "" for an empty value
};

struct VersionInfo {
    std::uint32_t id;
    std::uint16_t language;
    std::uint32_t file_version_ms, file_version_ls;
    std::uint32_t product_version_ms, product_version_ls;
    std::uint32_t file_flags_mask;
    std::uint32_t file_flags;
    std::uint32_t file_os;
    std::uint32_t file_type;
    std::uint32_t file_subtype;
    std::uint32_t file_date_ms, file_date_ls;
    const char* block_name;  // e.g. "040904B0"
    const VersionString* strings;
    std::size_t string_count;
    std::uint16_t translation_language;
    std::uint16_t translation_code_page;
};

struct ResourceTable {
    const DialogTemplate* dialogs;
    std::size_t dialog_count;
    const IconResource* icons;
    std::size_t icon_count;
    const VersionInfo* version_info;  // nullptr when the script has none
};

// Defined by the generated source of the executable's resource script.
extern const ResourceTable kModuleResources;

}  // namespace rc
