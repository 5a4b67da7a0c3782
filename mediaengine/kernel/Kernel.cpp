#include "mediaengine/kernel/Kernel.h"

#include <langinfo.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "mediaengine/kernel/KernelUtilities.h"
#include "mediaengine/kernel/MessageQueue.h"
#include "mediaengine/kernel/ModuleTable.h"
#include "mediaengine/kernel/Mutex.h"
#include "mediaengine/kernel/Thread.h"
#include "mediaengine/kernel/TimerManager.h"
#include "mediaengine/kernel/UTF8String.h"

namespace {

Kernel* gKernel = nullptr;
int32_t gUseCount = 0;

constexpr int64_t kNs = 1000000000LL;

int64_t UtcOffsetNowNs() {
    time_t now = time(nullptr);
    tm local{};
    if (!localtime_r(&now, &local)) return 0;
    return static_cast<int64_t>(local.tm_gmtoff) * kNs;
}

}  // namespace

IKernel* GetKernel() { return gKernel; }

void* KernelAllocCallback(void*, uint32_t size) { return size == 0 || !gKernel ? nullptr : gKernel->Malloc(size); }

void KernelFreeCallback(void*, void* pointer) {
    if (pointer && gKernel) gKernel->Free(pointer);
}

void Kernel::Create(int32_t argc, char** argv, StaticModuleEntry* staticModules) {
    if (!gKernel) {
        gKernel = new Kernel;
        gKernel->Init(argc, argv, staticModules);
    }
    ++gUseCount;
}

void Kernel::Release() {
    if (!gKernel) return;
    if (--gUseCount > 0) return;
    Kernel* k = gKernel;
    k->Shutdown();
    delete k;
    gKernel = nullptr;
    gUseCount = 0;
}

void Kernel::Init(int32_t ac, char** av, StaticModuleEntry* table) {
    argc = ac;
    argv = av;
    staticModules = table;
    kernelMutex = new Mutex;
    kernelMutex->Init();
    moduleMutex = new Mutex;
    moduleMutex->Init();
    modulesByKey = new ModuleTable(ModuleTable::kByNameAndDirectory);
    modulesByInterface = new ModuleTable(ModuleTable::kByInterface);
    moduleMap = new Array<ModuleMapEntry*>;
    ParseArguments();
    ThreadRegistry::Init();
}

void Kernel::ParseArguments() {
    for (int32_t i = 0; argv && i + 1 < argc; ++i) {
        if (!argv[i] || strncmp(argv[i], "--modulemap", 12) != 0) continue;
        const char* arg = argv[i + 1];
        if (!arg) continue;
        size_t n = strnlen(arg, 1024);
        const char* colon = static_cast<const char*>(memchr(arg, ':', n));
        if (!colon || colon == arg) continue;
        const char* path = colon;
        while (path < arg + n && *path == ':') ++path;
        if (path == arg + n) continue;
        auto* entry = new ModuleMapEntry;
        entry->name.InitFromUTF8(static_cast<uint64_t>(colon - arg), arg);
        entry->path.InitFromUTF8(static_cast<uint64_t>(arg + n - path), path);
        if (!moduleMap->Append(entry)) delete entry;
    }
}

void Kernel::Shutdown() {
    shuttingDown = true;
    if (timerManager) {
        timerManager->Stop();
        delete timerManager;
        timerManager = nullptr;
    }
    ThreadRegistry::Shutdown();
    for (uint32_t i = 0; i < moduleMap->count; ++i) delete moduleMap->data[i];
    delete moduleMap;
    moduleMap = nullptr;
    // Records are shared by both tables; they are freed once. Modules stay
    // loaded: their owners had to unload them.
    modulesByKey->Clear(true);
    modulesByInterface->Clear(false);
    delete modulesByKey;
    delete modulesByInterface;
    modulesByKey = modulesByInterface = nullptr;
    kernelMutex->Destroy();
    delete kernelMutex;
    moduleMutex->Destroy();
    delete moduleMutex;
    kernelMutex = moduleMutex = nullptr;
}

Kernel::~Kernel() {
    for (KernelListenerNode* n = listenerHead; n;) {
        KernelListenerNode* next = n->newer;
        delete n;
        n = next;
    }
}

