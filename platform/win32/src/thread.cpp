// Threads: created suspended or running, resumed, observed through their exit code and waits.
#include "call_trace_point.h"
#include "kernel_objects.h"
#include "last_error.h"

#include <sched.h>
#include <system_error>
#include <thread>

namespace tellvane::win32 {
namespace {

// Starts at 1 because 0 in t_thread_id means that the thread has no id yet.
std::atomic<DWORD> g_next_thread_id{1};
thread_local DWORD t_thread_id = 0;

DWORD allocate_thread_id()
{
    return g_next_thread_id.fetch_add(1, std::memory_order_relaxed);
}

bool is_known_priority(int priority)
{
    switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
        return true;
    default:
        return false;
    }
}

// The OS thread is started only when the suspend count first drops to zero, so a thread whose
// handle is closed before it was ever resumed never runs and leaves nothing behind. A running
// thread keeps its object alive itself; closing the handle just lets go of the table's reference.
class ThreadObject final : public Waitable, public std::enable_shared_from_this<ThreadObject> {
public:
    // The id is given out here, before any OS thread exists, so CreateThread can report it for a
    // suspended thread too.
    ThreadObject(LPTHREAD_START_ROUTINE start, LPVOID parameter, bool suspended)
        : start_(start), parameter_(parameter), id_(allocate_thread_id()), suspend_count_(suspended ? 1 : 0)
    {}

    DWORD id() const { return id_; }

    // Previous suspend count, or MAXDWORD when the thread could not be started.
    DWORD resume()
    {
        std::lock_guard lock(mutex_);
        DWORD previous = suspend_count_;
        // Already resumed or created running: nothing to undo, and the count must not wrap below
        // zero.
        if (previous == 0)
            return 0;
        // A thread created suspended has count 1: this call launches it, lowers the count to 0 and
        // returns 1. If the launch fails the count stays 1, so a later resume can try again.
        if (previous == 1 && !launch_locked())
            return MAXDWORD;
        --suspend_count_;
        return previous;
    }

    bool start_now()
    {
        std::lock_guard lock(mutex_);
        return launch_locked();
    }

    DWORD exit_code()
    {
        // The code is stored together with finished_ under this lock, so a caller never sees one
        // without the other. A routine that itself returns STILL_ACTIVE looks unfinished here;
        // wait() tells the two apart.
        std::lock_guard lock(mutex_);
        return finished_ ? exit_code_ : STILL_ACTIVE;
    }

    void set_priority(int priority)
    {
        std::lock_guard lock(mutex_);
        priority_ = priority;
    }

    int priority()
    {
        std::lock_guard lock(mutex_);
        return priority_;
    }

    DWORD wait(DWORD milliseconds) override
    {
        std::unique_lock lock(mutex_);
        auto done = [this] { return finished_; };
        // The deadline is a fixed point in time, so spurious wake-ups do not lengthen the wait.
        // Without one the wait lasts until the thread finishes.
        if (auto deadline = deadline_after(milliseconds))
            return finished_changed_.wait_until(lock, *deadline, done) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
        finished_changed_.wait(lock, done);
        return WAIT_OBJECT_0;
    }

private:
    // Call with mutex_ held. The new thread takes that mutex only after its routine returns, so
    // launching under it cannot deadlock.
    bool launch_locked()
    {
        if (started_)
            return true;
        try {
            // The captured reference keeps the object alive until run() has returned, even if the
            // handle is closed meanwhile. shared_from_this needs the object to be owned by a
            // shared_ptr already, as CreateThread arranges.
            std::thread([self = shared_from_this()] { self->run(); }).detach();
        } catch (const std::system_error&) {
            return false;
        }
        started_ = true;
        return true;
    }

