// DCB fields <-> termios, one field group per function, no device involved.
#include "dcb_termios.h"

#include <iterator>

namespace tellvane::win32 {
namespace {

struct SpeedEntry {
    DWORD baud;
    speed_t speed;
};

// The standard rates termios can name; other rates would need the kernel's BOTHER interface,
// which the program does not use.
constexpr SpeedEntry kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// Indexed by data bits minus 5, so the order matters: 8 data bits pick index 3, CS8. Both
// set_data_bits and data_bits_of rely on it.
constexpr tcflag_t kSizeFlags[] = {CS5, CS6, CS7, CS8};

}  // namespace

// Exact match only, with no rounding to a near rate: 9600 gives B9600, while 14400 is not in the
// table and gives nullopt.
std::optional<speed_t> speed_from_baud(DWORD baud)
{
    for (const auto& entry : kSpeeds)
        if (entry.baud == baud)
            return entry.speed;
    return std::nullopt;
}

std::optional<DWORD> baud_from_speed(speed_t speed)
{
    for (const auto& entry : kSpeeds)
        if (entry.speed == speed)
            return entry.baud;
    return std::nullopt;
}

// Looks the rate up before it writes anything, so a rate outside the table leaves settings as they
// were. Input and output get the same speed.
bool set_baud(termios& settings, DWORD baud)
{
    auto speed = speed_from_baud(baud);
    if (!speed)
        return false;
    cfsetispeed(&settings, *speed);
    cfsetospeed(&settings, *speed);
    return true;
}

bool set_data_bits(termios& settings, BYTE byte_size)
{
    // This check also guards the table index below: 4 or 9 would fall outside the four entries.
    if (byte_size < 5 || byte_size > 8)
        return false;
    // CSIZE is a field of several bits, not a single flag, so the old size must be cleared first;
    // otherwise its bits would mix with the new ones and could name another size.
    settings.c_cflag = (settings.c_cflag & ~CSIZE) | kSizeFlags[byte_size - 5];
    return true;
}

BYTE data_bits_of(const termios& settings)
{
    for (BYTE bits = 5; bits <= 8; ++bits)
        if ((settings.c_cflag & CSIZE) == kSizeFlags[bits - 5])
            return bits;
    return 8;
}

bool set_parity(termios& settings, BYTE parity)
{
    // Works on a local copy with all three parity bits cleared, so an unknown parity value returns
    // false without touching settings.
    tcflag_t flags = settings.c_cflag & ~(PARENB | PARODD | CMSPAR);
    switch (parity) {
    case NOPARITY:
        break;
    case ODDPARITY:
        flags |= PARENB | PARODD;
        break;
    case EVENPARITY:
        flags |= PARENB;
        break;
    // With CMSPAR the parity bit is constant, and PARODD picks its value: set for mark (1), clear
    // for space (0).
    case MARKPARITY:
        flags |= PARENB | CMSPAR | PARODD;
        break;
    case SPACEPARITY:
        flags |= PARENB | CMSPAR;
        break;
    default:
        return false;
    }
    settings.c_cflag = flags;
    // Checked and marked whatever the parity: without INPCK some drivers report no line error at
    // all (cp210x), and some tell one only by a mark in the data (pl2303), which the device reads
    // and takes out again. Without parity bits, there is no parity to fail.
    settings.c_iflag = (settings.c_iflag & ~(IGNPAR | ISTRIP)) | INPCK | PARMRK;
    return true;
}

BYTE parity_of(const termios& settings)
{
    // PARENB is tested first because PARODD and CMSPAR mean nothing while parity is off.
    if (!(settings.c_cflag & PARENB))
        return NOPARITY;
    bool odd = settings.c_cflag & PARODD;
    if (settings.c_cflag & CMSPAR)
        return odd ? MARKPARITY : SPACEPARITY;
    return odd ? ODDPARITY : EVENPARITY;
}

// One and a half stop bits exist only with five data bits, where CSTOPB means 1.5.
bool set_stop_bits(termios& settings, BYTE stop_bits, BYTE byte_size)
{
    bool two = false;
    switch (stop_bits) {
    case ONESTOPBIT:
        break;
    case ONE5STOPBITS:
        if (byte_size != 5)
            return false;
        two = true;
        break;
    case TWOSTOPBITS:
        // With five data bits CSTOPB would give 1.5 stop bits, so two cannot be expressed there
        // and the pair is refused.
        if (byte_size == 5)
            return false;
        two = true;
        break;
    default:
        return false;
    }
    if (two)
        settings.c_cflag |= CSTOPB;
    else
        settings.c_cflag &= ~CSTOPB;
    return true;
}

BYTE stop_bits_of(const termios& settings)
{
    if (!(settings.c_cflag & CSTOPB))
        return ONESTOPBIT;
    // The same bit reads differently by character size: CSTOPB with CS5 is ONE5STOPBITS, with CS6
    // to CS8 TWOSTOPBITS.
    return data_bits_of(settings) == 5 ? ONE5STOPBITS : TWOSTOPBITS;
}

void set_flow_control(termios& settings, const DCB& dcb)
{
    // CRTSCTS covers both directions at once, so either DCB field turns on both; flow_control_of
    // then reports both as set.
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE)
        settings.c_cflag |= CRTSCTS;
    else
        settings.c_cflag &= ~CRTSCTS;
    settings.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (dcb.fOutX)
        settings.c_iflag |= IXON;
    if (dcb.fInX)
        settings.c_iflag |= IXOFF;
    // Stored even when fOutX and fInX are off, so the characters still read back through
    // flow_control_of.
    settings.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    settings.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
}

