/*
 * Passes the arguments to swfshot::Run and exits with its result.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "tools/swfshot/SwfShot.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return swfshot::Run(args, stdout, stderr);
}
