/*
 * Points the environment variable at path_ for as long as the object lives, then puts the earlier
 * value back, or unsets the variable if there was none. Ports appear there as symlinks such as
 * com3, made and removed by number while a test runs.
 */
#include "test_support/port_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace test_support {
namespace {
constexpr const char* kVariable = "TELLVANE_PORTS_DIR";
// The ports library's switch: a USB board on the machine running the tests stays out.
constexpr const char* kNumbersOff = "noauto";
}  // namespace

PortDir::PortDir()
{
    if (const char* old = std::getenv(kVariable))
        previous_ = old;
    setenv(kVariable, path_.c_str(), 1);
    dir_.write(kNumbersOff, "");
}

void PortDir::allow_automatic_numbers()
{
    ::unlink((path_ + "/" + kNumbersOff).c_str());
}

PortDir::~PortDir()
{
    if (previous_)
        setenv(kVariable, previous_->c_str(), 1);
    else
        unsetenv(kVariable);
}

std::string PortDir::link(int number, const std::string& target)
{
    // symlink() fails with EEXIST on a name already there, so the old link goes first.
    std::string name = path_ + "/com" + std::to_string(number);
    ::unlink(name.c_str());
    if (symlink(target.c_str(), name.c_str()) != 0)
        throw std::runtime_error("symlink " + name + ": " + std::strerror(errno));
    return name;
}

void PortDir::unlink(int number)
{
    ::unlink((path_ + "/com" + std::to_string(number)).c_str());
}

}  // namespace test_support
