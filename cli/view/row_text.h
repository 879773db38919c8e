// A row of the view as text, the one layout the window shows, copies and saves:
//
//       time s  offset    hex                                               text
//       0.0000            == Start: COM1 = /dev/pts/3, 9600 baud, 2027-01-02 19:40:01.123
//       0.0125  00000000  41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50  ABCDEFGHIJKLMNOP
//       0.0125 +00000010  51 52 0d 0a                                       QR..
//       1.2000  00000014  !! line error: break
//
// Time since Start in seconds to 0.1 ms, offset in the reception in hex ('+' marks a frame's
// continuation), the bytes in hex, then as text with a dot for each byte that does not print.
#pragma once

#include <string>

#include "view_rows.h"

namespace tellvane::view {

std::string row_heading();
std::string row_text(const ViewRow& row, const Reception* reception);
// For a screen reader: each part named.
std::string row_spoken(const ViewRow& row, const Reception* reception);
// The wall-clock time of the row: local date and time to the microsecond.
std::string row_wall_clock(const ViewRow& row, const Reception* reception);
// The CE_* bits in words: "break, framing error".
std::string line_error_words(std::uint32_t errors);

}  // namespace tellvane::view
