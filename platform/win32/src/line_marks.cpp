// The marks are the terminal's own (n_tty with PARMRK and no ISTRIP); nothing else can appear
// after an ff there.
#include "line_marks.h"

#include <utility>

namespace tellvane::win32 {

namespace {
constexpr std::uint8_t kEscape = 0xff;
}

std::size_t LineMarks::strip(std::uint8_t* bytes, std::size_t length)
{
    std::size_t kept = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t byte = bytes[i];
        switch (state_) {
        case State::Plain:
            if (byte == kEscape)
                state_ = State::Escape;
            else
                bytes[kept++] = byte;
            break;
        case State::Escape:
            if (byte == 0) {
                state_ = State::Flagged;
                break;
            }
            // ff ff is a received ff. Nothing else can follow an ff from the terminal; should it,
            // the byte is kept all the same.
            bytes[kept++] = byte;
            state_ = State::Plain;
            break;
        case State::Flagged:
            // A break arrives as a NUL, which the receiver gets like any character.
            errors_ |= byte == 0 ? CE_BREAK : parity_checked_ ? CE_RXPARITY : CE_FRAME;
            bytes[kept++] = byte;
            state_ = State::Plain;
            break;
        }
    }
    return kept;
}

DWORD LineMarks::take_errors()
{
    return std::exchange(errors_, 0);
}

}  // namespace tellvane::win32
