// The classes that only ASnative reaches: the conversions of class 3 (a value's string,
// number, truth value and object forms, a number's text in a radix), the case changes of
// class 102 and class 2, which asks whether the running code is the class library's.
#include <string>

#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"

namespace avm1 {
namespace natives {

ScriptAtom ConversionNativeProc(NativeCall& c) {
    Interpreter& in = c.interp;
    const int32_t index = MethodIndex(c);
    if (index == 4) {
        // The radix argument's number is taken before the receiver's: their valueOf calls run
        // in that order.
        const int32_t radix = c.args.empty() ? 10 : in.ToInt32(c.args[0]);
        return RadixText(in.ToNumber(c.thisValue), radix, in.Version());
    }
    if (c.args.size() != 1) return ScriptAtom();
    const ScriptAtom& v = c.args[0];
    switch (index) {
        case 0:
            return ScriptAtom::String(in.ToString(v));
        case 1:
            return ScriptAtom::Number(in.ToNumber(v));
        case 2:
            return ScriptAtom::Boolean(in.ToBoolean(v));
        case 3:
            return v.IsNullish() ? ScriptAtom() : ScriptAtom::Object(in.ToObject(v));
        default:
            return ScriptAtom();
    }
}

// Only ASCII letters change case; every other unit stays.
ScriptAtom StringCaseNativeProc(NativeCall& c) {
    const int32_t index = MethodIndex(c);
    if (index != 0 && index != 1) return ScriptAtom();
    const bool upper = index == 0;
    StringRep16* s = c.interp.ToString(c.thisValue);
    const uint16_t* u = s->GetChars();
    std::u16string out(u ? reinterpret_cast<const char16_t*>(u) : u"", size_t(s->Length()));
    for (char16_t& ch : out) {
        if (upper && ch >= 'a' && ch <= 'z') ch = char16_t(ch - 32);
        if (!upper && ch >= 'A' && ch <= 'Z') ch = char16_t(ch + 32);
    }
    return ScriptAtom::String(StringRep16::FromUTF16N(heap::Current(), reinterpret_cast<const uint16_t*>(out.data()),
                                                       int32_t(out.size()), c.interp.Version()));
}

// No code here runs as the class library's own: its classes are built in.
ScriptAtom ClassLibraryContextNativeProc(NativeCall& c) {
    return MethodIndex(c) == 0 ? ScriptAtom::Boolean(false) : ScriptAtom();
}

} // namespace natives
} // namespace avm1
