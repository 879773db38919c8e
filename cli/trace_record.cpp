/*
 * Turns what the three layers tell into one flat TraceRecord, copying values and bytes so that
 * nothing has to be followed through the caller's pointers later. `source` and `what` decide how
 * `values`, `details` and `result` are to be read, so the slots filled here must agree with those
 * the rendering reads. Text and bytes go through one bounded append that notes when something did
 * not fit.
 */
#include "trace_record.h"

#include <algorithm>
#include <cstring>

namespace tellvane::trace {
namespace {

// Kept apart from 0, which stands for a null handle.
constexpr unsigned kInvalidHandle = 0xFFFFFFFFu;

unsigned handle_id(HANDLE handle)
{
    if (handle == INVALID_HANDLE_VALUE)
        return kInvalidHandle;
    return win32::short_handle_id(handle);
}

// Appends, so several pieces can share `data`. Given 100 bytes, an empty record keeps the first 56
// and sets data_cut; once set, the flag stays set. The narrowing cast is harmless because
// data_length cannot exceed the 56 bytes of `data`.
void keep(TraceRecord& record, const void* data, std::size_t length)
{
    std::size_t room = sizeof record.data - record.data_length;
    std::size_t taken = std::min(length, room);
    if (taken)
        std::memcpy(record.data + record.data_length, data, taken);
    record.data_length = static_cast<std::uint8_t>(record.data_length + taken);
    record.data_cut = record.data_cut || taken < length;
}

void keep_text(TraceRecord& record, const char* text)
{
    if (text)
        keep(record, text, std::strlen(text));
}

}  // namespace

unsigned invalid_handle_id()
{
    return kInvalidHandle;
}

TraceRecord record_of(const win32::TracedCall& call)
{
    using win32::TracedFunction;
    TraceRecord record;
    record.source = Source::Win32Call;
    record.what = static_cast<std::uint8_t>(call.function);
    record.handle = handle_id(call.handle);
    record.result = static_cast<std::int64_t>(call.result);
    record.error = call.error;
    std::copy(std::begin(call.values), std::end(call.values), record.values);
    // These two calls return a handle, not a number, so the pointer-sized result is replaced by
    // the short id that later lines show for the same object.
    if (call.function == TracedFunction::CreateFileA || call.function == TracedFunction::CreateEventA) {
        HANDLE made = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(call.result));
        record.result = made ? handle_id(made) : 0;
    }
    // The caller's own record, read on the caller's thread.
    record.overlapped = reinterpret_cast<std::uintptr_t>(call.overlapped);
    if (call.overlapped && call.overlapped->hEvent)
        record.event = handle_id(call.overlapped->hEvent);
    // `details` is shared by the three blocks below, each overwriting from slot 0; the has_ flag
    // tells the reader which layout applies.
    if (call.dcb) {
        record.has_dcb = true;
        record.details[0] = call.dcb->BaudRate;
        record.details[1] = call.dcb->ByteSize;
        record.details[2] = call.dcb->Parity;
        record.details[3] = call.dcb->StopBits;
    }
    if (call.timeouts) {
        record.has_timeouts = true;
        record.details[0] = call.timeouts->ReadIntervalTimeout;
        record.details[1] = call.timeouts->ReadTotalTimeoutMultiplier;
        record.details[2] = call.timeouts->ReadTotalTimeoutConstant;
        record.details[3] = call.timeouts->WriteTotalTimeoutMultiplier;
        record.details[4] = call.timeouts->WriteTotalTimeoutConstant;
    }
    if (call.stat) {
        record.has_stat = true;
        record.details[0] = call.errors ? *call.errors : 0;
        record.details[1] = call.stat->cbInQue;
        record.details[2] = call.stat->cbOutQue;
    }
    keep_text(record, call.name);
    if (call.data)
        keep(record, call.data, call.data_length);
    return record;
}

// Leaves `event` at 0 and does not look inside the OVERLAPPED record; only its address is copied.
TraceRecord record_of(const win32::DriverStep& step)
{
    TraceRecord record;
    record.source = Source::Driver;
    record.what = static_cast<std::uint8_t>(step.action);
    record.error = step.error;
    record.values[0] = step.mask;
    record.values[1] = step.data_length;
    record.overlapped = reinterpret_cast<std::uintptr_t>(step.overlapped);
    if (step.data)
        keep(record, step.data, step.data_length);
    return record;
}

TraceRecord record_of(const afx::TracedFrameworkStep& step)
{
    TraceRecord record;
    record.source = Source::Framework;
    record.what = static_cast<std::uint8_t>(step.step);
    record.result = step.result;
    // The id is stored unsigned and cast back to int when rendered, so a negative id survives the
    // round trip.
    record.values[0] = static_cast<DWORD>(step.window_id);
    record.values[1] = step.message;
    record.values[2] = static_cast<DWORD>(step.wparam);
    record.values[3] = static_cast<DWORD>(step.lparam);
    record.details[0] = step.thread_id;
    record.details[1] = step.flags;
    record.handle = step.thread ? handle_id(step.thread) : 0;
    keep_text(record, step.text);
    if (step.caption) {
        // Copies the one NUL byte of the empty literal as a separator. "Hello" with the caption
        // "Note" takes 5 + 1 + 4 = 10 bytes. If the text fills `data`, the separator is dropped
        // too and the record is marked as cut.
        keep(record, "", 1);
        keep_text(record, step.caption);
    }
    return record;
}

}  // namespace tellvane::trace
