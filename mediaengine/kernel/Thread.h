#pragma once
#include <cstdint>

struct ThreadImpl;
class Thread;

using ThreadEntry = void (*)(Thread* thread, void* argument);
// Called on every new engine thread instead of its entry; it runs the body
// itself through Thread::GetEntry when the body is to run.
using ThreadEntryHook = void (*)(Thread* thread, void* argument);

// A named, detached kernel thread with a per-thread last-error code. Joining
// waits on the thread's end event.
class Thread {
public:
    Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void Create();
    void Destroy();
    bool Start(const char* name, ThreadEntry entry, void* argument);
    bool Join(const int64_t* timeoutNs);
    bool SetPriority(uint8_t priority);
    int32_t GetLastError();
    void SetLastError(int32_t code);
    // Copies the stored name (empty when not running) into buffer.
    void GetName(char* buffer, uint32_t size);
    uint8_t GetPriority();
    uint32_t GetStackSize();

    // The round-robin scheduling level for a kernel priority (0 highest, 255 lowest).
    static int PlatformPriority(uint8_t priority);

    static Thread* Current();
    static ThreadEntry GetEntry(Thread* thread);
    static void SetEntryHook(ThreadEntryHook hook);

    ThreadImpl* impl = nullptr;
};

namespace ThreadRegistry {
bool Init();
void Shutdown();
}  // namespace ThreadRegistry
