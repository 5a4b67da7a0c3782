#pragma once
// The value of the ActionScript 1 and 2 world: undefined, null, a boolean, an integer in the
// 29-bit range, a number, a string or an object (clips are objects that carry a timeline).
// Strings are counted; objects belong to their world (Avm1World), which outlives every value
// that names them.
#include <cmath>
#include <cstdint>

#include "core/StringRep16.h"

namespace avm1 {

class ScriptObject;

enum class AtomKind : uint8_t { kUndefined, kNull, kBoolean, kInteger, kNumber, kString, kObject };

class ScriptAtom {
public:
    // Integers are kept unboxed in this range; other integral values become numbers.
    static constexpr int32_t kIntMin = -(1 << 28);
    static constexpr int32_t kIntMax = (1 << 28) - 1;

    ScriptAtom() = default;
    ScriptAtom(const ScriptAtom& o) : kind_(o.kind_), u_(o.u_) { RetainString(); }
    ScriptAtom(ScriptAtom&& o) noexcept : kind_(o.kind_), u_(o.u_) { o.kind_ = AtomKind::kUndefined; }
    ScriptAtom& operator=(const ScriptAtom& o)
    {
        if (this != &o) {
            ScriptAtom copy(o);
            Swap(copy);
        }
        return *this;
    }
    ScriptAtom& operator=(ScriptAtom&& o) noexcept
    {
        Swap(o);
        return *this;
    }
    ~ScriptAtom() { ReleaseString(); }

    static ScriptAtom Undefined() { return {}; }
    static ScriptAtom Null() { return ScriptAtom(AtomKind::kNull); }
    static ScriptAtom Boolean(bool b)
    {
        ScriptAtom a(AtomKind::kBoolean);
        a.u_.b = b;
        return a;
    }
    // An integer outside the 29-bit range is stored as a number.
    static ScriptAtom Int(int64_t v)
    {
        if (v < kIntMin || v > kIntMax)
            return FromDouble(double(v));
        ScriptAtom a(AtomKind::kInteger);
        a.u_.i = int32_t(v);
        return a;
    }
    static ScriptAtom UInt(uint32_t v) { return Int(int64_t(v)); }
    // Integral values in the 29-bit range become integers; -0 becomes 0.
    static ScriptAtom Number(double d)
    {
        if (d >= kIntMin && d <= kIntMax && d == std::floor(d))
            return Int(int64_t(d));
        return FromDouble(d);
    }
    // Adopts the reference.
    static ScriptAtom String(StringRef s)
    {
        ScriptAtom a(AtomKind::kString);
        a.u_.s = s.get() ? s.get() : StringRep16::Empty();
        if (s.get())
            s.get()->Retain();
        return a;
    }
    static ScriptAtom Utf8(const char* text, int version = 6)
    {
        return String(StringRef::Adopt(StringRep16::FromCString(text, version)));
    }
    static ScriptAtom Object(ScriptObject* o)
    {
        if (!o)
            return Null();
        ScriptAtom a(AtomKind::kObject);
        a.u_.o = o;
        return a;
    }

    AtomKind Kind() const { return kind_; }
    bool IsUndefined() const { return kind_ == AtomKind::kUndefined; }
    bool IsNull() const { return kind_ == AtomKind::kNull; }
    bool IsNullish() const { return kind_ == AtomKind::kUndefined || kind_ == AtomKind::kNull; }
    bool IsBoolean() const { return kind_ == AtomKind::kBoolean; }
    bool IsInt() const { return kind_ == AtomKind::kInteger; }
    bool IsNumeric() const { return kind_ == AtomKind::kInteger || kind_ == AtomKind::kNumber; }
    bool IsString() const { return kind_ == AtomKind::kString; }
    bool IsObject() const { return kind_ == AtomKind::kObject; }

    bool AsBool() const { return u_.b; }
    int32_t AsInt() const { return u_.i; }
    double AsNumber() const { return kind_ == AtomKind::kInteger ? double(u_.i) : u_.d; }
    StringRep16* AsString() const { return u_.s; }
    ScriptObject* AsObject() const { return kind_ == AtomKind::kObject ? u_.o : nullptr; }

private:
    explicit ScriptAtom(AtomKind k) : kind_(k) { u_.d = 0; }
    static ScriptAtom FromDouble(double d)
    {
        ScriptAtom a(AtomKind::kNumber);
        a.u_.d = d;
        return a;
    }
    void Swap(ScriptAtom& o) noexcept
    {
        std::swap(kind_, o.kind_);
        std::swap(u_, o.u_);
    }
    void RetainString() const
    {
        if (kind_ == AtomKind::kString)
            u_.s->Retain();
    }
    void ReleaseString() const
    {
        if (kind_ == AtomKind::kString)
            u_.s->Release();
    }

    AtomKind kind_ = AtomKind::kUndefined;
    union {
        bool b;
        int32_t i;
        double d;
        StringRep16* s;
        ScriptObject* o;
    } u_{};
};

} // namespace avm1
