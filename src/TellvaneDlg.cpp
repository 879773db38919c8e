#include "TellvaneDlg.h"

#include <cstdio>
#include <memory>
#include <string>

#include "ports/description.h"

const int g_baudRates[kBaudRateCount] = {9600, 19200, 38400, 57600, 115200};

namespace {

// Every operator text is formatted into a buffer of this size taken from the heap.
constexpr int kTextBufferSize = 256;

std::unique_ptr<char[]> NewTextBuffer()
{
    return std::make_unique<char[]>(kTextBufferSize);
}

// The code a wait or read ends with once the far end of the line has gone (an adapter pulled
// out, a pseudo-terminal's master closed); every other failure is something else.
bool IsDisconnect(DWORD dwError)
{
    return dwError == ERROR_BAD_COMMAND;
}

}  // namespace

CTellvaneDlg::CTellvaneDlg(CWnd* pParent)
    : CDialog(IDD_TELLVANE_DIALOG, pParent),
      m_bRunning(FALSE),
      m_pReceiver(NULL),
      m_hPort(NULL),
      m_comStat{},
      m_timeouts{},
      m_savedTimeouts{},
      m_dcb{},
      m_savedDcb{},
      m_dwOpenErrors(0),
      // The records are zeroed too, so that a ClosePort before any OpenPort finds no event
      // to close rather than stray values.
      m_ovRead{},
      m_ovWrite{},
      m_ovWait{},
      m_dwErrors(0),
      m_dwEventMask(0),
      m_dwLastError(0),
      m_nBaudIndex(0),
      m_nPortIndex(0)
{
    m_hIcon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
}

CTellvaneDlg::~CTellvaneDlg() = default;

void CTellvaneDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_PORT, m_cboPort);
    DDX_Control(pDX, IDC_BAUD, m_cboBaud);
    DDX_Control(pDX, IDOK, m_btnOk);
    DDX_Control(pDX, IDC_STATUS, m_stcStatus);
    DDX_Control(pDX, IDC_STOP, m_btnStop);
    DDX_Control(pDX, IDC_START, m_btnStart);
}

// clang-format off
BEGIN_MESSAGE_MAP(CTellvaneDlg, CDialog)
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_BN_CLICKED(IDC_START, OnStart)
    ON_BN_CLICKED(IDC_STOP, OnStop)
    ON_MESSAGE(WM_RECEIVER_ENDED, OnReceiverEnded)
    ON_CBN_DROPDOWN(IDC_PORT, OnDropdownPort)
END_MESSAGE_MAP()
// clang-format on

void CTellvaneDlg::SetStatus(LPCTSTR text)
{
    m_stcStatus.SetWindowText(text);
}

// ---------------------------------------------------------------------------------------------
// Dialog

BOOL CTellvaneDlg::OnInitDialog()
{
    CDialog::OnInitDialog();

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    auto text = NewTextBuffer();
    // Inserted at positions, never added: the lists carry the sort style, and a list position
    // must stay the table index.
    for (int i = 0; i < 6; ++i) {
        std::snprintf(text.get(), kTextBufferSize, "Com%d", i + 1);
        m_cboPort.InsertString(i, text.get());
    }
    m_cboPort.SetCurSel(m_nPortIndex);
    for (int i = 0; i < kBaudRateCount; ++i) {
        std::snprintf(text.get(), kTextBufferSize, "Baud Rate = %d", g_baudRates[i]);
        m_cboBaud.InsertString(i, text.get());
    }
    m_cboBaud.SetCurSel(m_nBaudIndex);
    m_btnStop.EnableWindow(FALSE);

    // For screen readers: what the lists are for. Their names stay their current texts.
    m_cboPort.SetAccessibleDescription("Serial port");
    m_cboBaud.SetAccessibleDescription("Baud rate");
    OnDropdownPort();
    return TRUE;
}

// Each port entry says which device it is; looked up again whenever the list opens, so an
// adapter plugged in meanwhile shows without a restart.
void CTellvaneDlg::OnDropdownPort()
{
    for (int i = 0; i < m_cboPort.GetCount(); ++i) {
        const std::string device = tellvane::ports::port_description(i + 1);
        m_cboPort.SetItemDescription(i, device.c_str());
    }
}

