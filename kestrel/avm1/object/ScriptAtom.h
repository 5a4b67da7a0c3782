#pragma once
// The value of the ActionScript 1 and 2 world: one 64-bit word tagged in its low 3 bits.
//   0 integer (29 bits, shifted left by 3)   4 string (StringRep16*)
//   1 boxed double (a pointer-free block)    5 interned name (StringRep16*)
//   2 special: 2 undefined, 10 null,         6 object (ScriptObject*)
//     18 false, 50 true                      7 bound value (ScriptBoundValue*)
//   3 clip (the ScriptObjectHandle of a clip's script object, re-resolved on every use)
// Pointers point into the player's collected heap. A plain ScriptAtom owns nothing: words on
// the machine stack are found by the collector's stack scan, words in ordinary memory must
// be rooted (ScriptHeap.h), and value fields inside heap objects are RCScriptAtom holders
// written through ScriptAtomWriteBarrier, which keep the reference counts of objects and
// bound values.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/StringRep16.h"

namespace corvex {
class GC;
}

namespace avm1 {

class ScriptObject;
class ScriptObjectHandle;
class ScriptBoundValue;

// The kind of a value: its tag, except for tag 2, where it is the low 5 bits of the word.
enum class AtomKind : uint8_t {
    kInteger = 0,
    kNumber = 1,
    kUndefined = 2,
    kClip = 3,
    kString = 4,
    kName = 5,
    kObject = 6,
    kBound = 7,
    kNull = 10,
    kBoolean = 18,
};

class ScriptAtom {
public:
    enum Tag : uint64_t {
        kTagInteger = 0,
        kTagNumber = 1,
        kTagSpecial = 2,
        kTagClip = 3,
        kTagString = 4,
        kTagName = 5,
        kTagObject = 6,
        kTagBound = 7,
    };
    static constexpr uint64_t kTagMask = 7;
    static constexpr uint64_t kUndefinedWord = 2;
    static constexpr uint64_t kNullWord = 10;
    static constexpr uint64_t kFalseWord = 18;
    static constexpr uint64_t kTrueWord = 50;
    // The truth bit of a boolean word.
    static constexpr uint64_t kTrueBit = 32;
    // Integers are kept unboxed in this range (29 bits).
    static constexpr int32_t kIntMin = -(1 << 28);
    static constexpr int32_t kIntMax = (1 << 28) - 1;

    constexpr ScriptAtom() = default;
    static constexpr ScriptAtom FromWord(uint64_t w)
    {
        ScriptAtom a;
        a.word_ = w;
        return a;
    }
    uint64_t Word() const { return word_; }
    Tag GetTag() const { return Tag(word_ & kTagMask); }

    // Construction; nothing is counted. Numbers box on the heap of the running player.
    void SetUndefined() { word_ = kUndefinedWord; }
    void SetNull() { word_ = kNullWord; }
    void SetBoolean(bool b) { word_ = b ? kTrueWord : kFalseWord; }
    // An integer when the value survives a 29-bit sign extension, else a boxed double.
    void SetInt(int32_t v);
    // An integer below 0x10000000, else a boxed double.
    void SetUInt(uint32_t v);
    // Integral numbers in the 29-bit range become integers (-0 becomes 0); others box.
    void SetNumber(double d);
    // Tags an existing string or interned name; null gives undefined.
    void SetStringRep(StringRep16* s) { word_ = s ? uint64_t(reinterpret_cast<uintptr_t>(s)) | kTagString : kUndefinedWord; }
    void SetName(StringRep16* s) { word_ = s ? uint64_t(reinterpret_cast<uintptr_t>(s)) | kTagName : kUndefinedWord; }
    // An object visible to the running code: a clip's script object gives its clip value,
    // any other object tag 6; a null or invisible object gives undefined.
    void SetObject(ScriptObject* o);
    void SetClipHandle(ScriptObjectHandle* h)
    {
        word_ = h ? uint64_t(reinterpret_cast<uintptr_t>(h)) | kTagClip : kUndefinedWord;
    }
    void SetBound(ScriptBoundValue* b)
    {
        word_ = b ? uint64_t(reinterpret_cast<uintptr_t>(b)) | kTagBound : kUndefinedWord;
    }

