// What the capture hears from the Win32 layer: the bytes of every read the program makes, once
// and in order, whether the read completed at once or went pending and was ended by the device,
// even by closing the port; on a pseudo-terminal, into a real file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "capture_writer.h"
#include "test_support/comm_calls.h"
#include "test_support/port_dir.h"
#include "test_support/pty_pair.h"
#include "test_support/scratch_dir.h"
#include "test_support/watchdog.h"
#include "win32/call_trace.h"

namespace {

using namespace comm_test;
using tellvane::capture::CaptureWriter;

class CaptureOfReads : public testing::Test {
protected:
    void SetUp() override
    {
        dir_.link(5, pty_.slave_path());
        port_ = open_port("COM5");
        ASSERT_NE(port_, INVALID_HANDLE_VALUE) << "error " << GetLastError();
        ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR));
        // No time-outs: a read waits until it has every byte it asked for.
        COMMTIMEOUTS timeouts{};
        ASSERT_TRUE(SetCommTimeouts(port_, &timeouts));
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        writer_ = std::make_unique<CaptureWriter>(fd, path_, tellvane::capture::CaptureSettings{.buffer_bytes = 4});
        tellvane::win32::install_call_tracer(writer_.get());
    }
    void TearDown() override
    {
        tellvane::win32::install_call_tracer(nullptr);
        if (port_ != INVALID_HANDLE_VALUE)
            CloseHandle(port_);
    }

    // Sends the bytes and returns once the device has them queued.
    void send_queued(const std::string& bytes)
    {
        Record record;
        DWORD mask = 0;
        const Outcome armed = wait_event(port_, mask, record);
        pty_.send(bytes);
        DWORD ignored = 0;
        if (!armed.result) {
            ASSERT_TRUE(GetOverlappedResult(port_, &record.ov, &ignored, TRUE)) << GetLastError();
        }
        ASSERT_EQ(queued(port_), bytes.size());
    }

    std::string captured()
    {
        EXPECT_TRUE(writer_->finish());
        std::ifstream in(path_, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    test_support::Watchdog watchdog_{"reads told to the capture", std::chrono::seconds(30)};
    test_support::ScratchDir scratch_{"capture"};
    const std::string path_ = (scratch_.path() / "reads.bin").string();
    test_support::PortDir dir_;
    test_support::PtyPair pty_;
    HANDLE port_ = INVALID_HANDLE_VALUE;
    std::unique_ptr<CaptureWriter> writer_;
};

TEST_F(CaptureOfReads, EveryReadIsToldOnceInOrderHoweverItEnds)
{
    Record read;
    DWORD count = 0;

    // At once, from the queue.
    send_queued("ab");
    char at_once[2];
    ASSERT_TRUE(ReadFile(port_, at_once, 2, &count, &read.ov));
    ASSERT_EQ(count, 2u);

    // Pending on an empty queue, ended by the device; asked for twice.
    char pending[3];
    ASSERT_FALSE(ReadFile(port_, pending, 3, &count, &read.ov));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    pty_.send("cde");
    ASSERT_TRUE(GetOverlappedResult(port_, &read.ov, &count, TRUE)) << GetLastError();
    ASSERT_EQ(count, 3u);
    ASSERT_TRUE(GetOverlappedResult(port_, &read.ov, &count, TRUE));

    // Part from the queue at once, the rest later: one read, told whole.
    send_queued("f");
    char partly[3];
    ASSERT_FALSE(ReadFile(port_, partly, 3, &count, &read.ov));
    pty_.send("gh");
    ASSERT_TRUE(GetOverlappedResult(port_, &read.ov, &count, TRUE)) << GetLastError();
    ASSERT_EQ(count, 3u);

    // Ended by closing the port with a byte already delivered: the caller's count says it.
    send_queued("i");
    char cut_short[4];
    ASSERT_FALSE(ReadFile(port_, cut_short, 4, &count, &read.ov));
    ASSERT_TRUE(CloseHandle(port_));
    port_ = INVALID_HANDLE_VALUE;

    EXPECT_EQ(captured(), "abcdefghi");
    EXPECT_EQ(writer_->bytes_read(), 9u);
}

}  // namespace