void CTellvaneDlg::OnPaint()
{
    if (IsIconic()) {
        CPaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);

        const int cxIcon = GetSystemMetrics(SM_CXICON);
        const int cyIcon = GetSystemMetrics(SM_CYICON);
        CRect rect;
        GetClientRect(&rect);
        const int x = (rect.Width() - cxIcon + 1) / 2;
        const int y = (rect.Height() - cyIcon + 1) / 2;
        dc.DrawIcon(x, y, m_hIcon);
    } else {
        CDialog::OnPaint();
    }
}

HCURSOR CTellvaneDlg::OnQueryDragIcon()
{
    return static_cast<HCURSOR>(m_hIcon);
}

// Enter ends the dialog only from the OK button; elsewhere it steps to the next tab stop.
void CTellvaneDlg::OnOK()
{
    CWnd* pFocus = GetFocus();
    if (pFocus == NULL) {
        // Nothing focused, as after the focused button was disabled: give the keyboard a
        // place again instead of ending the dialog.
        if (CWnd* pFirst = GetNextDlgTabItem(NULL, FALSE)) {
            pFirst->SetFocus();
        }
        return;
    }
    if (pFocus->GetDlgCtrlID() == IDOK) {
        CDialog::OnOK();
        return;
    }
    if (CWnd* pNext = GetNextDlgTabItem(pFocus, FALSE)) {
        pNext->SetFocus();
    }
}

// A close during a reception stops it first: the dialog ends once the receiver has ended and
// the port is closed, so nothing is left using the dialog or holding the port.
void CTellvaneDlg::OnCancel()
{
    if (m_pReceiver != NULL) {
        m_bCloseWhenStopped = TRUE;
        OnStop();
        return;
    }
    CDialog::OnCancel();
}

// ---------------------------------------------------------------------------------------------
// Reception control

void CTellvaneDlg::OnStart()
{
    m_nPortIndex = m_cboPort.GetCurSel();
    m_nBaudIndex = m_cboBaud.GetCurSel();

    if (OpenPort(m_nPortIndex + 1) != 0) {
        auto text = NewTextBuffer();
        std::snprintf(text.get(), kTextBufferSize, "Could not open Com Port %d", m_nPortIndex + 1);
        // The cause also goes to stderr, where a terminal or a log keeps it after the box.
        if (m_szOpenFailure[0] != '\0') {
            std::fprintf(stderr, "%s\n", m_szOpenFailure);
            std::fflush(stderr);
        }
        MessageBox(text.get(), "ERROR", MB_OK, m_szOpenFailure);
        return;
    }

    m_pReceiver = AfxBeginThread(ReceiverThreadProc, this, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED, NULL);
    if (m_pReceiver == NULL) {
        ClosePort();
        MessageBox("Could not start the receiver thread", "ERROR", MB_OK);
        return;
    }
    m_pReceiver->m_bAutoDelete = FALSE;
    m_bRunning = TRUE;
    m_pReceiver->ResumeThread();

    m_btnStart.EnableWindow(FALSE);
    m_btnOk.EnableWindow(FALSE);
    m_btnStop.EnableWindow(TRUE);
    // Disabling the focused Start left the keyboard nowhere: Stop is what comes next.
    if (GetFocus() == NULL) {
        GotoDlgCtrl(&m_btnStop);
    }
}

void CTellvaneDlg::OnStop()
{
    // The flag first: a receiver woken by the event must already find it cleared.
    m_bRunning = FALSE;
    SetEvent(m_ovWait.hEvent);
}

