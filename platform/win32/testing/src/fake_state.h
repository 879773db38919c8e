// What a fake device is, shared by its test-facing handle (FakeDevice), the back end a port opened
// on it uses, and the registry CreateFileA finds it in.
#pragma once

#include "failure_switch.h"
#include "call_observer.h"
#include "device_backend.h"
#include "win32/testing/fake_device.h"

#include <deque>

namespace tellvane::win32::testing {

constexpr std::size_t kOperationCount = kTracedFunctionCount;

// Its readiness descriptor is an eventfd that is readable exactly while input is queued or the
// line has hung up, like a terminal's. The device's failure switches and its record of calls are
// what the layer's call observer sees.
struct FakeState final : CallObserver {
    FakeState();
    ~FakeState() override;

    // Keeps the eventfd readable exactly while there is something for the monitor to see.
    void update_readiness();

    std::optional<DWORD> failure(CommOperation operation) override;
    void observe(const CommCall& call) override;

    mutable std::mutex mutex;
    int ready_fd;
    bool ready = false;
    bool open = false;
    bool hung_up = false;
    DCB state;
    COMMTIMEOUTS initial_timeouts{};
    std::deque<std::uint8_t> input;
    DWORD line_errors = 0;
    std::vector<std::uint8_t> written;
    std::vector<Call> calls;
    FailureSwitch switches[kOperationCount];
};

// The fakes by port number. register_fake is false when the number is taken.
bool register_fake(int number, std::shared_ptr<FakeState> state);
void unregister_fake(int number);
std::shared_ptr<FakeState> find_fake(int number);

std::unique_ptr<DeviceBackend> make_fake_backend(std::shared_ptr<FakeState> state);

// Attaches the fakes to the layer's hooks; the first call does it, later ones find it done.
void install_fake_hooks();

}  // namespace tellvane::win32::testing
