/*
 * Provides the bounded formatting, string copying, random bytes, processor count, stdin, locale
 * and backtrace helpers of the kernel. The formatters and copiers check their arguments first and
 * report a cut text through the return value while leaving a terminated prefix in the buffer.
 * Random bytes come from /dev/urandom, with hashed process-list output as the fallback. A
 * Backtrace is filled once by Capture and turned into text frame by frame by Describe, which uses
 * FormatToBuffer and one buffer per object. The processor count is the only result cached across
 * calls.
 */
#include "mediaengine/kernel/KernelUtilities.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "mediaengine/kernel/UTF16String.h"

extern char** environ;

int32_t KernelVFormat(char* buffer, uint32_t size, const char* format, va_list args) {
    if (!buffer || size == 0 || !format) {
        if (buffer && size) buffer[0] = 0;
        return -1;
    }
    int n = vsnprintf(buffer, size, format, args);
    if (n < 0) {
        buffer[0] = 0;
        return -1;
    }
    // vsnprintf returns the length the whole text would need, without the NUL, so n equal to size
    // is already a cut. With size 4, "abcd" gives n 4, leaves "abc" and returns -2.
    return static_cast<uint32_t>(n) >= size ? -2 : n;
}

int32_t FormatToBuffer(char* buffer, uint32_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int32_t r = KernelVFormat(buffer, size, format, args);
    va_end(args);
    return r;
}

// Two limits apply: size is the room in the buffer, maxCount the most characters to store. A cut
// by maxCount alone still returns the full length: "abcdef" with size 10 and maxCount 3 leaves
// "abc" and returns 6, while size 5 returns -2.
int32_t KernelVSnprintfMax(char* buffer, uint32_t size, uint32_t maxCount, const char* format, va_list args) {
    if (!buffer && size == 0 && maxCount == 0) return 0;
    if (!buffer || size == 0 || !format) {
        if (buffer && size) buffer[0] = 0;
        return -1;
    }
    if (maxCount == 0) {
        buffer[0] = 0;
        return 0;
    }
    // The sum is done in 64 bits, so a maxCount of 0xFFFFFFFF does not wrap to 0 and shrink the
    // window to nothing.
    uint64_t window = static_cast<uint64_t>(maxCount) + 1 < size ? maxCount + 1ull : size;
    int n = vsnprintf(buffer, window, format, args);
    buffer[window - 1] = 0;
    if (n < 0) {
        buffer[0] = 0;
        return -1;
    }
    // A length the buffer could not have held is never handed back as one: a caller indexing
    // by it would run past the buffer.
    if (static_cast<uint32_t>(n) >= size) return -2;
    return n;
}

// Null does not mean an untouched destination: with size 3, "abc" leaves "ab" and returns null,
// because the NUL did not fit.
char* KernelStrCopy(char* destination, uint32_t size, const char* source) {
    if (size == 0 || !destination || !source) {
        if (destination && size) destination[0] = 0;
        return nullptr;
    }
    for (uint32_t i = 0; i < size; ++i) {
        destination[i] = source[i];
        if (!source[i]) return destination;
    }
    destination[size - 1] = 0;
    return nullptr;
}

char* KernelStrNCopy(char* destination, uint32_t size, const char* source, uint32_t count) {
    if (!destination && size == 0 && count == 0) return destination;
    if (!destination || !source || size == 0) {
        if (destination && size) destination[0] = 0;
        return nullptr;
    }
    // Stops at count before looking at source[n], so the source needs no NUL within its first
    // count characters.
    uint32_t n = 0;
    while (n < count && source[n]) ++n;
    if (n < size) {
        memcpy(destination, source, n);
        destination[n] = 0;
        return destination;
    }
    memcpy(destination, source, size - 1);
    destination[size - 1] = 0;
    return nullptr;
}

char* KernelStrCat(char* destination, uint32_t size, const char* source) {
    if (!destination && size == 0) return destination;
    if (!destination || !source) return nullptr;
    uint32_t end = 0;
    while (end < size && destination[end]) ++end;
    // No NUL within size means the destination holds no valid string to append to, so it is
    // emptied. With size 0 nothing is written.
    if (end == size) {
        if (size) destination[0] = 0;
        return nullptr;
    }
    for (uint32_t i = 0;; ++i) {
        // What fits is kept: "ab" plus "cdef" with size 5 leaves "abcd" and returns null.
        if (end + i >= size) {
            destination[size - 1] = 0;
            return nullptr;
        }
        destination[end + i] = source[i];
        if (!source[i]) return destination;
    }
}

namespace {

// n must be 1 to 31, since a shift by 32 is undefined; the callers use 5 and 6.
uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Signed 32-bit arithmetic done on unsigned words so that it wraps.
uint32_t Mix(uint32_t x) {
    // The signed shift copies the sign bit downwards: 0x80000000 becomes 0xFFFFFC00, not 0x400.
    auto sar21 = [](uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(v) >> 21); };
    x = (x ^ (x << 13)) - sar21(x);
    x = x + ((x * (x * x * 15731u + 789221u) + 1376312589u) & 0x7FFFFFFFu);
    x = (x ^ (x << 13)) - sar21(x);
    return x;
}

}  // namespace

