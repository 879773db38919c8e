#include "pty.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "ports/automatic_numbers.h"
#include "ports/port_directory.h"

namespace vport {
namespace {

// Reads errno, so call it before anything else can change that.
[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void make_raw(int fd)
{
    termios settings{};
    if (tcgetattr(fd, &settings) != 0)
        fail("tcgetattr");
    cfmakeraw(&settings);
    if (tcsetattr(fd, TCSANOW, &settings) != 0)
        fail("tcsetattr");
}

}  // namespace

std::string default_port_directory()
{
    std::string directory = tellvane::ports::port_directory();
    if (directory.empty())
        throw std::runtime_error("no port directory: neither TELLVANE_PORTS_DIR nor HOME is set; give it with --dir");
    return directory;
}

Pty::Pty(const std::string& directory, int port)
{
    // The program would refuse this port; a link it can never reach helps nobody.
    const tellvane::ports::PortPath entry = tellvane::ports::resolve_port(directory, port);
    if (entry.directory_error)
        throw std::runtime_error(entry.path + ": " + tellvane::ports::port_directory_problem(entry.directory_error) +
                                 "; " + tellvane::ports::kPortDirectoryRemedy);
    // A number a device got by itself stays its own, even while the device is unplugged.
    if (const std::string device = tellvane::ports::automatic_name(directory, port); !device.empty())
        throw std::runtime_error(directory + "/com" + std::to_string(port) + ": Com" + std::to_string(port) +
                                 " is kept for the USB device " + device +
                                 " (assigned automatically); choose another --port, or remove that link to free "
                                 "the number");
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        fail("posix_openpt");
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0)
        fail("ptsname");
    slave_path_ = name;
    // Raw on the device side before anyone opens it: no echo, no CR/LF changes to early bytes.
    slave_ = open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (slave_ < 0)
        fail("open " + slave_path_);
    make_raw(slave_);
    make_raw(master_);

    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error)
        throw std::runtime_error("cannot create " + directory + ": " + error.message());
    link_path_ = directory + "/com" + std::to_string(port);
    // A link left by a vport that died points nowhere and may go; a live one may not.
    if (std::filesystem::is_symlink(link_path_) && !std::filesystem::exists(link_path_))
        std::filesystem::remove(link_path_, error);
    if (symlink(slave_path_.c_str(), link_path_.c_str()) != 0) {
        std::string message = "cannot link " + link_path_ + " (another vport on that port?)";
        link_path_.clear();
        fail(message);
    }
}

Pty::~Pty()
{
    if (!link_path_.empty())
        unlink(link_path_.c_str());
    hang_up();
}

// Gives 0 after hang_up and also when the query fails, so 0 alone doesn't prove that the reader
// took everything.
int Pty::unread() const
{
    int count = 0;
    if (slave_ < 0 || ioctl(slave_, FIONREAD, &count) != 0)
        return 0;
    return count;
}

void Pty::hang_up()
{
    if (slave_ >= 0)
        close(slave_);
    if (master_ >= 0)
        close(master_);
    // With both at -1 a second call does nothing, which the destructor relies on after an earlier
    // hang_up.
    slave_ = master_ = -1;
}

}  // namespace vport
