// Files on serial devices, overlapped I/O and the communications functions.
#pragma once

#include "win32/types.h"

struct OVERLAPPED {
    ULONG_PTR Internal;      // status of the request: STATUS_PENDING until it completes
    ULONG_PTR InternalHigh;  // bytes moved
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
};
using LPDCB = DCB*;

struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};
using LPCOMMTIMEOUTS = COMMTIMEOUTS*;

struct COMSTAT {
    DWORD fCtsHold : 1;
    DWORD fDsrHold : 1;
    DWORD fRlsdHold : 1;
    DWORD fXoffHold : 1;
    DWORD fXoffSent : 1;
    DWORD fEof : 1;
    DWORD fTxim : 1;
    DWORD fReserved : 25;
    DWORD cbInQue;
    DWORD cbOutQue;
};
using LPCOMSTAT = COMSTAT*;

inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080u;
inline constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;

inline constexpr DWORD EV_RXCHAR = 0x0001;
inline constexpr DWORD EV_RXFLAG = 0x0002;
inline constexpr DWORD EV_TXEMPTY = 0x0004;
inline constexpr DWORD EV_CTS = 0x0008;
inline constexpr DWORD EV_DSR = 0x0010;
inline constexpr DWORD EV_RLSD = 0x0020;
inline constexpr DWORD EV_BREAK = 0x0040;
inline constexpr DWORD EV_ERR = 0x0080;
inline constexpr DWORD EV_RING = 0x0100;

inline constexpr DWORD PURGE_TXABORT = 0x0001;
inline constexpr DWORD PURGE_RXABORT = 0x0002;
inline constexpr DWORD PURGE_TXCLEAR = 0x0004;
inline constexpr DWORD PURGE_RXCLEAR = 0x0008;

inline constexpr DWORD CE_RXOVER = 0x0001;
inline constexpr DWORD CE_OVERRUN = 0x0002;
inline constexpr DWORD CE_RXPARITY = 0x0004;
inline constexpr DWORD CE_FRAME = 0x0008;
inline constexpr DWORD CE_BREAK = 0x0010;

inline constexpr BYTE NOPARITY = 0;
inline constexpr BYTE ODDPARITY = 1;
inline constexpr BYTE EVENPARITY = 2;
inline constexpr BYTE MARKPARITY = 3;
inline constexpr BYTE SPACEPARITY = 4;

inline constexpr BYTE ONESTOPBIT = 0;
inline constexpr BYTE ONE5STOPBITS = 1;
inline constexpr BYTE TWOSTOPBITS = 2;

inline constexpr DWORD DTR_CONTROL_DISABLE = 0;
inline constexpr DWORD DTR_CONTROL_ENABLE = 1;
inline constexpr DWORD DTR_CONTROL_HANDSHAKE = 2;
inline constexpr DWORD RTS_CONTROL_DISABLE = 0;
inline constexpr DWORD RTS_CONTROL_ENABLE = 1;
inline constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;
inline constexpr DWORD RTS_CONTROL_TOGGLE = 3;

inline constexpr DWORD CBR_9600 = 9600;
inline constexpr DWORD CBR_19200 = 19200;
inline constexpr DWORD CBR_38400 = 38400;
inline constexpr DWORD CBR_57600 = 57600;
inline constexpr DWORD CBR_115200 = 115200;

// Each function keeps its Windows contract (TRUE/FALSE with the last error, overlapped rules);
// the line above it says where this layer differs or chooses.

// Opens COMn or \\.\COMn (n 1..255) through the port directory, exclusively (flock plus
// TIOCEXCL; a second opener gets ERROR_ACCESS_DENIED), raw; any other name gives
// ERROR_FILE_NOT_FOUND, a port directory that cannot be used ERROR_PATH_NOT_FOUND, a
// non-terminal ERROR_NOT_SUPPORTED, nonsense arguments ERROR_INVALID_PARAMETER. Closing
// restores the terminal settings found at open.
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);

// Overlapped only (no record: ERROR_INVALID_PARAMETER). Served from the device's input queue
// when it holds enough, else pending per the time-outs, which end a read successfully with the
// bytes so far. One pending read at a time (a second: ERROR_INVALID_PARAMETER); after a
// hang-up ERROR_BAD_COMMAND.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped);
// Overlapped only; what the device takes now completes at once, the rest is written by the
// device's monitor. One pending write at a time (a second: ERROR_INVALID_PARAMETER); after a
// hang-up ERROR_BAD_COMMAND.
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped);
// With wait TRUE it sleeps on the record's event, as Windows does: another thread's SetEvent
// wakes it and it answers ERROR_IO_INCOMPLETE while the request stays pending.
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait);

// Unknown event bits give ERROR_INVALID_PARAMETER; a pending wait ends successfully with an
// empty mask.
BOOL SetCommMask(HANDLE file, DWORD eventMask);
// The mask last set.
BOOL GetCommMask(HANDLE file, LPDWORD eventMask);
// Only EV_RXCHAR is ever reported, level-triggered: queued bytes end the wait at once. A mask of
// 0 or a wait already pending gives ERROR_INVALID_PARAMETER. After a hang-up the first wait
// fails with ERROR_BAD_COMMAND; later ones stay pending until SetCommMask, CloseHandle or
// SetEvent.
BOOL WaitCommEvent(HANDLE file, LPDWORD eventMask, LPOVERLAPPED overlapped);
// The terminal's own settings until a SetCommState succeeded, then exactly what was written.
BOOL GetCommState(HANDLE file, LPDCB dcb);
// Translated to termios; fBinary FALSE, XonChar == XoffChar, or stop bits that do not fit the
// byte size give ERROR_INVALID_PARAMETER.
BOOL SetCommState(HANDLE file, LPDCB dcb);
// The time-outs last set (the device's start values before that).
BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts);
// Kept by the layer and applied to the next reads and writes.
BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts);
// cbInQue is the device's input queue, counted in memory; CE_* errors since the last query are
// returned and cleared. A hung-up device reports an empty queue.
BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT stat);
// The abort flags end pending reads or writes with ERROR_OPERATION_ABORTED; RXCLEAR empties the
// device's queue and the kernel's input buffer, TXCLEAR the kernel's output buffer. Unknown
// flags give ERROR_INVALID_PARAMETER.
BOOL PurgeComm(HANDLE file, DWORD flags);
// The input size sizes the device's input queue (kept between 16 bytes and 1 MiB); the output
// size is checked and kept, as Linux's output buffer has a fixed size. Zero gives
// ERROR_INVALID_PARAMETER.
BOOL SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue);
