// The overlapped requests: ReadFile, WriteFile, WaitCommEvent and GetOverlappedResult on a
// device, by the rules of request_lifecycle.cpp.
#include "serial_device.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace tellvane::win32 {

namespace {
constexpr std::uint64_t kLongestTimeoutMs = 24ull * 24 * 3600 * 1000;

std::optional<Clock::time_point> total_deadline(DWORD multiplier, DWORD constant, DWORD length)
{
    std::uint64_t total = std::uint64_t{multiplier} * length + constant;
    if (total == 0)
        return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(std::min(total, kLongestTimeoutMs));
}

// A thread that waits for a device's events is that device's receiver: named so, once, when it
// has no name of its own (it still carries the program's), so that top -H, perf and gdb tell it
// from the user interface and the device's monitor. The main thread keeps the program's name.
void name_receiving_thread()
{
    thread_local bool looked = false;
    if (looked)
        return;
    looked = true;
    if (::gettid() == ::getpid())
        return;
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0)
        return;
    if (std::string_view(program_invocation_short_name).substr(0, sizeof name - 1) == name)
        pthread_setname_np(pthread_self(), "receiver");
}

}  // namespace

// Reads what is queued (from memory once the queue holds it); if that is not enough, the monitor
// finishes the read per the time-outs. A receiver's read of bytes already queued on a quiet device
// is served under a claim instead of the lock, with the same outcome.
BOOL SerialDevice::read(void* buffer, DWORD length, DWORD* done, OVERLAPPED* record)
{
    if (read_queued(buffer, length, done, record))
        return TRUE;
    return observed({.operation = CommOperation::ReadFile, .value = length}, [&](Lock& lock) {
        if (!buffer && length)
            return fail(ERROR_INVALID_PARAMETER);
        if (done)
            *done = 0;
        auto request = begin(lock, TransferKind::Read, record);
        if (!request)
            return FALSE;
        // One transfer of a kind at a time: a second one would take bytes ahead of the first.
        if (pending_read_)
            return fail_at_once(*request, ERROR_INVALID_PARAMETER);
        if (hang_up_seen_)
            return fail_at_once(*request, ERROR_BAD_COMMAND);
        auto* bytes = static_cast<std::uint8_t*>(buffer);
        input_wanted_ = true;
        if (DWORD error = top_up_input(length > input_.size()))
            return fail_at_once(*request, error);
        if (hang_up_seen_)
            return fail_at_once(*request, ERROR_BAD_COMMAND);
        std::size_t taken = input_.take(bytes, length);
        watch_what_is_wanted();
        const COMMTIMEOUTS& t = timeouts_;
        bool at_once =
            t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0;
        bool first_bytes = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
                           t.ReadTotalTimeoutConstant > 0 && t.ReadTotalTimeoutConstant < MAXDWORD;
        auto count = static_cast<DWORD>(taken);
        if (count == length || at_once || (first_bytes && count > 0)) {
            if (done)
                *done = count;
            return complete_at_once(*request, count);
        }
        request->read_buffer = bytes;
        request->length = length;
        request->bytes = count;
        if (first_bytes) {
            request->return_on_first_bytes = true;
            request->total_deadline = total_deadline(0, t.ReadTotalTimeoutConstant, 0);
        } else {
            request->total_deadline = total_deadline(t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant, length);
            request->interval_ms = t.ReadIntervalTimeout == MAXDWORD ? 0 : t.ReadIntervalTimeout;
            if (request->interval_ms && count > 0)
                request->interval_deadline = Clock::now() + std::chrono::milliseconds(request->interval_ms);
        }
        return go_pending(*request);
    });
}

// Writes what the device takes now; the rest is written by the monitor from the caller's buffer.
BOOL SerialDevice::write(const void* buffer, DWORD length, DWORD* done, OVERLAPPED* record)
{
    return observed({.operation = CommOperation::WriteFile, .value = length}, [&](Lock& lock) {
        if (!buffer && length)
            return fail(ERROR_INVALID_PARAMETER);
        if (done)
            *done = 0;
        auto request = begin(lock, TransferKind::Write, record);
        if (!request)
            return FALSE;
        if (pending_write_)
            return fail_at_once(*request, ERROR_INVALID_PARAMETER);
        if (hang_up_seen_)
            return fail_at_once(*request, ERROR_BAD_COMMAND);
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        IoResult put = length ? backend_->write(bytes, length) : IoResult{};
        if (put.error)
            return fail_at_once(*request, put.error);
        if (put.hung_up) {
            note_hang_up();
            return fail_at_once(*request, ERROR_BAD_COMMAND);
        }
        written_ = true;
        auto count = static_cast<DWORD>(put.bytes);
        if (count == length) {
            if (done)
                *done = count;
            return complete_at_once(*request, count);
        }
        request->write_buffer = bytes;
        request->length = length;
        request->bytes = count;
        request->total_deadline =
            total_deadline(timeouts_.WriteTotalTimeoutMultiplier, timeouts_.WriteTotalTimeoutConstant, length);
        return go_pending(*request);
    });
}

// EV_RXCHAR is level-triggered: bytes already queued complete the wait at once. After a hang-up
// the first wait fails; later ones stay pending until SetCommMask or CloseHandle end them, so a
// caller that re-arms after each failure sleeps instead of spinning.
BOOL SerialDevice::wait_event(DWORD* mask, OVERLAPPED* record)
{
    name_receiving_thread();
    return observed({CommOperation::WaitCommEvent}, [&](Lock& lock) {
        if (!mask)
            return fail(ERROR_INVALID_PARAMETER);
        auto request = begin(lock, TransferKind::Wait, record);
        if (!request)
            return FALSE;
        if (mask_ == 0 || pending_wait_)
            return fail_at_once(*request, ERROR_INVALID_PARAMETER);
        if (mask_ & EV_RXCHAR) {
            input_wanted_ = true;
            if (DWORD error = top_up_input(input_.empty()))
                return fail_at_once(*request, error);
        }
        DWORD queued = (mask_ & EV_RXCHAR) ? static_cast<DWORD>(input_.size()) : 0;
        request->mask_out = mask;
        if (hang_up_seen_) {
            if (!hang_up_reported_) {
                hang_up_reported_ = true;
                return fail_at_once(*request, ERROR_BAD_COMMAND);
            }
            return go_pending(*request);
        }
        if (queued > 0)
            return complete_at_once(*request, 0, EV_RXCHAR);
        return go_pending(*request);
    });
}

// With wait TRUE this waits on the record's event, not on the request: another thread's SetEvent
// wakes the caller, who then hears 996 while the request stays armed.
BOOL SerialDevice::overlapped_result(OVERLAPPED* record, DWORD* bytes, BOOL wait)
{
    Lock lock = take_lock();
    if (!record)
        return fail(ERROR_INVALID_PARAMETER);
    auto request = find_request(record);
    if (!request)
        return fail(ERROR_INVALID_PARAMETER);
    if (request->pending && wait) {
        if (auto event = request->event) {
            if (!watch_while_waiting(lock, request, *event)) {
                lock.unlock();
                event->wait(INFINITE);
                retake(lock);
            }
        } else {
            // Woken, the lock is back without take_lock(): void the quick status before looking.
            while (request->pending) {
                request_done_.wait(lock);
                void_quick_status();
            }
        }
    }
    if (request->pending)
        return fail(ERROR_IO_INCOMPLETE);
    if (bytes)
        *bytes = request->bytes;
    return request->error ? fail(request->error) : succeed();
}

}  // namespace tellvane::win32
