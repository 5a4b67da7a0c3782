// The global functions of the native table: ASSetPropFlags (class 1), escape, unescape,
// parseInt, parseFloat, trace and the XML escape (class 100), and Math with isNaN and
// isFinite (class 200).
#include <cmath>
#include <iterator>
#include <string>
#include <string_view>

#include "core/KestrelString.h"
#include "core/MathUtils.h"
#include "core/PercentEscape.h"
#include "core/TextEncoding.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/avm1/natives/XMLNatives.h"
#include "kestrel/avm1/object/NumberRoutines.h"
#include "kestrel/player/NumberText.h"

namespace avm1 {
namespace natives {

namespace {

// The text of the first argument of the global functions: an object's by its toString;
// false without an argument.
bool GlobalFunctionText(NativeCall& c, std::string* text) {
    if (c.args.empty()) return false;
    *text = c.interp.ToString(c.args[0])->ToCString();
    return true;
}

ScriptAtom ParseInt(NativeCall& c) {
    std::string text;
    if (!GlobalFunctionText(c, &text)) return ScriptAtom();
    const size_t sign = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    int32_t radix = 10;
    if (c.args.size() >= 2) {
        // The "0x" of a text goes whatever the radix given; a sign before it stays.
        radix = c.interp.ToInt32(c.args[1]);
        if (HasHexPrefix(text.c_str())) text.erase(sign, 2);
    } else if (HasHexPrefix(text.c_str())) {
        radix = 16;
        text.erase(sign, 2);
    } else if (IsOctalDigits(text.c_str())) {
        radix = 8;
    }
    return ScriptAtom::Number(ParseIntRadix(text.c_str(), radix));
}

ScriptAtom XmlEscape(NativeCall& c) {
    if (c.args.empty()) return ScriptAtom();
    StringRep16* s = c.interp.ToString(c.args[0]);
    const uint16_t* u = s->GetChars();
    std::u16string out;
    xml::Escape(std::u16string_view(u ? reinterpret_cast<const char16_t*>(u) : u"", size_t(s->Length())), &out);
    return ScriptAtom::String(StringRep16::FromUTF16N(heap::Current(), reinterpret_cast<const uint16_t*>(out.data()),
                                                       int32_t(out.size()), c.interp.Version()));
}

double Operand(NativeCall& c, size_t i) { return i < c.args.size() ? c.interp.ToNumber(c.args[i]) : NaN(); }

} // namespace

// ASSetPropFlags(object, names, set, clear): names as a comma list (an array's text is one)
// or null for all members.
ScriptAtom SetPropFlagsNativeProc(NativeCall& c) {
    if (MethodIndex(c) != 0 || c.args.size() < 3) return ScriptAtom();
    // The names' text and the masks' numbers are taken first, in that order, whatever the
    // target turns out to be.
    if (c.args[1].IsObject()) c.args[1] = ScriptAtom::String(c.interp.ToString(c.args[1]));
    for (size_t i = 2; i < c.args.size() && i < 4; ++i)
        if (c.args[i].IsObject()) c.args[i] = ScriptAtom::Number(c.interp.ToNumber(c.args[i]));
    ScriptObject* o = c.Arg(0).IsNullish() ? nullptr : c.interp.ToObject(c.Arg(0));
    if (!o) return ScriptAtom();
    const uint16_t set = uint16_t(c.interp.ToInt32(c.Arg(2)));
    // The flags of objects of built-in kinds can be set, not cleared.
    const uint16_t clear = c.args.size() >= 4 && o->Kind() == ObjectKind::kPlain ? uint16_t(c.interp.ToInt32(c.Arg(3))) : 0;
    if (!set && !clear) {
        o->SetLength(0, true);
        return ScriptAtom();
    }
    auto apply = [&](ScriptVariable* m) {
        o->ClearVariableFlags(m, clear);
        o->SetVariableFlags(m, set);
    };
    if (c.Arg(1).IsNull()) {
        for (uint32_t i = 0; i < o->SlotCount(); ++i)
            if (!o->Slot(i)->IsHole()) apply(o->Slot(i));
        return ScriptAtom();
    }
    const std::string text = c.interp.ToUtf8(c.Arg(1));
    size_t i = 0;
    while (i <= text.size()) {
        size_t j = text.find(',', i);
        const std::string n = text.substr(i, j == std::string::npos ? std::string::npos : j - i);
        if (ScriptVariable* m = o->FindVariable(c.interp.Name(n), c.interp.Version() >= 7)) apply(m);
        if (j == std::string::npos) break;
        i = j + 1;
    }
    return ScriptAtom();
}

ScriptAtom GlobalFunctionsNativeProc(NativeCall& c) {
    std::string text;
    switch (MethodIndex(c)) {
        case 0: {  // escape
            if (!GlobalFunctionText(c, &text)) return ScriptAtom();
            // Letters and digits stay; every other byte is "%XX" (the code page's bytes when
            // the movie asks for it).
            KestrelString out;
            out.AppendURLEncoded(text.c_str(), c.interp.Version(), false, c.interp.useCodepage);
            return ScriptAtom::String(c.interp.NewString(out.c_str()));
        }
        case 1: {  // unescape
            if (!GlobalFunctionText(c, &text)) return ScriptAtom();
            const std::string bytes = DecodeUrlComponent(text, 0, text.size());
            // Decoded bytes are UTF-8, or the system code page's when the movie asks for it.
            char* utf8 = SystemCodePageToUTF8Dup(bytes.c_str(), c.interp.Version(), c.interp.useCodepage);
            const ScriptAtom result = ScriptAtom::String(c.interp.NewString(utf8));
            StrFree(utf8);
            return result;
        }
        case 2:
            return ParseInt(c);
        case 3: {  // parseFloat
            if (!GlobalFunctionText(c, &text)) return ScriptAtom();
            double d = 0;
            return ScriptAtom::Number(ParseDecimal(text.c_str(), &d, false) ? d : NaN());
        }
        case 4:  // trace; without an argument there is nothing to show
            // The value's text as any other of these functions takes it: undefined is empty
            // before version 7.
            if (GlobalFunctionText(c, &text)) c.interp.Trace(text);
            return ScriptAtom();
        case 5:
            return XmlEscape(c);
        default:
            return ScriptAtom();
    }
}

// Every method reads two numbers, NaN where the argument is missing.
ScriptAtom MathNativeProc(NativeCall& c) {
    using MathFn = double (*)(double x, double y);
    // By method index; min, max, random, isNaN and isFinite are apart.
    static constexpr MathFn kMethods[] = {
        [](double x, double) { return std::fabs(x); },
        nullptr,
        nullptr,
        [](double x, double) { return std::sin(x); },
        [](double x, double) { return std::cos(x); },
        [](double x, double y) { return std::atan2(x, y); },
        [](double x, double) { return std::tan(x); },
        [](double x, double) { return std::exp(x); },
        [](double x, double) { return std::log(x); },
        [](double x, double) { return std::sqrt(x); },
        [](double x, double) { return std::floor(x + 0.5); },
        nullptr,
        [](double x, double) { return std::floor(x); },
        [](double x, double) { return std::ceil(x); },
        [](double x, double) { return std::atan(x); },
        [](double x, double) { return std::asin(x); },
        [](double x, double) { return std::acos(x); },
        [](double x, double y) { return corvex::Math_pow(x, y); },
    };
    const int32_t index = MethodIndex(c);
    switch (index) {
        case 1:
        case 2: {
            // min and max compare their first two arguments only; one argument gives NaN.
            const bool isMax = index == 2;
            if (c.args.empty()) return ScriptAtom::Number(isMax ? -INFINITY : INFINITY);
            return ScriptAtom::Number(MathMinMax(Operand(c, 0), Operand(c, 1), isMax));
        }
        case 11:  // random: 31 bits of the player's generator
            return ScriptAtom::Number(double(c.interp.NextRandom() >> 1) / 2147483648.0);
        case 18:
            return ScriptAtom::Boolean(std::isnan(Operand(c, 0)));
        case 19:
            return ScriptAtom::Boolean(std::isfinite(Operand(c, 0)));
        default:
            if (index < 0 || index >= int32_t(std::size(kMethods)) || !kMethods[index]) return ScriptAtom();
            return ScriptAtom::Number(kMethods[index](Operand(c, 0), Operand(c, 1)));
    }
}

} // namespace natives
} // namespace avm1
