# Project-wide warnings; every target of ours gets them through this interface library.
add_library(tellvane_warnings INTERFACE)
target_compile_options(tellvane_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wno-missing-field-initializers)
