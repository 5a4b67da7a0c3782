#pragma once
#include <cstdarg>
#include <cstdint>

class UTF16String;
class MessageQueue;
class TimerManager;
class Backtrace;

// Base of kernel objects that IKernel::DeleteObject may destroy.
class KernelObject {
public:
    virtual ~KernelObject() = default;
};

struct DateTime {
    uint8_t second;
    uint8_t minute;
    uint8_t hour;
    uint8_t day;    // 1-31
    uint8_t month;  // 0-11
    int16_t year;
};

class IKernelListener {
public:
    virtual ~IKernelListener() = default;
    virtual uint32_t OnKernelNotify(uint32_t level) = 0;
};

class ILogSink {
public:
    virtual ~ILogSink() = default;
    virtual void LogFormatted(const char* format, va_list args) = 0;
};

struct KernelListenerNode {
    IKernelListener* listener;
    KernelListenerNode* newer;
    KernelListenerNode* older;
};

// Row of the table of modules linked into the program; the table ends with a
// row whose name is null.
struct StaticModuleEntry {
    const char* name;
    void* (*load)();
    void (*unload)(void* moduleInterface);
};

// The media engine's operating-system services. Times are int64 nanoseconds.
class IKernel {
public:
    virtual ~IKernel() = default;

    virtual void* LoadModuleByName(const UTF16String& name) = 0;
    virtual void* LoadModule(const UTF16String& name, const UTF16String& directory) = 0;
    virtual void UnloadModule(void* moduleInterface) = 0;
    virtual void SleepNanoseconds(const int64_t* ns) = 0;
    virtual int32_t GetLastError() = 0;
    virtual void SetLastError(int32_t code) = 0;
    virtual Backtrace* CaptureBacktrace(uint32_t maxFrames, uint32_t skip) = 0;
    virtual void DeleteObject(KernelObject* object) = 0;
    virtual void* Malloc(uint32_t size) = 0;
    virtual void* Realloc(void* p, uint32_t size) = 0;
    virtual void Free(void* p) = 0;
    virtual void* Calloc(uint32_t count, uint32_t size) = 0;
    virtual int64_t GetMonotonicTime() = 0;
    virtual int64_t GetClockResolution() = 0;
    virtual void SetWallClock(const int64_t* utc) = 0;
    virtual int64_t GetWallClock() = 0;
    virtual void SetLocalTime(const int64_t* local) = 0;
    virtual int64_t GetLocalTime() = 0;
    virtual int64_t UtcToLocal(const int64_t* utc) = 0;
    virtual void BreakDownUtc(const int64_t* utc, DateTime* out) = 0;
    virtual int64_t GetDaylightOffset(const int64_t* t) = 0;
    virtual uint32_t GetTimerMessageType() = 0;
    virtual uint32_t AddTimer(const int64_t* delay, MessageQueue* target, int32_t repeat) = 0;
    virtual uint32_t AddWallClockTimer(const int64_t* start, MessageQueue* target, const int64_t* interval) = 0;
    virtual void CancelTimer(uint32_t id, MessageQueue* target) = 0;
    virtual MessageQueue* CreateMessageQueue() = 0;
    virtual void DestroyMessageQueue(MessageQueue* queue) = 0;
    virtual uint32_t NextSequenceNumber() = 0;
    virtual int32_t GetProcessId() = 0;
    virtual int32_t GetArgumentCount() = 0;
    virtual char** GetArguments() = 0;
    virtual bool IsShuttingDown() = 0;
    virtual bool GetRandomBytes(void* buffer, uint32_t length) = 0;
    virtual void GetMemoryInfo(uint64_t* total, uint64_t* free, uint64_t* swapTotal, uint64_t* swapFree) = 0;
    virtual bool GetExecutableDirectory(UTF16String* out) = 0;
    virtual char* GetOSName(char* buffer, uint32_t size) = 0;
    virtual KernelListenerNode* AddListener(IKernelListener* listener) = 0;
    virtual void RemoveListener(IKernelListener* listener) = 0;
    virtual void NotifyListeners(uint32_t level) = 0;
    virtual double GetCpuUsage() = 0;
    virtual uint32_t GetCpuFeatures() = 0;
    virtual bool GetMemoryUsage(uint64_t* resident, uint64_t* peak) = 0;
    virtual uint32_t GetCpuCount() = 0;
    virtual void* MemSet(void* p, int32_t value, uint32_t size) = 0;
    virtual void* MemCopy(void* to, const void* from, uint32_t size) = 0;
    virtual void* MemMove(void* to, const void* from, uint32_t size) = 0;
    virtual int32_t MemCompare(const void* a, const void* b, uint32_t size) = 0;
    virtual void Sort(void* base, uint32_t count, uint32_t size, int (*compare)(const void*, const void*)) = 0;
    virtual void* SearchSorted(const void* key, const void* base, uint32_t count, uint32_t size,
                               int (*compare)(const void*, const void*)) = 0;
    virtual uint32_t WideStrLen(const uint16_t* text, uint32_t limit) = 0;
    virtual uint32_t StrNLen(const char* text, uint32_t limit) = 0;
    virtual int32_t StrNCompare(const char* a, const char* b, uint32_t n) = 0;
    virtual int32_t StrNCaseCompare(const char* a, const char* b, uint32_t n) = 0;
    virtual char* StrCopy(char* destination, uint32_t size, const char* source) = 0;
    virtual char* StrNCopy(char* destination, uint32_t size, const char* source, uint32_t count) = 0;
    virtual char* StrCat(char* destination, uint32_t size, const char* source) = 0;
    virtual const char* StrStr(const char* text, const char* pattern) = 0;
    virtual int32_t VSnprintf(char* buffer, uint32_t size, const char* format, ...) = 0;
    virtual int32_t Snprintf(char* buffer, uint32_t size, uint32_t maxCount, const char* format, ...) = 0;
    virtual long StrToLong(const char* text, char** end, int32_t base) = 0;
    virtual unsigned long StrToULong(const char* text, char** end, int32_t base) = 0;
    virtual int64_t StrToInt64(const char* text, char** end, int32_t base) = 0;
    virtual double StrToDouble(const char* text, char** end) = 0;
    virtual const char* StrNChr(const char* text, uint32_t limit, int32_t character) = 0;
    virtual const char* StrRChr(const char* text, int32_t character) = 0;
    virtual const char* GetCodeset() = 0;
    virtual void GetLocale(UTF16String* out) = 0;
    virtual void AssertFailed(const char* file, int32_t line) = 0;
    virtual bool ReadStdin(char* buffer, uint32_t size, const int64_t* timeout) = 0;
    virtual void Log(const char* format, ...) = 0;
    virtual void SetLogSink(ILogSink* sink) = 0;
    virtual ILogSink* GetLogSink() = 0;
    virtual TimerManager* GetTimerManager() = 0;
};

// The process kernel, or null before Kernel::Create and after the last release.
IKernel* GetKernel();

void* KernelAllocCallback(void* context, uint32_t size);
void KernelFreeCallback(void* context, void* pointer);
