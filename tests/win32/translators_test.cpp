// COM names and DCB <-> termios translators, as tables without any device.
#include "dcb_termios.h"
#include "port_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

namespace {

using namespace tellvane::win32;

// Names match regardless of letter case, and the `\\.\` device prefix is accepted while `\\?\` is
// not. The number must run from 1 to 255 without a leading zero, and nothing may follow it: COM255
// gives 255, but COM256, COM01 and "COM1:" give no number.
TEST(PortNames, ParseTable)
{
    struct Case {
        const char* name;
        std::optional<int> number;
    } const cases[] = {
        {"COM1", 1},         {"COM7", 7},          {"com3", 3},
        {"Com12", 12},       {"\\\\.\\COM10", 10}, {"\\\\.\\COM255", 255},
        {"COM256", {}},      {"COM0", {}},         {"COM01", {}},
        {"COM", {}},         {"COM1 ", {}},        {"COM1:", {}},
        {"COM-1", {}},       {"LPT1", {}},         {"\\\\.\\", {}},
        {"\\\\?\\COM1", {}}, {"/dev/ttyS0", {}},   {"", {}},
        {"COM1000", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_port_name(c.name), c.number) << c.name;
    // A null name is an ordinary miss, with the same result as the empty string.
    EXPECT_EQ(parse_port_name(nullptr), std::nullopt);
}

TEST(Translators, BaudRates)
{
    // Rates without an exact termios constant are refused, not rounded: CBR_9600 + 1 gives nothing
    // although 9600 is one away. Zero is refused too, because B0 in termios means hang up.
    struct Case {
        DWORD baud;
        std::optional<speed_t> speed;
    } const cases[] = {{9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600},   {115200, B115200},
                       {300, B300},   {0, {}},         {12345, {}},     {CBR_9600 + 1, {}}};
    for (const Case& c : cases) {
        EXPECT_EQ(speed_from_baud(c.baud), c.speed) << c.baud;
        termios t{};
        EXPECT_EQ(set_baud(t, c.baud), c.speed.has_value()) << c.baud;
        if (c.speed) {
            // Termios keeps separate output and input speeds while a DCB has one BaudRate, so
            // set_baud has to write both.
            EXPECT_EQ(cfgetospeed(&t), *c.speed);
            EXPECT_EQ(cfgetispeed(&t), *c.speed);
            EXPECT_EQ(baud_from_speed(*c.speed), c.baud);
        }
    }
}

TEST(Translators, DataBits)
{
    struct Case {
        BYTE bits;
        bool ok;
        tcflag_t flag;
    } const cases[] = {{5, true, CS5}, {6, true, CS6}, {7, true, CS7}, {8, true, CS8}, {4, false, 0}, {9, false, 0}};
    for (const Case& c : cases) {
        termios t{};
        // CS8 fills the whole CSIZE field, so a setter that only ORs in the new size would still
        // read back as 8 bits. CREAD stands for the unrelated flags that must survive.
        t.c_cflag = CS8 | CREAD;
        EXPECT_EQ(set_data_bits(t, c.bits), c.ok) << int(c.bits);
        if (c.ok) {
            EXPECT_EQ(t.c_cflag & CSIZE, c.flag);
            EXPECT_TRUE(t.c_cflag & CREAD) << "other flags kept";
            EXPECT_EQ(data_bits_of(t), c.bits);
        }
    }
}

TEST(Translators, Parity)
{
    // CMSPAR turns odd parity into mark and even parity into space, so PARODD alone separates the
    // last two valid rows.
    struct Case {
        BYTE parity;
        bool ok;
        tcflag_t set;
    } const cases[] = {{NOPARITY, true, 0},
                       {ODDPARITY, true, PARENB | PARODD},
                       {EVENPARITY, true, PARENB},
                       {MARKPARITY, true, PARENB | PARODD | CMSPAR},
                       {SPACEPARITY, true, PARENB | CMSPAR},
                       {5, false, 0}};
    for (const Case& c : cases) {
        termios t{};
        // Starting with every parity flag set makes each row prove that stale bits are cleared;
        // NOPARITY must bring all three to zero.
        t.c_cflag = PARENB | PARODD | CMSPAR | CS8;
        // IGNPAR would drop damaged bytes before PARMRK could mark them, and ISTRIP would cut the
        // eighth data bit, so both must go.
        t.c_iflag = IGNPAR | ISTRIP;
        EXPECT_EQ(set_parity(t, c.parity), c.ok) << int(c.parity);
        if (c.ok) {
            EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.set) << int(c.parity);
            EXPECT_EQ(parity_of(t), c.parity);
            // Checked and marked with no parity too: some drivers tell line errors only so.
            EXPECT_EQ(t.c_iflag & (INPCK | PARMRK | IGNPAR | ISTRIP), tcflag_t{INPCK | PARMRK}) << int(c.parity);
        }
    }
}

TEST(Translators, StopBits)
{
    // CSTOPB is a single bit whose meaning depends on the data size: 1.5 stop bits with 5 data
    // bits, 2 with more. Hence 1.5 with 8 and 2 with 5 are refused.
    struct Case {
        BYTE stop;
        BYTE size;
        bool ok;
        bool cstopb;
    } const cases[] = {{ONESTOPBIT, 8, true, false},  {TWOSTOPBITS, 8, true, true},    {TWOSTOPBITS, 6, true, true},
                       {ONE5STOPBITS, 5, true, true}, {ONE5STOPBITS, 8, false, false}, {TWOSTOPBITS, 5, false, false},
                       {3, 8, false, false}};
    for (const Case& c : cases) {
        termios t{};
        // The size goes in first because stop_bits_of sees only the termios: CSTOPB with CS5 reads
        // back as ONE5STOPBITS, with CS8 as TWOSTOPBITS.
        set_data_bits(t, c.size);
        EXPECT_EQ(set_stop_bits(t, c.stop, c.size), c.ok) << int(c.stop) << "/" << int(c.size);
        if (c.ok) {
            EXPECT_EQ(bool(t.c_cflag & CSTOPB), c.cstopb);
            EXPECT_EQ(stop_bits_of(t), c.stop);
        }
    }
}

TEST(Translators, FlowControl)
{
    struct Case {
        const char* name;
        bool cts;
        DWORD rts;
        bool out_x;
        bool in_x;
        bool crtscts;
        bool ixon;
        bool ixoff;
    } const cases[] = {
        {"none", false, RTS_CONTROL_DISABLE, false, false, false, false, false},
        {"cts", true, RTS_CONTROL_ENABLE, false, false, true, false, false},
        {"rts_handshake", false, RTS_CONTROL_HANDSHAKE, false, false, true, false, false},
        {"xon_out", false, RTS_CONTROL_ENABLE, true, false, false, true, false},
        {"xon_both", false, RTS_CONTROL_ENABLE, true, true, false, true, true},
    };
    for (const Case& c : cases) {
        DCB dcb{};
        dcb.fOutxCtsFlow = c.cts;
        dcb.fRtsControl = c.rts;
        dcb.fOutX = c.out_x;
        dcb.fInX = c.in_x;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        termios t{};
        // IXANY would let any received byte restart stopped output, not just XonChar, so it must
        // be cleared in every row.
        t.c_iflag = IXANY;
        set_flow_control(t, dcb);
        EXPECT_EQ(bool(t.c_cflag & CRTSCTS), c.crtscts) << c.name;
        EXPECT_EQ(bool(t.c_iflag & IXON), c.ixon) << c.name;
        EXPECT_EQ(bool(t.c_iflag & IXOFF), c.ixoff) << c.name;
        EXPECT_FALSE(t.c_iflag & IXANY) << c.name;
        EXPECT_EQ(t.c_cc[VSTART], 0x11);
        EXPECT_EQ(t.c_cc[VSTOP], 0x13);
        DCB back{};
        flow_control_of(t, back);
        EXPECT_EQ(bool(back.fOutX), c.out_x) << c.name;
        EXPECT_EQ(bool(back.fInX), c.in_x) << c.name;
        // CRTSCTS covers both directions, so the way back is lossy: "rts_handshake" goes in with
        // fOutxCtsFlow false and comes back with it true. That is why the comparison uses crtscts
        // and not cts.
        EXPECT_EQ(bool(back.fOutxCtsFlow), c.crtscts) << c.name;
    }
}

TEST(Translators, AnInvalidDcbLeavesTheSettingsUntouched)
{
    termios before{};
    cfmakeraw(&before);
    set_baud(before, 57600);
    // cfmakeraw does not set these two characters; without these lines both would stay zero and be
    // equal.
    before.c_cc[VSTART] = 0x11;
    before.c_cc[VSTOP] = 0x13;
    termios t = before;
    DCB dcb = dcb_from_termios(t);
    // Only the size is wrong here; the other fields come from usable settings.
    dcb.ByteSize = 9;
    EXPECT_FALSE(termios_from_dcb(dcb, t));
    // Comparing the whole struct catches a partial write, such as a speed stored before the size
    // was refused.
    EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0);
    // Repairing that one field makes the same DCB pass, which shows the size alone caused the
    // refusal.
    dcb.ByteSize = 7;
    EXPECT_TRUE(termios_from_dcb(dcb, t));
    EXPECT_EQ(data_bits_of(t), 7);
}

TEST(Translators, AStateReadFromTermiosIsAValidDcb)
{
    termios t{};
    cfmakeraw(&t);
    // A zeroed termios holds B0, which has no valid DCB rate, so the speed must be set before
    // converting.
    set_baud(t, 115200);
    t.c_cc[VSTART] = 0x11;
    t.c_cc[VSTOP] = 0x13;
    DCB dcb = dcb_from_termios(t);
    EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
    // Win32 supports only binary mode, so fBinary must be set although termios has no such flag.
    EXPECT_TRUE(dcb.fBinary);
    EXPECT_EQ(dcb.BaudRate, 115200u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_TRUE(is_valid_dcb(dcb));
}

}  // namespace
