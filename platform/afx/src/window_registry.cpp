// Live windows: records by handle, and the links between records and CWnd objects.
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <typeinfo>
#include <unordered_map>

#include "fail_loudly.h"
#include "window_registry.h"

namespace afx::detail {
namespace {

const char* const kRecordProperty = "afx_window_record";

struct Registry {
    std::mutex mutex;
    std::unordered_map<WindowRecord*, std::shared_ptr<WindowRecord>> live;
};

Registry& the_registry()
{
    static Registry* registry = new Registry;  // outlives every static CWnd
    return *registry;
}

// A receiver sends its window a text per byte: each thread remembers, weakly, the record it
// found last, and takes the registry's mutex only for another window or after any link between
// windows and objects changed (the count tells).
std::atomic<std::uint64_t> g_link_changes{0};

struct RememberedWindow {
    const CWnd* window = nullptr;
    std::uint64_t link_changes = 0;
    std::weak_ptr<WindowRecord> record;
};

thread_local RememberedWindow t_remembered;

// Called with the registry's mutex held after any link changed: what threads remember is stale.
void links_changed()
{
    g_link_changes.fetch_add(1, std::memory_order_release);
}

}  // namespace

std::mutex& registry_mutex()
{
    return the_registry().mutex;
}

std::shared_ptr<WindowRecord> new_record(WindowKind kind, std::unique_ptr<CWnd> stand_in)
{
    auto record = std::make_shared<WindowRecord>();
    record->kind = kind;
    record->owner = std::this_thread::get_id();
    record->stand_in = std::move(stand_in);
    std::lock_guard lock(registry_mutex());
    record->stand_in->m_hWnd = record.get();
    the_registry().live.emplace(record.get(), record);
    links_changed();
    return record;
}

std::shared_ptr<WindowRecord> lookup(HWND handle)
{
    if (!handle)
        return nullptr;
    std::lock_guard lock(registry_mutex());
    auto found = the_registry().live.find(handle);
    return found == the_registry().live.end() ? nullptr : found->second;
}

std::shared_ptr<WindowRecord> lookup_attached(const CWnd* window)
{
    if (!window)
        return nullptr;
    const std::uint64_t link_changes = g_link_changes.load(std::memory_order_acquire);
    if (t_remembered.window == window && t_remembered.link_changes == link_changes)
        if (std::shared_ptr<WindowRecord> record = t_remembered.record.lock())
            return record;
    std::lock_guard lock(registry_mutex());
    auto found = the_registry().live.find(window->m_hWnd);
    std::shared_ptr<WindowRecord> record = found == the_registry().live.end() ? nullptr : found->second;
    // The count read before the lock: a change in between leaves this stale at once.
    t_remembered = {window, link_changes, record};
    return record;
}

namespace {

// Only the framework's own control classes are known not to override the window procedure; a
// class of the program's may, so its windows keep every message on the owner thread.
bool handles_text_by_default(const CWnd& window)
{
    const std::type_info& type = typeid(window);
    bool framework_class =
        type == typeid(CWnd) || type == typeid(CStatic) || type == typeid(CButton) || type == typeid(CComboBox);
    return framework_class && !find_entry(window.GetMessageMap(), WM_SETTEXT, 0, 0);
}

}  // namespace

// Called once the object is fully built (DDX_Control, dialog creation), so typeid sees its class.
void attach(WindowRecord& record, CWnd& window)
{
    record.text_by_default_proc = handles_text_by_default(window);
    std::lock_guard lock(registry_mutex());
    record.object = &window;
    window.m_hWnd = &record;
    links_changed();
}

void detach(WindowRecord& record)
{
    record.text_by_default_proc = true;  // the framework's stand-in object takes over
    std::lock_guard lock(registry_mutex());
    if (record.object && record.object->m_hWnd == &record)
        record.object->m_hWnd = nullptr;
    record.object = nullptr;
    links_changed();
}

void unlink_stand_in(WindowRecord& record)
{
    std::lock_guard lock(registry_mutex());
    record.stand_in->m_hWnd = nullptr;
    links_changed();
}

CWnd* object_for(WindowRecord& record)
{
    std::lock_guard lock(registry_mutex());
    return record.object ? record.object : record.stand_in.get();
}

void bind_widget(WindowRecord& record, QWidget* widget)
{
    record.widget = widget;
    widget->setProperty(kRecordProperty, QVariant::fromValue(static_cast<void*>(&record)));
}

WindowRecord* record_of_widget(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        QVariant value = w->property(kRecordProperty);
        if (value.isValid()) {
            auto* record = static_cast<WindowRecord*>(value.value<void*>());
            return lookup(record) ? record : nullptr;
        }
        if (w->isWindow())
            break;
    }
    return nullptr;
}

void require_owner_thread(const WindowRecord& record, const char* operation)
{
    if (record.owner != std::this_thread::get_id())
        fail_loudly(std::string(operation) +
                    " was called from a thread that does not own the window; post a message to the window "
                    "and do the work in its handler instead");
}

CWnd* unregister(WindowRecord& record)
{
    std::lock_guard lock(registry_mutex());
    the_registry().live.erase(&record);
    links_changed();
    return record.object;
}

}  // namespace afx::detail
