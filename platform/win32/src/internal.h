// Shared machinery of the Win32 layer: the handle table, kernel objects, error helpers and the
// serial device with its back ends. The layer's .cpp files, its testing library and its white-box tests
// include it; callers never do.
#pragma once

#include "call_observer.h"
#include "input_queue.h"
#include "ports/port_directory.h"
#include "win32/windows.h"

#include <termios.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tellvane::win32 {

// ---- last error -------------------------------------------------------------------------------

// Every wrapper ends through one of these, so the last error always belongs to the latest call.
BOOL fail(DWORD code);
// As fail, also keeping the errno behind the code for the error's text.
BOOL fail_with_cause(DWORD code, int cause);
// That errno while `code` is still this thread's last error; 0 otherwise.
int last_error_cause(DWORD code);
BOOL succeed();
DWORD error_from_errno(int err);

// OVERLAPPED.Internal holds a status; this gives the status for a Win32 error code.
ULONG_PTR status_from_error(DWORD code);

// ---- kernel objects and the handle table ------------------------------------------------------

class KernelObject {
public:
    virtual ~KernelObject() = default;
    // Called once when the handle is closed, before the table drops its reference.
    virtual void on_close() {}
};

class Waitable : public KernelObject {
public:
    // WAIT_OBJECT_0 or WAIT_TIMEOUT.
    virtual DWORD wait(DWORD milliseconds) = 0;
};

// Setting, resetting and waiting on a signalled event stay in user space: the mutex and the
// condition variable are touched only while a thread sleeps on the event.
class Event final : public Waitable {
public:
    Event(bool manual_reset, bool initial_state) : manual_reset_(manual_reset), signalled_(initial_state) {}
    void set();
    void reset();
    DWORD wait(DWORD milliseconds) override;
    // A thread that sleeps in poll or epoll on `fd` (an eventfd) and this event together: set()
    // writes to it while it is added. False, and nothing added, when the event was signalled
    // (and, for an auto-reset event, taken) already.
    bool add_poller(int fd);
    void remove_poller(int fd);
    // Signalled? An auto-reset event is taken.
    bool try_take();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    const bool manual_reset_;
    std::atomic<bool> signalled_;
    std::atomic<int> sleepers_{0};
    std::vector<int> pollers_;
};

HANDLE add_handle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> find_handle(HANDLE handle);
std::shared_ptr<KernelObject> remove_handle(HANDLE handle);

template <class T>
std::shared_ptr<T> find_handle_as(HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(find_handle(handle));
}

// Deadline helper shared by waits: INFINITE means none.
using Clock = std::chrono::steady_clock;
std::optional<Clock::time_point> deadline_after(DWORD milliseconds);

// ---- port names -------------------------------------------------------------------------------

// "COMn" or "\\.\COMn" (any case), n 1..255 without leading zeros; anything else is not a port.
std::optional<int> parse_port_name(const char* name);

// ---- DCB <-> termios: pure translators, one field group each ---------------------------------

std::optional<speed_t> speed_from_baud(DWORD baud);
std::optional<DWORD> baud_from_speed(speed_t speed);
bool set_baud(termios& settings, DWORD baud);
bool set_data_bits(termios& settings, BYTE byte_size);
BYTE data_bits_of(const termios& settings);
bool set_parity(termios& settings, BYTE parity);
BYTE parity_of(const termios& settings);
bool set_stop_bits(termios& settings, BYTE stop_bits, BYTE byte_size);
BYTE stop_bits_of(const termios& settings);
void set_flow_control(termios& settings, const DCB& dcb);
void flow_control_of(const termios& settings, DCB& dcb);
// Checks what the device cannot depend on: field ranges, combinations, the baud rate.
bool is_valid_dcb(const DCB& dcb);
// Composes the translators: false (settings untouched) when the DCB cannot be expressed.
bool termios_from_dcb(const DCB& dcb, termios& settings);
DCB dcb_from_termios(const termios& settings);

// ---- serial device back ends -----------------------------------------------------------------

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

// ---- the serial device --------------------------------------------------------------------------

