// The seams that change what the framework does or record what it did, all through its hook
// table, installed before main so that nothing the framework does escapes them.
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "afx/testing.h"
#include "../../src/internal.h"

using afx::detail::WindowRecord;

namespace afx::testing {
namespace {

std::atomic<bool> g_refuseNextThread{false};

bool RefuseThread() { return g_refuseNextThread.exchange(false); }

// Sent messages queued and not yet taken. Waiters are counted so that the framework's sends
// pay for a wake-up only while somebody waits.
struct SentQueue {
    std::atomic<std::size_t> queued{0};
    std::atomic<int> waiters{0};
    std::mutex mutex;
    std::condition_variable changed;
};

SentQueue& Sends() {
    static SentQueue* queue = new SentQueue;  // told by threads that may outlive statics
    return *queue;
}

void SentQueueChanged(std::size_t queued) {
    SentQueue& sends = Sends();
    sends.queued = queued;
    if (sends.waiters == 0)
        return;
    { std::lock_guard lock(sends.mutex); }  // a waiter between its check and its sleep is asleep now
    sends.changed.notify_all();
}

struct Minimized {
    std::weak_ptr<WindowRecord> record;  // expired or dead: the window is gone
    QSize client;
};

struct MinimizedWindows {
    std::mutex mutex;
    std::map<const WindowRecord*, Minimized> byRecord;
};

MinimizedWindows& Iconic() {
    static MinimizedWindows* windows = new MinimizedWindows;
    return *windows;
}

std::optional<QSize> MinimizedClientSize(const WindowRecord& record) {
    MinimizedWindows& windows = Iconic();
    std::lock_guard lock(windows.mutex);
    auto found = windows.byRecord.find(&record);
    if (found == windows.byRecord.end())
        return std::nullopt;
    std::shared_ptr<WindowRecord> live = found->second.record.lock();
    if (live.get() != &record || !live->alive) {
        windows.byRecord.erase(found);  // a destroyed window's state ends with it
        return std::nullopt;
    }
    return found->second.client;
}

struct IconCalls {
    std::mutex mutex;
    std::unique_ptr<std::vector<DrawIconCall>> recording;  // null while no recorder is alive
};

IconCalls& Icons() {
    static IconCalls* calls = new IconCalls;
    return *calls;
}

void DrewIcon(int x, int y, HICON icon) {
    IconCalls& calls = Icons();
    std::lock_guard lock(calls.mutex);
    if (calls.recording)
        calls.recording->push_back({x, y, icon});
}

std::atomic<const rc::ResourceTable*> g_resourceTable{nullptr};

const rc::ResourceTable* ResourceTable() { return g_resourceTable.load(); }

constexpr afx::detail::FrameworkHooks kHooks{
    .refuseThread = &RefuseThread,
    .sentQueueChanged = &SentQueueChanged,
    .minimizedClientSize = &MinimizedClientSize,
    .drewIcon = &DrewIcon,
    .resourceTable = &ResourceTable,
};

[[maybe_unused]] const bool g_installed = (afx::detail::InstallHooks(&kHooks), true);

}  // namespace

void FailNextThreadCreation() { g_refuseNextThread = true; }

bool WaitForQueuedSends(std::size_t count, std::chrono::milliseconds timeout) {
    SentQueue& sends = Sends();
    std::unique_lock lock(sends.mutex);
    ++sends.waiters;
    bool reached = sends.changed.wait_for(lock, timeout, [&] { return sends.queued >= count; });
    --sends.waiters;
    return reached;
}

void SimulateIconic(CWnd& window, int clientWidth, int clientHeight) {
    if (std::shared_ptr<WindowRecord> record = afx::detail::LookupAttached(&window)) {
        MinimizedWindows& windows = Iconic();
        std::lock_guard lock(windows.mutex);
        windows.byRecord[record.get()] = {record, QSize(clientWidth, clientHeight)};
    }
}

void ClearSimulatedIconic(CWnd& window) {
    if (std::shared_ptr<WindowRecord> record = afx::detail::LookupAttached(&window)) {
        MinimizedWindows& windows = Iconic();
        std::lock_guard lock(windows.mutex);
        windows.byRecord.erase(record.get());
    }
}

PaintRecorder::PaintRecorder() {
    IconCalls& calls = Icons();
    std::lock_guard lock(calls.mutex);
    if (calls.recording)
        afx::detail::FailLoudly("PaintRecorder: only one recorder may be alive at a time");
    calls.recording = std::make_unique<std::vector<DrawIconCall>>();
}

PaintRecorder::~PaintRecorder() {
    IconCalls& calls = Icons();
    std::lock_guard lock(calls.mutex);
    calls.recording.reset();
}

std::vector<DrawIconCall> PaintRecorder::DrawIconCalls() const {
    IconCalls& calls = Icons();
    std::lock_guard lock(calls.mutex);
    return calls.recording ? *calls.recording : std::vector<DrawIconCall>{};
}

ScopedResourceTable::ScopedResourceTable(const rc::ResourceTable& table) : m_previous(g_resourceTable.load()) {
    g_resourceTable = &table;
}

ScopedResourceTable::~ScopedResourceTable() { g_resourceTable = m_previous; }

}  // namespace afx::testing