    // Convenience forms of the above.
    static ScriptAtom Undefined() { return {}; }
    static ScriptAtom Null() { return FromWord(kNullWord); }
    static ScriptAtom Boolean(bool b) { return FromWord(b ? kTrueWord : kFalseWord); }
    // Values beyond int32 are numbers.
    static ScriptAtom Int(int64_t v)
    {
        ScriptAtom a;
        if (v >= kIntMin && v <= kIntMax)
            a.word_ = uint64_t(int64_t(v) * 8);
        else
            a.SetNumber(double(v));
        return a;
    }
    static ScriptAtom UInt(uint32_t v)
    {
        ScriptAtom a;
        a.SetUInt(v);
        return a;
    }
    static ScriptAtom Number(double d)
    {
        ScriptAtom a;
        a.SetNumber(d);
        return a;
    }
    static ScriptAtom String(StringRep16* s)
    {
        ScriptAtom a;
        a.SetStringRep(s);
        return a;
    }
    static ScriptAtom Name(StringRep16* s)
    {
        ScriptAtom a;
        a.SetName(s);
        return a;
    }
    // A new string of the text (UTF-8 from version 6, system code page before). An absent
    // text is undefined before version 6 and the empty string from it.
    static ScriptAtom Utf8(const char* text, int32_t version = 6);
    // As SetObject, except that a null object gives null.
    static ScriptAtom Object(ScriptObject* o)
    {
        ScriptAtom a = Null();
        if (o)
            a.SetObject(o);
        return a;
    }

    // The value itself, a bound value's inner value.
    ScriptAtom Resolved() const { return IsBound() ? ResolveBound() : *this; }
    bool IsBound() const { return (word_ & kTagMask) == kTagBound; }

    // Reading (of the resolved value).
    AtomKind Kind() const
    {
        const uint64_t w = IsBound() ? Resolved().word_ : word_;
        const uint64_t tag = w & kTagMask;
        return AtomKind(tag == kTagSpecial ? (w & 31) : tag);
    }
    bool IsUndefined() const { return Kind() == AtomKind::kUndefined; }
    bool IsNull() const { return Kind() == AtomKind::kNull; }
    bool IsNullish() const
    {
        const AtomKind k = Kind();
        return k == AtomKind::kUndefined || k == AtomKind::kNull;
    }
    bool IsBoolean() const { return Kind() == AtomKind::kBoolean; }
    bool IsInt() const { return Kind() == AtomKind::kInteger; }
    bool IsNumeric() const
    {
        const AtomKind k = Kind();
        return k == AtomKind::kInteger || k == AtomKind::kNumber;
    }
    // Strings and interned names.
    bool IsString() const
    {
        const AtomKind k = Kind();
        return k == AtomKind::kString || k == AtomKind::kName;
    }
    bool IsName() const { return Kind() == AtomKind::kName; }
    // Objects and clip values.
    bool IsObject() const
    {
        const AtomKind k = Kind();
        return k == AtomKind::kObject || k == AtomKind::kClip;
    }
    bool IsClip() const { return Kind() == AtomKind::kClip; }
    // A name whose text is not empty.
    bool IsNonEmptyName() const { return IsName() && !AsString()->IsEmpty(); }

