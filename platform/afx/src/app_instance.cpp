// The one application object, found by AfxGetApp.
#include "app_instance.h"

#include <atomic>

#include "fail_loudly.h"

namespace afx::detail {
namespace {

std::atomic<CWinApp*> g_app{nullptr};

}  // namespace

void register_app(CWinApp& app)
{
    CWinApp* expected = nullptr;
    // Succeeds only while the slot is null, so of two objects constructed at once exactly one is
    // registered.
    if (!g_app.compare_exchange_strong(expected, &app))
        fail_loudly("a second CWinApp object was constructed; a program has exactly one application object");
}

void unregister_app(CWinApp& app)
{
    CWinApp* expected = &app;
    // Clears the slot only if it still holds this object; otherwise the registered one stays.
    g_app.compare_exchange_strong(expected, nullptr);
}

}  // namespace afx::detail

CWinApp* AfxGetApp()
{
    return afx::detail::g_app.load();
}