bool RandomBytesFromProcessList(void* buffer, uint32_t length) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    char arg0[] = "ps", arg1[] = "-A";
    char* argv[] = {arg0, arg1, nullptr};
    pid_t pid;
    int spawnErr = posix_spawnp(&pid, "ps", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write end, or the read loop would never see end of file after
    // the child exits.
    close(fds[1]);
    if (spawnErr != 0) {
        close(fds[0]);
        return false;
    }
    static constexpr size_t kOutput = 10000;
    char* out = static_cast<char*>(malloc(kOutput));
    size_t got = 0;
    bool readFailed = false;
    for (;;) {
        char scratch[512];
        // Once the buffer is full, the rest is drained into scratch so that the child does not
        // block on a full pipe and can exit normally.
        char* dst = got < kOutput ? out + got : scratch;
        size_t room = got < kOutput ? kOutput - got : sizeof scratch;
        ssize_t r = read(fds[0], dst, room);
        if (r == 0) break;
        if (r < 0) {
            readFailed = true;
            break;
        }
        if (dst != scratch) got += static_cast<size_t>(r);
    }
    close(fds[0]);
    // Reap the child in every case so no zombie stays behind.
    int status = 0;
    pid_t waited = waitpid(pid, &status, 0);
    // The caller's buffer is written only after a complete read and an exit status of 0.
    bool ok = !readFailed && waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (ok) {
        uint32_t a = 0, b = 0;
        for (size_t i = 0; i < got; ++i) {
            uint32_t c = static_cast<unsigned char>(out[i]);
            a = Rotl(a, 5) + c;
            b = Rotl(b, 6) + c;
        }
        // The two masks are complementary, so this word and the next together use every bit of a
        // and b.
        uint32_t s0 = Mix((a & 0x0F0F0F0Fu) | (b & 0xF0F0F0F0u));
        uint32_t word = Mix((a & 0xF0F0F0F0u) | (b & 0x0F0F0F0Fu));
        unsigned char* p = static_cast<unsigned char*>(buffer);
        // Output order is word, then s0, then values chained from s0, each stored low byte first.
        // A length of 6 takes four bytes of word and two of s0.
        for (uint32_t i = 0, w = 0; i < length; i += 4, ++w) {
            if (w == 1) word = s0;
            else if (w > 1) word = Mix(word * 25173u + 13849u);
            for (uint32_t k = 0; k < 4 && i + k < length; ++k) p[i + k] = static_cast<unsigned char>(word >> (8 * k));
        }
    }
    free(out);
    return ok;
}

bool KernelRandomBytes(void* buffer, uint32_t length) {
    if (FILE* f = fopen("/dev/urandom", "r")) {
        size_t got = fread(buffer, 1, length, f);
        fclose(f);
        // After a short read the fallback fills the buffer again from its start.
        if (got == length) return true;
    }
    return RandomBytesFromProcessList(buffer, length);
}

uint32_t KernelCpuCount() {
    static uint32_t cached = 0;
    // Zero means not computed yet, as a result is at least 1. Threads racing here may each do the
    // computation, and relaxed order suffices because no other data depends on the store.
    uint32_t c = __atomic_load_n(&cached, __ATOMIC_RELAXED);
    if (c) return c;
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    if (n < 1) n = 1;
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax, ebx, ecx, edx;
    if (n >= 5 && __get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
        unsigned maxLeaf = eax;
        char vendor[13];
        // CPUID leaf 0 spells the vendor name in the order EBX, EDX, ECX.
        memcpy(vendor, &ebx, 4);
        memcpy(vendor + 4, &edx, 4);
        memcpy(vendor + 8, &ecx, 4);
        vendor[12] = 0;
        unsigned e1a, e1b, e1c, e1d;
        if (strcmp(vendor, "GenuineIntel") == 0 && __get_cpuid(1, &e1a, &e1b, &e1c, &e1d)) {
            unsigned logical = (e1b >> 16) & 0xFF;
            if ((e1d & (1u << 28)) && logical != 0) {
                unsigned cores = 1;
                if (maxLeaf >= 4) {
                    unsigned a4, b4, c4, d4;
                    __cpuid_count(4, 0, a4, b4, c4, d4);
                    cores = ((a4 >> 26) & 0x3F) + 1;
                }
                // With 16 logical processors and 8 cores this gives 2, and 16 online processors
                // are reported as 8. cores is at least 1, so the division is defined.
                unsigned threadsPerCore = logical / cores;
                if (threadsPerCore > 1) n /= threadsPerCore;
            }
        }
    }
#endif
    c = n < 1 ? 1 : static_cast<uint32_t>(n);
    __atomic_store_n(&cached, c, __ATOMIC_RELAXED);
    return c;
}

