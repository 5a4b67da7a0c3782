#pragma once
#include <cstdarg>
#include <cstdint>

#include "mediaengine/kernel/IKernel.h"

class UTF16String;

// Bounded formatting: the formatted length; -2 when the text was cut (the
// buffer then holds the cut, terminated text); -1 (and an empty buffer when
// there is one) for a null buffer, size 0 or a null format.
int32_t FormatToBuffer(char* buffer, uint32_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int32_t KernelVFormat(char* buffer, uint32_t size, const char* format, va_list args);
int32_t KernelVSnprintfMax(char* buffer, uint32_t size, uint32_t maxCount, const char* format, va_list args);

// Bounded copies: null for bad arguments and for a result that did not fit.
char* KernelStrCopy(char* destination, uint32_t size, const char* source);
char* KernelStrNCopy(char* destination, uint32_t size, const char* source, uint32_t count);
char* KernelStrCat(char* destination, uint32_t size, const char* source);

bool KernelRandomBytes(void* buffer, uint32_t length);
// The fallback source when /dev/urandom does not deliver.
bool RandomBytesFromProcessList(void* buffer, uint32_t length);
uint32_t KernelCpuCount();
bool KernelReadStdin(char* buffer, uint32_t size, const int64_t* timeout);
// Locale tag from a LANG value (null when unset).
void LocaleFromLang(const char* lang, UTF16String* out);

class Backtrace : public KernelObject {
public:
    static constexpr uint32_t kMaxFrames = 32;

    // callerAddress is the return address into the frame that asked for the
    // backtrace; the frames before it are the capture's own and are dropped.
    static Backtrace* Capture(uint32_t maxFrames, uint32_t skip, const void* callerAddress);
    ~Backtrace() override;

    uint32_t GetCount() const { return count; }
    void* GetAddress(uint32_t index) const { return index < count ? addresses[index] : nullptr; }
    const char* Describe(uint32_t index);

    uint32_t count = 0;
    void* addresses[kMaxFrames] = {};
    char* text = nullptr;
};
