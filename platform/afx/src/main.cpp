// The program's main: runs the one application object.
#include "afx/app.h"

int main(int argc, char** argv)
{
    return afx::run_application(argc, argv);
}