void Kernel::SleepNanoseconds(const int64_t* ns) {
    if (*ns <= 0) return;
    timespec req{static_cast<time_t>(*ns / kNs), static_cast<long>(*ns % kNs)}, rem{};
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

int32_t Kernel::GetLastError() {
    if (Thread* t = Thread::Current()) return t->GetLastError();
    MutexLocker l(kernelMutex);
    return globalLastError;
}

void Kernel::SetLastError(int32_t code) {
    if (Thread* t = Thread::Current()) {
        t->SetLastError(code);
        return;
    }
    MutexLocker l(kernelMutex);
    globalLastError = code;
}

Backtrace* Kernel::CaptureBacktrace(uint32_t maxFrames, uint32_t skip) {
    return Backtrace::Capture(maxFrames, skip, __builtin_return_address(0));
}

void Kernel::DeleteObject(KernelObject* object) { delete object; }
void* Kernel::Malloc(uint32_t size) { return malloc(size); }

void* Kernel::Realloc(void* p, uint32_t size) {
    if (!p && size == 0) return nullptr;
    return realloc(p, size);
}

void Kernel::Free(void* p) { free(p); }
void* Kernel::Calloc(uint32_t count, uint32_t size) { return calloc(count, size); }

int64_t Kernel::GetMonotonicTime() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kNs + ts.tv_nsec;
}

int64_t Kernel::GetClockResolution() {
    timespec ts;
    if (clock_getres(CLOCK_MONOTONIC, &ts) != 0) return 0;
    return static_cast<int64_t>(ts.tv_sec) * kNs + ts.tv_nsec;
}

void Kernel::SetWallClock(const int64_t* utc) {
    if (*utc <= GetMonotonicTime()) return;
    {
        MutexLocker l(kernelMutex);
        timeval tv{static_cast<time_t>(*utc / kNs), static_cast<suseconds_t>((*utc % kNs) / 1000)};
        settimeofday(&tv, nullptr);  // needs privileges; a refusal is ignored
    }
    // Wake the timer thread so that it measures its wall-clock waits anew.
    if (TimerManager* tm = __atomic_load_n(&timerManager, __ATOMIC_ACQUIRE)) tm->queue->SendAndWait(TimerManager::kWake, nullptr);
}

int64_t Kernel::GetWallClock() {
    timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) return 0;
    return static_cast<int64_t>(tv.tv_sec) * kNs + static_cast<int64_t>(tv.tv_usec) * 1000;
}

void Kernel::SetLocalTime(const int64_t* local) {
    int64_t wall = GetWallClock();
    int64_t utc = wall + *local - GetLocalTime();
    SetWallClock(&utc);
}

int64_t Kernel::GetLocalTime() {
    int64_t wall = GetWallClock();
    if (wall == 0) return 0;
    MutexLocker l(kernelMutex);
    return wall + UtcOffsetNowNs();
}

int64_t Kernel::UtcToLocal(const int64_t* utc) {
    if (GetWallClock() == 0) return 0;
    MutexLocker l(kernelMutex);
    return *utc + UtcOffsetNowNs();
}

void Kernel::BreakDownUtc(const int64_t* utc, DateTime* out) {
    MutexLocker l(kernelMutex);
    time_t t = static_cast<time_t>(*utc / kNs);
    tm parts{};
    if (!gmtime_r(&t, &parts)) {
        *out = DateTime{0, 0, 0, 1, 0, 1970};
        return;
    }
    out->second = static_cast<uint8_t>(parts.tm_sec);
    out->minute = static_cast<uint8_t>(parts.tm_min);
    out->hour = static_cast<uint8_t>(parts.tm_hour);
    out->day = static_cast<uint8_t>(parts.tm_mday);
    out->month = static_cast<uint8_t>(parts.tm_mon);
    out->year = static_cast<int16_t>(parts.tm_year + 1900);
}

int64_t Kernel::GetDaylightOffset(const int64_t* t) {
    MutexLocker l(kernelMutex);
    time_t s = static_cast<time_t>(*t / kNs);
    tm local{};
    if (!localtime_r(&s, &local)) return 0;
    return local.tm_isdst > 0 ? 3600 * kNs : 0;
}

uint32_t Kernel::GetTimerMessageType() { return GetTimerManager()->GetExpiryType(); }

uint32_t Kernel::AddTimer(const int64_t* delay, MessageQueue* target, int32_t repeat) {
    return GetTimerManager()->AddTimer(delay, target, repeat);
}

uint32_t Kernel::AddWallClockTimer(const int64_t* start, MessageQueue* target, const int64_t* interval) {
    return GetTimerManager()->AddWallClockTimer(start, target, interval);
}

void Kernel::CancelTimer(uint32_t id, MessageQueue* target) { GetTimerManager()->CancelTimer(id, target); }

