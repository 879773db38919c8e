// The fakes and the CreateEventA switch, attached to the layer through its hook table.
#include "fake_state.h"
#include "layer_hooks.h"

namespace tellvane::win32::testing {

namespace {

FailureSwitch& event_creation_switch()
{
    static auto* instance = new FailureSwitch;
    return *instance;
}

std::optional<DWORD> event_creation_failure()
{
    return event_creation_switch().next();
}

// The CreateFile switch and the one-opener rule are checked here, before a device exists.
OpenedBackend open_fake(int number, DWORD& error)
{
    error = ERROR_SUCCESS;
    std::shared_ptr<FakeState> state = find_fake(number);
    if (!state)
        return {};
    Call call{Operation::CreateFileA};
    auto injected = state->failure(Operation::CreateFileA);
    std::lock_guard lock(state->mutex);
    if (injected)
        error = *injected;
    else if (state->open)
        error = ERROR_ACCESS_DENIED;
    call.succeeded = error == ERROR_SUCCESS;
    call.error = error;
    state->calls.push_back(call);
    if (!call.succeeded)
        return {};
    state->open = true;
    return {make_fake_backend(state), state};
}

constexpr LayerHooks kHooks{
    .open_device = &open_fake,
    .event_creation_failure = &event_creation_failure,
};

}  // namespace

void install_fake_hooks()
{
    [[maybe_unused]] static const bool installed = (install_layer_hooks(&kHooks), true);
}

void fail_create_event(DWORD error, int skip, int count)
{
    install_fake_hooks();
    event_creation_switch().arm(error, skip, count);
}

void clear_create_event_failure()
{
    event_creation_switch().disarm();
}

}  // namespace tellvane::win32::testing
