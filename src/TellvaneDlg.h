// The main dialog: the port connection it owns, the transfer primitives, the receiver and the
// operator's controls.
#pragma once

#include <atomic>

#include "afx/afx.h"
#include "resource.h"
#include "win32/windows.h"

// Posted by the receiver as its last act; WPARAM and LPARAM are 0.
inline constexpr UINT WM_RECEIVER_ENDED = WM_USER + 1;

inline constexpr int kBaudRateCount = 5;
extern const int g_baudRates[kBaudRateCount];

// Controlling function of the receiver thread; the parameter is the dialog.
UINT ReceiverThreadProc(LPVOID pParam);

class CTellvaneDlg : public CDialog {
public:
    explicit CTellvaneDlg(CWnd* pParent = NULL);
    ~CTellvaneDlg() override;

    // Port connection. The run flag is shared with the receiver without a lock, so it is a
    // lock-free atomic word: the receiver is guaranteed to see Stop's write.
    std::atomic<BOOL> m_bRunning;
    CWinThread* m_pReceiver;
    HANDLE m_hPort;
    COMSTAT m_comStat;
    COMMTIMEOUTS m_timeouts;
    COMMTIMEOUTS m_savedTimeouts;
    DCB m_dcb;
    DCB m_savedDcb;
    DWORD m_dwOpenErrors;
    OVERLAPPED m_ovRead;
    OVERLAPPED m_ovWrite;
    OVERLAPPED m_ovWait;
    DWORD m_dwErrors;
    DWORD m_dwEventMask;
    DWORD m_dwLastError;
    int m_nBaudIndex;
    int m_nPortIndex;

    // Controls.
    CComboBox m_cboPort;
    CComboBox m_cboBaud;
    CButton m_btnOk;
    CStatic m_stcStatus;
    CButton m_btnStop;
    CButton m_btnStart;
    HICON m_hIcon;

    // Opening and closing: 0 when a configured device is open on return, 1 on failure.
    int OpenPort(int nPort);
    void ClosePort();

    // Transfer and event primitives for the receiver thread while the port is open. WriteData
    // is kept with them but nothing calls it: the program only listens.
    int ReadData(BYTE* pBuffer, int nCount);
    int ReadByte();
    void WriteData(const BYTE* pData, int nCount);
    BOOL WaitForCommEvent();
    DWORD CheckCommEvent(BOOL bWait);
    DWORD BytesInQueue();

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnStart();
    void OnStop();
    LRESULT OnReceiverEnded(WPARAM wParam, LPARAM lParam);
    void OnDropdownPort();

    DECLARE_MESSAGE_MAP()

private:
    int FailOpen(LPCSTR szPort, BOOL bTimeoutsSet, BOOL bStateSet);
    // Words why the port did not open, "<device>: <cause>", for the line under the failure box.
    void NoteOpenFailure(LPCSTR szPort, DWORD dwError);
    void ReleaseConnection();
    void SetStatus(LPCTSTR text);

    // Set when the dialog was asked to close during a reception: it closes once the
    // receiver has ended and the port is released.
    BOOL m_bCloseWhenStopped = FALSE;

    // Why the last OpenPort failed, in plain words; empty after a success.
    char m_szOpenFailure[256] = {};
};

static_assert(sizeof(BOOL) == 4 && std::atomic<BOOL>::is_always_lock_free,
              "the run flag must stay one lock-free 32-bit word");