void flow_control_of(const termios& settings, DCB& dcb)
{
    bool hardware = settings.c_cflag & CRTSCTS;
    dcb.fOutxCtsFlow = hardware;
    dcb.fRtsControl = hardware ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fOutX = (settings.c_iflag & IXON) ? 1 : 0;
    dcb.fInX = (settings.c_iflag & IXOFF) ? 1 : 0;
    dcb.XonChar = static_cast<char>(settings.c_cc[VSTART]);
    dcb.XoffChar = static_cast<char>(settings.c_cc[VSTOP]);
}

bool is_valid_dcb(const DCB& dcb)
{
    // The setters run on a throwaway termios purely for their return values, so validation accepts
    // exactly what they can express.
    termios scratch{};
    return dcb.fBinary && dcb.XonChar != dcb.XoffChar && set_baud(scratch, dcb.BaudRate) &&
           set_data_bits(scratch, dcb.ByteSize) && set_parity(scratch, dcb.Parity) &&
           set_stop_bits(scratch, dcb.StopBits, dcb.ByteSize);
}

bool termios_from_dcb(const DCB& dcb, termios& settings)
{
    // Checking everything up front is what lets the setter results below go unread: the same
    // arguments have just succeeded.
    if (!is_valid_dcb(dcb))
        return false;
    // Starts from the current settings, so flags that no setter touches carry over.
    termios result = settings;
    set_baud(result, dcb.BaudRate);
    set_data_bits(result, dcb.ByteSize);
    set_parity(result, dcb.Parity);
    set_stop_bits(result, dcb.StopBits, dcb.ByteSize);
    set_flow_control(result, dcb);
    settings = result;
    return true;
}

DCB dcb_from_termios(const termios& settings)
{
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    // Takes the output speed alone. A speed missing from the table becomes 0, which is_valid_dcb
    // would refuse if the DCB were passed back.
    dcb.BaudRate = baud_from_speed(cfgetospeed(&settings)).value_or(0);
    dcb.fBinary = TRUE;
    dcb.ByteSize = data_bits_of(settings);
    dcb.Parity = parity_of(settings);
    dcb.fParity = dcb.Parity != NOPARITY;
    dcb.StopBits = stop_bits_of(settings);
    // A fixed value, like fBinary, fTXContinueOnXoff and the two limits below: none of them is
    // read from settings.
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    flow_control_of(settings, dcb);
    dcb.fTXContinueOnXoff = TRUE;
    dcb.XonLim = 2048;
    dcb.XoffLim = 512;
    return dcb;
}

}  // namespace tellvane::win32
