/*
 * Runs the compiler on the directory's main.rc as a child process, then checks in turn that it
 * finished, its exit status, and the place and wording of its diagnostic.
 */
#include "expect_failure.h"

#include "test_support/child_process.h"

#include <gtest/gtest.h>

void expectCompileFailure(const test_support::ScratchDir& dir, const std::string& faultFile, int faultLine,
                          const std::string& message)
{
    const auto output = dir.path() / "out.cpp";
    const test_support::ProcessResult run = test_support::run_process(
        {TELLVANE_RC_PATH, "-o", output.string(), (dir.path() / "main.rc").string()}, {.merge_output = true});

    ASSERT_FALSE(run.timed_out) << "tellvane_rc did not finish";
    EXPECT_EQ(run.exit_code, 1) << run.out;
    const std::string where = (dir.path() / faultFile).string() + ":" + std::to_string(faultLine) + ": error: ";
    // With a start position of 0, rfind can match only at index 0, so this is a starts-with test.
    EXPECT_EQ(run.out.rfind(where, 0), 0u)
        << "expected a diagnostic starting with\n  " << where << "\ngot\n  " << run.out.substr(0, 2000);
    EXPECT_NE(run.out.find(message), std::string::npos) << run.out.substr(0, 2000);
    EXPECT_FALSE(std::filesystem::exists(output)) << "a failed compile must not leave tables behind";
}
