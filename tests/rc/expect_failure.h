// Runs the real tellvane_rc on a script in a scratch directory and checks
// that it fails as a person would need it to: status 1, a diagnostic that
// starts with the fault's file and line, the expected words, and no output.
#pragma once

#include "test_support/scratch_dir.h"

#include <string>

void expectCompileFailure(const test_support::ScratchDir& dir, const std::string& faultFile, int faultLine,
                          const std::string& message);
