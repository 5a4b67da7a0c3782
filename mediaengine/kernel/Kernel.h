/*
 * Declares the concrete kernel that callers reach through the virtual IKernel interface, covering
 * memory, time, timers, message queues, modules, strings and logging. The constructor is private
 * and does no set-up of its own, so an instance comes from the static Create, and Init takes the
 * same three arguments. The fields are public and start out null, zero or false, so code holding a
 * Kernel pointer can read them directly but must not expect tables or mutexes in them before
 * set-up.
 */
#pragma once
#include <cstdint>

#include "mediaengine/kernel/Array.h"
#include "mediaengine/kernel/IKernel.h"
#include "mediaengine/kernel/UTF16String.h"

class Mutex;
class ModuleTable;

using ModuleLoadFunction = void* (*)();
using ModuleUnloadFunction = void (*)(void* moduleInterface);

// Both strings are held by value, which is why UTF16String.h is included here while Mutex and
// ModuleTable, used only through pointers, are just forward-declared.
struct ModuleMapEntry {
    UTF16String name;
    UTF16String path;
};

// The process kernel behind IKernel. Created by the first Kernel::Create,
// shared by use count, shut down by the last Kernel::Release.
class Kernel : public IKernel {
public:
    // The parameters have the same types as the fields argc, argv and staticModules. Those fields
    // are bare pointers, so nothing in their type keeps the arrays they point to alive.
    static void Create(int32_t argc, char** argv, StaticModuleEntry* staticModules);
    // Takes no kernel because it acts on the single shared one. No field below holds the use
    // count, so it is kept outside the object; pair each Create with one Release.
    static void Release();

    ~Kernel() override;

