// The tables that the resource compiler emits and the framework reads.
// One executable links exactly one generated table set: rc::kModuleResources.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rc {

struct DialogItem {
    std::uint32_t helpId;
    std::uint32_t exStyle;
    std::uint32_t style;
    std::int16_t x, y, cx, cy;  // dialog units
    std::uint32_t id;
    const char* className;      // "BUTTON", "STATIC", "COMBOBOX", "EDIT", ...
    const char* text;           // UTF-8; "" when none
};

struct DialogTemplate {
    std::uint32_t id;
    std::uint16_t language;
    std::uint32_t helpId;
    std::uint32_t exStyle;
    std::uint32_t style;
    std::int16_t x, y, cx, cy;  // dialog units
    const char* caption;        // UTF-8
    std::uint16_t pointSize;    // 0 when the style has no DS_SETFONT
    std::uint16_t weight;
    std::uint8_t italic;
    std::uint8_t charset;
    const char* typeface;
    const DialogItem* items;
    std::size_t itemCount;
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
    std::uint32_t fileVersionMS, fileVersionLS;
    std::uint32_t productVersionMS, productVersionLS;
    std::uint32_t fileFlagsMask;
    std::uint32_t fileFlags;
    std::uint32_t fileOS;
    std::uint32_t fileType;
    std::uint32_t fileSubtype;
    std::uint32_t fileDateMS, fileDateLS;
    const char* blockName;  // e.g. "040904B0"
    const VersionString* strings;
    std::size_t stringCount;
    std::uint16_t translationLanguage;
    std::uint16_t translationCodePage;
};

struct ResourceTable {
    const DialogTemplate* dialogs;
    std::size_t dialogCount;
    const IconResource* icons;
    std::size_t iconCount;
    const VersionInfo* versionInfo;  // nullptr when the script has none
};

// Defined by the generated source of the executable's resource script.
extern const ResourceTable kModuleResources;

}  // namespace rc
