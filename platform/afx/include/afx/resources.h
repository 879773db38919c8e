// The module's resources: dialog templates, icons and the version information.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "rc/resource_tables.h"
#include "win32/types.h"

namespace afx {

// Lookups in the module's table (rc::kModuleResources unless a test has swapped it).
const rc::DialogTemplate* find_dialog_template(UINT id);
const rc::IconResource* find_icon_resource(UINT id);
const rc::VersionInfo* find_version_info();

// "a.b.c.d" from the two words of a VERSIONINFO version.
std::string format_version(DWORD most_significant, DWORD least_significant);

// A string of the version information's block: empty when present and empty, nullopt when
// the key (or the whole version information) is absent.
std::optional<std::string> version_string(std::string_view key);

}  // namespace afx