bool KernelReadStdin(char* buffer, uint32_t size, const int64_t* timeout) {
    // A missing timeout is a bad argument like a missing buffer, not a wait of some length.
    if (!buffer || size < 2 || !timeout) return false;
    int ms = -1;
    // The largest int64_t means wait without limit, which poll expresses as -1. Other values go
    // from nanoseconds to whole milliseconds, rounded towards zero: 1500000 waits 1 ms, 999999
    // does not wait.
    if (*timeout != 0x7FFFFFFFFFFFFFFFLL) {
        int64_t t = *timeout / 1000000;
        ms = (t < 0 || t > 0x7FFFFFFF) ? 0x7FFFFFFF : static_cast<int>(t);
    }
    pollfd pfd{0, POLLIN, 0};
    if (poll(&pfd, 1, ms) <= 0) return false;
    // One read only, so the text may be part of a line; size - 1 leaves room for the NUL. End of
    // input returns false.
    ssize_t r = read(0, buffer, size - 1);
    if (r <= 0) return false;
    buffer[r] = 0;
    return true;
}

// "en_US.UTF-8" gives "en-US" and "de" gives "de". A region that is not 2 or 3 characters long is
// dropped, and a language part of another length gives "en", as does "C".
void LocaleFromLang(const char* lang, UTF16String* out) {
    UTF16StringBuilder b;
    if (lang) {
        const char* underscore = strchr(lang, '_');
        if (underscore) {
            size_t langLen = static_cast<size_t>(underscore - lang);
            if (langLen == 2 || langLen == 3) {
                for (size_t i = 0; i < langLen; ++i) b.AppendCodePoint(static_cast<unsigned char>(lang[i]));
                const char* rest = underscore + 1;
                const char* dot = strchr(rest, '.');
                size_t regionLen = dot ? static_cast<size_t>(dot - rest) : strlen(rest);
                if (regionLen == 2 || regionLen == 3) {
                    b.AppendCodePoint('-');
                    for (size_t i = 0; i < regionLen; ++i) b.AppendCodePoint(static_cast<unsigned char>(rest[i]));
                }
            }
        } else {
            size_t n = strlen(lang);
            if (n == 2 || n == 3) b.AppendCString(lang);
        }
    }
    if (b.length == 0) b.AppendCString("en");
    out->InitFromBuilder(b);
}

// The maxFrames limit applies before frames are dropped: with maxFrames 10, skip 1 and own 3, at
// most 6 addresses remain. The caller owns the returned object.
Backtrace* Backtrace::Capture(uint32_t maxFrames, uint32_t skip, const void* callerAddress) {
    void* frames[kMaxFrames];
    int n = backtrace(frames, static_cast<int>(maxFrames < kMaxFrames ? maxFrames : kMaxFrames));
    Backtrace* bt = new Backtrace;
    // How many frames the capture itself takes depends on the build (inlining,
    // an instrumented backtrace), so the caller's frame is found by its return
    // address rather than counted; three when it cannot be found.
    uint64_t own = 3;
    for (int i = 0; i < n; ++i) {
        if (frames[i] == callerAddress) {
            own = static_cast<uint64_t>(i);
            break;
        }
    }
    // Added in 64 bits, so a huge skip yields an empty backtrace instead of wrapping to a small
    // one.
    uint64_t drop = static_cast<uint64_t>(skip) + own;
    for (uint64_t i = drop; i < static_cast<uint64_t>(n); ++i) bt->addresses[bt->count++] = frames[i];
    return bt;
}

Backtrace::~Backtrace() { free(text); }

// The text is overwritten by the next call and freed with the object, so copy it to keep it.
const char* Backtrace::Describe(uint32_t index) {
    static const char kEmpty[] = "";
    if (!text) text = static_cast<char*>(malloc(128));
    if (!text) return kEmpty;
    if (index >= count) {
        text[0] = 0;
        return text;
    }
    Dl_info info;
    uintptr_t addr = reinterpret_cast<uintptr_t>(addresses[index]);
    if (dladdr(addresses[index], &info) == 0) {
        FormatToBuffer(text, 128, "[0x%lx]", static_cast<unsigned long>(addr));
        return text;
    }
    const char* file = info.dli_fname ? info.dli_fname : "???";
    const char* slash = strrchr(file, '/');
    if (slash) file = slash + 1;
    const char* sym = info.dli_sname ? info.dli_sname : "???";
    // The offset counts from the symbol, or from the module's load address when no symbol is
    // found: 0x5010 in a symbol at 0x5000 shows +0x10.
    uintptr_t base = info.dli_saddr ? reinterpret_cast<uintptr_t>(info.dli_saddr) : reinterpret_cast<uintptr_t>(info.dli_fbase);
    FormatToBuffer(text, 128, "%s(%s+0x%lx) [0x%lx]", file, sym, static_cast<unsigned long>(addr - base),
                   static_cast<unsigned long>(addr));
    return text;
}
