// The value conversions of the ActionScript 1 and 2 world, by the version of the code that
// runs: what undefined, null, booleans and strings become as numbers, texts and booleans.
#include <cmath>
#include <cstring>
#include <limits>

#include "kestrel/avm1/interp/Frame.h"
#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/avm1/natives/DateNatives.h"
#include "kestrel/avm1/object/NumberRoutines.h"
#include "kestrel/player/NumberText.h"

namespace avm1 {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The digits of a hexadecimal or octal text: blanks, one sign, then nothing but digits below
// the base, wrapping in 32 bits; NaN for an empty rest or any other character.
double ParseBasedDigits(const char* text, int32_t base)
{
    bool negative = false;
    const char* t = ParseSign(SkipBlanks(text), &negative);
    if (!*t)
        return kNaN;
    uint32_t value = 0;
    for (; *t; ++t) {
        const int32_t d = DigitValue(uint8_t(*t));
        if (d < 0 || d >= base)
            return kNaN;
        value = value * uint32_t(base) + uint32_t(d);
    }
    return double(int32_t(negative ? 0u - value : value));
}

} // namespace

std::string Interpreter::NumberToText(double d)
{
    uint16_t units[kNumberTextBufferUnits];
    FormatNumberUTF16(units, d);
    return std::string(units, units + std::char_traits<char16_t>::length(reinterpret_cast<const char16_t*>(units)));
}

bool Interpreter::LegacyContext() const
{
    // Timeline code of version 4 and below: the oldest rules for numbers and booleans.
    return !frames_.empty() && frames_.back()->version <= 4 && !frames_.back()->isFunction;
}

double Interpreter::StringToNumber(StringRep16* s, double fallback)
{
    const std::string text = s->ToCString();
    double out = 0;
    // Code of version 5 and below reads decimals only.
    if (!frames_.empty() && frames_.back()->version <= 5)
        return ParseDecimal(text.c_str(), &out, std::isnan(fallback)) ? out : fallback;
    // The two characters of the prefix are skipped from the start, a sign in front included.
    if (HasHexPrefix(text.c_str()))
        return ParseBasedDigits(text.c_str() + 2, 16);
    if (IsOctalDigits(text.c_str()))
        return ParseBasedDigits(text.c_str(), 8);
    return ParseDecimal(text.c_str(), &out, std::isnan(fallback)) ? out : fallback;
}

double Interpreter::ToNumber(const ScriptAtom& v, bool strict)
{
    // What a value without a number gives.
    const double fallback = LegacyContext() && !strict ? 0.0 : kNaN;
    switch (v.Kind()) {
    case AtomKind::kInteger:
    case AtomKind::kNumber:
        return v.AsNumber();
    case AtomKind::kUndefined:
    case AtomKind::kNull:
        if (strict)
            return kNaN;
        return version_ >= 7 ? fallback : 0.0;
    case AtomKind::kBoolean:
        return v.AsBool() ? 1.0 : 0.0;
    case AtomKind::kString:
        return StringToNumber(v.AsString(), fallback);
    case AtomKind::kObject: {
        ScriptAtom p;
        if (!ToPrimitive(v, &p, kHintNumber))
            return fallback;
        return p.IsNumeric() ? p.AsNumber() : ToNumber(p, false);
    }
    }
    return fallback;
}

int32_t Interpreter::ToInt32(const ScriptAtom& v)
{
    if (v.IsInt())
        return v.AsInt();
    double d = ToNumber(v);
    if (!std::isfinite(d))
        return 0;
    d = std::trunc(std::fmod(d, 4294967296.0));
    if (d < 0)
        d += 4294967296.0;
    return int32_t(uint32_t(d));
}

bool Interpreter::ToBoolean(const ScriptAtom& v)
{
    switch (v.Kind()) {
    case AtomKind::kUndefined:
    case AtomKind::kNull:
        return false;
    case AtomKind::kBoolean:
        return v.AsBool();
    case AtomKind::kInteger:
        return v.AsInt() != 0;
    case AtomKind::kNumber: {
        double d = v.AsNumber();
        return d != 0 && !std::isnan(d);
    }
    case AtomKind::kString:
        if (version_ >= 7)
            return !v.AsString()->IsEmpty();
        {
            const double d = ToNumber(v, false);
            return d != 0 && !std::isnan(d);
        }
    case AtomKind::kObject:
        return true;
    }
    return false;
}

