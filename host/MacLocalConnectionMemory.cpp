/*
 * Attaches a shared-memory segment and serialises access to it with a semaphore, both found
 * through one channel's key, name and mode. The constructor sets the segment up while holding the
 * semaphore, so two processes starting together cannot both initialise it. Lock and Unlock then
 * nest per thread: the hold count lives in thread-local storage under the channel's key, and just
 * the outermost pair touches the semaphore. The destructor detaches, then removes the segment if
 * nobody else is attached.
 */
#include "host/MacLocalConnectionMemory.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "host/PlatformSystem.h"

namespace {

// 'S', 'A', 'N', 'D' read as a big-endian word.
constexpr key_t kGlobalKey = 0x53414E44;
constexpr const char* kGlobalSemaphore = "TallowickSemaphoreDig";
constexpr mode_t kGlobalMode = 0666;
constexpr mode_t kPerUserMode = 0600;

// sem_wait returns early with EINTR when a signal handler runs; retrying keeps that from looking
// like a failed lock.
bool WaitOn(sem_t* semaphore) {
    int rc;
    do {
        rc = ::sem_wait(semaphore);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// This thread's hold count of every channel it has used.
thread_local std::map<key_t, int32_t> tHoldCounts;

}  // namespace

// Mixes the user id in wrapping 32-bit arithmetic, then folds the high half into the low. The fold
// is 0 only if h is 0, and 1 replaces it, since key 0 is IPC_PRIVATE and would give each process a
// segment of its own. User 0 ends with h = 0xB7130000 and so key 0xB713B713.
uint32_t LocalConnectionUserKey(uint32_t u) {
    uint32_t h = u + ~(u << 15);
    h ^= h >> 10;
    h *= 9;
    h ^= h >> 6;
    h *= 16389;
    return h == (h >> 16) ? 1 : (h >> 16) ^ h;
}

LocalConnectionChannel LocalConnectionChannel::Global() { return {kGlobalKey, kGlobalSemaphore, kGlobalMode}; }

LocalConnectionChannel LocalConnectionChannel::PerUser(uint32_t userId) {
    uint32_t key = LocalConnectionUserKey(userId);
    return {static_cast<key_t>(key), std::to_string(key), kPerUserMode};
}

MacLocalConnectionMemory::MacLocalConnectionMemory(bool user)
    : MacLocalConnectionMemory(user ? LocalConnectionChannel::PerUser(::getuid()) : LocalConnectionChannel::Global()) {
    // Set in the body because a delegating constructor cannot initialise members itself.
    perUser = user;
}

MacLocalConnectionMemory::MacLocalConnectionMemory(const LocalConnectionChannel& channel) : key_(channel.key) {
    // 1. Nothing held yet.
    segmentId = new int32_t(-1);
    HoldCount() = 0;
    // 2. The semaphore, made free if it is new.
    semaphore = ::sem_open(channel.semaphoreName.c_str(), O_CREAT, channel.mode, 1);
    if (semaphore == SEM_FAILED) return;
    int lastError = 0;
    int32_t attachedBefore = -1;
    // 3. Under the semaphore, find or make the segment and attach it.
    if (WaitOn(semaphore)) {
        int id = ::shmget(channel.key, sizeof(LocalConnectionSegment), IPC_CREAT | static_cast<int>(channel.mode));
        if (id == -1) {
            lastError = errno;
        } else {
            // 5. Who else is attached decides whether it needs initialising.
            shmid_ds status{};
            // Read before shmat, which would count this process too. 0 means nobody was attached;
            // a failed IPC_STAT leaves -1, and the contents are then left as they are.
            if (::shmctl(id, IPC_STAT, &status) == 0) attachedBefore = static_cast<int32_t>(status.shm_nattch);
            *segmentId = id;
            // 6. Attach; the first one in initialises; a foreign segment is refused.
            void* at = ::shmat(id, nullptr, 0);
            if (at == reinterpret_cast<void*>(-1)) {
                lastError = errno;
            } else {
                auto* s = static_cast<LocalConnectionSegment*>(at);
                if (attachedBefore == 0) {
                    s->marker = 1;
                    s->reserved = 1;
                    s->postTime = 0;
                    s->messageLength = 0;
                    s->registry[0] = '\0';
                }
                if (s->marker == 1) {
                    segment = s;
                    shared_ = s;
                } else {
                    ::shmdt(at);
                }
            }
        }
        ::sem_post(semaphore);
    }
    // 8. Without a segment the object is unusable; leave nothing behind.
    if (!segment) {
        if (lastError == EMFILE) {
            error = true;
            errorKind = kErrorTooManyFiles;
        }
        if (*segmentId != -1) {
            shmid_ds status{};
            if (::shmctl(*segmentId, IPC_STAT, &status) == 0 && status.shm_nattch == 0) {
                ::shmctl(*segmentId, IPC_RMID, nullptr);
                *segmentId = -1;
            }
        }
        ::sem_close(semaphore);
        semaphore = nullptr;
    }
}

MacLocalConnectionMemory::~MacLocalConnectionMemory() {
    shared_ = nullptr;
    if (!segmentId) return;
    // Detaching comes first: this process's own attachment would keep shm_nattch above 0 and the
    // segment would not be removed.
    if (segment) ::shmdt(segment);
    segment = nullptr;
    if (*segmentId != -1) {
        shmid_ds status{};
        if (::shmctl(*segmentId, IPC_STAT, &status) == 0 && status.shm_nattch == 0) {
            ::shmctl(*segmentId, IPC_RMID, nullptr);
            *segmentId = -1;
        }
    }
    if (semaphore && semaphore != SEM_FAILED) ::sem_close(semaphore);
    delete segmentId;
    segmentId = nullptr;
}

int32_t& MacLocalConnectionMemory::HoldCount() const { return tHoldCounts[key_]; }

int32_t MacLocalConnectionMemory::Lock() {
    if (!segment || !segmentId) return 0;
    int32_t& count = HoldCount();
    // A nested hold just counts: waiting again on a semaphore this thread already took would block
    // it. Lock, Lock, Unlock, Unlock return 1, 2, 1, 0.
    if (count > 0) return ++count;
    if (!semaphore || semaphore == SEM_FAILED || !WaitOn(semaphore)) {
        count = 0;
        return 0;
    }
    lockTime = static_cast<uint64_t>(static_cast<uint32_t>(PlatformGetTicks60()));
    count = 1;
    return count;
}

int32_t MacLocalConnectionMemory::Unlock() {
    if (!segmentId) return 0;
    int32_t& count = HoldCount();
    if (count < 2) {
        // Only the outermost hold posts: an unmatched Unlock must not let two holders in.
        if (count == 1 && semaphore && semaphore != SEM_FAILED) ::sem_post(semaphore);
        count = 0;
    } else {
        --count;
    }
    return count;
}
