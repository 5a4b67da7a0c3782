// The String class. Indexes and lengths count UTF-16 units; movies of version 5 and below
// keep their older rules for charCodeAt, split and fromCharCode.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "kestrel/avm1/interp/ActionDebugAgent.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/avm1/object/SharedObjectData.h"

namespace avm1::natives {

namespace {

enum Convert : uint8_t { kNone, kToString, kToNumber };

// Object arguments become primitives before the receiver is read, so that script code run
// by a conversion never meets a half-done operation. `rest` applies to every argument
// after the listed ones.
void ConvertArguments(NativeCall& c, std::initializer_list<Convert> first, Convert rest = kNone)
{
    for (size_t i = 0; i < c.args.size(); ++i) {
        Convert how = i < first.size() ? first.begin()[i] : rest;
        if (!c.args[i].IsObject() || how == kNone)
            continue;
        c.args[i] = how == kToString ? ScriptAtom::String(c.interp.ToString(c.args[i]))
                                     : ScriptAtom::Number(c.interp.ToNumber(c.args[i]));
    }
}

// A value's text. A string, or an object's text, is taken as it is; the text of any other
// value (null, true, a number) is made under the running movie's rules, so that it reads past
// its end as the movie's own strings do, not as the shared name it may be.
StringRep16* TextOf(NativeCall& c, const ScriptAtom& v)
{
    const bool text = v.Kind() == AtomKind::kString || v.Kind() == AtomKind::kName || v.Kind() == AtomKind::kObject;
    return text ? c.interp.ToString(v) : c.interp.ToStringAtom(v);
}

StringRep16* Receiver(NativeCall& c)
{
    ScriptAtom p = PrimitiveOf(c.thisValue, ObjectKind::kString);
    return TextOf(c, p.IsUndefined() ? c.thisValue : p);
}

ScriptAtom Sub(StringRep16* s, int32_t a, int32_t b)
{
    return ScriptAtom::String(StringRep16::Substring(s, a, a >= b ? a : b));
}

// slice's reading of an index: negative values count from the end.
int32_t FromEnd(int64_t v, int32_t length)
{
    return int32_t(v < 0 ? std::max<int64_t>(v + length, 0) : std::min<int64_t>(v, length));
}

ScriptAtom Search(NativeCall& c, bool last)
{
    ConvertArguments(c, {kToString, kToNumber});
    if (c.args.empty())
        return ScriptAtom();
    StringRep16* s = Receiver(c);
    StringRep16* t = c.interp.ToString(c.Arg(0));
    const int32_t d = s->Length() - t->Length();
    int64_t start = last ? d : 0;
    if (Given(c, 1))
        start = c.interp.ToInt32(c.Arg(1));
    if (!last) {
        for (int64_t i = std::max<int64_t>(start, 0); i <= d; ++i)
            if (s->RegionEquals(int32_t(i), int32_t(i + t->Length()), t))
                return ScriptAtom::Int(i);
    } else {
        for (int64_t i = std::min<int64_t>(start, d); i >= 0; --i)
            if (s->RegionEquals(int32_t(i), int32_t(i + t->Length()), t))
                return ScriptAtom::Int(i);
    }
    return ScriptAtom::Int(-1);
}

enum class Range { kSlice, kSubstring, kSubstr };

ScriptAtom Extract(NativeCall& c, Range how)
{
    ConvertArguments(c, {kToNumber, kToNumber});
    if (c.args.empty())
        return ScriptAtom();
    StringRep16* s = Receiver(c);
    const int32_t L = s->Length();
    int64_t a = c.interp.ToInt32(c.Arg(0));
    int64_t b = Given(c, 1) ? int64_t(c.interp.ToInt32(c.Arg(1))) : L;
    if (how == Range::kSubstring) {
        b = std::clamp<int64_t>(b, 0, L);
        a = std::max<int64_t>(a, 0);
        if (a >= L)
            a = b = 0;
        if (a > b)
            std::swap(a, b);
        return Sub(s, int32_t(a), int32_t(b));
    }
    if (how == Range::kSubstr) {
        if (a < 0)
            a = std::max<int64_t>(a + L, 0);
        b = a + b; // the count becomes an end, read like a slice index
    }
    const int32_t from = FromEnd(a, L);
    const int32_t to = std::max(FromEnd(b, L), from);
    return Sub(s, from, to);
}

ScriptAtom Split(NativeCall& c)
{
    ConvertArguments(c, {kToString, kToNumber});
    Interpreter& in = c.interp;
    StringRep16* s = Receiver(c);
    ScriptObject* out = in.NewArray();
    const bool old = in.Version() <= 5;
    const int32_t L = s->Length();
    const bool hasSeparator = Given(c, 0);
    StringRep16* sep = hasSeparator ? in.ToString(c.Arg(0)) : nullptr;
    if (!old) {
        if (L == 0) {
            if (!(hasSeparator && sep->IsEmpty()))
                in.SetMember(out, in.Name("0"), ScriptAtom::String(s));
            return ScriptAtom::Object(out);
        }
        if (!hasSeparator) {
            in.SetMember(out, in.Name("0"), ScriptAtom::String(s));
            return ScriptAtom::Object(out);
        }
    } else {
        if (hasSeparator && sep->IsEmpty()) {
            in.SetMember(out, in.Name("0"), ScriptAtom::String(s));
            return ScriptAtom::Object(out);
        }
        if (!hasSeparator)
            sep = in.Name(",");
    }
    const bool limited = Given(c, 1);
    const int32_t limit = limited ? in.ToInt32(c.Arg(1)) : 0;
    const int32_t m = sep->Length();
    auto full = [&] { return limited && out->GetLength() >= limit; };
    auto append = [&](int32_t a, int32_t b) { in.SetMember(out, in.IntName(out->GetLength()), Sub(s, a, b)); };
    int32_t start = 0;
    for (int64_t i = 0; i <= L && !full();) {
        const int32_t at = int32_t(i);
        if (!old && m == 0) {
            if (at < L) {
                append(at, at + 1);
                start = at + 1;
            }
            ++i;
        } else if (!old) {
            if (at == L || s->RegionEquals(at, std::min(at + m, L), sep)) {
                append(start, at);
                start = at + m;
                i += m;
            } else {
                ++i;
            }
        } else {
            // A separator of two or more units never matches one unit.
            if (at == L || s->RegionEquals(at, std::min(at + 1, L), sep)) {
                append(start, at);
                start = at + 1;
            }
            ++i;
        }
    }
    return ScriptAtom::Object(out);
}

ScriptAtom FromCharCode(NativeCall& c)
{
    ConvertArguments(c, {}, kToNumber);
    Interpreter& in = c.interp;
    std::vector<uint16_t> units;
    units.reserve(c.args.size() + 1);
    for (const ScriptAtom& a : c.args) {
        const uint16_t u = uint16_t(uint32_t(in.ToInt32(a)));
        if (u == 0)
            break;
        units.push_back(u);
    }
    units.push_back(0);
    if (in.Version() >= 6)
        return ScriptAtom::String((StringRep16::FromUTF16(heap::Current(), units.data(), in.Version())));
    // Older movies build code-page text: units past 255 as two bytes, high byte first.
    std::string bytes;
    for (uint16_t u : units) {
        if (u == 0)
            break;
        if (u >= 256)
            bytes += char(u >> 8);
        bytes += char(u & 0xFF);
    }
    return ScriptAtom::String((StringRep16::FromCString(heap::Current(), bytes.c_str(), in.Version())));
}

// The procedures of class 251 by method index: the constructor, the prototype's methods, then
// String.fromCharCode.
constexpr NativeProc kStringProcs[] = {
    // 0 constructor: under new the fresh object new made (or a String made anew) holds the
    // text; shared-object data and any other receiver are left as they are.
    [](NativeCall& c) -> ScriptAtom {
        ConvertArguments(c, {kToString});
        StringRep16* text = c.args.empty() ? c.interp.Name("") : TextOf(c, c.Arg(0));
        if (!c.construct)
            return ScriptAtom::String(text);
        ScriptObject* self = c.thisValue.AsObject();
        if (!self || self->SharedDataLinkCount() > 0 ||
            (!FreshObject(self) && self->Kind() != ObjectKind::kString))
            return ScriptAtom();
        self->SetPrimitive(ScriptAtom::String(text));
        self->SetKind(ObjectKind::kString);
        self->SetMember(c.interp.Name("length"), ScriptAtom::Int(text->Length()), kHidden);
        ShowInstance(c.interp, self);
        return ScriptAtom();
    },
    // 1 valueOf: any receiver, its string form.
    [](NativeCall& c) -> ScriptAtom { return ScriptAtom::String(Receiver(c)); },
    // 2 toString
    [](NativeCall& c) -> ScriptAtom { return PrimitiveOf(c.thisValue, ObjectKind::kString); },
    // 3 toUpperCase
    [](NativeCall& c) -> ScriptAtom { return ScriptAtom::String((Receiver(c)->ToUpperCopy())); },
    // 4 toLowerCase
    [](NativeCall& c) -> ScriptAtom { return ScriptAtom::String((Receiver(c)->ToLowerCopy())); },
    // 5 charAt
    [](NativeCall& c) -> ScriptAtom {
        ConvertArguments(c, {kToNumber});
        StringRep16* s = Receiver(c);
        const int32_t i = c.args.empty() ? 0 : c.interp.ToInt32(c.Arg(0));
        return i >= 0 && i < s->Length() ? Sub(s, i, i + 1) : Sub(s, 0, 0);
    },
    // 6 charCodeAt
    [](NativeCall& c) -> ScriptAtom {
        ConvertArguments(c, {kToNumber});
        StringRep16* s = Receiver(c);
        const int32_t i = c.args.empty() ? 0 : c.interp.ToInt32(c.Arg(0));
        if (i < 0 || !s->IsEmpty())
            return ScriptAtom::Number(s->CharCodeAt(i));
        return ScriptAtom::Number(c.interp.Version() < 6 ? 0.0 : NaN());
    },
    // 7 concat
    [](NativeCall& c) -> ScriptAtom {
        ConvertArguments(c, {}, kToString);
        StringRep16* s = Receiver(c);
        for (const ScriptAtom& a : c.args) {
            StringRep16* t = c.interp.ToString(a);
            s = (StringRep16::Concat(s, t));
        }
        return ScriptAtom::String(s);
    },
    // 8 indexOf
    [](NativeCall& c) -> ScriptAtom { return Search(c, false); },
    // 9 lastIndexOf
    [](NativeCall& c) -> ScriptAtom { return Search(c, true); },
    // 10 slice
    [](NativeCall& c) -> ScriptAtom { return Extract(c, Range::kSlice); },
    // 11 substring
    [](NativeCall& c) -> ScriptAtom { return Extract(c, Range::kSubstring); },
    // 12 split
    &Split,
    // 13 substr
    [](NativeCall& c) -> ScriptAtom { return Extract(c, Range::kSubstr); },
    // 14 fromCharCode
    &FromCharCode,
};

} // namespace

ScriptAtom StringNativeProc(NativeCall& c)
{
    const int32_t index = MethodIndex(c);
    return index >= 0 && index < int32_t(std::size(kStringProcs)) ? kStringProcs[index](c) : ScriptAtom();
}

void InstallString(Interpreter& in)
{
    ScriptObject* sp = NativeAccess::StringProto(in);
    ScriptObject* string = NativeClassIn(in, in.Global(), "String", sp, 251, 0);
    SetNatives(in, sp, 251,
               "valueOf,toString,toUpperCase,toLowerCase,charAt,charCodeAt,concat,indexOf,lastIndexOf,slice,substring,"
               "split,substr",
               1, kHidden);
    SetNatives(in, string, 251, "fromCharCode", 14, kHidden);
}

} // namespace avm1::natives
