// A real terminal device: exclusive open, raw mode, and the Linux ioctls behind the status
// queries. Pseudo-terminals lack modem lines and error counters (ENOTTY); that is not an error.
//
// Line errors come from the driver's counters where it keeps them (TIOCGICOUNT), else from the
// marks PARMRK puts in the data: some drivers tell an error only there (pl2303), and others
// mark what they also count (cdc-acm's breaks, cp210x), so with counters the marks are taken out
// and not counted again.
#include "dcb_termios.h"
#include "device_backend.h"
#include "last_error.h"
#include "line_marks.h"
#include "ports/device_probe.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tellvane::win32 {
namespace {

// These errno values mean the driver lacks the feature, not that the line failed. set_line and the
// exclusive-mode step of the open carry on after them, while any other errno is reported.
bool is_missing_feature(int err)
{
    return err == ENOTTY || err == EINVAL || err == ENOTSUP;
}

class TermiosBackend final : public DeviceBackend {
public:
    // `unmarked` bytes were queued before the terminal began to mark.
    TermiosBackend(int fd, const termios& original, std::size_t unmarked)
        : fd_(fd), original_(original), unmarked_left_(unmarked)
    {
        has_counters_ = ioctl(fd_, TIOCGICOUNT, &counters_) == 0;
        termios settings{};
        if (tcgetattr(fd_, &settings) == 0)
            follow_marks(settings);
    }

    ~TermiosBackend() override { close(); }

    int poll_fd() const override { return fd_; }

    bool hung_up(short revents) override { return revents & (POLLHUP | POLLERR | POLLNVAL); }

    DWORD read_state(DCB& dcb) override
    {
        termios settings{};
        if (tcgetattr(fd_, &settings) != 0)
            return error_from_errno(errno);
        dcb = dcb_from_termios(settings);
        int lines = 0;
        // The modem lines replace what the settings alone suggest. If they cannot be read, the
        // values from dcb_from_termios stand and the call still succeeds. RTS under handshake is
        // left alone, since its level then reflects flow control and not a chosen setting.
        if (ioctl(fd_, TIOCMGET, &lines) == 0) {
            dcb.fDtrControl = (lines & TIOCM_DTR) ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
            if (dcb.fRtsControl != RTS_CONTROL_HANDSHAKE)
                dcb.fRtsControl = (lines & TIOCM_RTS) ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
        }
        return ERROR_SUCCESS;
    }

    DWORD apply_state(const DCB& dcb) override
    {
        termios settings{};
        if (tcgetattr(fd_, &settings) != 0)
            return error_from_errno(errno);
        if (!termios_from_dcb(dcb, settings))
            return ERROR_INVALID_PARAMETER;
        if (tcsetattr(fd_, TCSANOW, &settings) != 0)
            return error_from_errno(errno);
        follow_marks(settings);
        if (DWORD error = set_line(TIOCM_DTR, dcb.fDtrControl != DTR_CONTROL_DISABLE))
            return error;
        if (dcb.fRtsControl != RTS_CONTROL_HANDSHAKE)
            return set_line(TIOCM_RTS, dcb.fRtsControl != RTS_CONTROL_DISABLE);
        return ERROR_SUCCESS;
    }

    IoResult read(std::uint8_t* buffer, std::size_t length) override
    {
        IoResult result;
        ssize_t n;
        do
            n = ::read(fd_, buffer, length);
        while (n < 0 && errno == EINTR);
        if (n > 0) {
            const auto count = static_cast<std::size_t>(n);
            const std::size_t plain = marked_ ? std::min(count, unmarked_left_) : count;
            unmarked_left_ -= std::min(unmarked_left_, count);
            result.bytes = plain + (plain < count ? marks_.strip(buffer + plain, count - plain) : 0);
        } else if (n == 0 || errno == EIO)
            result.hung_up = length > 0;  // a terminal reads 0 only once the other side is gone
        else if (errno != EAGAIN)
            result.error = error_from_errno(errno);
        return result;
    }

    IoResult write(const std::uint8_t* buffer, std::size_t length) override
    {
        IoResult result;
        ssize_t n;
        do
            n = ::write(fd_, buffer, length);
        while (n < 0 && errno == EINTR);
        // May be fewer bytes than asked for, and a full output queue (EAGAIN) reports none, so the
        // caller has to keep the rest and offer it again. Unlike in read(), a count of 0 is not a
        // hang-up.
        if (n >= 0)
            result.bytes = static_cast<std::size_t>(n);
        else if (errno == EIO)
            result.hung_up = true;
        else if (errno != EAGAIN)
            result.error = error_from_errno(errno);
        return result;
    }

    // The marks' errors are taken either way, so that none is left over to be told later.
    DWORD line_errors(bool news) override
    {
        const DWORD marked = marks_.take_errors();
        if (!has_counters_)
            return marked;
        return news ? error_counter_deltas() : 0;
    }

    bool answers_from_queue() const override { return true; }

