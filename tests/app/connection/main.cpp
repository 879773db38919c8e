// The QApplication exists on the main thread before any test creates a window.
#include <gtest/gtest.h>

#include "gui_support/gui_support.h"

int main(int argc, char** argv)
{
    gui_support::ensure_application();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
