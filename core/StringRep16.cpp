/*
 * Builds, joins, compares and converts strings of 16-bit units whose buffers live on the collected
 * heap. New strings come from Allocate or, for joins, are nodes made by Concat that point at their
 * left operand. Readers reach the units through GetChars, which first calls Flatten to turn such a
 * chain into one buffer, so chars_ must not be read directly unless the string is known to be
 * flat. The legacy flag set at creation travels into copies, substrings and joins, and affects how
 * strings compare, read past their end and turn back into bytes.
 */
#include "core/StringRep16.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/TextEncoding.h"
#include "core/UnicodeCaseMapping.h"
#include "host/PlatformText.h"

namespace {

int32_t UnitsUpToZero(const uint16_t* units, int32_t count)
{
    if (!units || count <= 0)
        return 0;
    int32_t n = 0;
    while (n < count && units[n])
        ++n;
    return n;
}

inline void SpeculationBarrier()
{
#if defined(__x86_64__)
    __builtin_ia32_lfence();
#elif defined(__aarch64__)
    asm volatile("dsb sy\n\tisb" ::: "memory");
#else
    asm volatile("" ::: "memory");
#endif
}

} // namespace

namespace {

// Strings are traced, never counted or finalized: their buffers and operands are collected
// blocks of the same heap.
constexpr uint32_t kStringFlags =
    corvex::GCAllocFlags::Zero | corvex::GCAllocFlags::ContainsPointers | corvex::GCAllocFlags::ExactlyTraced;

// One unit more than length is asked for, and the zeroed block makes it the terminator, so callers
// copy only length units: length 3 takes 8 bytes.
uint16_t* AllocUnits(corvex::GC* gc, int32_t length)
{
    // The size is computed in 64 bits; the collector aborts on what does not fit.
    return static_cast<uint16_t*>(gc->alloc(size_t(uint64_t(length) + 1) * 2, corvex::GCAllocFlags::Zero,
                                            StringRep16::kBufferPartition));
}

} // namespace

StringRep16* StringRep16::Allocate(corvex::GC* gc, int32_t length, bool legacy)
{
    auto* s = ::new (gc->alloc(sizeof(StringRep16), kStringFlags)) StringRep16;
    s->length_ = length;
    s->legacy_ = legacy;
    s->chars_ = AllocUnits(gc, length);
    return s;
}

// Marks all three pointers in one call without using the cursor. left_ matters for a node, whose
// leading units are reached only through the chain behind it.
bool StringRep16::gcTrace(corvex::GC* gc, size_t)
{
    gc->markItem(chars_);
    gc->markItem(left_);
    gc->markItem(foldedTwin_);
    return false;
}

void StringRep16::SetFoldedTwin(StringRep16* twin)
{
    // The twin is attached to a string that already exists, so the store goes through the barrier
    // to let the collector see the new pointer.
    corvex::GC::writeBarrier(Collector(), this, &foldedTwin_, twin);
}

StringRep16* StringRep16::Create(corvex::GC* gc, const uint16_t* units, int32_t count, bool legacy)
{
    // The count is a bound, read as unsigned: a negative one leaves only the zero unit.
    return CreateExact(gc, units, UnitsUpToZero(units, count < 0 ? std::numeric_limits<int32_t>::max() : count),
                       legacy);
}

StringRep16* StringRep16::CreateExact(corvex::GC* gc, const uint16_t* units, int32_t count, bool legacy)
{
    if (!units || count < 0)
        count = 0;
    StringRep16* s = Allocate(gc, count, legacy);
    if (count)
        std::memcpy(s->chars_, units, size_t(count) * 2);
    return s;
}

StringRep16* StringRep16::FromCString(corvex::GC* gc, const char* text, int32_t swfVersion,
                                      bool (*isLeadByte)(uint8_t))
{
    if (!text || !*text)
        return CreateExact(gc, nullptr, 0, swfVersion < 6);
    const int32_t L = int32_t(std::min<size_t>(std::strlen(text), size_t(kMaxLength)));
    if (swfVersion < 6) {
        if (!isLeadByte)
            isLeadByte = SystemCodePageLeadByteTest();
        std::u16string units = ByteStringToUnits(reinterpret_cast<const uint8_t*>(text), L, isLeadByte);
        return CreateExact(gc, reinterpret_cast<const uint16_t*>(units.data()), int32_t(units.size()), true);
    }
    // Short texts convert in a buffer on the stack.
    uint16_t small[256];
    std::vector<uint16_t> large;
    uint16_t* buffer = small;
    if (L >= 256) {
        large.resize(size_t(L) + 1);
        buffer = large.data();
    }
    // Room equals the byte count, which sends UTF8ToUTF16N down the route that cannot run out of
    // room.
    int32_t n = UTF8ToUTF16N(text, L, buffer, L);
    // A conversion ending in a cut sequence counts its zero unit.
    if (n > 0 && buffer[size_t(n) - 1] == 0)
        --n;
    // Text without a zero byte can still decode to a zero unit, as C0 80 does, and the string ends
    // there.
    return CreateExact(gc, buffer, UnitsUpToZero(buffer, n), false);
}

