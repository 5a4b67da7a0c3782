#pragma once
// The local-connection segment of this machine: a System V shared-memory segment
// guarded by a POSIX named semaphore, in a global channel shared by every user
// and a per-user one.
#include <semaphore.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "host/LocalConnectionMemory.h"

struct LocalConnectionChannel {
    key_t key;
    std::string semaphoreName;
    mode_t mode;

    static LocalConnectionChannel Global();
    static LocalConnectionChannel PerUser(uint32_t userId);
};

// The per-user channel's segment key, never 0.
uint32_t LocalConnectionUserKey(uint32_t userId);

class MacLocalConnectionMemory : public LocalConnectionMemory {
public:
    // The channel of the whole machine, or of the user running the process.
    explicit MacLocalConnectionMemory(bool perUser);
    // Any channel (tests use ones of their own).
    explicit MacLocalConnectionMemory(const LocalConnectionChannel& channel);
    ~MacLocalConnectionMemory() override;
    MacLocalConnectionMemory(const MacLocalConnectionMemory&) = delete;
    MacLocalConnectionMemory& operator=(const MacLocalConnectionMemory&) = delete;

    int32_t Lock() override;
    int32_t Unlock() override;
    uint64_t LockTime() const override { return lockTime; }

    // Deletes a non-null object.
    static void Destroy(MacLocalConnectionMemory* memory) { delete memory; }

    LocalConnectionSegment* segment = nullptr;
    uint64_t lockTime = 0;
    sem_t* semaphore = SEM_FAILED;
    int32_t* segmentId = nullptr;  // -1 once the segment was removed (0 is a valid id)
    bool perUser = false;

private:
    int32_t& HoldCount() const;

    key_t key_;
};
