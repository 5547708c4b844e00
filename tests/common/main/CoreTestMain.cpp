/*
 * Entry point that runs the test program under a QCoreApplication.
 */
#include "TestSupport.h"

int main(int argc, char** argv)
{
    return RunTestProgram(argc, argv, [](int& c, char** v) { return std::make_unique<QCoreApplication>(c, v); });
}