StringRep16* StringRep16::FromUTF16(corvex::GC* gc, const uint16_t* units, int32_t swfVersion)
{
    return FromUTF16N(gc, units, std::numeric_limits<int32_t>::max(), swfVersion);
}

StringRep16* StringRep16::FromUTF16N(corvex::GC* gc, const uint16_t* units, int32_t count, int32_t swfVersion)
{
    return Create(gc, units, count, swfVersion < 6);
}

// Joins without copying units: "abc" and "de" give a node of length 5 whose chars_ is the buffer
// of "de" and whose left_ is "abc". Repeated appending therefore builds a chain on the left, laid
// out only when read. The result takes the left operand's encoding flag.
StringRep16* StringRep16::Concat(StringRep16* left, StringRep16* right)
{
    if (!right || right->IsEmpty())
        return left ? left : right;
    if (!left || left->IsEmpty())
        return right;
    corvex::GC* gc = left->Collector();
    if (int64_t(left->length_) + right->length_ > kMaxLength)
        return CreateExact(gc, nullptr, 0, left->legacy_);
    // The node shares right's buffer, which must hold all of right's units, so right is flattened
    // first; left may stay a chain.
    right->Flatten();
    auto* node = ::new (gc->alloc(sizeof(StringRep16), kStringFlags)) StringRep16;
    node->length_ = left->length_ + right->length_;
    node->legacy_ = left->legacy_;
    node->chars_ = right->chars_;
    node->left_ = left;
    return node;
}

StringRep16* StringRep16::Substring(StringRep16* source, int32_t start, int32_t end)
{
    corvex::GC* gc = source->Collector();
    const int32_t len = source->length_;
    if (end < 0 || end > len)
        end = len;
    if (start < 0)
        start = 0;
    if (len == 0 || start >= len || start >= end)
        return CreateExact(gc, nullptr, 0, source->legacy_);
    return CreateExact(gc, source->GetChars() + start, end - start, source->legacy_);
}

// ASCII is mapped here; the rest of the string goes to the full table.
void StringRep16::MapCase(uint16_t* u, int32_t n, bool upper)
{
    const uint16_t from = upper ? 'a' : 'A';
    int32_t i = 0;
    for (; i < n && u[i] < 0x80; ++i)
        if (u[i] >= from && u[i] <= from + 25)
            u[i] = uint16_t(upper ? u[i] - 32 : u[i] + 32);
    // Unit by unit to the end: a zero unit inside the text does not end the mapping.
    for (; i < n; ++i)
        u[i] = upper ? corvex::unicodeToUpper(u[i]) : corvex::unicodeToLower(u[i]);
}

StringRep16* StringRep16::CaseCopy(bool upper)
{
    if (IsEmpty())
        return this;
    // The mapping runs in place, so it works on a fresh copy and the source keeps its units.
    StringRep16* s = CreateExact(Collector(), GetChars(), length_, legacy_);
    MapCase(s->chars_, length_, upper);
    return s;
}

StringRep16* StringRep16::ToLowerCopy()
{
    return CaseCopy(false);
}

StringRep16* StringRep16::ToUpperCopy()
{
    return CaseCopy(true);
}

// Walks the chain in a loop, so its depth does not grow the call stack. For ("ab" + "cd") + "e"
// the buffer is filled from the back: one unit at 4, two at 2, then two at 0.
void StringRep16::Flatten()
{
    if (!left_)
        return;
    corvex::GC* gc = Collector();
    uint16_t* buffer = AllocUnits(gc, length_);
    // Each node of the left chain fills its own range; the flat string at the end fills
    // the start. The nodes' buffers stay as they are, so other nodes sharing them hold.
    const StringRep16* s = this;
    while (s) {
        const int32_t from = s->left_ ? s->left_->length_ : 0;
        std::memcpy(buffer + from, s->chars_, size_t(s->length_ - from) * 2);
        s = s->left_;
    }
    corvex::GC::writeBarrier(gc, this, &chars_, buffer);
    // Dropping left_ marks the string as flat and lets the operands be collected once nothing else
    // holds them. It comes after the loop, which needs the chain.
    left_ = nullptr;
}

const uint16_t* StringRep16::GetChars()
{
    Flatten();
    return chars_;
}

// The result is a double so that NaN can say there is no such unit; a negative index gives NaN for
// legacy strings too.
double StringRep16::CharCodeAt(int32_t index)
{
    if (index >= 0 && index < length_) {
        const uint16_t* u = GetChars();
        // A script picks the index: the read must not run ahead of the bounds check.
        SpeculationBarrier();
        return u[index];
    }
    if (index >= length_ && legacy_)
        return 0;
    return std::numeric_limits<double>::quiet_NaN();
}

