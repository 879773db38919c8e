// Serial device back ends: a real terminal (termios_backend.cpp), or one a harness installs.
#pragma once

#include "win32/windows.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tellvane::win32 {

struct IoResult {
    std::size_t bytes = 0;
    bool hung_up = false;  // the other side is gone (EOF or EIO on a terminal)
    DWORD error = 0;       // any other failure
};

// What differs between a real terminal and a back end a harness installs. Everything overlapped
// lives above this in SerialDevice, so both follow one set of rules. Calls are made under the
// device's lock and never block.
class DeviceBackend {
public:
    virtual ~DeviceBackend() = default;
    // Polled for POLLIN/POLLOUT; readable whenever input is queued or the line hung up.
    virtual int poll_fd() const = 0;
    virtual bool hung_up(short revents) = 0;
    virtual DWORD read_state(DCB& dcb) = 0;
    virtual DWORD apply_state(const DCB& dcb) = 0;
    virtual IoResult read(std::uint8_t* buffer, std::size_t length) = 0;
    virtual IoResult write(const std::uint8_t* buffer, std::size_t length) = 0;
    // True when input or a hang-up is known to be waiting without a system call to find out;
    // false when that cannot be told so cheaply.
    virtual bool readable_now() { return false; }
    // CE_* bits since the last call. Line errors come with received characters, so a back end
    // whose query costs a system call may skip it unless `news` says bytes arrived since the
    // last call or the caller found the queue empty.
    virtual DWORD line_errors(bool news) = 0;
    // True when, for as long as the device holds bytes queued above it and none came since the
    // last line_errors call, readable_now() is false and line_errors(false) is 0: the device may
    // then answer status queries from its queue alone, without asking the back end.
    virtual bool answers_from_queue() const { return false; }
    // Bytes written but not yet sent (0 when that cannot be told).
    virtual DWORD output_queued() = 0;
    virtual DWORD clear_queues(bool input, bool output) = 0;
    virtual void close() = 0;
    // The time-outs a device reports before any were set.
    virtual COMMTIMEOUTS initial_timeouts() { return {}; }
};

// Opens the terminal at path exclusively; nullptr and a Win32 error on failure.
// `cause` receives the errno behind the error, 0 when there is none.
std::unique_ptr<DeviceBackend> open_termios_backend(const std::string& path, DWORD& error, int& cause);

}  // namespace tellvane::win32
