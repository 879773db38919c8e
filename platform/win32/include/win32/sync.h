// Last error, events, waits and threads.
#pragma once

#include "win32/types.h"

// Per thread, as on Windows; every call of this layer sets it, success included.
DWORD GetLastError();
// Sets the calling thread's last error.
void SetLastError(DWORD code);

// Closes any live handle of the table (event, serial device, thread); a stale or foreign
// handle gives ERROR_INVALID_HANDLE and is never dereferenced. A device ends its pending
// requests with ERROR_OPERATION_ABORTED and joins its monitor before this returns.
BOOL CloseHandle(HANDLE handle);

inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// Manual- or auto-reset; named events are not supported (ERROR_NOT_SUPPORTED).
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
// Releases every sleeper of a manual-reset event, one of an auto-reset one; no system call
// when nobody sleeps.
BOOL SetEvent(HANDLE event);
// No system call.
BOOL ResetEvent(HANDLE event);
// Events and threads (a thread is signalled once its procedure has returned); no system call
// when the object is already signalled.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

inline constexpr DWORD CREATE_SUSPENDED = 0x00000004;
inline constexpr DWORD STILL_ACTIVE = 259;

inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
inline constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

// A POSIX thread; CREATE_SUSPENDED is the only flag (others give ERROR_INVALID_PARAMETER), the
// stack size is the system's.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId);
// Starts a suspended thread; returns the previous suspend count.
DWORD ResumeThread(HANDLE thread);
// Checked and remembered only: POSIX gives ordinary threads no priorities to set.
BOOL SetThreadPriority(HANDLE thread, int priority);
// The priority last set.
int GetThreadPriority(HANDLE thread);
// STILL_ACTIVE until the procedure has returned, then its result.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
// The calling thread's id: a number this layer gives each thread on first use, never reused.
DWORD GetCurrentThreadId();
// Sleep(0) yields the processor (sched_yield); other values sleep.
void Sleep(DWORD milliseconds);
