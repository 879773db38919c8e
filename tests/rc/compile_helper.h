// Compiles script text in-process, with rc/rcdefs.h on the include path.
#pragma once

#include "compiler_internal.h"
#include "test_support/scratch_dir.h"

inline rcc::CompiledScript compileText(const test_support::ScratchDir& dir, const std::string& script)
{
    return rcc::compile_script(dir.write("main.rc", script), {TELLVANE_RC_INCLUDE_DIR});
}

inline rcc::CompiledScript compileText(const std::string& script)
{
    test_support::ScratchDir dir{"rc"};
    return compileText(dir, script);
}
