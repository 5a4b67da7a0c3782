#pragma once
// The string of the ActionScript 1 and 2 world: immutable 16-bit units on its player's
// collected heap, kept alive by tracing alone (script values and the objects holding them).
// Concatenation is lazy: a node keeps its left operand and the right operand's flat buffer,
// and the units are laid out in one buffer the first time somebody reads them. A string
// remembers whether its units carry system-code-page bytes (movies before version 6), and an
// interned name keeps its lower-case twin and the integer its text reads as.
// Knows nothing of the interpreter; lives in core so that every layer above can carry one.
#include <cstdint>
#include <string>

#include "gc/GC.h"

class StringRep16 : public corvex::GCFinalizedObject {
public:
    // The longest string: lengths are int32, and a concatenation past this gives "".
    static constexpr int64_t kMaxLength = 0x7FFFFFFF;
    // The collector partition of character buffers (no pointers), the one the virtual
    // machine's string buffers use.
    static constexpr int kBufferPartition = 2;

    // Creation on the collector `gc`.
    // At most `count` units (a negative count: no bound), stopping at a zero unit.
    static StringRep16* Create(corvex::GC* gc, const uint16_t* units, int32_t count, bool legacy);
    // Exactly `count` units (zero units kept).
    static StringRep16* CreateExact(corvex::GC* gc, const uint16_t* units, int32_t count, bool legacy);
    // UTF-8 from version 6; system-code-page bytes before (one unit per byte, or one unit
    // lead * 256 + trail for a double-byte lead: by `isLeadByte`, else the system's test).
    static StringRep16* FromCString(corvex::GC* gc, const char* text, int32_t swfVersion,
                                    bool (*isLeadByte)(uint8_t) = nullptr);
    static StringRep16* FromUTF8(corvex::GC* gc, const std::string& text) { return FromCString(gc, text.c_str(), 6); }
    static StringRep16* FromUTF16(corvex::GC* gc, const uint16_t* units, int32_t swfVersion);
    static StringRep16* FromUTF16N(corvex::GC* gc, const uint16_t* units, int32_t count, int32_t swfVersion);
    // On the left operand's collector. Both non-empty: a new node; an empty side gives the
    // other object itself (the left one when both are empty).
    static StringRep16* Concat(StringRep16* left, StringRep16* right);
    // Units start..end-1 (end -1 = the length), on the source's collector; an empty string
    // when start >= length or start >= end. Bounds are clamped, never trusted.
    static StringRep16* Substring(StringRep16* source, int32_t start, int32_t end);
    // Copies with ASCII folded by table and the rest by the full case mapping; an empty
    // string is returned itself.
    StringRep16* ToLowerCopy();
    StringRep16* ToUpperCopy();
    // The case mapping of those copies, in place on exactly n units: the leading ASCII units
    // by table, from the first unit of 0x80 or above on every unit by the full mapping.
    static void MapCase(uint16_t* units, int32_t n, bool upper);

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
    // The rules of Compare against a zero-terminated unit array (of the encoding
    // `unitsLegacy` says); null units give -1.
    static int32_t CompareUnits(StringRep16* s, const uint16_t* units, bool unitsLegacy);
    // Whether units start..end-1 (end -1 = the length) are `other`'s: an empty region (start
    // at or past the length, or at end) matches only an empty string, and a region ending
    // before it starts matches nothing.
    bool RegionEquals(int32_t start, int32_t end, StringRep16* other);
    // Whether the units and the bytes of `name` (read as signed characters) agree for as
    // long as both last: either may be a prefix of the other.
    bool MatchesCStringPrefix(const char* name);
    // Index of the first `unit` at or after `from`, -1 when none.
    int32_t IndexOfUnit(uint16_t unit, int32_t from);
    std::string ToUTF8();
    // Legacy strings give their bytes back; others UTF-8.
    std::string ToCString();

    // What the name table keeps with an interned name: its lower-case twin (itself when the
    // text is lower case already, or reaches above ASCII), and the integer its text reads as.
    StringRep16* FoldedTwin() const { return foldedTwin_; }
    void SetFoldedTwin(StringRep16* twin);
    bool HasIntegerValue() const { return hasInteger_; }
    int32_t IntegerValue() const { return integerValue_; }
    void SetIntegerValue(int32_t v)
    {
        integerValue_ = v;
        hasInteger_ = true;
    }
    // Whether the text holds a unit of a variable path (':', '/' or '.'), for a name that
    // reads as a plain variable's without a look at its units at each lookup.
    bool HasPathUnits() const { return pathUnits_; }
    void SetPathUnits(bool v) { pathUnits_ = v; }

    bool gcTrace(corvex::GC* gc, size_t cursor) override;

private:
    StringRep16() = default;
    static StringRep16* Allocate(corvex::GC* gc, int32_t length, bool legacy);
    StringRep16* CaseCopy(bool upper);
    static int32_t CompareFlat(const uint16_t* ua, int32_t na, bool legacyA, const uint16_t* ub, int32_t nb,
                               bool legacyB);
    corvex::GC* Collector() const { return corvex::GC::getGC(this); }

    // Flat: the units, zero-terminated. A node: the right operand's buffer, covering
    // positions left length .. length - 1.
    uint16_t* chars_ = nullptr;
    StringRep16* left_ = nullptr;
    StringRep16* foldedTwin_ = nullptr;
    int32_t integerValue_ = 0;
    int32_t length_ = 0;
    bool legacy_ = false;
    bool hasInteger_ = false;
    bool pathUnits_ = false;
};

// Legacy unit encoding of n bytes: one unit per byte, a double-byte lead and its trail as
// one unit; a lead byte in the last position is dropped.
std::u16string ByteStringToUnits(const uint8_t* bytes, int32_t n, bool (*isLeadByte)(uint8_t));
// Units below 256 as one byte, others as two (high, low).
std::string UnitsToByteString(const uint16_t* units, int32_t n);
// The lead-byte test of the system's code page; null for a code page without double-byte
// characters.
using LeadByteTestFn = bool (*)(uint8_t);
LeadByteTestFn SystemCodePageLeadByteTest();
