// The port directory rule: where the directory is, what COMn names in it, and what it stands for.
#include "ports/port_directory.h"
#include "test_support/port_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

using namespace tellvane::ports;

// /dev/ttyS<N-1> only where nothing was set up; a directory that is there but cannot say what
// a port is makes every port an error.
TEST(PortDirectoryRule, ResolveThroughThePortDirectoryElseTheSerialDevice)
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

TEST(PortDirectoryRule, TheDirectoryFollowsTheVariableThenXdgThenHome)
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

// What a person put in the directory: a link's own target, relative ones taken from the
// directory; anything else stands for itself.
TEST(PortDirectoryRule, APortStandsForItsLinkTarget)
{
    test_support::PortDir dir;
    dir.link(1, "/dev/ttyUSB0");
    dir.link(2, "../by-id/adapter");
    dir.link(3, dir.path() + "/com1");  // one hop only: the link as it was made
    std::ofstream(dir.path() + "/com4") << "not a link\n";
    struct Case {
        int number;
        std::string target;
    } const cases[] = {
        {1, "/dev/ttyUSB0"},       {2, dir.path() + "/../by-id/adapter"},
        {3, dir.path() + "/com1"}, {4, dir.path() + "/com4"},
        {5, "/dev/ttyS4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(port_target(c.number), c.target) << "COM" << c.number;
}

}  // namespace
