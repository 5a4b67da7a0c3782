// The value conversions of the ActionScript 1 and 2 world, by the version of the code that
// runs: what undefined, null, booleans and strings become as numbers, texts and booleans.
#include <cmath>
#include <cstring>
#include <limits>

#include "core/MathUtils.h"
#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/player/NumberText.h"

namespace avm1 {

namespace {

bool IsSpace(uint16_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Text to number: decimal with optional exponent, "0x" hex from version 6 (signed), and
// octal for leading zeros from version 6. NaN when the text is not wholly a number.
double ParseNumber(StringRep16* s, int32_t version)
{
    const uint16_t* u = s->GetChars();
    int32_t n = s->Length(), i = 0;
    while (i < n && IsSpace(u[i]))
        ++i;
    int32_t end = n;
    while (end > i && IsSpace(u[end - 1]))
        --end;
    if (i >= end)
        return std::numeric_limits<double>::quiet_NaN();
    if (version >= 6) {
        int32_t j = i;
        bool neg = false;
        if (u[j] == '-' || u[j] == '+') {
            neg = u[j] == '-';
            ++j;
        }
        if (end - j > 2 && u[j] == '0' && (u[j + 1] == 'x' || u[j + 1] == 'X')) {
            double v = 0;
            for (int32_t k = j + 2; k < end; ++k) {
                uint16_t c = u[k];
                int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
                if (d < 0)
                    return std::numeric_limits<double>::quiet_NaN();
                v = v * 16 + d;
            }
            return neg ? -v : v;
        }
        if (end - j > 1 && u[j] == '0') {
            bool octal = true;
            for (int32_t k = j; k < end; ++k)
                if (u[k] < '0' || u[k] > '7')
                    octal = false;
            if (octal) {
                double v = 0;
                for (int32_t k = j; k < end; ++k)
                    v = v * 8 + (u[k] - '0');
                return neg ? -v : v;
            }
        }
    }
    double out = 0;
    if (corvex::MathUtils::convertStringToDouble(u + i, end - i, &out, true))
        return out;
    return std::numeric_limits<double>::quiet_NaN();
}

} // namespace

std::string Interpreter::NumberToText(double d)
{
    uint16_t units[kNumberTextBufferUnits];
    FormatNumberUTF16(units, d);
    return std::string(units, units + std::char_traits<char16_t>::length(reinterpret_cast<const char16_t*>(units)));
}

double Interpreter::ToNumber(const ScriptAtom& v)
{
    switch (v.Kind()) {
    case AtomKind::kInteger:
    case AtomKind::kNumber:
        return v.AsNumber();
    case AtomKind::kUndefined:
    case AtomKind::kNull:
        return version_ >= 7 ? std::numeric_limits<double>::quiet_NaN() : 0.0;
    case AtomKind::kBoolean:
        return v.AsBool() ? 1.0 : 0.0;
    case AtomKind::kString: {
        double d = ParseNumber(v.AsString(), version_);
        // Version 4 read texts that are not numbers as 0.
        if (std::isnan(d) && version_ < 5)
            return 0.0;
        return d;
    }
    case AtomKind::kObject: {
        ScriptAtom p = ToPrimitive(v, false);
        if (p.IsObject())
            return std::numeric_limits<double>::quiet_NaN();
        return ToNumber(p);
    }
    }
    return 0;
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
            double d = ParseNumber(v.AsString(), version_);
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
        if (version_ < 5)
            return Name(v.AsBool() ? "1" : "0");
        return Name(v.AsBool() ? "true" : "false");
    case AtomKind::kInteger:
    case AtomKind::kNumber:
        return Name(NumberToText(v.AsNumber()).c_str());
    case AtomKind::kObject: {
        ScriptObject* o = v.AsObject();
        if (o->Clip() && clips_)
            return Name(clips_->TargetPath(o->Clip(), true).c_str());
        ScriptAtom p = ToPrimitive(v, true);
        if (p.IsObject())
            return Name(o->IsFunction() ? "[type Function]" : "[type Object]");
        return ToString(p);
    }
    }
    return Name("");
}

ScriptAtom Interpreter::ToPrimitive(const ScriptAtom& v, bool stringHint)
{
    ScriptObject* o = v.AsObject();
    if (!o)
        return v;
    const char* first = stringHint ? "toString" : "valueOf";
    const char* second = stringHint ? "valueOf" : "toString";
    for (const char* name : {first, second}) {
        ScriptAtom fn = GetMemberUtf8(o, name);
        if (ScriptObject* f = fn.AsObject(); f && f->IsFunction()) {
            ScriptAtom r = Call(fn, v, {});
            if (!r.IsObject())
                return r;
        }
        if (abort_)
            break;
    }
    return v;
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
    if (a.Kind() == b.Kind() || (a.IsNumeric() && b.IsNumeric()))
        return StrictEquals(a, b);
    if (a.IsNullish() && b.IsNullish())
        return true;
    if (a.IsNullish() || b.IsNullish())
        return false;
    if (a.IsNumeric() && b.IsString())
        return a.AsNumber() == ToNumber(b);
    if (a.IsString() && b.IsNumeric())
        return ToNumber(a) == b.AsNumber();
    if (a.IsBoolean())
        return AbstractEquals(ScriptAtom::Int(a.AsBool() ? 1 : 0), b);
    if (b.IsBoolean())
        return AbstractEquals(a, ScriptAtom::Int(b.AsBool() ? 1 : 0));
    if (a.IsObject() && !b.IsObject()) {
        ScriptAtom p = ToPrimitive(a, false);
        return !p.IsObject() && AbstractEquals(p, b);
    }
    if (b.IsObject() && !a.IsObject()) {
        ScriptAtom p = ToPrimitive(b, false);
        return !p.IsObject() && AbstractEquals(a, p);
    }
    return false;
}

ScriptAtom Interpreter::Add2(const ScriptAtom& b, const ScriptAtom& a) {
    if (a.IsNumeric() && b.IsNumeric()) return ScriptAtom::Number(b.AsNumber() + a.AsNumber());
    const ScriptAtom pa = ToPrimitive(a, false), pb = ToPrimitive(b, false);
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
    ScriptAtom pa = ToPrimitive(a, false), pb = ToPrimitive(b, false);
    if (pa.IsString() && pb.IsString())
        return StringRep16::Compare(pa.AsString(), pb.AsString()) < 0 ? 1 : 0;
    double x = ToNumber(pa), y = ToNumber(pb);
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
