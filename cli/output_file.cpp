/*
 * Opens an output file in steps that leave an unsuitable target unchanged: open without
 * truncating, check the descriptor's type, and only then empty it. Each failure after the open
 * closes the descriptor before returning, and on success the caller owns it. A second function
 * words errno values for use inside a sentence.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace tellvane {

std::optional<int> open_output_file(const std::string& path, const std::string& what, std::string& problem)
{
    const std::string refusal = "cannot write " + what + " to " + path + ": ";
    // Not truncated on opening: only once it is known to be a regular file of our own choosing.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        // Saved first, since building the strings below may change errno.
        int error = errno;
        std::string hint = "choose a file in a directory you may write to";
        if (error == ELOOP)
            hint = "it is a symbolic link; name the file it points to";
        else if (error == ENOENT)
            hint = "its directory does not exist";
        else if (error == EISDIR)
            hint = "it is a directory; name a file in it";
        else if (error == ENXIO)
            hint = "not a regular file but a pipe or device; name a new or ordinary file";
        problem = refusal + std::strerror(error) + " (" + hint + ")";
        return std::nullopt;
    }
    // Asked of the descriptor, not the path, so the answer holds even if the name is replaced
    // meanwhile.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        problem = refusal + "not a regular file (name a new or ordinary file)";
        return std::nullopt;
    }
    // O_NONBLOCK served only to keep the open from waiting on a pipe; clearing it gives ordinary
    // blocking writes.
    if (::ftruncate(fd, 0) != 0 || ::fcntl(fd, F_SETFL, 0) != 0) {
        int error = errno;
        ::close(fd);
        problem = refusal + std::strerror(error);
        return std::nullopt;
    }
    return fd;
}

std::string system_error_words(int error)
{
    std::string text = std::strerror(error);
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace tellvane
