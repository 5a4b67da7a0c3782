// The value conversions of the ActionScript 1 and 2 world, by the version of the code that
// runs: what undefined, null, booleans and strings become as numbers, texts and booleans.
#include <cmath>
#include <cstring>
#include <limits>

#include "kestrel/avm1/interp/BodyReader.h"
#include "kestrel/avm1/interp/Frame.h"
#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/avm1/natives/DateNatives.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/object/NumberRoutines.h"
#include "kestrel/avm1/object/ScriptBoundValue.h"
#include "kestrel/player/NumberText.h"

namespace avm1 {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

ScriptObject* ObjectOf(const ScriptAtom& v) { return v.Kind() == AtomKind::kObject ? v.AsObject() : nullptr; }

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

bool Interpreter::DotSeparates(StringRep16* name) const
{
    if (!LegacyContext())
        return true;
    const std::string text = LowerAscii(name->ToUTF8());
    const size_t dot = text.rfind('.');
    return dot != std::string::npos && (text.compare(dot, std::string::npos, ".scroll") == 0 ||
                                        text.compare(dot, std::string::npos, ".maxscroll") == 0);
}

double Interpreter::StringToNumber(StringRep16* s, double fallback)
{
    // Code of version 5 and below reads decimals only.
    return TextToNumber(s->ToCString(), !frames_.empty() && frames_.back()->version <= 5, fallback);
}

double Interpreter::TextToNumber(const std::string& text, bool decimalsOnly, double fallback)
{
    double out = 0;
    if (decimalsOnly)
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
    case AtomKind::kName:
        return StringToNumber(v.AsString(), fallback);
    case AtomKind::kObject: {
        ScriptAtom p;
        if (!ToPrimitive(v, &p, kHintNumber))
            return fallback;
        return p.IsNumeric() ? p.AsNumber() : ToNumber(p, false);
    }
    default:
        // Clips and anything else have no number.
        return fallback;
    }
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
    case AtomKind::kName:
        if (version_ >= 7)
            return !v.AsString()->IsEmpty();
        {
            const double d = ToNumber(v, false);
            return d != 0 && !std::isnan(d);
        }
    case AtomKind::kObject:
    case AtomKind::kClip:
        return true;
    default:
        return false;
    }
}

StringRep16* Interpreter::ToString(const ScriptAtom& v)
{
    switch (v.Kind()) {
    case AtomKind::kString:
    case AtomKind::kName:
        return v.AsString();
    case AtomKind::kUndefined:
        return version_ >= 7 ? presets_.undefinedName : presets_.empty;
    case AtomKind::kNull:
        return presets_.nullName;
    case AtomKind::kBoolean:
        if (LegacyContext())
            return Name(v.AsBool() ? "1" : "0");
        return v.AsBool() ? presets_.trueName : presets_.falseName;
    case AtomKind::kInteger:
        // Small integers have their names cached.
        if (v.AsInt() >= 0 && v.AsInt() < int32_t(NameTable::kIntegerCacheSize))
            return IntName(v.AsInt());
        return NewString(std::to_string(v.AsInt()).c_str());
    case AtomKind::kNumber:
        return NewString(NumberToText(v.AsNumber()).c_str());
    case AtomKind::kClip: {
        // A clip prints as its dot path; a clip that is gone as nothing.
        ScriptObject* o = v.AsObject();
        ScriptThread* clip = o ? o->GetSObject() : nullptr;
        return clip && clips_ ? NewString(clips_->TargetPath(clip, true).c_str()) : presets_.empty;
    }
    case AtomKind::kObject: {
        ScriptObject* o = v.AsObject();
        // A String object gives its text without asking its toString.
        if (o->Kind() == ObjectKind::kString && o->GetPrimitive().IsString())
            return o->GetPrimitive().AsString();
        ScriptAtom text;
        CallToPrimitive(o, presets_.toString, &text);
        if (text.IsString())
            return text.AsString();
        return Name(o->IsFunction() ? "[type Function]" : "[type Object]");
    }
    default:
        return presets_.empty;
    }
}

StringRep16* Interpreter::ToStringAtom(const ScriptAtom& v)
{
    StringRep16* s = ToString(v);
    if (s->IsEmpty() || s->Legacy() == (version_ <= 5))
        return s;
    StringRep16* made = NewString(s->ToCString().c_str());
    return made && !made->IsEmpty() ? made : presets_.empty;
}