StringRef Interpreter::ToString(const ScriptAtom& v)
{
    switch (v.Kind()) {
    case AtomKind::kString:
        return StringRef(v.AsString());
    case AtomKind::kUndefined:
        return Name(version_ >= 7 ? "undefined" : "");
    case AtomKind::kNull:
        return Name("null");
    case AtomKind::kBoolean:
        if (LegacyContext())
            return Name(v.AsBool() ? "1" : "0");
        return Name(v.AsBool() ? "true" : "false");
    case AtomKind::kInteger:
    case AtomKind::kNumber:
        return Name(NumberToText(v.AsNumber()).c_str());
    case AtomKind::kObject: {
        ScriptObject* o = v.AsObject();
        if (o->Clip() && clips_)
            return Name(clips_->TargetPath(o->Clip(), true).c_str());
        // A String object gives its text without asking its toString.
        if (o->Kind() == ObjectKind::kString && o->primitive.IsString())
            return StringRef(o->primitive.AsString());
        ScriptAtom text;
        CallToPrimitive(o, "toString", &text);
        if (text.IsString())
            return StringRef(text.AsString());
        return Name(o->IsFunction() ? "[type Function]" : "[type Object]");
    }
    }
    return Name("");
}

void Interpreter::CallToPrimitive(ScriptObject* o, const char* method, ScriptAtom* out)
{
    // A missing method, like one that returns nothing, gives undefined.
    *out = ScriptAtom();
    ScriptAtom fn = GetMemberUtf8(o, method);
    if (ScriptObject* f = fn.AsObject(); f && f->IsFunction())
        *out = Call(fn, ScriptAtom::Object(o), {});
}

bool Interpreter::ToPrimitive(const ScriptAtom& v, ScriptAtom* out, int32_t hint)
{
    ScriptObject* o = v.AsObject();
    if (!o) {
        *out = v;
        return true;
    }
    // The default hint reads Dates as text and every other object as a number.
    double time = 0;
    if (hint == kHintDefault)
        hint = date::TimeOf(o, &time) ? kHintString : kHintNumber;
    CallToPrimitive(o, hint == kHintString ? "toString" : "valueOf", out);
    return !out->IsObject();
}

ScriptObject* Interpreter::ToObject(const ScriptAtom& v)
{
    switch (v.Kind()) {
    case AtomKind::kObject:
        return v.AsObject();
    case AtomKind::kInteger:
    case AtomKind::kNumber: {
        ScriptObject* o = NewObject(ObjectKind::kNumber, numberProto_);
        o->primitive = v;
        return o;
    }
    case AtomKind::kString: {
        ScriptObject* o = NewObject(ObjectKind::kString, stringProto_);
        o->primitive = v;
        return o;
    }
    case AtomKind::kBoolean: {
        ScriptObject* o = NewObject(ObjectKind::kBoolean, booleanProto_);
        o->primitive = v;
        return o;
    }
    default:
        return nullptr;
    }
}

bool Interpreter::StrictEquals(const ScriptAtom& a, const ScriptAtom& b)
{
    if (a.IsNumeric() && b.IsNumeric())
        return a.AsNumber() == b.AsNumber();
    if (a.Kind() != b.Kind())
        return false;
    switch (a.Kind()) {
    case AtomKind::kUndefined:
    case AtomKind::kNull:
        return true;
    case AtomKind::kBoolean:
        return a.AsBool() == b.AsBool();
    case AtomKind::kString:
        return StringRep16::Equals(a.AsString(), b.AsString());
    case AtomKind::kObject:
        return a.AsObject() == b.AsObject();
    default:
        return false;
    }
}

