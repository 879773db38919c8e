#include "expect_failure.h"

#include "run_process.h"

#include <gtest/gtest.h>

void expectCompileFailure(const ScratchDir& dir, const std::string& faultFile, int faultLine,
                          const std::string& message)
{
    const auto output = dir.path() / "out.cpp";
    const ProcessResult run = runProcess({TELLVANE_RC_PATH, "-o", output.string(), (dir.path() / "main.rc").string()});

    ASSERT_FALSE(run.timedOut) << "tellvane_rc did not finish";
    EXPECT_EQ(run.exitCode, 1) << run.output;
    const std::string where = (dir.path() / faultFile).string() + ":" + std::to_string(faultLine) + ": error: ";
    EXPECT_EQ(run.output.rfind(where, 0), 0u)
        << "expected a diagnostic starting with\n  " << where << "\ngot\n  " << run.output.substr(0, 2000);
    EXPECT_NE(run.output.find(message), std::string::npos) << run.output.substr(0, 2000);
    EXPECT_FALSE(std::filesystem::exists(output)) << "a failed compile must not leave tables behind";
}
