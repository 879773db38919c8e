// The one place where a program's harness may step into the Win32 layer. The shipped program
// installs nothing: every hook is then absent and the layer opens real terminals only.
#pragma once

#include "call_observer.h"
#include "device_backend.h"

#include <memory>
#include <string>
#include <optional>

namespace tellvane::win32 {

// A back end and whoever watches its calls (may be null); the observer lives as long as the
// device it is handed to.
struct OpenedBackend {
    std::unique_ptr<DeviceBackend> backend;
    std::shared_ptr<CallObserver> observer;
    std::string path;  // the device the port name resolved to; empty for a hook's back end
};

// Any member may be null. Called on whichever thread makes the call; each must be safe for that.
struct LayerHooks {
    // Offered every port number CreateFileA opens, before the real terminal: a back end to use;
    // none with error 0 to decline; none with an error to refuse the open with that error.
    OpenedBackend (*open_device)(int number, DWORD& error) = nullptr;
    // The error the CreateEventA being made is to fail with, or nothing to let it succeed.
    std::optional<DWORD> (*event_creation_failure)() = nullptr;
};

// Installs `hooks` (which must outlive every use), or none with nullptr.
void install_layer_hooks(const LayerHooks* hooks);
// The installed hooks, nullptr when none.
const LayerHooks* layer_hooks();

}  // namespace tellvane::win32
