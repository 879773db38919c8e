// The seams that change what the framework does or record what it did, all through its hook
// table, installed before main so that nothing the framework does escapes them.
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "afx/testing.h"
#include "fail_loudly.h"
#include "hooks.h"
#include "window_registry.h"

using afx::detail::WindowRecord;

namespace afx::testing {
namespace {

std::atomic<bool> g_refuse_next_thread{false};

bool refuse_thread()
{
    return g_refuse_next_thread.exchange(false);
}

// Sent messages queued and not yet taken. Waiters are counted so that the framework's sends
// pay for a wake-up only while somebody waits.
struct SentQueue {
    std::atomic<std::size_t> queued{0};
    std::atomic<int> waiters{0};
    std::mutex mutex;
    std::condition_variable changed;
};

SentQueue& sent_queue()
{
    static SentQueue* queue = new SentQueue;  // told by threads that may outlive statics
    return *queue;
}

void sent_queue_changed(std::size_t queued)
{
    SentQueue& sends = sent_queue();
    sends.queued = queued;
    if (sends.waiters == 0)
        return;
    {
        std::lock_guard lock(sends.mutex);
    }  // a waiter between its check and its sleep is asleep now
    sends.changed.notify_all();
}

struct Minimized {
    std::weak_ptr<WindowRecord> record;  // expired or dead: the window is gone
    QSize client;
};

struct MinimizedWindows {
    std::mutex mutex;
    std::map<const WindowRecord*, Minimized> by_record;
};

MinimizedWindows& iconic()
{
    static MinimizedWindows* windows = new MinimizedWindows;
    return *windows;
}

std::optional<QSize> minimized_client_size(const WindowRecord& record)
{
    MinimizedWindows& windows = iconic();
    std::lock_guard lock(windows.mutex);
    auto found = windows.by_record.find(&record);
    if (found == windows.by_record.end())
        return std::nullopt;
    std::shared_ptr<WindowRecord> live = found->second.record.lock();
    if (live.get() != &record || !live->alive) {
        windows.by_record.erase(found);  // a destroyed window's state ends with it
        return std::nullopt;
    }
    return found->second.client;
}

struct IconCalls {
    std::mutex mutex;
    std::unique_ptr<std::vector<DrawIconCall>> recording;  // null while no recorder is alive
};

IconCalls& icons()
{
    static IconCalls* calls = new IconCalls;
    return *calls;
}

void drew_icon(int x, int y, HICON icon)
{
    IconCalls& calls = icons();
    std::lock_guard lock(calls.mutex);
    if (calls.recording)
        calls.recording->push_back({x, y, icon});
}

std::atomic<const rc::ResourceTable*> g_resource_table{nullptr};

const rc::ResourceTable* resource_table()
{
    return g_resource_table.load();
}

// Told and changed on the owner thread only.
std::function<void(QWidget&)>* g_text_drawn = nullptr;

void drawing_text(QWidget& label)
{
    if (g_text_drawn)
        (*g_text_drawn)(label);
}

constexpr afx::detail::FrameworkHooks kHooks{
    .refuse_thread = &refuse_thread,
    .sent_queue_changed = &sent_queue_changed,
    .minimized_client_size = &minimized_client_size,
    .drew_icon = &drew_icon,
    .resource_table = &resource_table,
    .drawing_text = &drawing_text,
};

[[maybe_unused]] const bool kHooksInstalled = (afx::detail::install_hooks(&kHooks), true);

}  // namespace

void fail_next_thread_creation()
{
    g_refuse_next_thread = true;
}

bool wait_for_queued_sends(std::size_t count, std::chrono::milliseconds timeout)
{
    SentQueue& sends = sent_queue();
    std::unique_lock lock(sends.mutex);
    ++sends.waiters;
    bool reached = sends.changed.wait_for(lock, timeout, [&] { return sends.queued >= count; });
    --sends.waiters;
    return reached;
}

void simulate_iconic(CWnd& window, int client_width, int client_height)
{
    if (std::shared_ptr<WindowRecord> record = afx::detail::lookup_attached(&window)) {
        MinimizedWindows& windows = iconic();
        std::lock_guard lock(windows.mutex);
        windows.by_record[record.get()] = {record, QSize(client_width, client_height)};
    }
}

void clear_simulated_iconic(CWnd& window)
{
    if (std::shared_ptr<WindowRecord> record = afx::detail::lookup_attached(&window)) {
        MinimizedWindows& windows = iconic();
        std::lock_guard lock(windows.mutex);
        windows.by_record.erase(record.get());
    }
}

PaintRecorder::PaintRecorder()
{
    IconCalls& calls = icons();
    std::lock_guard lock(calls.mutex);
    if (calls.recording)
        afx::detail::fail_loudly("PaintRecorder: only one recorder may be alive at a time");
    calls.recording = std::make_unique<std::vector<DrawIconCall>>();
}

PaintRecorder::~PaintRecorder()
{
    IconCalls& calls = icons();
    std::lock_guard lock(calls.mutex);
    calls.recording.reset();
}

std::vector<DrawIconCall> PaintRecorder::draw_icon_calls() const
{
    IconCalls& calls = icons();
    std::lock_guard lock(calls.mutex);
    return calls.recording ? *calls.recording : std::vector<DrawIconCall>{};
}

TextDrawWatcher::TextDrawWatcher(std::function<void(QWidget& label)> drawn)
{
    if (g_text_drawn)
        afx::detail::fail_loudly("TextDrawWatcher: only one watcher may be alive at a time");
    g_text_drawn = new std::function<void(QWidget&)>(std::move(drawn));
}

TextDrawWatcher::~TextDrawWatcher()
{
    delete std::exchange(g_text_drawn, nullptr);
}

ScopedResourceTable::ScopedResourceTable(const rc::ResourceTable& table) : previous_(g_resource_table.load())
{
    g_resource_table = &table;
}

ScopedResourceTable::~ScopedResourceTable()
{
    g_resource_table = previous_;
}

}  // namespace afx::testing
