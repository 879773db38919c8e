// CWinApp: the one application object, its icon loading and its help command.
#include <cstdio>
#include <filesystem>

#include "app_instance.h"
#include "message_box.h"
#include "paint.h"

using namespace afx::detail;

namespace {

// The executable's file name without its extension, as the framework names an application.
std::string executable_name()
{
    std::error_code error;
    // The error_code overload reports failure without throwing, and the name is then
    // "application". Only the last extension goes: a target of /opt/demo.bin gives "demo".
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("application") : path.stem().string();
}

}  // namespace

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCTSTR appName) : m_pszAppName(nullptr), m_pMainWnd(nullptr)
{
    // Registering comes first, so a second application object fails loudly before it takes a name.
    register_app(*this);
    m_appName = appName ? appName : executable_name();
    // Points into m_appName's own buffer, so it holds only while that string is neither changed
    // nor destroyed.
    m_pszAppName = m_appName.c_str();
}

CWinApp::~CWinApp()
{
    unregister_app(*this);
}

BOOL CWinApp::HandleCommandLine(int&, char**, int*)
{
    return TRUE;
}

BOOL CWinApp::InitInstance()
{
    return TRUE;
}

int CWinApp::ExitInstance()
{
    return 0;
}

HICON CWinApp::LoadIcon(UINT id) const
{
    return load_icon_resource(id);
}

void CWinApp::OnHelp()
{
    const rc::VersionInfo* info = afx::find_version_info();
    std::string product = afx::version_string("ProductName").value_or("");
    // A missing ProductName and an empty one both arrive here as "", and either way the
    // application name stands in.
    if (product.empty())
        product = m_appName;
    std::string text = product;
    if (info)
        text += "\nVersion " + afx::format_version(info->product_version_ms, info->product_version_ls);
    // The main window owns the box while it has a window; before or after that the box is shown
    // without an owner.
    if (m_pMainWnd && m_pMainWnd->GetSafeHwnd())
        m_pMainWnd->MessageBox(text.c_str(), m_pszAppName, MB_OK);
    else
        show_message_box(nullptr, text, m_appName);
}
