// The sandbox probe: a semaphore name the system lets the player make tells of no sandbox, one
// it refuses tells of one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

#include <string>

#include "kestrel/platform/host/SandboxProbe.h"

namespace {

TEST(SandboxProbe, ARefusedNameTellsOfASandbox)
{
    // The case's own name; the probe leaves none behind.
    const std::string name = "KestrelSandboxProbe." + std::to_string(::getpid());
    const std::string path = "/" + name;
    EXPECT_FALSE(NamedSemaphoreRefused(name.c_str()));
    EXPECT_EQ(::sem_open(path.c_str(), 0), SEM_FAILED);
    // A name that was there before stays.
    sem_t* before = ::sem_open(path.c_str(), O_CREAT, 0600, 0);
    ASSERT_NE(before, SEM_FAILED);
    EXPECT_FALSE(NamedSemaphoreRefused(name.c_str()));
    sem_t* still = ::sem_open(path.c_str(), 0);
    EXPECT_NE(still, SEM_FAILED);
    if (still != SEM_FAILED) ::sem_close(still);
    ::sem_close(before);
    ::sem_unlink(path.c_str());
    // A name under a folder the semaphores' place does not have cannot be made.
    EXPECT_TRUE(NamedSemaphoreRefused("no-such-folder/probe"));
}

}  // namespace
