// The registry of live windows; the one lock that guards CWnd <-> record links.
#pragma once

#include <memory>
#include <mutex>

#include "window_record.h"

namespace afx::detail {

std::mutex& registry_mutex();
// `stand_in` answers for the window while no object of the program's is attached; the window
// side makes it, so the registry never constructs a CWnd itself.
std::shared_ptr<WindowRecord> new_record(WindowKind kind, std::unique_ptr<CWnd> stand_in);
std::shared_ptr<WindowRecord> lookup(HWND handle);                  // nullptr when not live
std::shared_ptr<WindowRecord> lookup_attached(const CWnd* window);  // the record of window->m_hWnd
void attach(WindowRecord& record, CWnd& window);
void detach(WindowRecord& record);
// The framework's stand-in lets go of the window, as the window is destroyed.
void unlink_stand_in(WindowRecord& record);
// The attached object, else the framework-owned stand-in.
CWnd* object_for(WindowRecord& record);
WindowRecord* record_of_widget(const QWidget* widget);  // walks up to the nearest window widget
void bind_widget(WindowRecord& record, QWidget* widget);
// Takes the record out of the live windows; returns the object attached to it, if any.
CWnd* unregister(WindowRecord& record);

// Fails loudly when a widget operation comes from a thread that does not own the window.
void require_owner_thread(const WindowRecord& record, const char* operation);

}  // namespace afx::detail
