// The end of a program that used the framework in a way Windows would not survive either.
#pragma once

#include <string>

namespace afx::detail {

[[noreturn]] void fail_loudly(const std::string& message);

}  // namespace afx::detail
