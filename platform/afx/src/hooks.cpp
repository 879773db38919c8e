// The framework's hook table: one pointer, read wherever a hooked behaviour happens.
#include "hooks.h"

#include <atomic>

namespace afx::detail {
namespace {

constinit std::atomic<const FrameworkHooks*> g_hooks{nullptr};

}  // namespace

void install_hooks(const FrameworkHooks* hooks)
{
    g_hooks.store(hooks);
}

const FrameworkHooks* installed_hooks()
{
    return g_hooks.load();
}

}  // namespace afx::detail
