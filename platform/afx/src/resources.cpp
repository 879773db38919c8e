// Lookups in the module's resource tables.
#include <cstring>

#include "internal.h"

namespace afx::detail {
namespace {

template <typename Resource>
const Resource* FindById(const Resource* resources, std::size_t count, UINT id) {
    for (std::size_t i = 0; i < count; ++i)
        if (resources[i].id == id)
            return &resources[i];
    return nullptr;
}

}  // namespace

const rc::ResourceTable& ActiveResources() {
    const FrameworkHooks* hooks = Hooks();
    const rc::ResourceTable* table = hooks && hooks->resourceTable ? hooks->resourceTable() : nullptr;
    return table ? *table : rc::kModuleResources;
}

}  // namespace afx::detail

namespace afx {

const rc::DialogTemplate* FindDialogTemplate(UINT id) {
    const rc::ResourceTable& table = detail::ActiveResources();
    return detail::FindById(table.dialogs, table.dialogCount, id);
}

const rc::IconResource* FindIconResource(UINT id) {
    const rc::ResourceTable& table = detail::ActiveResources();
    return detail::FindById(table.icons, table.iconCount, id);
}

const rc::VersionInfo* FindVersionInfo() { return detail::ActiveResources().versionInfo; }

std::string FormatVersion(DWORD mostSignificant, DWORD leastSignificant) {
    return std::to_string(mostSignificant >> 16) + "." + std::to_string(mostSignificant & 0xFFFFu) + "." +
           std::to_string(leastSignificant >> 16) + "." + std::to_string(leastSignificant & 0xFFFFu);
}

std::optional<std::string> VersionString(std::string_view key) {
    const rc::VersionInfo* info = FindVersionInfo();
    if (!info)
        return std::nullopt;
    for (std::size_t i = 0; i < info->stringCount; ++i)
        if (info->strings[i].key && key == info->strings[i].key)
            return std::string(info->strings[i].value ? info->strings[i].value : "");
    return std::nullopt;
}

}  // namespace afx
