// Dispatch on the owner thread, and the queue that carries other threads' messages to it.
//
// Sent and posted messages from any thread go into one queue guarded by our own mutex and
// condition variable (ThreadSanitizer understands those), and a posted QEvent wakes the GUI
// thread's event loop, whichever loop is running: the modal dialog's, a message box's, the
// application's. Sent messages are handled before posted ones, as on Windows.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <condition_variable>
#include <deque>

#include "internal.h"

namespace afx::detail {
namespace {

thread_local std::vector<MessageFrame> t_frames;

struct SentMessage {
    std::shared_ptr<WindowRecord> target;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    enum class State { Queued, Running, Done, Cancelled } state = State::Queued;
};

struct PostedMessage {
    std::shared_ptr<WindowRecord> target;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

class MessagePump;

struct PumpShared {
    std::mutex mutex;
    std::condition_variable changed;  // a sent message finished, or one was queued
    MessagePump* pump = nullptr;  // lives on the GUI thread; nullptr when there is none
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::deque<PostedMessage> posted;
    bool wakePending = false;
};

PumpShared& Shared() {
    static PumpShared* shared = new PumpShared;  // reachable from threads that outlive statics
    return *shared;
}

const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class MessagePump final : public QObject {
public:
    explicit MessagePump(QObject* parent) : QObject(parent) {}

    ~MessagePump() override {
        PumpShared& shared = Shared();
        std::lock_guard lock(shared.mutex);
        shared.pump = nullptr;
        for (auto& item : shared.sent)
            item->state = SentMessage::State::Cancelled;
        shared.sent.clear();
        shared.posted.clear();
        shared.changed.notify_all();
    }

    // Called with the shared mutex held.
    void WakeLocked(PumpShared& shared) {
        if (shared.wakePending)
            return;
        shared.wakePending = true;
        QCoreApplication::postEvent(this, new QEvent(kWakeEvent));
    }

protected:
    bool event(QEvent* e) override {
        {
            // Wake events are made on the posting thread under this mutex; taking it before
            // reading one orders that for ThreadSanitizer, which cannot see Qt's own handover.
            std::lock_guard lock(Shared().mutex);
        }
        if (e->type() != kWakeEvent)
            return QObject::event(e);
        Drain();
        return true;
    }

private:
    // Takes one message at a time, so a handler that opens a nested loop lets that loop handle
    // the messages behind it.
    void Drain() {
        PumpShared& shared = Shared();
        std::unique_lock lock(shared.mutex);
        shared.wakePending = false;
        for (;;) {
            if (!shared.sent.empty()) {
                std::shared_ptr<SentMessage> item = shared.sent.front();
                shared.sent.pop_front();
                item->state = SentMessage::State::Running;
                lock.unlock();
                LRESULT result = 0;
                if (item->target->alive)
                    result = Dispatch(*item->target, item->message, item->wParam, item->lParam);
                lock.lock();
                item->result = result;
                item->state = SentMessage::State::Done;
                shared.changed.notify_all();
            } else if (!shared.posted.empty()) {
                PostedMessage item = std::move(shared.posted.front());
                shared.posted.pop_front();
                lock.unlock();
                if (item.target->alive)
                    Dispatch(*item.target, item.message, item.wParam, item.lParam);
                item.target.reset();
                lock.lock();
            } else {
                return;
            }
        }
    }
};

struct DispatchDepth {
    static inline thread_local int depth = 0;
};

}  // namespace

bool EnsurePump() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    PumpShared& shared = Shared();
    {
        std::lock_guard lock(shared.mutex);
        if (shared.pump)
            return true;
    }
    auto* pump = new MessagePump(app);  // deleted with the application
    std::lock_guard lock(shared.mutex);
    shared.pump = pump;
    return true;
}

bool InDispatch() { return DispatchDepth::depth > 0; }

const MessageFrame* CurrentMessage() { return t_frames.empty() ? nullptr : &t_frames.back(); }

LRESULT Dispatch(WindowRecord& record, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<WindowRecord> keep = Lookup(&record);
    if (!keep)
        return 0;
    CWnd* object = ObjectFor(record);
    t_frames.push_back({message, wParam, lParam});
    ++DispatchDepth::depth;
    struct Unwind {
        ~Unwind() {
            --DispatchDepth::depth;
            t_frames.pop_back();
        }
    } unwind;
    return object->WindowProc(message, wParam, lParam);
}

LRESULT SendFromOtherThread(const std::shared_ptr<WindowRecord>& record, UINT message, WPARAM wParam,
                            LPARAM lParam) {
    PumpShared& shared = Shared();
    auto item = std::make_shared<SentMessage>();
    item->target = record;
    item->message = message;
    item->wParam = wParam;
    item->lParam = lParam;
    std::unique_lock lock(shared.mutex);
    if (!shared.pump || !record->alive)
        return 0;
    shared.sent.push_back(item);
    shared.pump->WakeLocked(shared);
    shared.changed.notify_all();
    shared.changed.wait(lock, [&] {
        return item->state == SentMessage::State::Done || item->state == SentMessage::State::Cancelled;
    });
    return item->state == SentMessage::State::Done ? item->result : 0;
}

bool Post(const std::shared_ptr<WindowRecord>& record, UINT message, WPARAM wParam, LPARAM lParam) {
    PumpShared& shared = Shared();
    std::lock_guard lock(shared.mutex);
    if (!shared.pump || !record->alive)
        return FALSE;
    shared.posted.push_back({record, message, wParam, lParam});
    shared.pump->WakeLocked(shared);
    return TRUE;
}

void CancelMessagesFor(const WindowRecord& record) {
    PumpShared& shared = Shared();
    std::lock_guard lock(shared.mutex);
    std::erase_if(shared.sent, [&](const std::shared_ptr<SentMessage>& item) {
        if (item->target.get() != &record)
            return false;
        item->state = SentMessage::State::Cancelled;
        return true;
    });
    std::erase_if(shared.posted, [&](const PostedMessage& item) { return item.target.get() == &record; });
    shared.changed.notify_all();
}

}  // namespace afx::detail

namespace afx::testing {

bool WaitForQueuedSends(std::size_t count, std::chrono::milliseconds timeout) {
    detail::PumpShared& shared = detail::Shared();
    std::unique_lock lock(shared.mutex);
    return shared.changed.wait_for(lock, timeout, [&] { return shared.sent.size() >= count; });
}

}  // namespace afx::testing