MessageQueue* Kernel::CreateMessageQueue() { return new MessageQueue; }
void Kernel::DestroyMessageQueue(MessageQueue* queue) { delete queue; }

uint32_t Kernel::NextSequenceNumber() {
    MutexLocker l(kernelMutex);
    return ++sequence;
}

int32_t Kernel::GetProcessId() { return static_cast<int32_t>(getpid()); }
int32_t Kernel::GetArgumentCount() { return argc; }
char** Kernel::GetArguments() { return argv; }
bool Kernel::IsShuttingDown() { return shuttingDown; }
bool Kernel::GetRandomBytes(void* buffer, uint32_t length) { return KernelRandomBytes(buffer, length); }

void Kernel::GetMemoryInfo(uint64_t* total, uint64_t* freeMem, uint64_t* swapTotal, uint64_t* swapFree) {
    *total = *freeMem = *swapTotal = *swapFree = 0;
    FILE* f = fopen("/proc/meminfo", "r");
    if (!f) return;
    char line[256];
    struct Field {
        const char* key;
        uint64_t* out;
    } fields[] = {{"MemTotal:", total}, {"MemFree:", freeMem}, {"SwapTotal:", swapTotal}, {"SwapFree:", swapFree}};
    while (fgets(line, sizeof line, f)) {
        for (const Field& fd : fields) {
            size_t n = strlen(fd.key);
            if (strncmp(line, fd.key, n) == 0) *fd.out = strtoull(line + n, nullptr, 10) * 1024;
        }
    }
    fclose(f);
}

bool Kernel::GetExecutableDirectory(UTF16String* out) {
    char link[64], target[1024];
    FormatToBuffer(link, sizeof link, "/proc/%i/exe", static_cast<int>(getpid()));
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = 0;
    char* slash = strrchr(target, '/');
    if (!slash) return false;
    out->InitFromUTF8(static_cast<uint64_t>(slash - target), target);
    return true;
}

char* Kernel::GetOSName(char* buffer, uint32_t size) { return KernelStrCopy(buffer, size, "Mac OS X"); }

KernelListenerNode* Kernel::AddListener(IKernelListener* listener) {
    auto* node = new KernelListenerNode{listener, nullptr, listenerTail};
    if (listenerTail) listenerTail->newer = node;
    else listenerHead = node;
    listenerTail = node;
    ++listenerCount;
    return node;
}

void Kernel::RemoveListener(IKernelListener* listener) {
    for (KernelListenerNode* n = listenerHead; n; n = n->newer) {
        if (n->listener != listener) continue;
        if (n->older) n->older->newer = n->newer;
        else listenerHead = n->newer;
        if (n->newer) n->newer->older = n->older;
        else listenerTail = n->older;
        --listenerCount;
        delete n;
        return;
    }
}

void Kernel::NotifyListeners(uint32_t level) {
    for (KernelListenerNode* n = listenerTail; n; n = n->older) {
        if (n->listener->OnKernelNotify(level) >= level) return;
    }
}

double Kernel::GetCpuUsage() {
    static const double factor = 1e-6 / GetCpuCount();
    rusage ru{};
    if (getrusage(RUSAGE_SELF, &ru) != 0) return 0;
    double us = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e6 +
                static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
    return us * factor;
}

uint32_t Kernel::GetCpuFeatures() {
    static const uint32_t features = [] {
        uint32_t f = 0;
#if defined(__x86_64__) || defined(__i386__)
        unsigned a, b, c, d;
        if (__get_cpuid(1, &a, &b, &c, &d)) {
            if (d & (1u << 25)) f |= 0x4;
            if (d & (1u << 26)) f |= 0x8;
            if (c & (1u << 0)) f |= 0x10;
            if (c & (1u << 19)) f |= 0x40;
            if (c & (1u << 20)) f |= 0x80;
            if (c & (1u << 28)) f |= 0x100;
        }
#endif
        return f;
    }();
    return features;
}

bool Kernel::GetMemoryUsage(uint64_t* resident, uint64_t* peak) {
    *resident = *peak = ~0ull;
    rusage ru{};
    bool ok = getrusage(RUSAGE_SELF, &ru) == 0;
    if (ok) *peak = static_cast<uint64_t>(ru.ru_maxrss) * 1024;
    unsigned long long size = 0, rss = 0;
    FILE* f = fopen("/proc/self/statm", "r");
    bool gotRss = f && fscanf(f, "%llu %llu", &size, &rss) == 2;
    if (f) fclose(f);
    if (gotRss) *resident = rss * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    return ok && gotRss;
}