    DWORD output_queued() override
    {
        int count = 0;
        return ioctl(fd_, TIOCOUTQ, &count) == 0 ? static_cast<DWORD>(count) : 0;
    }

    DWORD clear_queues(bool input, bool output) override
    {
        int which = input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH;
        if ((input || output) && tcflush(fd_, which) != 0 && errno != EIO)
            return error_from_errno(errno);
        if (input) {
            marks_.forget_partial();
            unmarked_left_ = 0;
        }
        return ERROR_SUCCESS;
    }

    // Gives back what was found: settings, exclusive mode, lock, descriptor.
    void close() override
    {
        // The destructor calls this again after an explicit close(), and the -1 set below makes
        // that second call do nothing.
        if (fd_ < 0)
            return;
        // Settings go back while the lock and exclusive mode are still held, so the next opener
        // cannot have its own settings overwritten by these.
        tcsetattr(fd_, TCSANOW, &original_);
        ioctl(fd_, TIOCNXCL);
        flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }

private:
    // Reads are scanned for marks exactly while the terminal makes them.
    void follow_marks(const termios& settings)
    {
        marked_ = (settings.c_iflag & PARMRK) && !(settings.c_iflag & ISTRIP);
        marks_.set_parity_checked((settings.c_cflag & PARENB) && (settings.c_iflag & INPCK));
    }

    DWORD set_line(int line, bool on)
    {
        // TIOCMBIS and TIOCMBIC change only the bits given in the mask, so setting DTR leaves RTS
        // as it is and the other way round.
        if (ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line) != 0 && !is_missing_feature(errno))
            return error_from_errno(errno);
        return ERROR_SUCCESS;
    }

    DWORD error_counter_deltas()
    {
        if (!has_counters_)
            return 0;
        serial_icounter_struct now{};
        if (ioctl(fd_, TIOCGICOUNT, &now) != 0)
            return 0;
        DWORD errors = 0;
        // Only a difference matters, not its size: frame going from 3 to 5 gives one CE_FRAME, and
        // the next query, still at 5, gives none because the baseline has moved up.
        if (now.frame != counters_.frame)
            errors |= CE_FRAME;
        if (now.overrun != counters_.overrun)
            errors |= CE_OVERRUN;
        if (now.parity != counters_.parity)
            errors |= CE_RXPARITY;
        if (now.brk != counters_.brk)
            errors |= CE_BREAK;
        if (now.buf_overrun != counters_.buf_overrun)
            errors |= CE_RXOVER;
        counters_ = now;
        return errors;
    }

    int fd_;
    termios original_;
    bool has_counters_ = false;
    serial_icounter_struct counters_{};
    bool marked_ = false;
    std::size_t unmarked_left_;
    LineMarks marks_;
};

}  // namespace

std::unique_ptr<DeviceBackend> open_termios_backend(const std::string& path, DWORD& error, int& cause)
{
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        cause = errno;
        error = error_from_errno(cause);
        return nullptr;
    }
    auto refuse = [&](DWORD code, int why) {
        ::close(fd);
        error = code;
        cause = why;
        return nullptr;
    };
    termios original{};
    if (tcgetattr(fd, &original) != 0) {
        const int why = errno;
        // A 16550 node with no UART at its address opens, then answers everything with EIO.
        struct stat info {};
        if (why == EIO && fstat(fd, &info) == 0 && tellvane::ports::has_no_uart(info.st_rdev))
            return refuse(ERROR_FILE_NOT_FOUND, kCauseNoUart);
        if (why == ENOTTY || why == EINVAL)
            return refuse(ERROR_NOT_SUPPORTED, ENOTTY);
        return refuse(error_from_errno(why), why);
    }
    // flock holds against root as well, which TIOCEXCL does not.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return refuse(ERROR_ACCESS_DENIED, EWOULDBLOCK);
    if (ioctl(fd, TIOCEXCL) != 0 && !is_missing_feature(errno))
        return refuse(error_from_errno(errno), errno);
    termios raw = original;
    cfmakeraw(&raw);
    raw.c_cflag |= CREAD | CLOCAL;
    // Errors marked in the data from the start: with INPCK a driver may check (cp210x switches
    // its error reports on), with PARMRK the terminal keeps the marks instead of dropping them.
    raw.c_iflag = (raw.c_iflag & ~IGNPAR) | INPCK | PARMRK;
    // What the terminal took in before is not marked: those bytes are passed on as they are. One
    // that comes between this count and the change is read as marked; there is no telling then.
    int unmarked = 0;
    if ((original.c_iflag & PARMRK) || ioctl(fd, TIOCINQ, &unmarked) != 0)
        unmarked = 0;
    // VMIN 1: with O_NONBLOCK an empty queue reads as EAGAIN, so a read of 0 means hang-up.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
        int why = errno;
        ioctl(fd, TIOCNXCL);
        return refuse(error_from_errno(why), why);
    }
    error = ERROR_SUCCESS;
    cause = 0;
    return std::make_unique<TermiosBackend>(fd, original, static_cast<std::size_t>(unmarked));
}

}  // namespace tellvane::win32