StringRep16* Interpreter::ToName(const ScriptAtom& v)
{
    // A pushed text is an interned string already.
    if (v.GetTag() == ScriptAtom::kTagString || v.GetTag() == ScriptAtom::kTagName)
        if (StringRep16* s = v.AsString(); names_->IsInterned(s))
            return s;
    if (v.IsName())
        return v.AsString();
    if (v.IsInt() && v.AsInt() >= 0)
        return IntName(v.AsInt());
    return names_->InternString(ToString(v), version_ < 6);
}

void Interpreter::CallToPrimitive(ScriptObject* o, StringRep16* method, ScriptAtom* out)
{
    // A missing method, like one that returns nothing, gives undefined.
    *out = CallMethodByName(o, method, ScriptAtom::Object(o), ArgList());
}

bool Interpreter::ToPrimitive(const ScriptAtom& v, ScriptAtom* out, int32_t hint)
{
    // A clip is a value of its own, no object: its valueOf and toString are not asked. The
    // kind is looked at only for an object, so that numbers pass as fast as before.
    ScriptObject* o = v.AsObject();
    if (o && v.IsClip())
        o = nullptr;
    if (!o) {
        *out = v;
        return true;
    }
    // The default hint reads Dates as text and every other object as a number.
    double time = 0;
    if (hint == kHintDefault)
        hint = date::TimeOf(o, &time) ? kHintString : kHintNumber;
    CallToPrimitive(o, hint == kHintString ? presets_.toString : presets_.valueOf, out);
    return !out->IsObject();
}

ScriptObject* Interpreter::ToObject(const ScriptAtom& v)
{
    // A wrapper is what the class the global object holds under the type's name constructs
    // from the value. The stock class with its stock prototype is made here without a call;
    // a movie that put another function there gets that one's object. With no function
    // there at all the stock wrapper is made, so that methods of primitives keep working.
    auto wrap = [&](StringRep16* className, ObjectKind kind, ScriptObject* proto, uint32_t classNumber,
                    int32_t methodIndex) -> ScriptObject* {
        ScriptAtom held, heldPrototype;
        GetMember(global_, className, &held);
        ScriptObject* ctor = ObjectOf(held);
        if (ctor && ctor->IsFunction() &&
            !(natives::IsNativeFunction(*this, ctor, classNumber, methodIndex) &&
              GetMember(ctor, presets_.prototype, &heldPrototype) && heldPrototype.AsObject() == proto)) {
            ScriptObject* made = ObjectOf(Construct(ctor, {v.Resolved()}));
            if (made)
                if (const ScriptBoundValue* box = v.AsBound()) [[unlikely]]
                    made->SetBindingPathOfObject(box->Path());
            return made;
        }
        ScriptObject* o = NewObject(kind, proto);
        o->SetPrimitive(v.Resolved());
        if (const ScriptBoundValue* box = v.AsBound()) [[unlikely]]
            o->SetBindingPathOfObject(box->Path());
        return o;
    };
    switch (v.Kind()) {
    case AtomKind::kObject:
    case AtomKind::kClip:
        return v.AsObject();
    case AtomKind::kInteger:
    case AtomKind::kNumber:
        return wrap(presets_.numberName, ObjectKind::kNumber, numberProto_, 106, 2);
    case AtomKind::kString:
    case AtomKind::kName:
        return wrap(presets_.stringName, ObjectKind::kString, stringProto_, 251, 0);
    case AtomKind::kBoolean:
        return wrap(presets_.booleanName, ObjectKind::kBoolean, booleanProto_, 107, 2);
    default:
        return nullptr;
    }
}

ScriptObject* Interpreter::ToObjectStrict(const ScriptAtom& v)
{
    // A text field's variable stands for its field ("x.scroll"): it is no primitive here.
    if (v.IsBound())
        return ToObject(v);
    switch (v.Kind()) {
    case AtomKind::kInteger:
    case AtomKind::kNumber:
    case AtomKind::kString:
    case AtomKind::kName:
    case AtomKind::kBoolean:
        Trace("Parameters of primitive types are no longer coerced into the required type - Object.");
        return nullptr;
    default:
        return ToObject(v);
    }
}

namespace {

// The type of a value for the equality operators: numbers of either form are one, strings
// and interned names one, clips and objects each their own.
AtomKind TypeClass(const ScriptAtom& v)
{
    switch (const AtomKind k = v.Kind()) {
    case AtomKind::kNumber:
        return AtomKind::kInteger;
    case AtomKind::kName:
        return AtomKind::kString;
    default:
        return k;
    }
}

} // namespace

