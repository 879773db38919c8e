// The queue that carries other threads' messages to the owner thread.
//
// Sent and posted messages from any thread go into one queue guarded by our own mutex and
// condition variable (ThreadSanitizer understands those), and a posted QEvent wakes the GUI
// thread's event loop, whichever loop is running: the modal dialog's, a message box's, the
// application's. Sent messages are handled before posted ones, as on Windows.
//
// One message skips the queue: a WM_SETTEXT to a static whose text only the default procedure
// handles is applied by the sender itself when the owner could not tell (set_text_in_place below
// says why), and the owner is woken at most once per display frame to repaint. Painting that
// frame counts as sleeping (OwnerInFrameworkCode): on a real X server it waits for the server,
// and a sender held for it would wait with it.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <condition_variable>
#include <deque>

#include "hooks.h"
#include "message_queue.h"

namespace afx::detail {
namespace {

struct SentMessage {
    std::shared_ptr<WindowRecord> target;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    LRESULT result = 0;
    enum class State { Queued, Running, Done, Cancelled } state = State::Queued;
};

struct PostedMessage {
    std::shared_ptr<WindowRecord> target;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};

class MessagePump;

struct PumpShared {
    std::mutex mutex;
    std::condition_variable changed;  // a sent message finished, or one was queued
    MessagePump* pump = nullptr;      // lives on the GUI thread; nullptr when there is none
    PumpCallbacks callbacks{};        // set with the pump
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::deque<PostedMessage> posted;
    // Statics whose text was applied in place and that the owner has not yet repainted; each at
    // most once (WindowRecord::repaint_scheduled), so this stays as short as the window list.
    std::vector<std::weak_ptr<WindowRecord>> repaints;
    // The owner thread sleeps in an event loop (any nesting) and has run nothing since it went
    // to sleep: set as its dispatcher is about to block, cleared by whatever it does next.
    bool owner_waiting = false;
    bool wake_pending = false;
};

PumpShared& pump_shared()
{
    static PumpShared* shared = new PumpShared;  // reachable from threads that outlive statics
    return *shared;
}

// Called with the shared mutex held, after every change to the queue of sent messages and,
// for a new message, after the owner has been woken for it.
void sent_queue_changed(const PumpShared& shared)
{
    if (const FrameworkHooks* hooks = installed_hooks(); hooks && hooks->sent_queue_changed)
        hooks->sent_queue_changed(shared.sent.size());
}

const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// How deep the owner is in OwnerInFrameworkCode. The frame's own events (the label's paint) pass
// the application's filter like any other; they must not end the frame, only dispatch does.
thread_local int t_framework_depth = 0;

}  // namespace

void owner_is_running()
{
    PumpShared& shared = pump_shared();
    // Only the owner thread writes the flag, so it may read it without the lock: already cleared,
    // there is nothing to order against the senders, and every event the owner handles passes
    // here without touching the lock the receiver takes per text.
    if (!shared.owner_waiting)
        return;
    std::lock_guard lock(shared.mutex);
    shared.owner_waiting = false;
}

OwnerInFrameworkCode::OwnerInFrameworkCode()
{
    ++t_framework_depth;
    PumpShared& shared = pump_shared();
    std::lock_guard lock(shared.mutex);
    shared.owner_waiting = shared.pump != nullptr;
}

OwnerInFrameworkCode::~OwnerInFrameworkCode()
{
    --t_framework_depth;
    owner_is_running();  // back to whatever called the frame: it may be code of the program
}

namespace {

class MessagePump final : public QObject {
public:
    explicit MessagePump(QCoreApplication* app) : QObject(app)
    {
        // Every event the owner handles passes the application's filters first, so the flag is
        // cleared before any code of the program runs. An event loop that ends without an event
        // (quit from another thread) is caught by awake() or by the next Dispatch.
        app->installEventFilter(this);
        if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(app->thread())) {
            connect(
                dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                [] {
                    PumpShared& shared = pump_shared();
                    std::lock_guard lock(shared.mutex);
                    shared.owner_waiting = true;
                },
                Qt::DirectConnection);
            connect(dispatcher, &QAbstractEventDispatcher::awake, this, &owner_is_running, Qt::DirectConnection);
        }
    }

    ~MessagePump() override
    {
        PumpShared& shared = pump_shared();
        std::lock_guard lock(shared.mutex);
        shared.pump = nullptr;
        shared.owner_waiting = false;
        for (auto& item : shared.sent)
            item->state = SentMessage::State::Cancelled;
        shared.sent.clear();
        sent_queue_changed(shared);
        shared.posted.clear();
        shared.repaints.clear();
        shared.changed.notify_all();
    }

    // Called with the shared mutex held.
    void wake_locked(PumpShared& shared)
    {
        if (shared.wake_pending)
            return;
        shared.wake_pending = true;
        QCoreApplication::postEvent(this, new QEvent(kWakeEvent));
    }

protected:
    bool eventFilter(QObject*, QEvent*) override
    {
        if (t_framework_depth == 0)
            owner_is_running();
        return false;
    }