    void run()
    {
        t_thread_id = id_;
        // Runs without the lock, so other threads can query the exit code, set the priority or
        // time out in wait() meanwhile.
        DWORD result = start_(parameter_);
        std::lock_guard lock(mutex_);
        exit_code_ = result;
        // Never reset, so every present and later wait() succeeds.
        finished_ = true;
        finished_changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable finished_changed_;
    const LPTHREAD_START_ROUTINE start_;
    const LPVOID parameter_;
    const DWORD id_;
    DWORD suspend_count_;
    bool started_ = false;
    bool finished_ = false;
    DWORD exit_code_ = STILL_ACTIVE;
    int priority_ = THREAD_PRIORITY_NORMAL;
};

}  // namespace
}  // namespace tellvane::win32

using namespace tellvane::win32;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD creationFlags,
                    LPDWORD threadId)
{
    // CREATE_SUSPENDED is the only flag accepted; any other bit refuses the call. The security
    // attributes and stack size are ignored.
    if (start == nullptr || (creationFlags & ~CREATE_SUSPENDED) != 0) {
        fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool suspended = (creationFlags & CREATE_SUSPENDED) != 0;
    auto thread = std::make_shared<ThreadObject>(start, parameter, suspended);
    // The handle is made before the thread starts, so running out of handles never leaves a thread
    // running that the caller cannot reach.
    HANDLE handle = add_handle(thread);
    if (!handle) {
        fail(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (!suspended && !thread->start_now()) {
        remove_handle(handle);
        fail(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Written after the start, so a running thread may get going before its creator's variable
    // holds the id; inside the thread, GetCurrentThreadId already gives it.
    if (threadId)
        *threadId = thread->id();
    succeed();
    return handle;
}

// Returns the previous suspend count: 1 means the thread runs now.
DWORD ResumeThread(HANDLE handle)
{
    auto thread = find_handle_as<ThreadObject>(handle);
    if (!thread) {
        fail(ERROR_INVALID_HANDLE);
        return MAXDWORD;
    }
    DWORD previous = thread->resume();
    if (previous == MAXDWORD)
        fail(ERROR_NOT_ENOUGH_MEMORY);
    else
        succeed();
    return previous;
}

// Priorities are recorded only: the scheduler's default policy has no levels to map them onto.
BOOL SetThreadPriority(HANDLE handle, int priority)
{
    auto thread = find_handle_as<ThreadObject>(handle);
    if (!thread)
        return fail(ERROR_INVALID_HANDLE);
    if (!is_known_priority(priority))
        return fail(ERROR_INVALID_PARAMETER);
    thread->set_priority(priority);
    return succeed();
}

int GetThreadPriority(HANDLE handle)
{
    auto thread = find_handle_as<ThreadObject>(handle);
    if (!thread) {
        fail(ERROR_INVALID_HANDLE);
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    succeed();
    return thread->priority();
}

namespace {
BOOL exit_code_of(HANDLE handle, LPDWORD exitCode)
{
    // Tested before the handle, so a null pointer reports ERROR_INVALID_PARAMETER even when the
    // handle is bad as well.
    if (exitCode == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    auto thread = find_handle_as<ThreadObject>(handle);
    if (!thread)
        return fail(ERROR_INVALID_HANDLE);
    *exitCode = thread->exit_code();
    return succeed();
}
}  // namespace

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode)
{
    BOOL result = exit_code_of(handle, exitCode);
    // exitCode may be null when the call failed, so it is read only on success.
    trace_call(TracedFunction::GetExitCodeThread, handle, result,
               [&](TracedCall& call) { call.values[0] = result ? *exitCode : 0; });
    return result;
}

DWORD GetCurrentThreadId()
{
    // Threads from CreateThread got their id in run(). Any other, such as the main thread, draws
    // one from the same counter on its first call and keeps it.
    if (t_thread_id == 0)
        t_thread_id = allocate_thread_id();
    return t_thread_id;
}

void Sleep(DWORD milliseconds)
{
    // Traced before sleeping, so that an infinite sleep, which never returns, is recorded too.
    trace_call(TracedFunction::Sleep, nullptr, 0, [&](TracedCall& call) { call.values[0] = milliseconds; });
    // Zero only yields the processor. INFINITE needs its own loop, since taken as a plain number,
    // 4294967295 ms, it would end after about 49.7 days.
    if (milliseconds == 0)
        sched_yield();
    else if (milliseconds == INFINITE)
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(24));
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
