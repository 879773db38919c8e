// Lookups in the module's resource tables.
#include <atomic>
#include <cstring>

#include "internal.h"

namespace afx::detail {
namespace {

std::atomic<const rc::ResourceTable*> g_override{nullptr};

template <typename Resource>
const Resource* FindById(const Resource* resources, std::size_t count, UINT id) {
    for (std::size_t i = 0; i < count; ++i)
        if (resources[i].id == id)
            return &resources[i];
    return nullptr;
}

}  // namespace

const rc::ResourceTable& ActiveResources() {
    const rc::ResourceTable* table = g_override.load();
    return table ? *table : rc::kModuleResources;
}

void SetActiveResources(const rc::ResourceTable* table) { g_override.store(table); }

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

namespace afx::testing {

ScopedResourceTable::ScopedResourceTable(const rc::ResourceTable& table) : m_previous(&detail::ActiveResources()) {
    detail::SetActiveResources(&table);
}

ScopedResourceTable::~ScopedResourceTable() {
    detail::SetActiveResources(m_previous == &rc::kModuleResources ? nullptr : m_previous);
}

}  // namespace afx::testing
