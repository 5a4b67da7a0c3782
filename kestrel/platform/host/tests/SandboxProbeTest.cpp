// The sandbox probe: a semaphore name the system lets the player make tells of no sandbox, one
// it refuses tells of one.
#include <gtest/gtest.h>
#include <semaphore.h>
#include <unistd.h>

#include <string>

#include "kestrel/platform/host/SandboxProbe.h"

namespace {

TEST(SandboxProbe, ARefusedNameTellsOfASandbox)
{
    // The case's own name, given back afterwards.
    const std::string name = "KestrelSandboxProbe." + std::to_string(::getpid());
    EXPECT_FALSE(NamedSemaphoreRefused(name.c_str()));
    ::sem_unlink(("/" + name).c_str());
    // A name under a folder the semaphores' place does not have cannot be made.
    EXPECT_TRUE(NamedSemaphoreRefused("no-such-folder/probe"));
}

}  // namespace
