// The layer's hook table: one pointer, read where a hooked behaviour happens.
#include "layer_hooks.h"

#include <atomic>

namespace tellvane::win32 {

namespace {
constinit std::atomic<const LayerHooks*> g_layer_hooks{nullptr};
}  // namespace

void install_layer_hooks(const LayerHooks* hooks)
{
    g_layer_hooks.store(hooks);
}

const LayerHooks* layer_hooks()
{
    return g_layer_hooks.load();
}

}  // namespace tellvane::win32