    bool event(QEvent* e) override
    {
        {
            // Wake events are made on the posting thread under this mutex; taking it before
            // reading one orders that for ThreadSanitizer, which cannot see Qt's own handover.
            std::lock_guard lock(pump_shared().mutex);
        }
        if (e->type() != kWakeEvent)
            return QObject::event(e);
        drain();
        return true;
    }

private:
    // Takes one message at a time, so a handler that opens a nested loop lets that loop handle
    // the messages behind it.
    void drain()
    {
        PumpShared& shared = pump_shared();
        std::unique_lock lock(shared.mutex);
        shared.wake_pending = false;
        const PumpCallbacks callbacks = shared.callbacks;
        if (!shared.repaints.empty()) {
            std::vector<std::weak_ptr<WindowRecord>> repaints;
            repaints.swap(shared.repaints);
            lock.unlock();
            {
                OwnerInFrameworkCode repainting;
                for (const std::weak_ptr<WindowRecord>& weak : repaints)
                    if (std::shared_ptr<WindowRecord> record = weak.lock(); record && callbacks.is_alive(*record))
                        callbacks.repaint(*record);
            }
            lock.lock();
        }
        for (;;) {
            if (!shared.sent.empty()) {
                std::shared_ptr<SentMessage> item = shared.sent.front();
                shared.sent.pop_front();
                sent_queue_changed(shared);
                item->state = SentMessage::State::Running;
                lock.unlock();
                LRESULT result = 0;
                if (callbacks.is_alive(*item->target))
                    result = callbacks.deliver(*item->target, item->message, item->wparam, item->lparam);
                lock.lock();
                item->result = result;
                item->state = SentMessage::State::Done;
                shared.changed.notify_all();
            } else if (!shared.posted.empty()) {
                PostedMessage item = std::move(shared.posted.front());
                shared.posted.pop_front();
                lock.unlock();
                if (callbacks.is_alive(*item.target))
                    callbacks.deliver(*item.target, item.message, item.wparam, item.lparam);
                item.target.reset();
                lock.lock();
            } else {
                return;
            }
        }
    }
};

}  // namespace

bool make_pump(const PumpCallbacks& callbacks)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    PumpShared& shared = pump_shared();
    {
        std::lock_guard lock(shared.mutex);
        if (shared.pump)
            return true;
    }
    auto* pump = new MessagePump(app);  // deleted with the application
    std::lock_guard lock(shared.mutex);
    shared.callbacks = callbacks;
    shared.pump = pump;
    return true;
}

LRESULT send_from_other_thread(const std::shared_ptr<WindowRecord>& record, UINT message, WPARAM wparam, LPARAM lparam)
{
    PumpShared& shared = pump_shared();
    auto item = std::make_shared<SentMessage>();
    item->target = record;
    item->message = message;
    item->wparam = wparam;
    item->lparam = lparam;
    std::unique_lock lock(shared.mutex);
    if (!shared.pump || !shared.callbacks.is_alive(*record))
        return 0;
    shared.sent.push_back(item);
    shared.pump->wake_locked(shared);
    sent_queue_changed(shared);
    shared.changed.notify_all();
    shared.changed.wait(
        lock, [&] { return item->state == SentMessage::State::Done || item->state == SentMessage::State::Cancelled; });
    return item->state == SentMessage::State::Done ? item->result : 0;
}

// Why nobody can tell this from the round trip. On Windows a sent message is handled at the
// owner's next message retrieval, before posted messages and after the sent messages queued
// ahead of it, and the sender waits until then. Here the sender applies the text itself, under
// the pump's lock, only when
//   - the window is a static whose text no message map entry and no window procedure of the
//     program sees (text_by_default_proc): the default procedure's whole effect is the text and a
//     repaint, and no code of the program runs for it;
//   - no sent message is queued or running: none would have been handled before this one;
//   - the owner sleeps in an event loop, of any nesting (a message box inside a handler too),
//     and has run nothing since (owner_waiting): it is at a retrieval point with nothing to do,
//     where the round trip would have handled this message first thing after waking.
//     Painting the status line's frame from the loop counts as sleeping: it runs no code of the
//     program, and the text lands between two retrievals all the same.
// The owner clears owner_waiting under the same lock before it runs anything, so no code of the
// program, on the owner or elsewhere, can see the text change except where the owner could
// have retrieved the message. The history is then one the round trip produces when the owner
// wakes at once: posted messages queued before or after see the new text (sent before posted);
// GetWindowText on any thread returns it once the send returns; a window destroyed first takes
// the round trip, which returns 0 at once; an owner that is busy, even outside any handler,
// gets the round trip. What remains is that the label shows the text at the next display
// frame rather than at once, which the static does for the owner's own texts too.
bool set_text_in_place(const std::shared_ptr<WindowRecord>& record, const char* text)
{
    if (record->kind != WindowKind::Static || !record->text_by_default_proc)
        return false;
    PumpShared& shared = pump_shared();
    std::lock_guard lock(shared.mutex);
    if (!shared.pump || !shared.callbacks.is_alive(*record) || !shared.sent.empty() || !shared.owner_waiting)
        return false;
    if (record->set_text_to_repaint(text ? text : "")) {
        shared.repaints.push_back(record);
        shared.pump->wake_locked(shared);
    }
    return true;
}

bool post(const std::shared_ptr<WindowRecord>& record, UINT message, WPARAM wparam, LPARAM lparam)
{
    PumpShared& shared = pump_shared();
    std::lock_guard lock(shared.mutex);
    if (!shared.pump || !shared.callbacks.is_alive(*record))
        return FALSE;
    shared.posted.push_back({record, message, wparam, lparam});
    shared.pump->wake_locked(shared);
    return TRUE;
}

void cancel_messages_for(const WindowRecord& record)
{
    PumpShared& shared = pump_shared();
    std::lock_guard lock(shared.mutex);
    std::size_t cancelled = std::erase_if(shared.sent, [&](const std::shared_ptr<SentMessage>& item) {
        if (item->target.get() != &record)
            return false;
        item->state = SentMessage::State::Cancelled;
        return true;
    });
    if (cancelled != 0)
        sent_queue_changed(shared);
    std::erase_if(shared.posted, [&](const PostedMessage& item) { return item.target.get() == &record; });
    shared.changed.notify_all();
}

}  // namespace afx::detail
