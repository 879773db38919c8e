// Thread objects on the Win32 layer's threads.
#pragma once

#include "win32/sync.h"
#include "win32/types.h"

using AFX_THREADPROC = UINT (*)(LPVOID);

class CWinThread {
public:
    CWinThread(AFX_THREADPROC proc, LPVOID param);
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;
    // Closes m_hThread; the thread itself goes on if it still runs.
    virtual ~CWinThread();

    // Returns the previous suspend count, or 0xFFFFFFFF on failure.
    DWORD ResumeThread();
    BOOL SetThreadPriority(int priority);

    // TRUE: the object deletes itself when the thread ends. FALSE: the object and m_hThread
    // outlive the thread until the owner deletes the object.
    BOOL m_bAutoDelete;
    HANDLE m_hThread;
    DWORD m_nThreadID;

private:
    friend CWinThread* AfxBeginThread(AFX_THREADPROC, LPVOID, int, UINT, DWORD, LPSECURITY_ATTRIBUTES);
    static DWORD Run(LPVOID self);
    AFX_THREADPROC m_pfnThreadProc;
    LPVOID m_pThreadParams;
};

// Creates a thread running proc(param); its result is the thread's exit code. With
// CREATE_SUSPENDED the thread waits for ResumeThread. Returns NULL on failure.
CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority = THREAD_PRIORITY_NORMAL, UINT stackSize = 0,
                           DWORD createFlags = 0, LPSECURITY_ATTRIBUTES security = NULL);
