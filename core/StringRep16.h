#pragma once
// The string of the ActionScript 1 and 2 world: immutable 16-bit units, shared by count.
// Concatenation is lazy: a node keeps its left operand and the right operand's flat buffer,
// and the units are laid out in one buffer the first time somebody reads them. A string
// remembers whether its units carry system-code-page bytes (movies before version 6).
// Knows nothing of the interpreter; lives in core so that every layer above can carry one.
#include <cstdint>
#include <memory>
#include <string>

class StringRep16 {
public:
    // The longest string: lengths are int32, and a concatenation past this gives "".
    static constexpr int64_t kMaxLength = 0x7FFFFFFF;

    // Reference counting; Release deletes at zero. A chain of left operands is released
    // without recursion.
    void Retain() const { ++refs_; }
    void Release() const;

    // Creation. Every result carries one reference for the caller.
    // At most `count` units, stopping at a zero unit.
    static StringRep16* Create(const uint16_t* units, int32_t count, bool legacy);
    // Exactly `count` units (zero units kept).
    static StringRep16* CreateExact(const uint16_t* units, int32_t count, bool legacy);
    static StringRep16* Empty();
    // UTF-8 from version 6; system-code-page bytes before (one unit per byte, or one unit
    // lead * 256 + trail for a double-byte lead when `isLeadByte` says so).
    static StringRep16* FromCString(const char* text, int32_t swfVersion, bool (*isLeadByte)(uint8_t) = nullptr);
    static StringRep16* FromUTF8(const std::string& text) { return FromCString(text.c_str(), 6); }
    static StringRep16* FromUTF16(const uint16_t* units, int32_t swfVersion);
    static StringRep16* FromUTF16N(const uint16_t* units, int32_t count, int32_t swfVersion);
    // Both non-empty: a new node; an empty side gives the other (retained).
    static StringRep16* Concat(StringRep16* left, StringRep16* right);
    // Units start..end-1 (end -1 = the length); the empty string when start >= length or
    // start >= end. Bounds are clamped, never trusted.
    static StringRep16* Substring(StringRep16* source, int32_t start, int32_t end);
    StringRep16* ToLowerCopy();
    StringRep16* ToUpperCopy();

    // Reading.
    int32_t Length() const { return length_; }
    bool IsEmpty() const { return length_ == 0; }
    bool Legacy() const { return legacy_; }
    bool IsFlat() const { return !left_; }
    void Flatten();
    const uint16_t* GetChars();
    // The unit at index; beyond the end of a legacy string 0; otherwise NaN.
    double CharCodeAt(int32_t index);
    // Zero when equal. Strings of different encodings that hold a unit of 0x80 or above
    // differ.
    static int32_t Compare(StringRep16* a, StringRep16* b);
    static bool Equals(StringRep16* a, StringRep16* b) { return Compare(a, b) == 0; }
    bool RegionEquals(int32_t start, int32_t end, StringRep16* other);
    // Index of the first `unit` at or after `from`, -1 when none.
    int32_t IndexOfUnit(uint16_t unit, int32_t from);
    std::string ToUTF8();
    // Legacy strings give their bytes back; others UTF-8.
    std::string ToCString();

private:
    StringRep16() = default;
    ~StringRep16();
    static StringRep16* Allocate(int32_t length, bool legacy);
    StringRep16* CaseCopy(bool upper);

    // One thread owns a player's strings: the count needs no atomics.
    mutable int32_t refs_ = 1;
    // Flat: the units, zero-terminated. A node: the right operand's buffer, covering
    // positions left length .. length - 1.
    std::shared_ptr<uint16_t[]> chars_;
    StringRep16* left_ = nullptr;
    int32_t length_ = 0;
    bool legacy_ = false;
};

// An owning reference to a StringRep16.
class StringRef {
public:
    StringRef() = default;
    // Adopts the reference a creation call returned.
    static StringRef Adopt(StringRep16* s)
    {
        StringRef r;
        r.s_ = s;
        return r;
    }
    explicit StringRef(StringRep16* s) : s_(s) { if (s_) s_->Retain(); }
    StringRef(const StringRef& o) : s_(o.s_) { if (s_) s_->Retain(); }
    StringRef(StringRef&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
    StringRef& operator=(StringRef o) noexcept
    {
        std::swap(s_, o.s_);
        return *this;
    }
    ~StringRef() { if (s_) s_->Release(); }
    StringRep16* get() const { return s_; }
    StringRep16* operator->() const { return s_; }
    explicit operator bool() const { return s_ != nullptr; }

private:
    StringRep16* s_ = nullptr;
};

// Legacy unit encoding of n bytes: one unit per byte, a double-byte lead and its trail as
// one unit; a lead byte in the last position is dropped.
std::u16string ByteStringToUnits(const uint8_t* bytes, int32_t n, bool (*isLeadByte)(uint8_t));
// Units below 256 as one byte, others as two (high, low).
std::string UnitsToByteString(const uint16_t* units, int32_t n);
