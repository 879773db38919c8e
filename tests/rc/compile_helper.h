// Compiles script text in-process, with rc/rcdefs.h on the include path.
#pragma once

#include "compiler_internal.h"
#include "scratch_dir.h"

inline rcc::CompiledScript compileText(const ScratchDir& dir, const std::string& script)
{
    return rcc::compile_script(dir.write("main.rc", script), {TELLVANE_RC_INCLUDE_DIR});
}

inline rcc::CompiledScript compileText(const std::string& script)
{
    ScratchDir dir;
    return compileText(dir, script);
}
