// Lookups in the module's resource tables.
#include <cstring>

#include "hooks.h"

namespace afx::detail {
namespace {

// The first match wins on a duplicate id. With a count of zero the array is never read, so it may
// be null then. The result points into the table itself.
template <typename Resource>
const Resource* find_by_id(const Resource* resources, std::size_t count, UINT id)
{
    for (std::size_t i = 0; i < count; ++i)
        if (resources[i].id == id)
            return &resources[i];
    return nullptr;
}

const rc::ResourceTable& active_resources()
{
    const FrameworkHooks* hooks = installed_hooks();
    // A missing hook table, a missing hook and a hook that returns null all fall back to the
    // module's own table. The hook is asked on each lookup, so two lookups may be answered from
    // different tables.
    const rc::ResourceTable* table = hooks && hooks->resource_table ? hooks->resource_table() : nullptr;
    return table ? *table : rc::kModuleResources;
}

}  // namespace
}  // namespace afx::detail

namespace afx {

const rc::DialogTemplate* find_dialog_template(UINT id)
{
    const rc::ResourceTable& table = detail::active_resources();
    return detail::find_by_id(table.dialogs, table.dialog_count, id);
}

const rc::IconResource* find_icon_resource(UINT id)
{
    const rc::ResourceTable& table = detail::active_resources();
    return detail::find_by_id(table.icons, table.icon_count, id);
}

const rc::VersionInfo* find_version_info()
{
    return detail::active_resources().version_info;
}

std::string format_version(DWORD most_significant, DWORD least_significant)
{
    return std::to_string(most_significant >> 16) + "." + std::to_string(most_significant & 0xFFFFu) + "." +
           std::to_string(least_significant >> 16) + "." + std::to_string(least_significant & 0xFFFFu);
}

std::optional<std::string> version_string(std::string_view key)
{
    const rc::VersionInfo* info = find_version_info();
    if (!info)
        return std::nullopt;
    // Entries with a null key are skipped, since a string_view cannot be compared with null. A
    // null value comes back as an empty string, which keeps a key that is present apart from
    // nullopt.
    for (std::size_t i = 0; i < info->string_count; ++i)
        if (info->strings[i].key && key == info->strings[i].key)
            return std::string(info->strings[i].value ? info->strings[i].value : "");
    return std::nullopt;
}

}  // namespace afx
