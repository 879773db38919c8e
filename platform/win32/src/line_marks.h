// Line errors that a driver tells only in the data: with PARMRK, the terminal puts `ff 00 X`
// before a character X received with an error (X is 00 for a break) and sends a received ff as
// `ff ff`. The scanner takes those marks out again and keeps what they said.
#pragma once

#include "win32/windows.h"

#include <cstddef>
#include <cstdint>

namespace tellvane::win32 {

class LineMarks {
public:
    // A mark cannot say whether a character failed its parity or its framing: with a parity
    // check on, CE_RXPARITY is taken as the likelier; without one the chip can only find framing.
    void set_parity_checked(bool checked) { parity_checked_ = checked; }

    // Takes the marks out of `length` bytes as read, in place; returns how many bytes received
    // are now at the front. A mark split between two reads is completed by the next call.
    std::size_t strip(std::uint8_t* bytes, std::size_t length);

    // CE_* bits of the marks found since the last call.
    DWORD take_errors();

    // The rest of a mark begun before a flush of the input is gone with it.
    void forget_partial() { state_ = State::Plain; }

private:
    enum class State : std::uint8_t { Plain, Escape, Flagged };

    State state_ = State::Plain;
    bool parity_checked_ = false;
    DWORD errors_ = 0;
};

}  // namespace tellvane::win32
