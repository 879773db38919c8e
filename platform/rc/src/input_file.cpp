// Input files are read only when they are regular files of bounded size: a
// directory, a device such as /dev/zero or a FIFO named by a script would
// otherwise fail without a place, read for ever or block.
#include "compiler_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rcc {
namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::string read_input_file(const std::filesystem::path& path, const SourceLocation& from, const std::string& what,
                            std::size_t max_bytes)
{
    const std::string named = what + " '" + path.string() + "'";
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    const Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0)
        throw CompileError(from, "cannot open " + named + ": " + std::strerror(errno));
    struct stat status {};
    if (fstat(file.get(), &status) != 0)
        throw CompileError(from, "cannot examine " + named + ": " + std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        throw CompileError(from, "cannot use " + named + ": " +
                                     (S_ISDIR(status.st_mode) ? "it is a directory" : "it is not a regular file"));
    const auto too_large = [&] {
        return CompileError(from, named + " is too large (more than " + std::to_string(max_bytes) + " bytes)");
    };
    if (static_cast<std::uintmax_t>(status.st_size) > max_bytes)
        throw too_large();

    // The size may change while reading; one byte more than allowed tells.
    std::string content(static_cast<std::size_t>(status.st_size) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == content.size()) {
            if (content.size() > max_bytes)
                throw too_large();
            content.resize(std::min(content.size() * 2, max_bytes + 1));
        }
        const ssize_t n = read(file.get(), content.data() + got, content.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw CompileError(from, "cannot read " + named + ": " + std::strerror(errno));
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    content.resize(got);
    return content;
}

}  // namespace rcc