LRESULT CTellvaneDlg::OnReceiverEnded(WPARAM /*wParam*/, LPARAM /*lParam*/)
{
    // The receiver posted its end as its last act and waits for nothing after it, so this
    // lasts only until the thread has finished returning. Blocking on the thread first keeps
    // the loop below from spinning through those last instructions.
    WaitForSingleObject(m_pReceiver->m_hThread, INFINITE);
    DWORD dwExitCode = STILL_ACTIVE;
    for (;;) {
        GetExitCodeThread(m_pReceiver->m_hThread, &dwExitCode);
        if (dwExitCode == 0) {
            break;
        }
        Sleep(0);
    }

    ClosePort();
    delete m_pReceiver;
    m_pReceiver = NULL;

    m_btnStart.EnableWindow(TRUE);
    m_btnOk.EnableWindow(TRUE);
    m_btnStop.EnableWindow(FALSE);
    // Disabling the focused Stop left the keyboard nowhere: Start is what comes next.
    if (GetFocus() == NULL) {
        GotoDlgCtrl(&m_btnStart);
    }

    if (m_bCloseWhenStopped) {
        m_bCloseWhenStopped = FALSE;
        CDialog::OnCancel();
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Opening and closing the port

int CTellvaneDlg::OpenPort(int nPort)
{
    BOOL bTimeoutsSet = FALSE;
    BOOL bStateSet = FALSE;

    m_szOpenFailure[0] = '\0';
    if (m_hPort != NULL && m_hPort != INVALID_HANDLE_VALUE) {
        SetStatus("Port Already Open....");
        return 0;
    }
    // The baud index is checked with the port number so that the rate table is never read
    // outside its bounds (the baud list may have no selection).
    if (nPort < 1 || nPort > 7 || m_nBaudIndex < 0 || m_nBaudIndex >= kBaudRateCount) {
        if (nPort < 1) {
            std::snprintf(m_szOpenFailure, sizeof m_szOpenFailure, "no port is selected");
        } else if (nPort > 7) {
            std::snprintf(m_szOpenFailure, sizeof m_szOpenFailure, "COM%d: not a port this program opens", nPort);
        } else {
            std::snprintf(m_szOpenFailure, sizeof m_szOpenFailure, "no baud rate is selected");
        }
        SetStatus("Error Opening Com Port");
        return 1;
    }

    char szPort[16];
    std::snprintf(szPort, sizeof szPort, "COM%1.1d", nPort);
    m_hPort = CreateFileA(szPort, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                          FILE_FLAG_WRITE_THROUGH | FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, NULL);
    if (m_hPort == INVALID_HANDLE_VALUE) {
        NoteOpenFailure(szPort, GetLastError());
        SetStatus("Error Opening Com Port");
        return 1;
    }

    m_ovRead = OVERLAPPED{};
    m_ovWrite = OVERLAPPED{};
    m_ovWait = OVERLAPPED{};
    m_ovRead.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    m_ovWrite.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    m_ovWait.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);

    if (!SetCommMask(m_hPort, EV_RXCHAR)) {
        return FailOpen(szPort, bTimeoutsSet, bStateSet);
    }
    if (m_ovRead.hEvent == NULL || m_ovWrite.hEvent == NULL || m_ovWait.hEvent == NULL) {
        std::snprintf(m_szOpenFailure, sizeof m_szOpenFailure, "%s: could not create its events", szPort);
        ReleaseConnection();
        SetStatus("Error setting Events");
        return 1;
    }

    if (!GetCommState(m_hPort, &m_savedDcb) || !GetCommTimeouts(m_hPort, &m_savedTimeouts) ||
        !ClearCommError(m_hPort, &m_dwOpenErrors, &m_comStat)) {
        return FailOpen(szPort, bTimeoutsSet, bStateSet);
    }
    m_timeouts = m_savedTimeouts;
    m_dcb = m_savedDcb;

    m_timeouts.ReadIntervalTimeout = 100;
    m_timeouts.ReadTotalTimeoutConstant = 5;
    m_timeouts.ReadTotalTimeoutMultiplier = 2;
    m_timeouts.WriteTotalTimeoutConstant = 0;
    m_timeouts.WriteTotalTimeoutMultiplier = 0;
    // Marks are set before the call they guard: a failing set is itself undone.
    bTimeoutsSet = TRUE;
    if (!SetCommTimeouts(m_hPort, &m_timeouts)) {
        return FailOpen(szPort, bTimeoutsSet, bStateSet);
    }

    m_dcb.BaudRate = static_cast<DWORD>(g_baudRates[m_nBaudIndex]);
    m_dcb.fParity = FALSE;
    m_dcb.ByteSize = 8;
    m_dcb.Parity = NOPARITY;
    m_dcb.StopBits = ONESTOPBIT;
    m_dcb.fOutX = FALSE;
    m_dcb.fInX = FALSE;
    m_dcb.fOutxCtsFlow = FALSE;
    m_dcb.fOutxDsrFlow = FALSE;
    m_dcb.fRtsControl = RTS_CONTROL_DISABLE;
    m_dcb.fDtrControl = DTR_CONTROL_DISABLE;
    m_dcb.fNull = FALSE;
    bStateSet = TRUE;
    if (!SetCommState(m_hPort, &m_dcb)) {
        return FailOpen(szPort, bTimeoutsSet, bStateSet);
    }

    if (!PurgeComm(m_hPort, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) {
        return FailOpen(szPort, bTimeoutsSet, bStateSet);
    }
    if (!SetupComm(m_hPort, 8192, 8192)) {
        return FailOpen(szPort, bTimeoutsSet, bStateSet);
    }
    return 0;
}

// Gives the device back what was found on it, then lets it go.
int CTellvaneDlg::FailOpen(LPCSTR szPort, BOOL bTimeoutsSet, BOOL bStateSet)
{
    NoteOpenFailure(szPort, GetLastError());
    ClearCommError(m_hPort, &m_dwOpenErrors, &m_comStat);
    if (bTimeoutsSet) {
        SetCommTimeouts(m_hPort, &m_savedTimeouts);
    }
    if (bStateSet) {
        SetCommState(m_hPort, &m_savedDcb);
    }
    ReleaseConnection();
    SetStatus("Error Opening Com Port");
    return 1;
}

void CTellvaneDlg::NoteOpenFailure(LPCSTR szPort, DWORD dwError)
{
    // The text first: it may use what the failed call left behind, which a further call replaces.
    auto cause = NewTextBuffer();
    const DWORD dwFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
    if (FormatMessageA(dwFlags, NULL, dwError, 0, cause.get(), kTextBufferSize, NULL) == 0) {
        std::snprintf(cause.get(), kTextBufferSize, "error %lu", static_cast<unsigned long>(dwError));
    }
    auto device = NewTextBuffer();
    if (QueryDosDeviceA(szPort, device.get(), kTextBufferSize) == 0) {
        std::snprintf(device.get(), kTextBufferSize, "%s", szPort);
    }
    std::snprintf(m_szOpenFailure, sizeof m_szOpenFailure, "%s: %s", device.get(), cause.get());
}

void CTellvaneDlg::ReleaseConnection()
{
    // A closed event is cleared, so a second release closes nothing it does not own.
    for (HANDLE* phEvent : {&m_ovRead.hEvent, &m_ovWrite.hEvent, &m_ovWait.hEvent}) {
        if (*phEvent != NULL) {
            CloseHandle(*phEvent);
            *phEvent = NULL;
        }
    }
    if (m_hPort != NULL && m_hPort != INVALID_HANDLE_VALUE) {
        CloseHandle(m_hPort);
    }
    m_hPort = NULL;
}

void CTellvaneDlg::ClosePort()
{
    ReleaseConnection();
}

// ---------------------------------------------------------------------------------------------
// Transfer and event primitives

int CTellvaneDlg::ReadData(BYTE* pBuffer, int nCount)
{
    // Zeroed so that a failing status query counts as an empty queue: the read is skipped and
    // a failing device cannot hold the receiver in its drain.
    COMSTAT comStat{};
    DWORD dwRead = 0;

    ClearCommError(m_hPort, &m_dwErrors, &comStat);
    if (nCount > static_cast<int>(comStat.cbInQue)) {
        nCount = static_cast<int>(comStat.cbInQue);
    }
    if (nCount <= 0) {
        return -1;
    }

    if (ReadFile(m_hPort, pBuffer, static_cast<DWORD>(nCount), &dwRead, &m_ovRead)) {
        ClearCommError(m_hPort, &m_dwErrors, &comStat);
    } else {
        m_dwLastError = GetLastError();
        if (m_dwLastError == ERROR_IO_PENDING) {
            while (!GetOverlappedResult(m_hPort, &m_ovRead, &dwRead, TRUE)) {
                m_dwLastError = GetLastError();
                if (m_dwLastError != ERROR_IO_INCOMPLETE) {
                    ClearCommError(m_hPort, &m_dwErrors, &comStat);
                    break;
                }
            }
        }
    }
    return static_cast<int>(dwRead);
}

int CTellvaneDlg::ReadByte()
{
    BYTE byte = 0;
    const int nRead = ReadData(&byte, 1);
    return nRead == 1 ? static_cast<int>(byte) : nRead;
}

void CTellvaneDlg::WriteData(const BYTE* pData, int nCount)
{
    COMSTAT comStat{};
    DWORD dwWritten = 0;

    if (WriteFile(m_hPort, pData, static_cast<DWORD>(nCount), &dwWritten, &m_ovWrite)) {
        ClearCommError(m_hPort, &m_dwErrors, &comStat);
        return;
    }
    m_dwLastError = GetLastError();
    if (m_dwLastError != ERROR_IO_PENDING) {
        return;
    }
    while (!GetOverlappedResult(m_hPort, &m_ovWrite, &dwWritten, TRUE)) {
        m_dwLastError = GetLastError();
        if (m_dwLastError != ERROR_IO_INCOMPLETE) {
            ClearCommError(m_hPort, &m_dwErrors, &comStat);
            return;
        }
    }
}

BOOL CTellvaneDlg::WaitForCommEvent()
{
    m_dwLastError = 0;
    m_dwEventMask = 0;
    BOOL bResult = WaitCommEvent(m_hPort, &m_dwEventMask, &m_ovWait);
    if (!bResult) {
        m_dwLastError = GetLastError();
        if (m_dwLastError == ERROR_IO_PENDING) {
            bResult = TRUE;
        }
    }
    return bResult;
}

DWORD CTellvaneDlg::CheckCommEvent(BOOL bWait)
{
    DWORD dwTransferred = 0;
    if (GetOverlappedResult(m_hPort, &m_ovWait, &dwTransferred, bWait)) {
        return m_dwEventMask;
    }
    const DWORD dwError = GetLastError();
    if (dwError == ERROR_IO_INCOMPLETE) {
        return 0;
    }
    COMSTAT comStat{};
    ClearCommError(m_hPort, &m_dwErrors, &comStat);
    // The failed wait's code is kept for the caller, unless the re-arm itself failed.
    if (WaitForCommEvent()) {
        m_dwLastError = dwError;
    }
    return 0;
}

DWORD CTellvaneDlg::BytesInQueue()
{
    DWORD dwErrors = 0;
    COMSTAT comStat{};  // a failing query reads as an empty queue, which ends a drain
    ClearCommError(m_hPort, &dwErrors, &comStat);
    return comStat.cbInQue;
}

// ---------------------------------------------------------------------------------------------
// Receiver

UINT ReceiverThreadProc(LPVOID pParam)
{
    auto* pDlg = static_cast<CTellvaneDlg*>(pParam);
    auto text = NewTextBuffer();

    pDlg->m_stcStatus.SetWindowText("Start worker Thread");
    SetCommMask(pDlg->m_hPort, EV_RXCHAR);
    pDlg->WaitForCommEvent();

    BOOL bDisconnectShown = FALSE;
    while (pDlg->m_bRunning) {
        const DWORD dwMask = pDlg->CheckCommEvent(TRUE);
        if ((dwMask & EV_RXCHAR) != 0) {
            // Stop is looked at before every byte: a sender that never pauses must not hold
            // it off. Bytes still queued then are simply not shown.
            while (pDlg->m_bRunning && pDlg->BytesInQueue() != 0) {
                std::snprintf(text.get(), kTextBufferSize, "InChar = %x", static_cast<unsigned>(pDlg->ReadByte()));
                pDlg->m_stcStatus.SetWindowText(text.get());
            }
            if (!pDlg->m_bRunning) {
                break;
            }
            pDlg->WaitForCommEvent();
        } else if (pDlg->m_bRunning && !bDisconnectShown && IsDisconnect(pDlg->m_dwLastError)) {
            // The wait that failed has been armed again and now sleeps until Stop.
            pDlg->m_stcStatus.SetWindowText("Com Port Disconnected");
            bDisconnectShown = TRUE;
        }
    }

    text.reset();
    // Last act: after the post nothing may wait for the user interface thread, which holds
    // itself in the end handler until this thread has returned.
    pDlg->PostMessage(WM_RECEIVER_ENDED, 0, 0);
    return 0;
}
