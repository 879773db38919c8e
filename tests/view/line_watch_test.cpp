// What the Win32 layer tells a line watcher, in the order it happened: the device opened under
// its name, its rate, each chunk read from the line with the time of its read, line errors
// where a status query finds them, the far end gone, the device closed.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "test_support/comm_calls.h"
#include "win32/line_watch.h"
#include "win32/testing/fake_device.h"

namespace {

using namespace comm_test;
using tellvane::win32::LineEvent;
using tellvane::win32::LineNews;

struct Told {
    LineEvent event;
    const void* line;
    std::int64_t time_ns;
    std::string name;
    DWORD value;
    std::string data;
};

class Recorder final : public tellvane::win32::LineWatcher {
public:
    void line_news(const LineNews& news) override
    {
        std::lock_guard lock(mutex_);
        told_.push_back({news.event, news.line, news.time_ns, news.name ? news.name : "", news.value,
                         std::string(reinterpret_cast<const char*>(news.data), news.length)});
    }
    std::vector<Told> told()
    {
        std::lock_guard lock(mutex_);
        return told_;
    }

private:
    std::mutex mutex_;
    std::vector<Told> told_;
};

class LineWatch : public testing::Test {
protected:
    void SetUp() override { tellvane::win32::install_line_watcher(&recorder_); }
    void TearDown() override { tellvane::win32::install_line_watcher(nullptr); }

    tellvane::win32::testing::FakeDevice fake_{"COM3"};
    Recorder recorder_;
};

TEST_F(LineWatch, TellsALineFromOpenToCloseInOrder)
{
    const std::int64_t before = tellvane::win32::line_clock_ns();
    HANDLE port = open_port("COM3");
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(port, &dcb));
    dcb.BaudRate = 19200;
    ASSERT_TRUE(SetCommState(port, &dcb));
    fake_.inject("AB");
    EXPECT_EQ(queued(port), 2u);
    fake_.add_line_errors(CE_BREAK | CE_FRAME);
    fake_.inject("C");
    EXPECT_EQ(queued(port), 3u);
    fake_.hang_up();
    EXPECT_EQ(queued(port), 0u);
    ASSERT_TRUE(CloseHandle(port));
    const std::int64_t after = tellvane::win32::line_clock_ns();

    const std::vector<Told> told = recorder_.told();
    std::vector<LineEvent> events;
    for (const Told& t : told)
        events.push_back(t.event);
    EXPECT_EQ(events,
              (std::vector<LineEvent>{LineEvent::Opened, LineEvent::RateSet, LineEvent::Received, LineEvent::Received,
                                      LineEvent::LineErrors, LineEvent::HungUp, LineEvent::Closed}));
    ASSERT_EQ(told.size(), events.size());
    EXPECT_EQ(told[0].name, "COM3");
    EXPECT_EQ(told[1].value, 19200u);
    EXPECT_EQ(told[2].data, "AB");
    EXPECT_EQ(told[3].data, "C");
    EXPECT_EQ(told[4].value, static_cast<DWORD>(CE_BREAK | CE_FRAME));
    std::int64_t previous = before;
    for (const Told& t : told) {
        EXPECT_EQ(t.line, told[0].line) << "one device from open to close";
        EXPECT_GE(t.time_ns, previous) << "times in the order told";
        previous = t.time_ns;
    }
    EXPECT_LE(previous, after);
}

TEST_F(LineWatch, AFailedOpenTellsNothing)
{
    fake_.fail(tellvane::win32::testing::Operation::CreateFileA, ERROR_ACCESS_DENIED);
    EXPECT_EQ(open_port("COM3"), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(recorder_.told().empty());
}

}  // namespace
