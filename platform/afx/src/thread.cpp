// CWinThread and AfxBeginThread on the Win32 layer's threads.
#include "afx/afx.h"
#include "hooks.h"
#include "trace_point.h"

using afx::TracedFrameworkStep;
using afx::TracedStep;
using afx::detail::trace_step;

namespace {

bool thread_refused()
{
    const afx::detail::FrameworkHooks* hooks = afx::detail::installed_hooks();
    return hooks && hooks->refuse_thread && hooks->refuse_thread();
}

}  // namespace

CWinThread::CWinThread(AFX_THREADPROC proc, LPVOID param)
    : m_bAutoDelete(TRUE), m_hThread(nullptr), m_nThreadID(0), m_pfnThreadProc(proc), m_pThreadParams(param)
{}

CWinThread::~CWinThread()
{
    if (m_hThread)
        CloseHandle(m_hThread);
}

DWORD CWinThread::ResumeThread()
{
    DWORD previous = ::ResumeThread(m_hThread);
    trace_step(TracedStep::ThreadResumed, [&](TracedFrameworkStep& step) {
        step.thread_id = m_nThreadID;
        step.thread = m_hThread;
        step.result = previous;
    });
    return previous;
}

BOOL CWinThread::SetThreadPriority(int priority)
{
    return ::SetThreadPriority(m_hThread, priority);
}

// After the procedure returns, the object is touched only to delete itself: with auto-delete
// off its owner may delete it as soon as the exit code reads the result.
DWORD CWinThread::Run(LPVOID self)
{
    auto* thread = static_cast<CWinThread*>(self);
    UINT result = thread->m_pfnThreadProc(thread->m_pThreadParams);
    if (thread->m_bAutoDelete)
        delete thread;
    return result;
}

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority, UINT stackSize, DWORD createFlags,
                           LPSECURITY_ATTRIBUTES security)
{
    if (thread_refused() || !proc)
        return nullptr;
    auto* thread = new CWinThread(proc, param);
    DWORD id = 0;
    // Always created suspended, so the handle is stored before the procedure can run.
    HANDLE handle = CreateThread(security, stackSize, &CWinThread::Run, thread, CREATE_SUSPENDED, &id);
    if (!handle) {
        delete thread;
        return nullptr;
    }
    thread->m_hThread = handle;
    thread->m_nThreadID = id;
    ::SetThreadPriority(handle, priority);
    trace_step(TracedStep::ThreadCreated, [&](TracedFrameworkStep& step) {
        step.thread_id = id;
        step.thread = handle;
        step.flags = createFlags;
    });
    if (!(createFlags & CREATE_SUSPENDED))
        ::ResumeThread(handle);
    return thread;
}