    bool AsBool() const { return (Resolved().word_ & kTrueBit) != 0; }
    int32_t AsInt() const { return int32_t(int64_t(Resolved().word_) >> 3); }
    double AsNumber() const
    {
        const ScriptAtom r = Resolved();
        if ((r.word_ & kTagMask) == kTagInteger)
            return double(int64_t(r.word_) >> 3);
        double d;
        std::memcpy(&d, r.Pointer(), sizeof d);
        return d;
    }
    StringRep16* AsString() const { return static_cast<StringRep16*>(Resolved().Pointer()); }
    // The object of an object value, or the live script object of a clip value; null for
    // every other value and for a clip that is gone.
    ScriptObject* AsObject() const;
    ScriptObjectHandle* AsClipHandle() const
    {
        const ScriptAtom r = Resolved();
        return (r.word_ & kTagMask) == kTagClip ? static_cast<ScriptObjectHandle*>(r.Pointer()) : nullptr;
    }
    ScriptBoundValue* AsBound() const
    {
        return IsBound() ? reinterpret_cast<ScriptBoundValue*>(uintptr_t(word_ & ~kTagMask)) : nullptr;
    }
    // The payload pointer (tag bits cleared) after resolving a bound value once.
    void* GetPointer() const { return Resolved().Pointer(); }
    // Whether the word carries a heap pointer, and whether that is counted (objects and
    // bound values).
    bool HasPointer() const { return (word_ & kTagMask) != kTagInteger && (word_ & kTagMask) != kTagSpecial; }
    bool IsCounted() const { return (word_ & kTagMask) >= kTagObject; }

    // The word's own tag, with no bound value resolved: the action loop's quick paths take
    // these and leave every other value to the general rules.
    bool IsRawInt() const { return (word_ & kTagMask) == kTagInteger; }
    bool IsRawNumeric() const { return (word_ & kTagMask) <= kTagNumber; }
    // True and false differ only in the truth bit, above the five bits that tell them.
    bool IsRawBoolean() const
    {
        static_assert((kTrueWord & 31) == kFalseWord);
        return (word_ & 31) == kFalseWord;
    }
    int32_t RawInt() const { return int32_t(int64_t(word_) >> 3); }
    double RawNumber() const
    {
        if ((word_ & kTagMask) == kTagInteger)
            return double(int64_t(word_) >> 3);
        double d;
        std::memcpy(&d, Pointer(), sizeof d);
        return d;
    }

    // The same word (one boxed NaN read twice is the same word).
    bool SameWord(const ScriptAtom& o) const { return word_ == o.word_; }

private:
    void* Pointer() const { return reinterpret_cast<void*>(uintptr_t(word_ & ~kTagMask)); }
    ScriptAtom ResolveBound() const;

    uint64_t word_ = kUndefinedWord;
};

// A value field inside a heap object: it owns one counted reference while it holds an
// object or a bound value. Written only through ScriptAtomWriteBarrier (or its own setters,
// which go through it), with the start of the heap object that contains it.
class RCScriptAtom {
public:
    RCScriptAtom() = default;
    RCScriptAtom(const RCScriptAtom&) = delete;
    RCScriptAtom& operator=(const RCScriptAtom&) = delete;

    const ScriptAtom& Get() const { return atom_; }
    operator const ScriptAtom&() const { return atom_; }
    // Stores `value`, counting the new object and releasing the old one; `container` is the
    // heap object this holder lies in. Inline wherever used: a call would take the value
    // through memory.
    [[gnu::always_inline]] void Set(const void* container, const ScriptAtom& value)
    {
        // An integer or special word over a value that holds no count: there is nothing to
        // count, release or tell the marking collector of.
        if (!value.HasPointer() && !atom_.IsCounted()) {
            atom_ = value;
            return;
        }
        SetCounted(container, value);
    }
    void Clear(const void* container) { Set(container, ScriptAtom()); }
    // For destructors: releases the value and zeroes the word.
    void ClearField();
    // Replaces the value by a bound value that carries `path` (a name), or unwraps a bound
    // value when `path` is no name.
    void BindToPath(const void* container, const ScriptAtom& path);

private:
    void SetCounted(const void* container, const ScriptAtom& value);
    ScriptAtom atom_;
};

// The only way to overwrite a value field inside a heap object: the old object's count
// drops, the new one's rises, and a container already marked is queued again while the
// heap marks incrementally.
void ScriptAtomWriteBarrier(corvex::GC* gc, const void* container, ScriptAtom* slot, const ScriptAtom& value);

// Counting on an object or bound value, as the write barrier does it (sticky counts and the
// zero-count table as the heap keeps them; nothing for an object the running sweep frees).
void IncrementRef(const ScriptAtom& value);
void DecrementRef(const ScriptAtom& value);

} // namespace avm1