enum class TransferKind { Read, Write, Wait };

// One OVERLAPPED record as this device has used it. Outcomes stay here so that repeated
// GetOverlappedResult calls answer alike, whatever the caller does to the record meanwhile.
struct RequestState {
    OVERLAPPED* record = nullptr;
    TransferKind kind = TransferKind::Read;
    std::shared_ptr<Event> event;
    bool pending = false;
    DWORD error = 0;
    DWORD bytes = 0;
    std::uint8_t* read_buffer = nullptr;
    const std::uint8_t* write_buffer = nullptr;
    DWORD length = 0;
    DWORD* mask_out = nullptr;
    std::optional<Clock::time_point> total_deadline;
    std::optional<Clock::time_point> interval_deadline;
    DWORD interval_ms = 0;
    bool return_on_first_bytes = false;
};

// A call and its arguments as the funnel takes them: small and by address, so that a device
// nobody observes pays nothing for them; the full CommCall is made only for an observer.
struct ObservedCall {
    CommOperation operation;
    DWORD value = 0;
    DWORD value2 = 0;
    const DCB* dcb = nullptr;
    const COMMTIMEOUTS* timeouts = nullptr;
};

class SerialDevice final : public KernelObject {
public:
    // `observer` (may be null) hears every call and may fail chosen ones.
    explicit SerialDevice(std::unique_ptr<DeviceBackend> backend, std::shared_ptr<CallObserver> observer = nullptr);
    ~SerialDevice() override;
    void on_close() override;

    BOOL set_mask(DWORD mask);
    BOOL get_mask(DWORD* mask);
    BOOL get_state(DCB* dcb);
    BOOL set_state(const DCB* dcb);
    BOOL get_timeouts(COMMTIMEOUTS* timeouts);
    BOOL set_timeouts(const COMMTIMEOUTS* timeouts);
    BOOL clear_error(DWORD* errors, COMSTAT* stat);
    BOOL purge(DWORD flags);
    BOOL setup(DWORD in_queue, DWORD out_queue);
    BOOL read(void* buffer, DWORD length, DWORD* done, OVERLAPPED* record);
    BOOL write(const void* buffer, DWORD length, DWORD* done, OVERLAPPED* record);
    BOOL wait_event(DWORD* mask, OVERLAPPED* record);
    BOOL overlapped_result(OVERLAPPED* record, DWORD* bytes, BOOL wait);

private:
    using Lock = std::unique_lock<std::mutex>;

    // Every call but GetOverlappedResult runs its rule through here, under the device lock: a
    // closed device refuses; the observer may fail the call at once, and hears the outcome before
    // the lock is released, so calls from two threads are told in the order they took effect.
    template <class Rule>
    BOOL observed(ObservedCall call, Rule rule);
    void tell_observer(const ObservedCall& call, BOOL result);

    // serial_device.cpp: the shared state every other part builds on.
    DWORD fill_input(bool by_monitor);
    DWORD top_up_input(bool wants_more);
    bool descriptor_drained() const;
    void note_hang_up();
    void wake_monitor();
    short wanted_events() const;
    bool needs_descriptor() const;
    void watch_what_is_wanted();

    // request_lifecycle.cpp: how a request starts and ends.
    std::shared_ptr<RequestState> begin(Lock& lock, TransferKind kind, OVERLAPPED* record);
    BOOL complete_at_once(RequestState& request, DWORD bytes, DWORD mask = 0);
    BOOL fail_at_once(RequestState& request, DWORD error);
    BOOL go_pending(std::shared_ptr<RequestState> request);
    void complete(std::shared_ptr<RequestState>& slot, DWORD error, DWORD bytes, DWORD mask = 0);
    std::shared_ptr<RequestState> find_request(const OVERLAPPED* record);

    // device_monitor.cpp: the device's life, the thread that finishes pending requests, and a
    // thread that blocks on a pending wait's event watching the device itself.
    void shut_down();
    struct InputWatcher;
    bool watch_while_waiting(Lock& lock, const std::shared_ptr<RequestState>& request, Event& event);
    InputWatcher* watcher_of_this_thread();
    void queue_monitor(bool watch, short events);
    void monitor_loop();
    void service(short revents);
    void service_read();
    void service_write();
    int poll_timeout_ms() const;
    void input_failed(DWORD error);

