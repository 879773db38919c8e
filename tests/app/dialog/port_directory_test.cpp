// A port directory that is there but cannot be used: Start names it and the reason, and never
// opens another device instead; the port list says the same.
#include <QComboBox>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

#include "afx/testing.h"
#include "dialog_harness.h"

namespace dialog_test {
namespace {

constexpr const char* kRemedy = "; make it a directory this user can search, or set TELLVANE_PORTS_DIR to one";

struct UnusableDirectory {
    const char* name;
    // Makes a directory under `scratch` that cannot be used and returns its path.
    std::string (*arrange)(const std::string& scratch);
    const char* problem;
    bool named = true;  // false: the path does not fit the cause line, which names the port instead
};

const UnusableDirectory kUnusable[] = {
    {"RegularFile",
     [](const std::string& scratch) {
         const std::string file = scratch + "/ports-file";
         std::ofstream(file) << "not a directory\n";
         return file;
     },
     "the port directory is not a directory"},
    {"InsideARegularFile",
     [](const std::string& scratch) {
         std::ofstream(scratch + "/notes") << "text\n";
         return scratch + "/notes/ports";
     },
     "the port directory is not a directory"},
    {"LinkLoop",
     [](const std::string& scratch) {
         const std::string loop = scratch + "/loop";
         EXPECT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
         return loop;
     },
     "the port directory's path has too many levels of symbolic links"},
    {"OverLongPath", [](const std::string& scratch) { return scratch + "/" + std::string(PATH_MAX, 'p'); },
     "the port directory's path is too long", false},
};

class UnusablePortDirectoryTest : public DialogTest, public ::testing::WithParamInterface<UnusableDirectory> {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        // Com1 has a working line in the harness's directory; the unusable one replaces it.
        m_directory = GetParam().arrange(Ports().path());
        setenv("TELLVANE_PORTS_DIR", m_directory.c_str(), 1);
    }
    void TearDown() override
    {
        setenv("TELLVANE_PORTS_DIR", Ports().path().c_str(), 1);
        DialogTest::TearDown();
    }
    // The cause line names the directory through its entry.
    std::string Cause() const
    {
        return (GetParam().named ? m_directory + "/com1" : std::string("COM1")) + ": " + GetParam().problem + kRemedy;
    }
    std::string m_directory;
};

TEST_P(UnusablePortDirectoryTest, StartNamesTheDirectoryAndOpensNothingElse)
{
    gui_support::MessageBoxCatcher catcher;
    testing::internal::CaptureStderr();
    Click(Dlg().m_btnStart);
    const std::string stderrText = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(catcher.wait()) << "no message box";

    EXPECT_EQ(catcher.info().title.toStdString(), "ERROR");
    EXPECT_EQ(catcher.info().text.toStdString(), "Could not open Com Port 1");
    EXPECT_EQ(catcher.info().informative_text.toStdString(), Cause());
    EXPECT_NE(stderrText.find(Cause() + "\n"), std::string::npos) << stderrText;
    EXPECT_EQ(Status(), "Error Opening Com Port");
    EXPECT_EQ(Dlg().m_pReceiver, nullptr);
    ExpectIdleButtons();
}

TEST_P(UnusablePortDirectoryTest, EveryPortEntrySaysWhy)
{
    auto* combo = qobject_cast<QComboBox*>(afx::testing::widget_of(Dlg().m_cboPort));
    ASSERT_NE(combo, nullptr);
    combo->showPopup();
    for (int index = 0; index < combo->count(); ++index) {
        const std::string entry = m_directory + "/com" + std::to_string(index + 1);
        const std::string expected = entry + " \xE2\x80\x94 " + GetParam().problem;
        EXPECT_EQ(combo->itemData(index, Qt::ToolTipRole).toString().toStdString(), expected);
        EXPECT_EQ(combo->itemData(index, Qt::AccessibleDescriptionRole).toString().toStdString(), expected);
    }
    combo->hidePopup();
}

INSTANTIATE_TEST_SUITE_P(Directories, UnusablePortDirectoryTest, ::testing::ValuesIn(kUnusable),
                         [](const auto& item) { return std::string(item.param.name); });

using PortDirectoryTest = DialogTest;

// Where nothing was set up, ComN is still /dev/ttyS<N-1>.
TEST_F(PortDirectoryTest, AMissingDirectoryOrEntryStillMeansTheSerialDevice)
{
    for (const std::string& directory : {Ports().path() + "/not-made", Ports().path()}) {
        setenv("TELLVANE_PORTS_DIR", directory.c_str(), 1);
        auto* combo = qobject_cast<QComboBox*>(afx::testing::widget_of(Dlg().m_cboPort));
        ASSERT_NE(combo, nullptr);
        combo->showPopup();
        const std::string tip = combo->itemData(2, Qt::ToolTipRole).toString().toStdString();
        combo->hidePopup();
        EXPECT_EQ(tip.rfind("/dev/ttyS2", 0), 0u) << directory << ": " << tip;
    }
    setenv("TELLVANE_PORTS_DIR", Ports().path().c_str(), 1);
}

}  // namespace
}  // namespace dialog_test
