// An open serial device: its state, its requests and the monitor that finishes them. Its parts
// are in serial_device.cpp (the shared state), comm_settings.cpp, request_lifecycle.cpp,
// quick_read.cpp, overlapped.cpp and device_monitor.cpp, each building only on the ones before it.
#pragma once

#include "call_observer.h"
#include "device_backend.h"
#include "input_queue.h"
#include "kernel_objects.h"
#include "last_error.h"
#include "win32/windows.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tellvane::win32 {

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

    // As new for another transfer on the same record; the event is left to the caller.
    void restart(OVERLAPPED* new_record, TransferKind new_kind)
    {
        record = new_record;
        kind = new_kind;
        pending = false;
        error = 0;
        bytes = 0;
        read_buffer = nullptr;
        write_buffer = nullptr;
        length = 0;
        mask_out = nullptr;
        total_deadline.reset();
        interval_deadline.reset();
        interval_ms = 0;
        return_on_first_bytes = false;
    }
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

    // Every holder of the device lock takes it through these, which void the quick status: while
    // anyone may be changing the device, a status query waits for the lock like any call. A quick
    // read still in progress is waited for, so the holder has the device to itself.
    Lock take_lock();
    void retake(Lock& lock);
    void void_quick_status();
    // What a status query would answer now when it would answer from the input queue alone and
    // change nothing; 0 otherwise.
    std::uint64_t quiet_status() const;
    // Publishes quiet_status() under the lock.
    void publish_status();

    // Every call but GetOverlappedResult (and a ReadFile that claimed the device) runs its rule
    // through here, under the device lock: a closed device refuses; the observer may fail the call
    // at once, and hears the outcome before the lock is released, so calls from two threads are
    // told in the order they took effect.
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
    // The event `handle` names, as this thread last found it; empty when it names none.
    static const std::shared_ptr<Event>& event_named(HANDLE handle);
    RequestState* begin(Lock& lock, TransferKind kind, OVERLAPPED* record);
    BOOL complete_at_once(RequestState& request, DWORD bytes, DWORD mask = 0);
    BOOL fail_at_once(RequestState& request, DWORD error);
    BOOL go_pending(RequestState& request);
    void complete(std::shared_ptr<RequestState>& slot, DWORD error, DWORD bytes, DWORD mask = 0);
    std::shared_ptr<RequestState>* request_of(const OVERLAPPED* record);
    std::shared_ptr<RequestState> find_request(const OVERLAPPED* record);

    // quick_read.cpp: a receiver's read of bytes already queued on a quiet device. It claims the
    // device through the quick status instead of the lock: lock holders wait for the claim to end,
    // and no other read gets in. False, with nothing done, when the read needs the full rule.
    bool read_queued(void* buffer, DWORD length, DWORD* done, OVERLAPPED* record);
    std::uint64_t claim_for_read(DWORD length);
    void end_claim(std::uint64_t claimed, std::uint64_t status);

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
    // A receiver asks for the status a few times per byte, and nearly always finds bytes queued and
    // nothing else new: then ClearCommError answers from this word without the lock, and a ReadFile
    // of queued bytes claims the device through it. Bit 63 says it holds; bit 62 that a read has
    // claimed the device; the low bits are the bytes queued. Never valid for a watched device (its
    // observer hears every call under the lock) or one whose back end says more than the queue does.
    static constexpr std::uint64_t kQuickStatusValid = std::uint64_t{1} << 63;
    static constexpr std::uint64_t kClaimedByRead = std::uint64_t{1} << 62;
    static constexpr std::uint64_t kQueuedBytes = kClaimedByRead - 1;
    std::atomic<std::uint64_t> quick_status_{0};
    const bool quick_status_allowed_;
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
    Lock lock = take_lock();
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
    publish_status();
    return result;
}

}  // namespace tellvane::win32
