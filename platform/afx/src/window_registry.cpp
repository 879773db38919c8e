// Live windows: records by handle, the links between records and CWnd objects, destruction.
#include <QCoreApplication>
#include <QEventLoop>
#include <QVariant>

#include <cstdio>
#include <cstdlib>
#include <typeinfo>
#include <unordered_map>

#include "internal.h"

namespace afx::detail {
namespace {

const char* const kRecordProperty = "afx_window_record";

struct Registry {
    std::mutex mutex;
    std::unordered_map<WindowRecord*, std::shared_ptr<WindowRecord>> live;
};

Registry& TheRegistry() {
    static Registry* registry = new Registry;  // outlives every static CWnd
    return *registry;
}

}  // namespace

std::string WindowRecord::Text() const {
    std::lock_guard lock(textMutex);
    return text;
}

void WindowRecord::SetText(std::string value) {
    std::lock_guard lock(textMutex);
    text = std::move(value);
}

bool WindowRecord::SetTextToRepaint(const char* value) {
    std::lock_guard lock(textMutex);
    text.assign(value);  // reuses the buffer: a stream of texts allocates nothing
    textUnshown = true;
    if (repaintScheduled)
        return false;
    repaintScheduled = true;
    return true;
}

std::mutex& RegistryMutex() { return TheRegistry().mutex; }

std::shared_ptr<WindowRecord> NewRecord(WindowKind kind) {
    auto record = std::make_shared<WindowRecord>();
    record->kind = kind;
    record->owner = std::this_thread::get_id();
    std::lock_guard lock(RegistryMutex());
    TheRegistry().live.emplace(record.get(), record);
    return record;
}

std::shared_ptr<WindowRecord> Lookup(HWND handle) {
    if (!handle)
        return nullptr;
    std::lock_guard lock(RegistryMutex());
    auto found = TheRegistry().live.find(handle);
    return found == TheRegistry().live.end() ? nullptr : found->second;
}

std::shared_ptr<WindowRecord> LookupAttached(const CWnd* window) {
    if (!window)
        return nullptr;
    std::lock_guard lock(RegistryMutex());
    auto found = TheRegistry().live.find(window->m_hWnd);
    return found == TheRegistry().live.end() ? nullptr : found->second;
}

namespace {

// Only the framework's own control classes are known not to override the window procedure; a
// class of the program's may, so its windows keep every message on the owner thread.
bool HandlesTextByDefault(const CWnd& window) {
    const std::type_info& type = typeid(window);
    bool frameworkClass = type == typeid(CWnd) || type == typeid(CStatic) || type == typeid(CButton) ||
                          type == typeid(CComboBox);
    return frameworkClass && !FindEntry(window.GetMessageMap(), WM_SETTEXT, 0, 0);
}

}  // namespace

// Called once the object is fully built (DDX_Control, dialog creation), so typeid sees its class.
void Attach(WindowRecord& record, CWnd& window) {
    record.textByDefaultProc = HandlesTextByDefault(window);
    std::lock_guard lock(RegistryMutex());
    record.object = &window;
    window.m_hWnd = &record;
}

void Detach(WindowRecord& record) {
    record.textByDefaultProc = true;  // the framework's stand-in object takes over
    std::lock_guard lock(RegistryMutex());
    if (record.object && record.object->m_hWnd == &record)
        record.object->m_hWnd = nullptr;
    record.object = nullptr;
}

CWnd* ObjectFor(WindowRecord& record) {
    {
        std::lock_guard lock(RegistryMutex());
        if (record.object)
            return record.object;
    }
    if (!record.temporary) {
        record.temporary = std::make_unique<CWnd>();
        std::lock_guard lock(RegistryMutex());
        record.temporary->m_hWnd = &record;
    }
    return record.temporary.get();
}

void BindWidget(WindowRecord& record, QWidget* widget) {
    record.widget = widget;
    widget->setProperty(kRecordProperty, QVariant::fromValue(static_cast<void*>(&record)));
}

WindowRecord* RecordOfWidget(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        QVariant value = w->property(kRecordProperty);
        if (value.isValid()) {
            auto* record = static_cast<WindowRecord*>(value.value<void*>());
            return Lookup(record) ? record : nullptr;
        }
        if (w->isWindow())
            break;
    }
    return nullptr;
}

void RequireOwnerThread(const WindowRecord& record, const char* operation) {
    if (record.owner != std::this_thread::get_id())
        FailLoudly(std::string(operation) +
                   " was called from a thread that does not own the window; post a message to the window "
                   "and do the work in its handler instead");
}

void DestroyWindowTree(WindowRecord& record) {
    std::shared_ptr<WindowRecord> keep = Lookup(&record);
    if (!keep)
        return;
    for (WindowRecord* child : record.dialog.children)
        DestroyWindowTree(*child);
    record.dialog.children.clear();

    record.alive = false;
    CancelMessagesFor(record);
    if (record.dialog.loop) {
        record.dialog.loop->exit(-1);  // a modal loop whose window is gone has nothing to wait for
        record.dialog.loop = nullptr;
    }

    CWnd* object = nullptr;
    {
        std::lock_guard lock(RegistryMutex());
        object = record.object;
        TheRegistry().live.erase(&record);
    }
    if (CWinApp* app = AfxGetApp(); app && object && app->m_pMainWnd == object)
        app->m_pMainWnd = nullptr;
    Detach(record);
    if (record.temporary) {
        std::lock_guard lock(RegistryMutex());
        record.temporary->m_hWnd = nullptr;
    }

    if (QWidget* widget = record.widget.data(); widget && widget->isWindow()) {
        widget->hide();
        // Deleting a widget from inside one of its own handlers would pull it from under Qt.
        if (InDispatch())
            widget->deleteLater();
        else
            delete widget;
    }
    // `keep` holds the record until here; temporaries die with it.
}

[[noreturn]] void FailLoudly(const std::string& message) {
    std::fprintf(stderr, "afx: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace afx::detail