bool Interpreter::AbstractEquals(const ScriptAtom& a, const ScriptAtom& b)
{
    // Same type (numbers of either form, strings, or one kind): compared as that type.
    if (a.Kind() == b.Kind() || (a.IsNumeric() && b.IsNumeric()))
        return StrictEquals(a, b);
    if (a.IsNullish() && b.IsNullish())
        return true;
    if ((a.IsNumeric() && b.IsString()) || (a.IsString() && b.IsNumeric()))
        return ToNumber(a) == ToNumber(b);
    if (a.IsBoolean())
        return AbstractEquals(ScriptAtom::Int(a.AsBool() ? 1 : 0), b);
    if (b.IsBoolean())
        return AbstractEquals(a, ScriptAtom::Int(b.AsBool() ? 1 : 0));
    if (!a.IsObject() && !b.IsObject())
        return false;
    // An object against anything else: both as primitives, by their valueOf.
    ScriptAtom pa, pb;
    if (!ToPrimitive(a, &pa, kHintNumber) || !ToPrimitive(b, &pb, kHintNumber))
        return false;
    return AbstractEquals(pa, pb);
}

ScriptAtom Interpreter::Add2(const ScriptAtom& b, const ScriptAtom& a) {
    if (a.IsNumeric() && b.IsNumeric()) return ScriptAtom::Number(b.AsNumber() + a.AsNumber());
    // Older code reads both sides by their valueOf; newer code Dates by their toString.
    const int32_t hint = !frames_.empty() && frames_.back()->version < 6 ? kHintNumber : kHintDefault;
    ScriptAtom pa, pb;
    if (!ToPrimitive(a, &pa, hint))
        pa = a;
    if (!ToPrimitive(b, &pb, hint))
        pb = b;
    if (pa.IsString() || pb.IsString()) {
        StringRef sb = ToString(pb), sa = ToString(pa);
        return ScriptAtom::String(StringRef::Adopt(StringRep16::Concat(sb.get(), sa.get())));
    }
    const double na = ToNumber(pa);
    return ScriptAtom::Number(ToNumber(pb) + na);
}

int32_t Interpreter::CompareLess(const ScriptAtom& a, const ScriptAtom& b)
{
    if (a.IsInt() && b.IsInt())
        return a.AsInt() < b.AsInt() ? 1 : 0;
    if (a.IsNumeric() && b.IsNumeric()) {
        const double x = a.AsNumber(), y = b.AsNumber();
        return std::isnan(x) || std::isnan(y) ? -1 : x < y ? 1 : 0;
    }
    ScriptAtom pa, pb;
    if (!ToPrimitive(a, &pa, kHintNumber) || !ToPrimitive(b, &pb, kHintNumber))
        return 0;
    if (pa.IsString() && pb.IsString())
        return StringRep16::Compare(pa.AsString(), pb.AsString()) < 0 ? 1 : 0;
    const double x = pa.IsNumeric() ? pa.AsNumber() : ToNumber(pa, false);
    const double y = pb.IsNumeric() ? pb.AsNumber() : ToNumber(pb, false);
    if (std::isnan(x) || std::isnan(y))
        return -1;
    return x < y ? 1 : 0;
}

const char* Interpreter::TypeOf(const ScriptAtom& v)
{
    switch (v.Kind()) {
    case AtomKind::kUndefined:
        return "undefined";
    case AtomKind::kNull:
        return "null";
    case AtomKind::kBoolean:
        return "boolean";
    case AtomKind::kInteger:
    case AtomKind::kNumber:
        return "number";
    case AtomKind::kString:
        return "string";
    case AtomKind::kObject:
        if (ScriptThread* clip = v.AsObject()->Clip())
            // Fields, buttons and videos are objects; only clips are movie clips.
            return clips_ && (clips_->IsTextField(clip) || clips_->IsButton(clip) || clips_->IsVideo(clip))
                       ? "object"
                       : "movieclip";
        return v.AsObject()->IsFunction() ? "function" : "object";
    }
    return "undefined";
}

StringRef Interpreter::Name(const char* utf8) { return StringRef::Adopt(StringRep16::FromCString(utf8, 6)); }

} // namespace avm1
