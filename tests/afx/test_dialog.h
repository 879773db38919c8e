// A dialog over the main test template that records what reaches its handlers.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "afx/afx.h"
#include "afx/testing.h"
#include "gui_support/gui_support.h"
#include "test_resources.h"

namespace afx_test {

inline constexpr UINT WM_TEST_VALUE = WM_USER + 1;

class TestDialog : public CDialog {
public:
    explicit TestDialog(UINT templateId = kMainDialog) : CDialog(templateId) {}

    std::vector<std::string> calls;  // handler names in order of arrival
    std::vector<WPARAM> values;      // WPARAMs of WM_TEST_VALUE, in order
    std::thread::id valueThread;     // the thread that ran the last WM_TEST_VALUE
    int okCount = 0;
    int cancelCount = 0;

    CComboBox m_cboPort;
    CComboBox m_cboBaud;
    CButton m_btnOk;
    CStatic m_stcStatus;
    CButton m_btnStop;
    CButton m_btnStart;

    // Opens the dialog without its modal loop, focused and active.
    bool Open()
    {
        if (!Create())
            return false;
        return gui_support::show_and_activate(afx::testing::widget_of(*this));
    }

protected:
    void DoDataExchange(CDataExchange* pDX) override
    {
        CDialog::DoDataExchange(pDX);
        if (GetTemplateId() != kMainDialog)
            return;
        DDX_Control(pDX, kPortId, m_cboPort);
        DDX_Control(pDX, kBaudId, m_cboBaud);
        DDX_Control(pDX, IDOK, m_btnOk);
        DDX_Control(pDX, kStatusId, m_stcStatus);
        DDX_Control(pDX, kStopId, m_btnStop);
        DDX_Control(pDX, kStartId, m_btnStart);
    }
    void OnOK() override
    {
        ++okCount;
        calls.push_back("OnOK");
    }
    void OnCancel() override
    {
        ++cancelCount;
        calls.push_back("OnCancel");
        CDialog::OnCancel();
    }
    void OnStart() { calls.push_back("OnStart"); }
    void OnStop() { calls.push_back("OnStop"); }
    LRESULT OnTestValue(WPARAM wParam, LPARAM lParam)
    {
        values.push_back(wParam);
        valueThread = std::this_thread::get_id();
        return static_cast<LRESULT>(wParam) + lParam;
    }

    DECLARE_MESSAGE_MAP()
};

}  // namespace afx_test