bool Interpreter::StrictEquals(const ScriptAtom& a, const ScriptAtom& b)
{
    const ScriptAtom x = a.Resolved(), y = b.Resolved();
    if (TypeClass(x) != TypeClass(y))
        return false;
    // The same word: one value (one boxed NaN read twice included).
    if (x.SameWord(y))
        return true;
    switch (TypeClass(x)) {
    case AtomKind::kInteger:
        return x.AsNumber() == y.AsNumber();
    case AtomKind::kUndefined:
    case AtomKind::kNull:
        return true;
    case AtomKind::kBoolean:
        return x.AsBool() == y.AsBool();
    case AtomKind::kString:
        return StringRep16::Equals(x.AsString(), y.AsString());
    case AtomKind::kObject:
        return x.AsObject() == y.AsObject();
    case AtomKind::kClip: {
        // The same clip, or clips at the same path.
        ScriptObject* p = x.AsObject();
        ScriptObject* q = y.AsObject();
        if (p == q)
            return p != nullptr;
        ScriptThread* s = p ? p->GetSObject() : nullptr;
        ScriptThread* t = q ? q->GetSObject() : nullptr;
        return s && t && clips_ && clips_->TargetPath(s, true) == clips_->TargetPath(t, true);
    }
    default:
        return false;
    }
}

bool Interpreter::AbstractEquals(const ScriptAtom& a, const ScriptAtom& b)
{
    // Same type (numbers of either form, strings, or one kind): compared as that type.
    if (TypeClass(a) == TypeClass(b))
        return StrictEquals(a, b);
    if (a.IsNullish() && b.IsNullish())
        return true;
    if ((a.IsNumeric() && b.IsString()) || (a.IsString() && b.IsNumeric()))
        return ToNumber(a) == ToNumber(b);
    if (a.IsBoolean())
        return AbstractEquals(ScriptAtom::Int(a.AsBool() ? 1 : 0), b);
    if (b.IsBoolean())
        return AbstractEquals(a, ScriptAtom::Int(b.AsBool() ? 1 : 0));
    // Clips count as no objects here: they have no primitive but themselves.
    if (a.Kind() != AtomKind::kObject && b.Kind() != AtomKind::kObject)
        return false;
    // An object against anything else: both as primitives, by their valueOf.
    ScriptAtom pa, pb;
    if (!ToPrimitive(a, &pa, kHintNumber) || !ToPrimitive(b, &pb, kHintNumber))
        return false;
    return AbstractEquals(pa, pb);
}

ScriptAtom Interpreter::Add2(const ScriptAtom& b, const ScriptAtom& a) {
    if (a.IsNumeric() && b.IsNumeric()) return ScriptAtom::Number(b.AsNumber() + a.AsNumber());
    // Two texts join as they are (each is its own primitive and text).
    const auto text = [](const ScriptAtom& v) {
        return v.GetTag() == ScriptAtom::kTagString || v.GetTag() == ScriptAtom::kTagName;
    };
    if (text(a) && text(b)) return ScriptAtom::String(StringRep16::Concat(b.AsString(), a.AsString()));
    // Older code reads both sides by their valueOf; newer code Dates by their toString.
    const int32_t hint = !frames_.empty() && frames_.back()->version < 6 ? kHintNumber : kHintDefault;
    ScriptAtom pa, pb;
    if (!ToPrimitive(a, &pa, hint))
        pa = a;
    if (!ToPrimitive(b, &pb, hint))
        pb = b;
    if (pa.IsString() || pb.IsString()) {
        StringRep16* sb = ToString(pb);
        StringRep16* sa = ToString(pa);
        return ScriptAtom::String(StringRep16::Concat(sb, sa));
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
    case AtomKind::kName:
        return "string";
    case AtomKind::kClip: {
        // Fields, buttons and videos are objects; only clips are movie clips.
        ScriptObject* o = v.AsObject();
        ScriptThread* clip = o ? o->GetSObject() : nullptr;
        return clip && clips_ && (clips_->IsTextField(clip) || clips_->IsButton(clip) || clips_->IsVideo(clip))
                   ? "object"
                   : "movieclip";
    }
    case AtomKind::kObject:
        return v.AsObject()->IsFunction() ? "function" : "object";
    default:
        return "undefined";
    }
}

} // namespace avm1
