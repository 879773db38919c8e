// DCB <-> termios: pure translators, one field group each.
#pragma once

#include "win32/windows.h"

#include <termios.h>

#include <optional>

namespace tellvane::win32 {

std::optional<speed_t> speed_from_baud(DWORD baud);
std::optional<DWORD> baud_from_speed(speed_t speed);
bool set_baud(termios& settings, DWORD baud);
bool set_data_bits(termios& settings, BYTE byte_size);
BYTE data_bits_of(const termios& settings);
bool set_parity(termios& settings, BYTE parity);
BYTE parity_of(const termios& settings);
bool set_stop_bits(termios& settings, BYTE stop_bits, BYTE byte_size);
BYTE stop_bits_of(const termios& settings);
void set_flow_control(termios& settings, const DCB& dcb);
void flow_control_of(const termios& settings, DCB& dcb);
// Checks what the device cannot depend on: field ranges, combinations, the baud rate.
bool is_valid_dcb(const DCB& dcb);
// Composes the translators: false (settings untouched) when the DCB cannot be expressed.
bool termios_from_dcb(const DCB& dcb, termios& settings);
DCB dcb_from_termios(const termios& settings);

}  // namespace tellvane::win32