int32_t StringRep16::Compare(StringRep16* a, StringRep16* b)
{
    if (a == b)
        return 0;
    // A null b gives a's length, so an empty a equals it; a itself may be null only when b is too.
    if (!b)
        return a->length_;
    if (a->IsEmpty())
        return b->IsEmpty() ? 0 : 1;
    if (b->IsEmpty())
        return -1;
    const uint16_t* ua = a->GetChars();
    return CompareFlat(ua, a->length_, a->legacy_, b->GetChars(), b->length_, b->legacy_);
}

int32_t StringRep16::CompareUnits(StringRep16* s, const uint16_t* units, bool unitsLegacy)
{
    if (!units)
        return -1;
    if (s->IsEmpty())
        return units[0] ? 1 : 0;
    if (!units[0])
        return -1;
    return CompareFlat(s->GetChars(), s->length_, s->legacy_, units, UTF16Length(units), unitsLegacy);
}

// Both non-empty and flat.
int32_t StringRep16::CompareFlat(const uint16_t* ua, int32_t na, bool legacyA, const uint16_t* ub, int32_t nb,
                                 bool legacyB)
{
    // From 0x80 up the same unit can stand for different characters in the two encodings, so such
    // strings never match. The 1 says unequal and is no ordering: swapping the operands gives 1
    // again.
    if (legacyA != legacyB) {
        auto high = [](const uint16_t* u, int32_t n) {
            for (int32_t i = 0; i < n; ++i)
                if (u[i] >= 0x80)
                    return true;
            return false;
        };
        if (high(ua, na) || high(ub, nb))
            return 1;
    }
    // Unit by unit over the whole lengths: zero units inside a string count.
    const int32_t n = std::min(na, nb);
    for (int32_t i = 0; i < n; ++i)
        if (ua[i] != ub[i])
            return int32_t(ua[i]) - int32_t(ub[i]);
    return na - nb;
}

bool StringRep16::RegionEquals(int32_t start, int32_t end, StringRep16* other)
{
    if (end < 0 || end > length_)
        end = length_;
    if (start < 0)
        start = 0;
    if (start >= length_ || start == end || IsEmpty())
        return !other || other->IsEmpty();
    // An end before start makes a negative length, which no string has.
    if (!other || end - start != other->length_)
        return false;
    // Compare applies the encoding rule that a plain memory comparison would miss, at the cost of
    // a temporary copy.
    if (legacy_ || other->legacy_) {
        return Compare(Substring(this, start, end), other) == 0;
    }
    return std::memcmp(GetChars() + start, other->GetChars(), size_t(end - start) * 2) == 0;
}

bool StringRep16::MatchesCStringPrefix(const char* name)
{
    const uint16_t* u = GetChars();
    // A name byte of 0x80 or above turns negative and equals no unit; a null name matches.
    for (int32_t i = 0; name && i < length_ && name[i]; ++i)
        if (int32_t(u[i]) != int32_t(static_cast<signed char>(name[i])))
            return false;
    return true;
}

int32_t StringRep16::IndexOfUnit(uint16_t unit, int32_t from)
{
    const uint16_t* u = GetChars();
    for (int32_t i = std::max(from, 0); i < length_; ++i)
        if (u[i] == unit)
            return i;
    return -1;
}

std::string StringRep16::ToUTF8()
{
    if (IsEmpty())
        return {};
    const uint16_t* u = GetChars();
    int32_t need = UTF16ToUTF8N(u, length_, nullptr, 0);
    std::string out(size_t(need), '\0');
    int32_t written = UTF16ToUTF8N(u, length_, out.data(), need);
    out.resize(size_t(std::max(written, 0)));
    return out;
}

std::string StringRep16::ToCString()
{
    if (IsEmpty())
        return {};
    if (legacy_)
        return UnitsToByteString(GetChars(), length_);
    return ToUTF8();
}

std::u16string ByteStringToUnits(const uint8_t* bytes, int32_t n, bool (*isLeadByte)(uint8_t))
{
    std::u16string out;
    if (!bytes || n <= 0)
        return out;
    out.reserve(size_t(n));
    for (int32_t i = 0; i < n; ++i) {
        // With no test each byte is a unit of its own; if 0x82 tests as a lead, the bytes 82 A0
        // become the unit 0x82A0.
        if (isLeadByte && isLeadByte(bytes[i])) {
            if (i + 1 >= n)
                break; // a lead byte without its trail
            out.push_back(char16_t(bytes[i] * 256 + bytes[i + 1]));
            ++i;
        } else {
            out.push_back(char16_t(bytes[i]));
        }
    }
    return out;
}

LeadByteTestFn SystemCodePageLeadByteTest()
{
    return PlatformSystemCodePageIsDoubleByte() ? PlatformSystemCodePageIsLeadByte : nullptr;
}

std::string UnitsToByteString(const uint16_t* units, int32_t n)
{
    std::string out;
    for (int32_t i = 0; units && i < n; ++i) {
        // Undoes ByteStringToUnits: 0x41 gives one byte, 0x82A0 gives 82 A0.
        if (units[i] < 256) {
            out.push_back(char(units[i]));
        } else {
            out.push_back(char(units[i] >> 8));
            out.push_back(char(units[i] & 0xFF));
        }
    }
    return out;
}
