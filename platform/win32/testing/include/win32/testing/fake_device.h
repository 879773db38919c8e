// The device seam for tests: a fake serial device registered under a port name, so that
// CreateFileA("COM3") opens it instead of a real device. It follows the same overlapped rules as a
// real port (the same code drives both), records what is done to it, takes injected bytes, can
// hang up, and can make any single operation fail with a chosen error.
#pragma once

#include "win32/comm_call.h"
#include "win32/windows.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tellvane::win32::testing {

// The calls a device takes, and one call with its outcome and arguments, in the order made.
using Operation = CommOperation;
using Call = CommCall;

const char* operation_name(Operation operation);

struct FakeState;

class FakeDevice {
public:
    // Registers the device under "COMn" or "\\.\COMn"; throws std::invalid_argument for another
    // name and std::logic_error when the name is already taken by a fake.
    explicit FakeDevice(std::string_view port_name = "COM3");
    // Unregisters the name. A handle that is still open keeps working on the fake.
    ~FakeDevice();
    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;

    // The next calls of `operation` fail with `error`: after `skip` calls pass, `count` fail
    // (count < 0: all of them). A failing CreateFile returns INVALID_HANDLE_VALUE; a failing
    // overlapped call fails at once (its record's Internal carries the error, no event signal).
    void fail(Operation operation, DWORD error, int skip = 0, int count = 1);
    void clear_failures();

    // Settings the device reports before anything was set (default: 9600 8N1, zero time-outs).
    void set_initial_state(const DCB& dcb);
    void set_initial_timeouts(const COMMTIMEOUTS& timeouts);

    // Bytes arriving from the line; they wake an armed EV_RXCHAR wait.
    void inject(const std::vector<std::uint8_t>& bytes);
    void inject(std::string_view text);
    // Line errors (CE_* bits) that the next ClearCommError reports.
    void add_line_errors(DWORD ce_bits);
    // The other side goes away: a pending wait ends with an error, queues read as empty.
    void hang_up();

    bool is_open() const;
    std::size_t input_queued() const;

    std::vector<Call> calls() const;
    std::vector<Operation> operations() const;
    std::vector<DCB> states_set() const;                  // each successful SetCommState
    std::vector<COMMTIMEOUTS> timeouts_set() const;       // each successful SetCommTimeouts
    std::vector<DWORD> masks_set() const;                 // each successful SetCommMask
    std::vector<DWORD> purges() const;                    // flags of each successful PurgeComm
    std::vector<std::pair<DWORD, DWORD>> setups() const;  // each successful SetupComm
    std::vector<std::uint8_t> written() const;            // every byte written to the device
    void clear_record();

private:
    int number_;
    std::shared_ptr<FakeState> state_;
};

// CreateEventA in the whole process: after `skip` calls pass, `count` fail with `error` and
// return NULL (count < 0: all of them).
void fail_create_event(DWORD error, int skip = 0, int count = 1);
void clear_create_event_failure();

}  // namespace tellvane::win32::testing