    void* LoadModuleByName(const UTF16String& name) override;
    void* LoadModule(const UTF16String& name, const UTF16String& directory) override;
    // Receives neither name nor directory, so the interface pointer is the only thing that
    // identifies the module.
    void UnloadModule(void* moduleInterface) override;
    void SleepNanoseconds(const int64_t* ns) override;
    int32_t GetLastError() override;
    void SetLastError(int32_t code) override;
    Backtrace* CaptureBacktrace(uint32_t maxFrames, uint32_t skip) override;
    void DeleteObject(KernelObject* object) override;
    // Sizes here are 32 bits wide. A size_t of 0x100000010 passed in would arrive as 0x10, so
    // check the range before the call.
    void* Malloc(uint32_t size) override;
    void* Realloc(void* p, uint32_t size) override;
    void Free(void* p) override;
    void* Calloc(uint32_t count, uint32_t size) override;
    int64_t GetMonotonicTime() override;
    int64_t GetClockResolution() override;
    void SetWallClock(const int64_t* utc) override;
    int64_t GetWallClock() override;
    void SetLocalTime(const int64_t* local) override;
    int64_t GetLocalTime() override;
    int64_t UtcToLocal(const int64_t* utc) override;
    void BreakDownUtc(const int64_t* utc, DateTime* out) override;
    int64_t GetDaylightOffset(const int64_t* t) override;
    uint32_t GetTimerMessageType() override;
    uint32_t AddTimer(const int64_t* delay, MessageQueue* target, int32_t repeat) override;
    uint32_t AddWallClockTimer(const int64_t* start, MessageQueue* target, const int64_t* interval) override;
    // Needs the queue as well as the id, so whoever adds a timer has to remember both.
    void CancelTimer(uint32_t id, MessageQueue* target) override;
    MessageQueue* CreateMessageQueue() override;
    void DestroyMessageQueue(MessageQueue* queue) override;
    uint32_t NextSequenceNumber() override;
    int32_t GetProcessId() override;
    int32_t GetArgumentCount() override;
    char** GetArguments() override;
    bool IsShuttingDown() override;
    bool GetRandomBytes(void* buffer, uint32_t length) override;
    void GetMemoryInfo(uint64_t* total, uint64_t* free, uint64_t* swapTotal, uint64_t* swapFree) override;
    bool GetExecutableDirectory(UTF16String* out) override;
    char* GetOSName(char* buffer, uint32_t size) override;
    KernelListenerNode* AddListener(IKernelListener* listener) override;
    // Identified by the listener itself; the node returned by AddListener is not needed for
    // removal.
    void RemoveListener(IKernelListener* listener) override;
    void NotifyListeners(uint32_t level) override;
    double GetCpuUsage() override;
    uint32_t GetCpuFeatures() override;
    bool GetMemoryUsage(uint64_t* resident, uint64_t* peak) override;
    uint32_t GetCpuCount() override;
    void* MemSet(void* p, int32_t value, uint32_t size) override;
    void* MemCopy(void* to, const void* from, uint32_t size) override;
    void* MemMove(void* to, const void* from, uint32_t size) override;
    int32_t MemCompare(const void* a, const void* b, uint32_t size) override;
    void Sort(void* base, uint32_t count, uint32_t size, int (*compare)(const void*, const void*)) override;
    void* SearchSorted(const void* key, const void* base, uint32_t count, uint32_t size,
                       int (*compare)(const void*, const void*)) override;
    uint32_t WideStrLen(const uint16_t* text, uint32_t limit) override;
    uint32_t StrNLen(const char* text, uint32_t limit) override;
    int32_t StrNCompare(const char* a, const char* b, uint32_t n) override;
    int32_t StrNCaseCompare(const char* a, const char* b, uint32_t n) override;
    char* StrCopy(char* destination, uint32_t size, const char* source) override;
    char* StrNCopy(char* destination, uint32_t size, const char* source, uint32_t count) override;
    char* StrCat(char* destination, uint32_t size, const char* source) override;
    const char* StrStr(const char* text, const char* pattern) override;
    // Despite the V in the name this takes the arguments themselves, not a va_list.
    int32_t VSnprintf(char* buffer, uint32_t size, const char* format, ...) override;
    int32_t Snprintf(char* buffer, uint32_t size, uint32_t maxCount, const char* format, ...) override;
    // The width of long depends on the platform, 64 bits on 64-bit Linux and macOS but 32 on
    // 32-bit builds; StrToInt64 has a fixed width.
    long StrToLong(const char* text, char** end, int32_t base) override;
    unsigned long StrToULong(const char* text, char** end, int32_t base) override;
    int64_t StrToInt64(const char* text, char** end, int32_t base) override;
    double StrToDouble(const char* text, char** end) override;
    const char* StrNChr(const char* text, uint32_t limit, int32_t character) override;
    const char* StrRChr(const char* text, int32_t character) override;
    const char* GetCodeset() override;
    void GetLocale(UTF16String* out) override;
    void AssertFailed(const char* file, int32_t line) override;
    bool ReadStdin(char* buffer, uint32_t size, const int64_t* timeout) override;
    void Log(const char* format, ...) override;
    void SetLogSink(ILogSink* sink) override;
    ILogSink* GetLogSink() override;
    TimerManager* GetTimerManager() override;

    Mutex* kernelMutex = nullptr;
    Mutex* moduleMutex = nullptr;
    ModuleTable* modulesByKey = nullptr;
    ModuleTable* modulesByInterface = nullptr;
    TimerManager* timerManager = nullptr;
    Array<ModuleMapEntry*>* moduleMap = nullptr;
    int32_t argc = 0;
    char** argv = nullptr;
    bool shuttingDown = false;
    int32_t globalLastError = 0;
    // Unsigned 32-bit, so incrementing past 0xFFFFFFFF wraps to 0.
    uint32_t sequence = 0;
    StaticModuleEntry* staticModules = nullptr;
    // Head and tail belong together: both are null for an empty list, and both point to the same
    // node when there is one listener.
    KernelListenerNode* listenerHead = nullptr;  // oldest
    KernelListenerNode* listenerTail = nullptr;  // newest
    uint32_t listenerCount = 0;
    ILogSink* logSink = nullptr;

private:
    Kernel() = default;
    void Init(int32_t argc, char** argv, StaticModuleEntry* staticModules);
    void ParseArguments();
    void Shutdown();
    // Hands back the two entry points through load and unload, besides its own return value.
    void* OpenModuleLibrary(const UTF16String& name, const UTF16String& directory, const char* utf8Name,
                            ModuleLoadFunction* load, ModuleUnloadFunction* unload);
};