uint32_t Kernel::GetCpuCount() { return KernelCpuCount(); }
void* Kernel::MemSet(void* p, int32_t value, uint32_t size) { return memset(p, value, size); }
void* Kernel::MemCopy(void* to, const void* from, uint32_t size) { return memcpy(to, from, size); }
void* Kernel::MemMove(void* to, const void* from, uint32_t size) { return memmove(to, from, size); }
int32_t Kernel::MemCompare(const void* a, const void* b, uint32_t size) { return memcmp(a, b, size); }

void Kernel::Sort(void* base, uint32_t count, uint32_t size, int (*compare)(const void*, const void*)) {
    if (count) qsort(base, count, size, compare);
}

void* Kernel::SearchSorted(const void* key, const void* base, uint32_t count, uint32_t size,
                           int (*compare)(const void*, const void*)) {
    return count ? bsearch(key, base, count, size, compare) : nullptr;
}

uint32_t Kernel::WideStrLen(const uint16_t* text, uint32_t limit) {
    return static_cast<uint32_t>(UTF16String::BoundedLength(text, limit));
}

uint32_t Kernel::StrNLen(const char* text, uint32_t limit) { return text ? static_cast<uint32_t>(strnlen(text, limit)) : 0; }
int32_t Kernel::StrNCompare(const char* a, const char* b, uint32_t n) { return strncmp(a, b, n); }
int32_t Kernel::StrNCaseCompare(const char* a, const char* b, uint32_t n) { return strncasecmp(a, b, n); }
char* Kernel::StrCopy(char* d, uint32_t size, const char* s) { return KernelStrCopy(d, size, s); }
char* Kernel::StrNCopy(char* d, uint32_t size, const char* s, uint32_t count) { return KernelStrNCopy(d, size, s, count); }
char* Kernel::StrCat(char* d, uint32_t size, const char* s) { return KernelStrCat(d, size, s); }
const char* Kernel::StrStr(const char* text, const char* pattern) { return strstr(text, pattern); }

int32_t Kernel::VSnprintf(char* buffer, uint32_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int32_t r = KernelVFormat(buffer, size, format, args);
    va_end(args);
    return r;
}

int32_t Kernel::Snprintf(char* buffer, uint32_t size, uint32_t maxCount, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int32_t r = KernelVSnprintfMax(buffer, size, maxCount, format, args);
    va_end(args);
    return r;
}

long Kernel::StrToLong(const char* text, char** end, int32_t base) { return strtol(text, end, base); }
unsigned long Kernel::StrToULong(const char* text, char** end, int32_t base) { return strtoul(text, end, base); }
int64_t Kernel::StrToInt64(const char* text, char** end, int32_t base) { return strtoll(text, end, base); }
double Kernel::StrToDouble(const char* text, char** end) { return strtod(text, end); }

const char* Kernel::StrNChr(const char* text, uint32_t limit, int32_t character) {
    if (!text) return nullptr;
    for (uint32_t i = 0; i < limit; ++i) {
        if (text[i] == static_cast<char>(character)) return text + i;
        if (!text[i]) return nullptr;
    }
    return nullptr;
}

const char* Kernel::StrRChr(const char* text, int32_t character) { return strrchr(text, character); }
const char* Kernel::GetCodeset() { return nl_langinfo(CODESET); }
void Kernel::GetLocale(UTF16String* out) { LocaleFromLang(getenv("LANG"), out); }

void Kernel::AssertFailed(const char* file, int32_t line) {
    fprintf(stderr, "Assert failed on line %d in %s\n", line, file);
    fflush(stderr);
}

bool Kernel::ReadStdin(char* buffer, uint32_t size, const int64_t* timeout) { return KernelReadStdin(buffer, size, timeout); }

void Kernel::Log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
}

void Kernel::SetLogSink(ILogSink* sink) { logSink = sink; }
ILogSink* Kernel::GetLogSink() { return logSink; }

TimerManager* Kernel::GetTimerManager() {
    TimerManager* tm = __atomic_load_n(&timerManager, __ATOMIC_ACQUIRE);
    if (tm) return tm;
    MutexLocker l(kernelMutex);
    if (!timerManager) {
        tm = new TimerManager;
        tm->Start(this);
        __atomic_store_n(&timerManager, tm, __ATOMIC_RELEASE);
    }
    return timerManager;
}