    std::unique_ptr<DeviceBackend> backend_;
    std::shared_ptr<CallObserver> observer_;
    // The error the observer chose for the call in progress; a transfer fails through its request.
    std::optional<DWORD> failure_;
    std::mutex mutex_;
    std::condition_variable request_done_;
    bool closed_ = false;
    bool stopping_ = false;
    DWORD mask_ = 0;
    COMMTIMEOUTS timeouts_{};
    std::optional<DCB> state_;
    bool hang_up_seen_ = false;
    InputQueue input_;
    // Someone reads this device: the monitor moves input into the queue as it arrives, so a wait
    // armed on an empty queue needs no wake-up of the monitor.
    bool input_wanted_ = false;
    // The monitor found bytes still queued when more arrived: the reader is behind, so it fetches
    // for itself (one read per emptied queue) and the monitor stands back until a read finds the
    // descriptor empty. Under a flood this saves a monitor wake-up per arrival.
    bool reader_behind_ = false;
    // The last read left the descriptor empty.
    bool emptied_ = false;
    // Bytes moved in since the back end's error counters were last asked.
    bool input_news_ = false;
    bool written_ = false;
    // What the monitor polls the device for right now.
    short watching_ = 0;
    bool watching_fd_ = false;
    // The monitor sleeps in epoll_wait on monitor_epoll_: the wake-up eventfd and, while it
    // watches, the device, exclusively. A thread blocked on a pending wait's event watches the
    // device through an exclusive entry of its own queued ahead of the monitor's, so an arrival
    // wakes that thread alone; while it is not asleep, the wake-up passes on to the monitor.
    int monitor_epoll_ = -1;
    bool monitor_queued_ = false;
    short monitor_events_ = 0;
    // A new watcher queued itself: the monitor queues itself again, behind it.
    bool requeue_monitor_ = false;
    // One per thread that blocked on a wait of this device; a few at most, kept until close so
    // that the watch set stays as it is from one wait to the next.
    std::vector<std::unique_ptr<InputWatcher>> watchers_;
    bool hang_up_reported_ = false;
    std::vector<std::shared_ptr<RequestState>> requests_;
    std::shared_ptr<RequestState> pending_read_;
    std::shared_ptr<RequestState> pending_write_;
    std::shared_ptr<RequestState> pending_wait_;
    int wake_fd_ = -1;
    std::thread monitor_;
};

// A thread's own watch set on a device: the device (exclusive, EPOLLIN) and an eventfd that the
// wait's event writes to when it is set.
struct SerialDevice::InputWatcher {
    std::thread::id thread;
    int epoll = -1;
    int wake = -1;
    InputWatcher() = default;
    InputWatcher(const InputWatcher&) = delete;
    InputWatcher& operator=(const InputWatcher&) = delete;
    ~InputWatcher();
};

// Transfers fail through their request, so that the record carries the error too.
constexpr bool fails_through_request(CommOperation operation)
{
    return operation == CommOperation::ReadFile || operation == CommOperation::WriteFile ||
           operation == CommOperation::WaitCommEvent;
}

template <class Rule>
BOOL SerialDevice::observed(ObservedCall call, Rule rule)
{
    Lock lock(mutex_);
    BOOL result = FALSE;
    if (closed_)
        result = fail(ERROR_INVALID_HANDLE);
    else if (!observer_)
        result = rule(lock);
    else {
        failure_ = observer_->failure(call.operation);
        result = failure_ && !fails_through_request(call.operation) ? fail(*failure_) : rule(lock);
        failure_.reset();
    }
    if (observer_)
        tell_observer(call, result);
    return result;
}

// The comm functions accept a handle only when it names a serial device.
std::shared_ptr<SerialDevice> find_device(HANDLE handle);

}  // namespace tellvane::win32
