// Port names and DCB <-> termios translators, as tables without any device.
#include "internal.h"
#include "test_support/port_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unistd.h>
#include <map>
#include <optional>
#include <string>

namespace {

using namespace tellvane::win32;
using namespace tellvane::ports;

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
    EXPECT_EQ(parse_port_name(nullptr), std::nullopt);
}

// /dev/ttyS<N-1> only where nothing was set up; a directory that is there but cannot say what
// a port is makes every port an error.
TEST(PortNames, ResolveThroughThePortDirectoryElseTheSerialDevice)
{
    test_support::PortDir dir;
    dir.link(2, "/dev/null");
    dir.link(3, dir.path() + "/dangling");
    std::ofstream(dir.path() + "/file") << "text\n";
    const std::string loop = dir.path() + "/loop";
    ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
    const std::string too_long = dir.path() + "/" + std::string(PATH_MAX, 'p');
    struct Case {
        std::string directory;
        int number;
        std::string path;
        int directory_error;
    } const cases[] = {
        {dir.path(), 2, dir.path() + "/com2", 0},
        {dir.path(), 3, dir.path() + "/com3", 0},  // a dangling link is still the user's choice
        {dir.path(), 1, "/dev/ttyS0", 0},
        {dir.path(), 255, "/dev/ttyS254", 0},
        {dir.path() + "/not-made", 1, "/dev/ttyS0", 0},
        {dir.path() + "/dangling", 1, "/dev/ttyS0", 0},
        {"", 4, "/dev/ttyS3", 0},
        {dir.path() + "/file", 1, dir.path() + "/file/com1", ENOTDIR},
        {dir.path() + "/file/ports", 2, dir.path() + "/file/ports/com2", ENOTDIR},
        {loop, 1, loop + "/com1", ELOOP},
        {too_long, 1, too_long + "/com1", ENAMETOOLONG},
    };
    for (const Case& c : cases) {
        const PortPath port = resolve_port(c.directory, c.number);
        EXPECT_EQ(port.path, c.path) << c.directory.substr(0, 80) << " COM" << c.number;
        EXPECT_EQ(port.directory_error, c.directory_error) << c.directory.substr(0, 80) << " COM" << c.number;
    }
    EXPECT_EQ(resolve_port(2).path, dir.path() + "/com2") << "the rule in the port directory";
}

// Sets or clears environment variables for one scope and puts back what was there.
class ScopedEnvironment {
public:
    void set(const char* name, const char* value)
    {
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(PortNames, TheDirectoryFollowsTheVariableThenXdgThenHome)
{
    struct Case {
        const char* ports_dir;
        const char* config_home;
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, "/home/someone", "/home/someone/.config/tellvane/ports"},
        {"", nullptr, "/home/someone", "/home/someone/.config/tellvane/ports"},  // empty counts as unset
        {nullptr, "/cfg", "/home/someone", "/cfg/tellvane/ports"},
        {nullptr, "", "/home/someone", "/home/someone/.config/tellvane/ports"},
        {nullptr, "relative/cfg", "/home/someone", "/home/someone/.config/tellvane/ports"},  // invalid for XDG
        {"/mine", "/cfg", "/home/someone", "/mine"},
        {nullptr, nullptr, nullptr, ""},
        {nullptr, "/cfg", nullptr, "/cfg/tellvane/ports"},
    };
    for (const Case& c : cases) {
        ScopedEnvironment environment;
        environment.set("TELLVANE_PORTS_DIR", c.ports_dir);
        environment.set("XDG_CONFIG_HOME", c.config_home);
        environment.set("HOME", c.home);
        EXPECT_EQ(port_directory(), c.expected) << "TELLVANE_PORTS_DIR=" << (c.ports_dir ? c.ports_dir : "(unset)")
                                                << " XDG_CONFIG_HOME=" << (c.config_home ? c.config_home : "(unset)")
                                                << " HOME=" << (c.home ? c.home : "(unset)");
    }
}

TEST(Translators, BaudRates)
{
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
        t.c_cflag = PARENB | PARODD | CMSPAR | CS8;
        EXPECT_EQ(set_parity(t, c.parity), c.ok) << int(c.parity);
        if (c.ok) {
            EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.set) << int(c.parity);
            EXPECT_EQ(parity_of(t), c.parity);
            EXPECT_EQ(bool(t.c_iflag & INPCK), c.parity != NOPARITY);
        }
    }
}

TEST(Translators, StopBits)
{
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
        EXPECT_EQ(bool(back.fOutxCtsFlow), c.crtscts) << c.name;
    }
}

TEST(Translators, AnInvalidDcbLeavesTheSettingsUntouched)
{
    termios before{};
    cfmakeraw(&before);
    set_baud(before, 57600);
    before.c_cc[VSTART] = 0x11;
    before.c_cc[VSTOP] = 0x13;
    termios t = before;
    DCB dcb = dcb_from_termios(t);
    dcb.ByteSize = 9;
    EXPECT_FALSE(termios_from_dcb(dcb, t));
    EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0);
    dcb.ByteSize = 7;
    EXPECT_TRUE(termios_from_dcb(dcb, t));
    EXPECT_EQ(data_bits_of(t), 7);
}

TEST(Translators, AStateReadFromTermiosIsAValidDcb)
{
    termios t{};
    cfmakeraw(&t);
    set_baud(t, 115200);
    t.c_cc[VSTART] = 0x11;
    t.c_cc[VSTOP] = 0x13;
    DCB dcb = dcb_from_termios(t);
    EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
    EXPECT_TRUE(dcb.fBinary);
    EXPECT_EQ(dcb.BaudRate, 115200u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_TRUE(is_valid_dcb(dcb));
}

}  // namespace
