// The module's resources: dialog templates, icons and the version information.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "rc/resource_tables.h"
#include "win32/types.h"

namespace afx {

// Lookups in the module's table (rc::kModuleResources unless a test has swapped it).
const rc::DialogTemplate* FindDialogTemplate(UINT id);
const rc::IconResource* FindIconResource(UINT id);
const rc::VersionInfo* FindVersionInfo();

// "a.b.c.d" from the two words of a VERSIONINFO version.
std::string FormatVersion(DWORD mostSignificant, DWORD leastSignificant);

// A string of the version information's block: empty when present and empty, nullopt when
// the key (or the whole version information) is absent.
std::optional<std::string> VersionString(std::string_view key);

}  // namespace afx
