/*
 * Declares byte strings and the builder that assembles them. A string is measured by its length,
 * while a C-string argument ends at its first zero byte. Lowering and trimming return a new string
 * and leave the receiver unchanged; longer texts are put together in the builder and then handed
 * over through InitFromBuilder.
 */
#pragma once
#include <cstdint>

#include "mediaengine/kernel/KernelString.h"

class UTF8String;
class Latin1StringBuilder;

// Byte text with Latin-1 character rules (header names and values, cookies,
// URL pieces). Byte-wise, no decoding.
class Latin1String : public KernelString<char, 2> {
public:
    Latin1String() = default;
    explicit Latin1String(const char* text) { InitFromCString(text); }

    void InitFromCString(const char* text);
    void InitFromBytes(uint64_t count, const char* bytes) { InitFromUnits(count, bytes); }
    void InitFromBuilder(Latin1StringBuilder& builder);

    int CompareCString(const char* c) const;
    static int CompareIgnoreCase(const Latin1String& a, const Latin1String& b);
    uint64_t Find(const Latin1String& needle, uint64_t from) const;
    uint64_t FindCString(const char* c, uint64_t from) const;
    // Both reverse searches return the last match that starts at or before from.
    uint64_t RFindByte(uint8_t byte, uint64_t from) const;
    uint64_t RFindCString(const char* c, uint64_t from) const;
    // Tests this one position and does not search onwards.
    bool MatchesAtCString(const char* c, uint64_t position) const;
    bool EndsWithCString(const char* c) const;
    uint32_t Hash() const;
    Latin1String ToLower() const;
    Latin1String Trim() const;
};

class Latin1StringBuilder : public KernelStringBuilder<char> {
public:
    void InitFromString(const Latin1String& s);
    void InitConcat(const Latin1String& a, const Latin1String& b);
    void InitFromCString(const char* c);
    void InitConcatCString(const Latin1String& a, const char* c);

    void AppendChar(uint32_t value);
    void AppendCString(const char* c);
    void AppendFromUTF8(const UTF8String& s);
};
