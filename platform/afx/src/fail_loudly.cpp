// The end of a program that used the framework in a way Windows would not survive either.
#include "fail_loudly.h"

#include <cstdio>
#include <cstdlib>

namespace afx::detail {

[[noreturn]] void fail_loudly(const std::string& message)
{
    std::fprintf(stderr, "afx: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace afx::detail
