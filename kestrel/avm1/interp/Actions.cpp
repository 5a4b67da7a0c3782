// The action loop: runs the actions of one range of a block, from the block's decoded form
// where it has one and from its bytes otherwise.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <strings.h>

#include "core/TextEncoding.h"
#include "host/PlatformText.h"
#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/avm1/interp/ActionDebugAgent.h"
#include "kestrel/avm1/interp/BodyReader.h"
#include "kestrel/avm1/interp/DecodedActions.h"
#include "kestrel/avm1/interp/Frame.h"
#include "kestrel/avm1/object/SharedObjectData.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/RandomDelay.h"

// After a label: the way on from there is rare, so that the action loop's hot cases get the
// registers and the straight line (the clang compilers take no such label attribute).
#if defined(__GNUC__) && !defined(__clang__)
#define KESTREL_COLD_PATH __attribute__((cold))
#else
#define KESTREL_COLD_PATH
#endif

#if defined(__OPTIMIZE__)
#define KESTREL_QUICK_INLINE [[gnu::always_inline]] inline
#define KESTREL_STEP_INLINE [[gnu::noinline]]
#else
#define KESTREL_QUICK_INLINE
// Unoptimized frames are large: the byte reader is folded into the action loop so that each
// nested call adds one of them.
#define KESTREL_STEP_INLINE [[gnu::always_inline]] inline
#endif

namespace avm1 {

namespace {

// UTF-16 units of the first character of a UTF-8 text (0 for "", 0xFFFD when malformed).
int32_t FirstUnit(corvex::GC* gc, const std::string& s)
{
    if (s.empty())
        return 0;
    StringRep16* r = StringRep16::FromCString(gc, s.c_str(), 6);
    return r->IsEmpty() ? 0xFFFD : r->GetChars()[0];
}

// A little-endian word of an action body, and the read position past it.
uint32_t ReadU32(const uint8_t** q)
{
    const uint8_t* p = *q;
    *q += 4;
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

// Where the character after the first n from `at` of a UTF-8 text starts, stepping by each
// lead byte's sequence length (a cut last sequence ends the text); the count stepped over in *n.
size_t UTF8CharsEnd(const std::string& s, size_t at, int32_t* n)
{
    int32_t done = 0;
    while (done < *n && at < s.size()) {
        at = std::min(s.size(), at + size_t(UTF8SequenceLength(uint8_t(s[at]))));
        ++done;
    }
    *n = done;
    return at;
}

// The characters of a UTF-8 text from `start`, `count` of them (all the rest when the count
// is negative or runs past the end), both clamped to the text.
std::string UTF8Chars(const std::string& s, int64_t start, int32_t count)
{
    int32_t skip = int32_t(std::clamp<int64_t>(start, 0, std::numeric_limits<int32_t>::max()));
    const size_t from = UTF8CharsEnd(s, 0, &skip);
    int32_t take = count >= 0 ? count : std::numeric_limits<int32_t>::max();
    return s.substr(from, UTF8CharsEnd(s, from, &take) - from);
}

// The remainder of a division, the sign of the dividend's; NaN for a divisor of 0. Whole
// numbers that a 64-bit integer holds exactly divide as integers (fmod's result, quicker).
double NumberModulo(double b, double a)
{
    if (a == 0)
        return std::numeric_limits<double>::quiet_NaN();
    constexpr double kExact = 9007199254740992.0;
    if (b > -kExact && b < kExact && a > -kExact && a < kExact) {
        const int64_t x = int64_t(b), y = int64_t(a);
        if (double(x) == b && double(y) == a && y != -1) {
            const int64_t m = x % y;
            return m == 0 && b < 0 ? -0.0 : double(m);
        }
    }
    return std::fmod(b, a);
}

// b op a of Add2, Subtract, Multiply or Modulo on two numbers, as the loop keeps numbers:
// with no -0.
KESTREL_QUICK_INLINE double NumberArithmetic(uint8_t code, double b, double a)
{
    const double r = code == kActionAdd2       ? b + a
                     : code == kActionSubtract ? b - a
                     : code == kActionMultiply ? b * a
                                               : NumberModulo(b, a);
    return r == 0 ? 0.0 : r;
}

// The remainder of a whole number b by a positive integer a of the loop, as NumberArithmetic
// gives it (an integer, zero without a sign), with no round trip through doubles on the way
// in or out; false for a b that is not whole or lies past 2^53, which the double rules take.
KESTREL_QUICK_INLINE bool WholeRemainder(double b, int32_t a, int32_t* out)
{
    constexpr double kExact = 9007199254740992.0;
    if (a <= 0 || !(b > -kExact && b < kExact))
        return false;
    const int64_t x = int64_t(b);
    if (double(x) != b)
        return false;
    *out = int32_t(x % a);
    return true;
}

// x op y of Add2, Subtract, Multiply or Modulo on two integers of the loop, exact in 64 bits;
// a remainder by 0 is a number past the integers, which the caller takes as a double's.
KESTREL_QUICK_INLINE int64_t IntegerArithmetic(uint8_t code, int64_t x, int64_t y)
{
    return code == kActionAdd2       ? x + y
           : code == kActionSubtract ? x - y
           : code == kActionMultiply ? x * y
           : y != 0                  ? x % y
                                     : ScriptAtom::kIntMax + int64_t(1);
}

// x op y of Less2, Greater, StrictEquals or Equals2 on two integers, as NumericResult's
// boolean, without making the value.
KESTREL_QUICK_INLINE bool IntegerComparison(uint8_t code, int32_t x, int32_t y)
{
    return code == kActionLess2 ? x < y : code == kActionGreater ? x > y : x == y;
}

// b op a of the quick path's numeric actions on two numbers (integers or doubles): the sum,
// difference, product or remainder, or the comparison's boolean (undefined for NaN).
KESTREL_QUICK_INLINE ScriptAtom NumericResult(uint8_t code, ScriptAtom a, ScriptAtom b)
{
    ScriptAtom v;
    if (a.IsRawInt() && b.IsRawInt()) {
        const int64_t x = b.RawInt(), y = a.RawInt();
        switch (code) {
        case kActionAdd2: v = ScriptAtom::Int(x + y); break;
        case kActionSubtract: v = ScriptAtom::Int(x - y); break;
        case kActionMultiply: v = ScriptAtom::Int(x * y); break;
        case kActionModulo: v = y == 0 ? ScriptAtom::Number(std::numeric_limits<double>::quiet_NaN()) : ScriptAtom::Int(x % y); break;
        case kActionLess2: v = ScriptAtom::Boolean(x < y); break;
        case kActionGreater: v = ScriptAtom::Boolean(x > y); break;
        default: v = ScriptAtom::Boolean(x == y); break;
        }
    } else {
        const double x = b.RawNumber(), y = a.RawNumber();
        switch (code) {
        case kActionAdd2:
        case kActionSubtract:
        case kActionMultiply:
        case kActionModulo: v = ScriptAtom::Number(NumberArithmetic(code, x, y)); break;
        case kActionLess2:
        case kActionGreater:
            v = std::isnan(x) || std::isnan(y) ? ScriptAtom() : ScriptAtom::Boolean(code == kActionLess2 ? x < y : x > y);
            break;
        // One boxed NaN read twice is equal to itself, as the general rule has it.
        default: v = ScriptAtom::Boolean(x == y || a.SameWord(b)); break;
        }
    }
    return v;
}

// The object of a value whose own tag is kTagObject (checked by the caller): what AsObject
// gives for it, without the calls (the resolution of a bound value the tag rules out).
KESTREL_QUICK_INLINE ScriptObject* TaggedObject(const ScriptAtom& v)
{
    void* const p = reinterpret_cast<void*>(uintptr_t(v.Word() & ~ScriptAtom::kTagMask));
    return static_cast<ScriptObject*>(static_cast<corvex::RCObject*>(p));
}

// The string of a value whose own tag is kTagString or kTagName (checked by the caller).
KESTREL_QUICK_INLINE StringRep16* TaggedString(const ScriptAtom& v)
{
    return static_cast<StringRep16*>(reinterpret_cast<void*>(uintptr_t(v.Word() & ~ScriptAtom::kTagMask)));
}

} // namespace

// The common case alone, so that it saves no registers for the rest; out of line, as the
// action loop's compiled code is best with it there.
[[gnu::noinline]] StringRep16* Interpreter::PushedText(const char* text, int32_t version, uint64_t serial)
{
    const uint32_t slot = DecodedActions::TextPlace(text) % kPushedTextSlots;
    const PushedTextKey& key = pushedTextKeys_[slot];
    // Checked for this decoded form already: its bytes are the ones it was decoded from.
    if (key.text == text && serial != 0 && key.stamp == DecodedActions::TextStamp(serial, version))
        return pushedTexts_[slot].AsString();
    return PushedTextMiss(text, version, serial);
}

[[gnu::noinline]] StringRep16* Interpreter::PushedTextMiss(const char* text, int32_t version, uint64_t serial)
{
    const bool legacy = version < 6;
    const uint32_t slot = DecodedActions::TextPlace(text) % kPushedTextSlots;
    PushedTextKey& key = pushedTextKeys_[slot];
    if (key.text == text && bool(key.stamp & 1) == legacy) {
        StringRep16* s = pushedTexts_[slot].AsString();
        // The same place may hold another text by now (code of a movie that went).
        const uint16_t* units = s->GetChars();
        const int32_t n = s->Length();
        int32_t i = 0;
        while (i < n && text[i] && units[i] == uint8_t(text[i]))
            ++i;
        if (i == n && !text[i]) {
            key.stamp = DecodedActions::TextStamp(serial, version);
            NoteTextKeyChange();
            return s;
        }
    }
    StringRep16* s = StringRep16::FromCString(gc_, text, version);
    // Only short texts of ASCII letters, digits and marks: what names are made of.
    int32_t n = 0;
    while (n <= 64 && text[n] && uint8_t(text[n]) >= 0x20 && uint8_t(text[n]) < 0x7F)
        ++n;
    if (n == 0 || n > 64 || text[n])
        return s;
    s = names_->InternString(s, legacy);
    NoteTextKeyChange();
    key.text = text;
    key.stamp = DecodedActions::TextStamp(serial, version);
    key.nameFacts = NameFacts(s);
    pushedTexts_[slot] = ScriptAtom::String(s);
    return s;
}

// Where the next action starts: a jump before the block's start is malformed code (the
// running actions stop: -1); one past its end ends the block.
int Interpreter::SettleJump(const Frame& f, int32_t* next)
{
    if (*next < 0) {
        Abort(kMsgMalformed, "Error: A jump leads before the start of its block; all running actions were stopped.");
        return -1;
    }
    *next = std::min(*next, f.length);
    return 1;
}

// A comparison's result, fused with the actions compilers lay out after it: up to two Nots
// invert it, and an If then takes it at once; otherwise it is pushed. 1 when done, -1 when a
// jump leads before the block.
int Interpreter::ComparisonResult(Frame& f, bool result, int32_t* next)
{
    if (abort_ || nativeThrew_) {
        Push(ScriptAtom::Boolean(result));
        return 1;
    }
    for (int i = 0; i < 2 && *next < f.length && f.code[*next] == kActionNot; ++i) {
        result = !result;
        ++*next;
    }
    const int32_t at = *next;
    if (at + 5 <= f.length && f.code[at] == kActionIf) {
        *next = at + 5;
        if (result)
            *next += int16_t(f.code[at + 3] | (f.code[at + 4] << 8));
        return SettleJump(f, next);
    }
    Push(ScriptAtom::Boolean(result));
    return 1;
}

// The quick cases the byte reader and the decoded form share: each changes the stack only
// when it applies, and false leaves the action to the general path.
KESTREL_QUICK_INLINE bool Interpreter::QuickStep(bool increment)
{
    if (stack_.empty() || !stack_.back().IsRawInt())
        return false;
    stack_.back() = ScriptAtom::Int(int64_t(stack_.back().RawInt()) + (increment ? 1 : -1));
    return true;
}

// Out of line: the decoded loop's registers stay its own.
[[gnu::noinline]] bool Interpreter::JoinTopTexts()
{
    const size_t n = stack_.size();
    StringRep16* joined = StringRep16::Concat(stack_[n - 2].AsString(), stack_[n - 1].AsString());
    stack_.pop_back();
    stack_.back() = ScriptAtom::String(joined);
    return joined->Length() < 0x10000 || CheckTime();
}

KESTREL_QUICK_INLINE bool Interpreter::QuickNot()
{
    if (stack_.empty() || !stack_.back().IsRawBoolean())
        return false;
    stack_.back() = ScriptAtom::Boolean(!stack_.back().AsBool());
    return true;
}

// An own plain member of a plain object, named by an interned text.
KESTREL_QUICK_INLINE bool Interpreter::QuickGetMember(uint32_t* hint)
{
    const size_t n = stack_.size();
    ScriptAtom v;
    if (n < 2 || stack_[n - 2].GetTag() != ScriptAtom::kTagObject ||
        (stack_[n - 1].GetTag() != ScriptAtom::kTagString && stack_[n - 1].GetTag() != ScriptAtom::kTagName) ||
        !ReadPlainMember(*this, TaggedObject(stack_[n - 2]), TaggedString(stack_[n - 1]), &v, hint))
        return false;
    stack_.pop_back();
    stack_.back() = v;
    return true;
}

KESTREL_QUICK_INLINE bool Interpreter::QuickSetMember(uint32_t* hint)
{
    const size_t n = stack_.size();
    if (n < 3 || stack_[n - 3].GetTag() != ScriptAtom::kTagObject ||
        (stack_[n - 2].GetTag() != ScriptAtom::kTagString && stack_[n - 2].GetTag() != ScriptAtom::kTagName) ||
        !StorePlainMember(*this, TaggedObject(stack_[n - 3]), TaggedString(stack_[n - 2]), stack_[n - 1], hint))
        return false;
    // Not resize: its general form is a call of its own.
    stack_.pop_back();
    stack_.pop_back();
    stack_.pop_back();
    return true;
}

// Numbers, registers and jumps, which most loops are made of, without the general rules'
// conversions: 1 when done (with `next` set), 0 for the general path (strings, objects, bound
// values, anything else), -1 when the running actions stop. Apart from the action loop, so
// that its frame stays small in unoptimized builds, where each call nests one.
KESTREL_QUICK_INLINE int Interpreter::QuickAction(Frame& f, uint8_t code, const uint8_t* body, int32_t bodyLen,
                                                  int32_t* next)
{
    switch (code) {
    case kActionPush: {
        // The body is measured first (texts to their ends) so that a bad one pushes nothing
        // here.
        const uint8_t* q = body;
        const uint8_t* const e = body + bodyLen;
        bool plain = true;
        while (q < e && plain) {
            if (*q == 0) {
                const void* end = std::memchr(q + 1, 0, size_t(e - q - 1));
                plain = end != nullptr;
                q = plain ? static_cast<const uint8_t*>(end) + 1 : e;
                continue;
            }
            static constexpr int8_t kSize[10] = {-1, 4, 0, 0, 1, 1, 8, 4, 1, 2};
            const int32_t size = *q < 10 ? kSize[*q] : -1;
            plain = size >= 0 && e - q > size;
            q += 1 + (size > 0 ? size : 0);
        }
        if (!plain)
            return 0;
        for (q = body; q < e;) {
            const uint8_t type = *q++;
            switch (type) {
            case 0: {
                const char* text = reinterpret_cast<const char*>(q);
                q += std::strlen(text) + 1;
                Push(ScriptAtom::String(PushedText(text, f.version)));
                break;
            }
            case 1: {
                const uint32_t bits = ReadU32(&q);
                float v;
                std::memcpy(&v, &bits, 4);
                Push(ScriptAtom::Number(v));
                break;
            }
            case 2: Push(ScriptAtom::Null()); break;
            case 3: Push(ScriptAtom()); break;
            case 4: {
                ScriptAtom* slot = Register(f, *q++);
                Push(slot ? *slot : ScriptAtom());
                break;
            }
            case 5: Push(ScriptAtom::Boolean(*q++ != 0)); break;
            case 6: {
                // The high word comes first, each word little-endian.
                const uint64_t hi = ReadU32(&q);
                const uint64_t bits = (hi << 32) | ReadU32(&q);
                double v;
                std::memcpy(&v, &bits, 8);
                Push(ScriptAtom::Number(v));
                break;
            }
            case 7: Push(ScriptAtom::Int(int32_t(ReadU32(&q)))); break;
            default: {
                const uint32_t index = type == 8 ? q[0] : uint32_t(q[0] | (q[1] << 8));
                q += type == 8 ? 1 : 2;
                // With no pool in force nothing is pushed.
                ScriptAtom v;
                if (f.pool && (f.pool->GetString(index, &v), true))
                    Push(v);
                break;
            }
            }
        }
        return 1;
    }
    case kActionPop:
        if (!stack_.empty())
            stack_.pop_back();
        return 1;
    case kActionStoreRegister:
        if (bodyLen >= 1) {
            if (ScriptAtom* slot = Register(f, body[0]))
                *slot = stack_.empty() ? ScriptAtom() : stack_.back();
            // A Pop right after is the same store.
            if (*next < f.length && f.code[*next] == kActionPop) {
                if (!stack_.empty())
                    stack_.pop_back();
                ++*next;
            }
            return 1;
        }
        return 0;
    case kActionJump:
    case kActionIf:
        if (bodyLen >= 2) {
            bool taken = true;
            if (code == kActionIf) {
                const ScriptAtom c = Pop();
                taken = c.IsRawBoolean() ? c.AsBool() : c.IsRawInt() ? c.RawInt() != 0 : ToBoolean(c);
            }
            if (taken)
                *next += int16_t(body[0] | (body[1] << 8));
            return SettleJump(f, next);
        }
        return 0;
    case kActionAdd2:
    case kActionSubtract:
    case kActionMultiply:
    case kActionModulo:
    case kActionLess2:
    case kActionGreater:
    case kActionStrictEquals:
    case kActionEquals2: {
        const size_t n = stack_.size();
        if (n < 2)
            return 0;
        const ScriptAtom a = stack_[n - 1], b = stack_[n - 2];
        if (!a.IsRawNumeric() || !b.IsRawNumeric())
            return 0;
        const ScriptAtom v = NumericResult(code, a, b);
        stack_.pop_back();
        if (code == kActionAdd2 || code == kActionSubtract || code == kActionMultiply || code == kActionModulo ||
            v.IsUndefined()) {
            stack_.back() = v;
            return 1;
        }
        stack_.pop_back();
        return ComparisonResult(f, v.AsBool(), next);
    }
    case kActionIncrement:
    case kActionDecrement:
        return QuickStep(code == kActionIncrement) ? 1 : 0;
    case kActionNot:
        return QuickNot() ? 1 : 0;
    default:
        return 0;
    }
}

// The text actions that measure, cut and read codes: out of the action loop, whose frame
// stays small in unoptimized builds, where each nested call adds one.
[[gnu::noinline]] void Interpreter::TextMeasureAction(Frame& f, uint8_t code)
{
    switch (code) {
    case kActionStringLength:
    case kActionMBStringLength: {
        ScriptAtom a = Pop();
        if (f.version >= 6 && a.IsString()) {
            Push(ScriptAtom::Int(a.AsString()->Length()));
        } else if (ScriptObject* o = a.AsObject(); f.version >= 6 && o && o->Kind() == ObjectKind::kString) {
            const ScriptAtom p = o->GetPrimitive();
            Push(ScriptAtom::Int(p.IsString() ? p.AsString()->Length() : 0));
        } else if (f.version >= 6) {
            // Other values count by the characters of their text, not its units.
            int32_t n = std::numeric_limits<int32_t>::max();
            UTF8CharsEnd(ToString(a)->ToUTF8(), 0, &n);
            Push(ScriptAtom::Int(n));
        } else {
            StringRep16* s = ToString(a);
            // Older movies count the bytes of their code page's text; the multi-byte form counts
            // a double-byte character once where the code page has them.
            const bool characters = code == kActionMBStringLength && (!s->Legacy() || PlatformSystemCodePageIsDoubleByte());
            Push(ScriptAtom::Int(characters ? s->Length() : int32_t(s->ToCString().size())));
        }
        break;
    }
    case kActionStringExtract:
    case kActionMBStringExtract: {
        int32_t count = ToInt32(Pop());
        int32_t index = ToInt32(Pop());
        const ScriptAtom source = Pop();
        StringRep16* s = source.IsString() ? source.AsString() : nullptr;
        // A String object gives its own text, whatever its toString says.
        if (ScriptObject* o = source.AsObject(); f.version >= 6 && o && o->Kind() == ObjectKind::kString)
            s = o->GetPrimitive().IsString() ? o->GetPrimitive().AsString() : EmptyString();
        if (f.version >= 6 && !s) {
            // Other values are cut by the characters of their text.
            const std::string text = UTF8Chars(ToString(source)->ToUTF8(), int64_t(index) - 1, count);
            Push(ScriptAtom::String(StringRep16::FromUTF8(gc_, text)));
            return;
        }
        if (!s)
            s = ToString(source);
        // Older movies cut their code page's text by bytes, the multi-byte form by characters
        // where the code page has double-byte ones: a unit past 255 is two bytes.
        if (f.version < 6 && s->Legacy() && (code == kActionStringExtract || !PlatformSystemCodePageIsDoubleByte())) {
            const std::string bytes = s->ToCString();
            const int64_t L = int64_t(bytes.size());
            const int64_t from = std::clamp<int64_t>(int64_t(index) - 1, 0, L);
            const int64_t n = count >= 0 && count < L - from ? count : L - from;
            Push(ScriptAtom::String(StringRep16::FromCString(gc_, bytes.substr(size_t(from), size_t(n)).c_str(), f.version)));
            return;
        }
        const int32_t L = s->Length();
        int32_t from = index < 1 ? 0 : std::min(L, index - 1);
        int32_t n = count < 0 ? L - from : std::min(L - from, count);
        Push(ScriptAtom::String(StringRep16::Substring(s, from, from + n)));
        break;
    }
    case kActionCharToAscii:
    case kActionMBCharToAscii: {
        StringRep16* s = ToString(Pop());
        if (f.version >= 6)
            Push(ScriptAtom::Int(FirstUnit(gc_, s->ToUTF8())));
        else {
            // The first byte of an older movie's text; the multi-byte form takes a double-byte
            // character whole where the code page has them.
            const int32_t unit = s->IsEmpty() ? 0 : s->GetChars()[0];
            const bool whole = !s->Legacy() || (code == kActionMBCharToAscii && PlatformSystemCodePageIsDoubleByte());
            Push(ScriptAtom::Int(unit > 0xFF && !whole ? unit >> 8 : unit));
        }
        break;
    }
    default:
        break;
    }
}

// Inline: the call action's only helper on its quick path.
[[gnu::always_inline]] inline void Interpreter::PopCallArgs(int32_t count, CallArgs* out)
{
    count = int32_t(std::min<size_t>(size_t(std::max(count, 0)), stack_.size()));
    if (count > CallArgs::kFew) {
        ArgBuffer* many = out->Many();
        PopArgs(count, many);
        out->list = many->List();
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        out->few[i] = stack_.back();
        stack_.pop_back();
    }
    out->list = ArgList(out->few, size_t(count));
}

// CallFunction, NewObject, CallMethod and NewMethod: the callee and its arguments off the
// stack, its result pushed. False when the call threw or stopped the actions, with *exit
// telling which. The byte reader and the decoded form both call here.
bool Interpreter::CallAction(Frame& f, uint8_t code, Exit* exitOut, bool mayLeaveTheCall)
{
    const bool construct = code == kActionNewObject || code == kActionNewMethod;
    CallArgs args;
    ScriptObject* fo = nullptr;
    ScriptAtom thisValue;
    ScriptObject* superHome = nullptr;
    bool superConstructor = false;
    // Compilers push the count as an integer.
    auto count = [&]() {
        const ScriptAtom c = Pop();
        return c.IsRawInt() ? c.RawInt() : ToInt32(c);
    };
    ScriptThread* const caller = EffectiveTarget(f);
    if (code == kActionCallFunction || code == kActionNewObject) {
        // Compilers push the name as a text, interned when pushed.
        const ScriptAtom nameValue = Pop();
        const ScriptAtom::Tag tag = nameValue.GetTag();
        StringRep16* n = (tag == ScriptAtom::kTagString || tag == ScriptAtom::kTagName) &&
                                 names_->IsInterned(nameValue.AsString())
                             ? nameValue.AsString()
                             : ToName(nameValue);
        PopCallArgs(count(), &args);
        ScriptAtom fn;
        ScriptObject* where = nullptr;
        if (!GetVariable(f, n, &fn, false, construct ? nullptr : &where))
            WarnNotAFunction(n);
        fo = fn.GetTag() == ScriptAtom::kTagObject ? TaggedObject(fn) : fn.AsObject();
        // A function acts on the object it was found on: a with block's object, a clip of the
        // scope chain (SetTarget's in the timeline's slot), the global object, what a path led
        // to. A function's locals are no object for it to have: a local function acts on the
        // caller's timeline.
        if (!construct) {
            ScriptThread* const t = EffectiveTarget(f);
            if (where && !where->IsActivation())
                thisValue = ScriptAtom::Object(where);
            else if (t)
                thisValue = ScriptAtom::Object(ClipObject(t));
        }
    } else {
        ScriptAtom nameValue = Pop();
        ScriptAtom ov = Pop();
        PopCallArgs(count(), &args);
        if (ScriptObject* o = ToObject(ov)) {
            bool callSelf = nameValue.IsUndefined() || (nameValue.IsString() && nameValue.AsString()->IsEmpty());
            ScriptAtom fn;
            thisValue = ov.IsObject() ? ov : ScriptAtom::Object(o);
            // A method found on a prototype takes its super from there (code of version 7
            // and later; a new object's super starts from the constructor's prototype).
            ScriptObject** const holder = construct ? nullptr : &superHome;
            if (ScriptObject* target = o->GetSuperTarget()) {
                // super(...) runs the parent constructor, super.m(...) the parent's m, on this.
                // The parent constructor's own super starts one prototype further up.
                thisValue = ScriptAtom::Object(target);
                if (callSelf) {
                    GetMember(o, presets_.dunderConstructor, &fn);
                    superHome = o->GetProto();
                    superConstructor = true;
                } else if (StringRep16* n = ToName(nameValue); !GetMember(o, n, &fn, holder)) {
                    WarnNotAFunction(n);
                }
            } else if (callSelf) {
                fn = ScriptAtom::Object(o);
                thisValue = ScriptAtom();
            } else if (StringRep16* n = ToName(nameValue); !GetMember(o, n, &fn, holder)) {
                WarnNotAFunction(n);
            }
            fo = fn.AsObject();
        } else if (nameValue.IsString() && !nameValue.AsString()->IsEmpty()) {
            // A method of nothing names nothing.
            WarnNotAFunction(ToName(nameValue));
        }
    }
    // The calling timeline went away while the name was looked up (a getter removed it):
    // nothing is called.
    if (caller && !EffectiveTarget(f))
        fo = nullptr;
    ScriptAtom result;
    if (fo && fo->IsFunction()) {
        // Running code is inside the heap already: a bare callee needs no more than its frame.
        ScriptFunctionObject* bare = BareCallee(fo, construct);
        const bool inHeap = !frames_.empty() && corvex::GC::getCurrentGC() == gc_;
        if (bare && inHeap && mayLeaveTheCall) {
            Exit refused = Exit::kEnd;
            if ((switchedTo_ = EnterSwitchedCall(bare, thisValue, args.list, &refused)))
                return true;
            if (refused != Exit::kEnd) {
                *exitOut = refused;
                return false;
            }
        }
        const Exit exit = bare && inHeap ? CallBare(bare, thisValue, args.list, &result)
                                         : CallFunctionObject(fo, thisValue, args.list, construct, &result, superHome);
        if (construct && notices_ && result.AsObject()) [[unlikely]]
            notices_->ObjectMade(result.AsObject());
        if (exit == Exit::kThrow || exit == Exit::kAbort) {
            *exitOut = exit;
            return false;
        }
        // A native parent constructor works on this, which super(...) gives back.
        if (superConstructor && fo->Aux()->nativeProc)
            result = thisValue;
    }
    Push(result);
    return true;
}

[[gnu::noinline]] void Interpreter::WarnNotAFunction(StringRep16* name)
{
    if (!consoleMessage || buildingGlobals_)
        return;
    // Compared as texts: names of movies before version 6 are of another form.
    const std::string text = name->ToUTF8();
    for (int32_t i = 0; i < kEventNames; ++i) {
        const char* event = ClipHandlerName(i);
        if (text == (event ? event : ""))
            return;
    }
    consoleMessage(kMsgNotAFunction, text, {});
}

// The actions whose operands are texts, out of the action loop so that its frame does not
// hold their texts.
[[gnu::noinline]] bool Interpreter::TextOperandAction(Frame& f, uint8_t code, BodyReader& r)
{
    ScriptThread* const target = EffectiveTarget(f);
    switch (code) {
    case kActionGoToLabel: {
        std::string label;
        r.Str(&label);
        // A label cut short is no label: going to what is left of it would go somewhere else.
        if (r.bad) {
            Abort(kMsgMalformed, "Error: A GoToLabel action is cut short; all running actions were stopped.");
            return false;
        }
        // The label of this action matches in any case, whatever the movie's version.
        if (clips_ && target)
            clips_->GotoLabel(target, label, false, true);
        break;
    }
    case kActionSetTarget: {
        std::string path;
        r.Str(&path);
        // A name cut short would read as the empty one and hand the actions to the wrong timeline.
        if (r.bad) {
            Abort(kMsgMalformed, "Error: A SetTarget action is cut short; all running actions were stopped.");
            return false;
        }
        if (path.empty()) {
            f.setTargetActive = false;
            f.setTarget = ClipRef();
        } else {
            // From the block's own timeline, also while another SetTarget holds (from the
            // root movie once that timeline went).
            ScriptThread* clip = ResolveTargetPath(PathStart(f.target.get()), path, f.version >= 7, true);
            if (!clip)
                DebugEvent(kDebugEventTargetNotFound, path);
            f.setTargetActive = true;
            f.setTarget = ClipRef(clip);
        }
        break;
    }
    default: {
        // Commands for the playing program are served; other URLs load movies, or open
        // pages in the browser.
        std::string url, window;
        uint8_t loadFlags = 0;
        if (code == kActionGetURL2) {
            loadFlags = r.U8();
            window = ToUtf8(Pop());
            url = ToUtf8(Pop());
        } else {
            r.Str(&url);
            r.Str(&window);
        }
        if (clips_)
            clips_->GetURL(target, url, window, loadFlags);
        break;
    }
    }
    return true;
}

// SetTarget2, out of the action loop so that the loop's frame does not hold its text.
[[gnu::noinline]] void Interpreter::SetTargetByValue(Frame& f, ScriptAtom v)
{
    // A value whose text is empty (undefined before version 7 too) ends the SetTarget in
    // force, as the empty name does; an object's text is not asked for (its toString would run).
    if (!v.AsObject() && ToUtf8(v).empty()) {
        f.setTargetActive = false;
        f.setTarget = ClipRef();
        return;
    }
    const bool outer = resolvingTarget_;
    resolvingTarget_ = true;
    // Named from the block's own timeline, as SetTarget names it.
    ScriptThread* clip = TargetOf(f, v, true);
    resolvingTarget_ = outer;
    // An object's text would run its toString: only a primitive's is told.
    if (!clip && f.debug)
        DebugEvent(kDebugEventTargetNotFound, v.IsObject() ? std::string() : ToUtf8(v));
    f.setTargetActive = true;
    f.setTarget = ClipRef(clip);
}

KESTREL_STEP_INLINE bool Interpreter::StepBytes(Frame& f, int32_t* pcIo, int32_t& skip, Exit* exitOut, bool counted)
{
    int32_t pc = *pcIo;
    auto leave = [pcIo, exitOut](int32_t at, Exit e) {
        *pcIo = at;
        *exitOut = e;
        return false;
    };
    auto registerSlot = [&](uint32_t n) -> ScriptAtom* { return Register(f, n); };
    auto target = [&]() { return EffectiveTarget(f); };
    // Whether the 0-based frame has arrived in the movie of a clip: a sprite is whole once
    // defined, while the movie around it may still be loading.
    auto FrameLoaded = [&](ScriptThread* clip, int32_t frame) {
        ScriptThread* movie = clip->movie ? static_cast<ScriptThread*>(clip->movie) : clip;
        return frame < 0 || ToInt32(clips_->GetProperty(movie, kPropFramesLoaded)) > frame;
    };

    const uint8_t* const bytes = f.code;
    const int32_t length = f.length;
    if (abort_)
        return leave(pc, Exit::kAbort);
    const uint8_t code = bytes[pc];
    if (code == kActionEnd)
        return leave(pc, Exit::kEnd);
    if (f.debug) [[unlikely]] {
        DebugBeforeAction(f, pc);
        if (abort_)
            return leave(pc, Exit::kAbort);
    }
    int32_t next = pc + 1;
    const uint8_t* body = nullptr;
    int32_t bodyLen = 0;
    if (code >= 0x80) {
        if (pc + 3 > length) {
            Abort(kMsgMalformed, "Error: An action record is cut short; all running actions were stopped.");
            return leave(pc, Exit::kAbort);
        }
        bodyLen = bytes[pc + 1] | (bytes[pc + 2] << 8);
        body = bytes + pc + 3;
        next = pc + 3 + bodyLen;
        if (next > length) {
            Abort(kMsgMalformed, "Error: An action record reaches past the end of its block; all running actions were stopped.");
            return leave(pc, Exit::kAbort);
        }
    }
    if (!counted && !CountAction())
        return leave(pc, Exit::kAbort);
    // Actions a WaitForFrame passes over while its frame is still loading.
    if (skip > 0) {
        --skip;
        *pcIo = next;
        return true;
    }
    if (const int quick = QuickAction(f, code, body, bodyLen, &next)) {
        if (quick < 0)
            return leave(pc, Exit::kAbort);
        *pcIo = next;
        return true;
    }

    BodyReader r{body, body + bodyLen};
    Exit exit = Exit::kEnd;
    bool stop = false;

    switch (code) {
    // Timeline control.
    case kActionNextFrame:
        if (clips_ && target())
            clips_->NextFrame(target());
        break;
    case kActionPrevFrame:
        if (clips_ && target())
            clips_->PrevFrame(target());
        break;
    case kActionPlay:
        if (clips_ && target())
            clips_->Play(target());
        break;
    case kActionStop:
        if (clips_ && target())
            clips_->Stop(target());
        break;
    case kActionToggleQuality:
        if (clips_)
            clips_->ToggleQuality();
        break;
    case kActionStopSounds:
        if (clips_)
            clips_->StopAllSounds(target() ? target() : RunningTimeline());
        break;
    case kActionGotoFrame: {
        int32_t frame = r.U16();
        if (clips_ && target())
            clips_->GotoFrame(target(), frame, false);
        break;
    }
    case kActionGoToLabel:
    case kActionSetTarget:
    case kActionGetURL:
    case kActionGetURL2:
        if (!TextOperandAction(f, code, r))
            return leave(pc, Exit::kAbort);
        break;
    case kActionGotoFrame2: {
        uint8_t flags = r.U8();
        int32_t bias = (flags & 2) ? r.U16() : 0;
        ScriptAtom frame = Pop();
        GotoFrameOf(target(), frame, flags & 1, bias);
        break;
    }
    case kActionSetTarget2:
        SetTargetByValue(f, Pop());
        break;
    case kActionGetProperty: {
        int32_t index = ToInt32(Pop());
        ScriptAtom t = Pop();
        ScriptThread* clip = TargetOf(f, t);
        if (clips_ && clip && index >= 0 && index < kPropCount)
            Push(clips_->GetProperty(clip, index));
        else
            Push(ScriptAtom());
        break;
    }
    case kActionSetProperty: {
        ScriptAtom value = Pop();
        int32_t index = ToInt32(Pop());
        ScriptThread* clip = TargetOf(f, Pop());
        if (clips_ && clip && index >= 0 && index < kPropCount)
            clips_->SetProperty(clip, index, value, ToNumber(value));
        break;
    }
    case kActionTargetPath: {
        ScriptObject* o = Pop().AsObject();
        if (o && o->GetSObject() && clips_)
            Push(ScriptAtom::String(NewString(clips_->TargetPath(o->GetSObject(), true).c_str())));
        else
            Push(ScriptAtom());
        break;
    }
    case kActionCloneSprite: {
        const int32_t depth = ToInt32(Pop());
        const std::string name = ToUtf8(Pop());
        ScriptThread* source = TargetOf(f, Pop());
        if (clips_ && source && depth >= 0)
            clips_->DuplicateClip(source, name, depth);
        break;
    }
    case kActionRemoveSprite: {
        ScriptThread* clip = TargetOf(f, Pop());
        if (clips_ && clip)
            clips_->RemoveClip(clip, f.version);
        break;
    }
    case kActionStartDrag: {
        ScriptThread* clip = TargetOf(f, Pop());
        const bool lockCenter = ToInt32(Pop()) != 0;
        // Only a constraint of exactly 1 has its four bounds below it on the stack.
        const bool constrain = ToInt32(Pop()) == 1;
        SRECT bounds;
        if (constrain) {
            const int32_t bottom = ToInt32(Pop()), right = ToInt32(Pop());
            const int32_t top = ToInt32(Pop()), left = ToInt32(Pop());
            bounds = DragBounds(left, top, right, bottom);
        }
        if (clips_ && clip)
            clips_->StartDrag(clip, lockCenter, constrain ? &bounds : nullptr);
        break;
    }
    case kActionEndDrag:
        if (clips_)
            clips_->StopDrag();
        break;
    case kActionTrace: {
        ScriptAtom v = Pop();
        // Trace writes undefined as "undefined" whatever the version.
        Trace(v.IsUndefined() ? std::string("undefined") : ToUtf8(v));
        break;
    }
    case kActionDebuggerStop:
        DebugStopRequested(f);
        break;
    case kActionWaitForFrame: {
        const int32_t frame = r.U16();
        const uint8_t count = r.U8();
        if (clips_ && target() && !FrameLoaded(target(), frame))
            skip = count;
        break;
    }
    case kActionWaitForFrame2: {
        const uint8_t count = r.U8();
        ScriptAtom frame = Pop();
        if (clips_ && FrameStillLoading(target(), frame))
            skip = count;
        break;
    }
    case kActionCall: {
        ScriptAtom frame = Pop();
        if (!CallFrame(clips_ ? target() : nullptr, frame))
            return leave(pc, Exit::kAbort);
        break;
    }

    // Stack, registers and control.
    case kActionPop:
        Pop();
        break;
    case kActionPushDuplicate:
        Push(stack_.empty() ? ScriptAtom() : stack_.back());
        break;
    case kActionStackSwap: {
        ScriptAtom a = Pop(), b = Pop();
        Push(std::move(a));
        Push(std::move(b));
        break;
    }
    case kActionStoreRegister: {
        ScriptAtom* slot = registerSlot(r.U8());
        if (slot)
            *slot = stack_.empty() ? ScriptAtom() : stack_.back();
        break;
    }
    case kActionConstantPool: {
        bool complete = false;
        ScriptConstantPool* pool = ScriptConstantPool::Create(this, body, bodyLen, &complete);
        if (!complete) {
            Abort(kMsgMalformed, "Error: A constant pool is cut short; all running actions were stopped.");
            return leave(pc, Exit::kAbort);
        }
        f.pool = pool;
        break;
    }
    case kActionStrictMode:
        break;
    case kActionPush:
        while (r.Left() > 0) {
            uint8_t type = r.U8();
            switch (type) {
            case 0:
                Push(ScriptAtom::String(PushedText(r.StrInPlace(), f.version)));
                break;
            case 1:
                Push(ScriptAtom::Number(r.F32()));
                break;
            case 2:
                Push(ScriptAtom::Null());
                break;
            case 3:
                Push(ScriptAtom());
                break;
            case 4: {
                ScriptAtom* slot = registerSlot(r.U8());
                Push(slot ? *slot : ScriptAtom());
                break;
            }
            case 5:
                Push(ScriptAtom::Boolean(r.U8() != 0));
                break;
            case 6:
                Push(ScriptAtom::Number(r.F64()));
                break;
            case 7:
                Push(ScriptAtom::Int(int32_t(r.U32())));
                break;
            case 8:
            case 9: {
                uint32_t index = type == 8 ? r.U8() : r.U16();
                // With no pool in force nothing is pushed.
                ScriptAtom v;
                if (f.pool && (f.pool->GetString(index, &v), true))
                    Push(v);
                break;
            }
            default:
                Abort(kMsgMalformed, "Error: A Push action holds a value of unknown type; all running actions were stopped.");
                return leave(pc, Exit::kAbort);
            }
            if (r.bad) {
                Abort(kMsgMalformed, "Error: A Push action is cut short; all running actions were stopped.");
                return leave(pc, Exit::kAbort);
            }
        }
        break;
    case kActionJump:
        next = next + r.S16();
        break;
    case kActionIf: {
        int16_t offset = r.S16();
        if (ToBoolean(Pop()))
            next = next + offset;
        break;
    }

    // Arithmetic.
    case kActionAdd:
    case kActionSubtract:
    case kActionMultiply:
    case kActionDivide:
    case kActionModulo: {
        double a = ToNumber(Pop());
        if (code == kActionDivide && a == 0 && f.version <= 4 && !f.isFunction) {
            Pop();
            Push(ScriptAtom::String(NewString("#ERROR#")));
            break;
        }
        double b = ToNumber(Pop());
        double v = code == kActionAdd        ? b + a
                   : code == kActionSubtract ? b - a
                   : code == kActionMultiply ? b * a
                   : code == kActionDivide   ? b / a
                                             : NumberModulo(b, a);
        Push(ScriptAtom::Number(v));
        break;
    }
    case kActionAdd2: {
        ScriptAtom a = Pop(), b = Pop();
        ScriptAtom sum = Add2(b, a);
        if (sum.IsString() && sum.AsString()->Length() >= 0x10000 && !CheckTime()) return leave(pc, Exit::kAbort);
        Push(std::move(sum));
        break;
    }
    case kActionIncrement:
    case kActionDecrement: {
        ScriptAtom a = Pop();
        int delta = code == kActionIncrement ? 1 : -1;
        if (a.IsInt())
            Push(ScriptAtom::Int(int64_t(a.AsInt()) + delta));
        else
            Push(ScriptAtom::Number(ToNumber(a) + delta));
        break;
    }
    case kActionToInteger: {
        double d = ToNumber(Pop());
        Push(ScriptAtom::Int(std::isfinite(d) ? ToInt32(ScriptAtom::Number(std::trunc(d))) : 0));
        break;
    }
    case kActionToNumber:
        Push(ScriptAtom::Number(ToNumber(Pop())));
        break;
    case kActionToString:
        Push(ScriptAtom::String(ToStringAtom(Pop())));
        break;
    case kActionTypeOf:
        Push(ScriptAtom::Name(Name(TypeOf(Pop()))));
        break;
    case kActionGetTime:
        Push(ScriptAtom::Number(std::floor(corvex::readClockJittered(clips_ ? clips_->TimerJitterMicros() : 0, [this] { return TimeOrigin(); }))));
        break;
    case kActionRandomNumber: {
        double bound = ToNumber(Pop());
        // Capped above, and anything not above 0 (NaN, -Infinity, bounds past INT32_MIN) is
        // no bound at all: converting those would be undefined.
        const int32_t n = bound >= 2147483647.0 ? 2147483647 : bound > 0 ? int32_t(bound) : 0;
        Push(ScriptAtom::Int(n > 0 ? int32_t(NextRandom() % uint32_t(n)) : 0));
        break;
    }

    // Comparisons and logic.
    case kActionEquals: {
        double a = ToNumber(Pop()), b = ToNumber(Pop());
        if (ComparisonResult(f, a == b, &next) < 0)
            return leave(pc, Exit::kAbort);
        break;
    }
    case kActionLess: {
        ScriptAtom a = Pop();
        double b = ToNumber(Pop());
        if (ComparisonResult(f, b < ToNumber(a), &next) < 0)
            return leave(pc, Exit::kAbort);
        break;
    }
    case kActionAnd:
    case kActionOr: {
        bool a = ToBoolean(Pop());
        ScriptAtom b = Pop();
        if (ComparisonResult(f, code == kActionAnd ? (a && ToBoolean(b)) : (a || ToBoolean(b)), &next) < 0)
            return leave(pc, Exit::kAbort);
        break;
    }
    case kActionNot:
        Push(ScriptAtom::Boolean(!ToBoolean(Pop())));
        break;
    case kActionStringEquals:
    case kActionStringLess:
    case kActionStringGreater: {
        StringRep16* a = ToString(Pop());
        StringRep16* b = ToString(Pop());
        int32_t c = StringRep16::Compare(b, a);
        bool v = code == kActionStringEquals ? c == 0 : code == kActionStringLess ? c < 0 : c > 0;
        // Compare gives 1 for ("", non-empty): order them by length instead.
        if (code != kActionStringEquals && (a->IsEmpty() || b->IsEmpty()))
            v = code == kActionStringLess ? b->Length() < a->Length() : b->Length() > a->Length();
        if (ComparisonResult(f, v, &next) < 0)
            return leave(pc, Exit::kAbort);
        break;
    }
    case kActionLess2:
    case kActionGreater: {
        ScriptAtom a = Pop(), b = Pop();
        int32_t c = code == kActionLess2 ? CompareLess(b, a) : CompareLess(a, b);
        if (c < 0)
            Push(ScriptAtom());
        else if (ComparisonResult(f, c == 1, &next) < 0)
            return leave(pc, Exit::kAbort);
        break;
    }
    case kActionEquals2: {
        ScriptAtom a = Pop(), b = Pop();
        if (f.version < 6) {
            ScriptAtom pa, pb;
            a = ToPrimitive(a, &pa, kHintNumber) ? pa : a;
            b = ToPrimitive(b, &pb, kHintNumber) ? pb : b;
        }
        if (ComparisonResult(f, AbstractEquals(a, b), &next) < 0)
            return leave(pc, Exit::kAbort);
        break;
    }
    case kActionStrictEquals: {
        ScriptAtom a = Pop(), b = Pop();
        if (ComparisonResult(f, StrictEquals(a, b), &next) < 0)
            return leave(pc, Exit::kAbort);
        break;
    }

    // Bits.
    case kActionBitAnd:
    case kActionBitOr:
    case kActionBitXor:
    case kActionBitLShift:
    case kActionBitRShift:
    case kActionBitURShift: {
        int32_t a = ToInt32(Pop()), b = ToInt32(Pop());
        switch (code) {
        case kActionBitAnd:
            Push(ScriptAtom::Int(b & a));
            break;
        case kActionBitOr:
            Push(ScriptAtom::Int(b | a));
            break;
        case kActionBitXor:
            Push(ScriptAtom::Int(b ^ a));
            break;
        case kActionBitLShift:
            Push(ScriptAtom::Int(int32_t(uint32_t(b) << (a & 31))));
            break;
        case kActionBitRShift:
            Push(ScriptAtom::Int(b >> (a & 31)));
            break;
        default: {
            uint32_t v = uint32_t(b) >> (a & 31);
            if (f.version == 8 || f.version == 9)
                Push(ScriptAtom::Int(int32_t(v)));
            else
                Push(ScriptAtom::UInt(v));
        }
        }
        break;
    }

    // Strings.
    case kActionStringAdd: {
        StringRep16* a = ToString(Pop());
        StringRep16* b = ToString(Pop());
        Push(ScriptAtom::String(StringRep16::Concat(b, a)));
        break;
    }
    case kActionStringLength:
    case kActionMBStringLength:
    case kActionStringExtract:
    case kActionMBStringExtract:
    case kActionCharToAscii:
    case kActionMBCharToAscii:
        TextMeasureAction(f, code);
        break;
    case kActionAsciiToChar:
    case kActionMBAsciiToChar: {
        uint16_t unit = uint16_t(ToInt32(Pop()));
        // Older movies make one byte of the code, unless the multi-byte form is asked for.
        if (f.version < 6 && code == kActionAsciiToChar)
            unit &= 0xFF;
        if (unit == 0) {
            Push(ScriptAtom::String(EmptyString()));
            break;
        }
        if (f.version >= 6 && unit >= 0xD800 && unit <= 0xDBFF)
            unit = 0xFFFD;
        Push(ScriptAtom::String(StringRep16::CreateExact(gc_, &unit, 1, f.version < 6)));
        break;
    }

    // Variables and members.
    case kActionGetVariable: {
        StringRep16* n = ToName(Pop());
        ScriptAtom v;
        // The console hears of reads that find nothing, out of the quick path.
        if (!consoleMessage) [[likely]]
            GetVariable(f, n, &v, true);
        else
            VariableAction(f, n, &v, next);
        Push(v);
        break;
    }
    case kActionSetVariable: {
        ScriptAtom value = Pop();
        StringRep16* n = ToName(Pop());
        SetVariable(f, n, value);
        break;
    }
    case kActionDefineLocal:
    case kActionDefineLocal2: {
        ScriptAtom value = code == kActionDefineLocal ? Pop() : ScriptAtom();
        StringRep16* n = ToName(Pop());
        if (f.isFunction && f.activation) {
            if (code == kActionDefineLocal || !f.activation->FindVisible(n, f.version))
                PutWatched(f.activation, n, value, kDontDelete);
        } else if (ScriptThread* t = EffectiveTarget(f); t && !Reachable(*this, ClipObject(t))) {
            // A target another domain keeps closed takes no local, not even as a clip
            // property (which a SetVariable would set).
        } else if (code == kActionDefineLocal) {
            SetVariable(f, n, value);
        } else {
            ScriptAtom existing;
            if (!GetVariable(f, n, &existing))
                SetVariable(f, n, ScriptAtom());
        }
        break;
    }
    case kActionDelete: {
        StringRep16* n = ToName(Pop());
        ScriptAtom ov = Pop();
        ScriptObject* o = ToObject(ov);
        bool done = false;
        // Shared-object data records the removal for its synchronisation.
        if (o && ov.IsObject()) {
            done = SharedObjectData::IsSharedData(o) ? SharedObjectData::RemoveMember(o, n) : o->DeleteMember(n);
        } else {
            // The target's movie decides, not the running code's (they differ under a
            // SetTarget into a movie of another version).
            const ScriptThread* t = EffectiveTarget(f);
            const int32_t targetVersion = t && t->movie ? t->FileVersion() : f.version;
            if (targetVersion < 7)
                done = DeleteVariable(f, n);
        }
        Push(ScriptAtom::Boolean(done));
        break;
    }
    case kActionDelete2: {
        StringRep16* n = ToName(Pop());
        Push(ScriptAtom::Boolean(DeleteVariable(f, n)));
        break;
    }
    case kActionGetMember: {
        // An own plain member of a plain object, named by an interned text, is read at
        // once (here rather than on the quick path, whose registers the numeric loops
        // need).
        if (QuickGetMember())
            break;
        ScriptAtom nameValue = Pop();
        ScriptObject* o = ToObject(Pop());
        ScriptAtom v;
        if (o && !consoleMessage) [[likely]] {
            StringRep16* n = ToName(nameValue);
            if (!GetMember(o, n, &v)) [[unlikely]]
                ResolveMissingMember(o, n, &v);
        } else
            MemberAction(f, o, nameValue, &v);
        Push(v);
        break;
    }
    case kActionSetMember: {
        if (QuickSetMember())
            break;
        ScriptAtom value = Pop();
        StringRep16* n = ToName(Pop());
        ScriptAtom ov = Pop();
        // A text field's variable takes "scroll" for its field; other primitives take nothing.
        if (ScriptObject* o = ov.IsBound() ? ToObject(ov) : ov.AsObject()) {
            // A function of code stored as a member goes by the member's name from now on
            // (the debugger's call stacks tell it so).
            if (ScriptFunctionObject* fn = ScriptFunctionObject::Of(value.AsObject());
                fn && n && !n->IsEmpty() && !fn->GetName().SameWord(ScriptAtom::Name(n)))
                fn->SetName(ScriptAtom::Name(n));
            SetMember(o, n, value);
        }
        else
            NoMemberStore(f, ov, n);
        break;
    }
    case kActionInitArray: {
        double n = ToNumber(Pop());
        int32_t count = std::isfinite(n) ? int32_t(std::max(-1.0, std::min(n, 2147483647.0))) : -1;
        if (count < 0) {
            Push(ScriptAtom());
            break;
        }
        ArgBuffer elements;
        PopArgs(count, &elements);
        ScriptObject* a = NewArray();
        const ArgList list = elements.List();
        for (size_t i = 0; i < list.size(); ++i)
            PutWatched(a, names_->IntName(int32_t(i), false), list[i]);
        // Values the stack lacks are undefined elements: the array is as long as asked,
        // without making each of them.
        if (size_t(count) > list.size())
            a->SetLength(count, true);
        if (notices_) [[unlikely]]
            notices_->ObjectMade(a);
        Push(ScriptAtom::Object(a));
        break;
    }
    case kActionInitObject: {
        double n = ToNumber(Pop());
        int32_t count = std::isfinite(n) ? int32_t(std::max(-1.0, std::min(n, 2147483647.0))) : -1;
        if (count < 0) {
            Push(ScriptAtom());
            break;
        }
        ScriptObject* o = NewObject();
        // Of class Object as script sees classes: its own constructor member, the prototype
        // of the Object the global object holds.
        AttachClass(o, "Object", false);
        for (int32_t i = 0; i < count && !stack_.empty(); ++i) {
            ScriptAtom value = Pop();
            PutWatched(o, ToName(Pop()), value);
        }
        if (notices_) [[unlikely]]
            notices_->ObjectMade(o);
        Push(ScriptAtom::Object(o));
        break;
    }
    case kActionCallFunction:
    case kActionNewObject:
    case kActionCallMethod:
    case kActionNewMethod:
        if (!CallAction(f, code, &exit))
            stop = true;
        break;
    case kActionDefineFunction:
    case kActionDefineFunction2: {
        int32_t after = next;
        DefineFunction(f, body, bodyLen, &after, code == kActionDefineFunction2);
        if (abort_)
            return leave(pc, Exit::kAbort);
        next = after;
        break;
    }
    case kActionReturn:
        *returned_ = Pop();
        exit = Exit::kReturn;
        stop = true;
        break;
    case kActionThrow:
        *thrown_ = Pop();
        DebugEvent(kDebugEventException);
        exit = Exit::kThrow;
        stop = true;
        break;
    case kActionTry: {
        int32_t after = next;
        exit = RunTry(f, &after, body, bodyLen);
        if (exit != Exit::kEnd) {
            pc = after;
            return leave(pc, exit);
        }
        next = after;
        break;
    }
    case kActionWith: {
        int32_t after = next;
        exit = RunWith(f, &after, r.U16());
        if (exit != Exit::kEnd) {
            pc = after;
            return leave(pc, exit);
        }
        next = after;
        break;
    }
    case kActionEnumerate: {
        StringRep16* n = ToName(Pop());
        ScriptAtom v;
        if (!GetVariable(f, n, &v) && consoleMessage) [[unlikely]]
            WarnNotDefined(n);
        Enumerate(v);
        break;
    }
    case kActionEnumerate2:
        Enumerate(Pop());
        break;
    case kActionInstanceOf: {
        ScriptAtom ctor = Pop(), value = Pop();
        Push(ScriptAtom::Boolean(InstanceOf(value, ctor.AsObject())));
        break;
    }
    case kActionCastOp: {
        ScriptAtom object = Pop(), ctor = Pop();
        Push(InstanceOf(object, ctor.AsObject()) ? object : ScriptAtom::Null());
        break;
    }
    case kActionImplementsOp: {
        ScriptObject* ctor = ToObjectStrict(Pop());
        int32_t count = ToInt32(Pop());
        // A primitive prototype stands for its wrapper object: the interfaces are taken all the same.
        ScriptObject* proto = ctor && count > 0 ? ToObject(GetMemberUtf8(ctor, "prototype")) : nullptr;
        if (!proto)
            break;
        ArgBuffer list;
        ArgBuffer given;
        PopArgs(count, &given);
        for (const ScriptAtom& i : given.List()) {
            ScriptAtom p;
            if (ScriptObject* io = ToObjectStrict(i))
                GetMember(io, presets_.prototype, &p);
            list.push_back(p);
        }
        const ArgList interfaces = list.List();
        proto->SetInterfaces(interfaces.data(), uint32_t(interfaces.size()));
        break;
    }
    case kActionExtends: {
        ScriptObject* super = ToObjectStrict(Pop());
        ScriptObject* sub = ToObjectStrict(Pop());
        if (!super || !sub)
            break;
        ScriptObject* proto = NewObject();
        if (ScriptObject* sp = GetMemberUtf8(super, "prototype").AsObject())
            proto->SetProto(ScriptAtom::Object(sp));
        proto->SetMember(presets_.dunderConstructor, ScriptAtom::Object(super), kDontEnum | kVersion6);
        sub->SetMember(presets_.prototype, ScriptAtom::Object(proto), kDontEnum | kDontDelete);
        break;
    }
    default:
        // Codes without an entry are skipped; their bodies were honoured above.
        break;
    }
    if (abort_)
        return leave(pc, Exit::kAbort);
    if (nativeThrew_) {
        nativeThrew_ = false;
        exit = Exit::kThrow;
        stop = true;
    }
    pc = next;
    if (stop)
        return leave(pc, exit);
    if (SettleJump(f, &pc) < 0)
        return leave(pc, Exit::kAbort);
    *pcIo = pc;
    return true;
}

} // namespace avm1

namespace avm1 {

// The values of a decoded push from the `first`, with the calls the action loop's push
// leaves out.
[[gnu::noinline]] void Interpreter::PushValuesFrom(const Frame& f, uint32_t first, uint32_t count)
{
    const DecodedActions* const decoded = f.decoded;
    const DecodedActions::Value* const values = decoded->values.data();
    for (const DecodedActions::Value *v = values + first, *e = v + count; v != e; ++v) {
        switch (v->type) {
        case DecodedActions::Value::kWord: Push(ScriptAtom::FromWord(v->word)); break;
        case DecodedActions::Value::kNumber: Push(ScriptAtom::Number(v->number)); break;
        case DecodedActions::Value::kText: {
            const uint32_t slot = v->index % kPushedTextSlots;
            const PushedTextKey& key = pushedTextKeys_[slot];
            if (key.text == v->text && key.stamp == f.textStamp)
                Push(pushedTexts_[slot]);
            else
                Push(ScriptAtom::String(PushedTextMiss(v->text, f.version, decoded->serial)));
            break;
        }
        case DecodedActions::Value::kRegister: {
            ScriptAtom* slot = Register(f, v->index);
            Push(slot ? *slot : ScriptAtom());
            break;
        }
        case DecodedActions::Value::kPool: {
            // With no pool in force nothing is pushed.
            ScriptAtom pooled;
            if (f.pool && (f.pool->GetString(v->index, &pooled), true))
                Push(pooled);
            break;
        }
        }
    }
}

// The operations of the decoded form from operation i, as the byte reader's quick paths run
// them, while an operation starts where the code goes on: false with pc (and i, -1 when no
// operation starts there) where the next action must be read from bytes, `counted` when it
// was counted already (a call among them, which the action loop makes); true to leave the
// range with *exit at pc. Apart from the action loop so that calls do not nest its frame too.
//
// A number that leaves the 29-bit integers and goes straight on into another numeric action
// (a product added to a sum, a sum taken modulo) is held here unboxed: its stack slot stays
// undefined until anything else could see it, when it is boxed as the action would have
// boxed it. Numbers of the loop have no -0 (zero is the integer 0), so holding a double
// changes no result.
//
// Each operation's case ends in a dispatch of its own (the next operation's checks and a
// jump on its kind), whose jump the processor predicts for each case apart rather than for
// all cases at one place. Out of line: its registers are its own, not shared with the
// state of RunFrame's loop around it.
[[gnu::noinline]] bool Interpreter::RunOps(Frame*& fpIo, const DecodedActions*& decodedIo, int32_t& startIo,
                                           int32_t& limitIo, size_t baseCalls, int32_t& iIo, int32_t& pcIo,
                                           int32_t skip, bool& counted, Exit* exit)
{
    // The frame and range the loop runs: a call of a bare function and its return switch
    // them here, without leaving the loop.
    Frame* fr = fpIo;
    const DecodedActions* decoded = fr->decoded;
    const DecodedActions::Op* ops = decoded->ops.data();
    const DecodedActions::Value* values = decoded->values.data();
    int32_t start = startIo;
    uint32_t span = limitIo > start ? uint32_t(limitIo - start) : 0;
    counted = false;
    // The operation and position in locals (the references' words live in memory).
    int32_t i = iIo, pc = pcIo;
    // Stopped actions and actions a WaitForFrame passes over are the byte reader's; neither
    // changes while the quick cases run (the time check leaves at once).
    if (abort_ || skip != 0) [[unlikely]] {
        const DecodedActions::Op& op = ops[i];
        pc = op.pc;
        const bool inRange = uint32_t(pc - start) < span;
        pcIo = pc;
        if (!inRange || abort_ || op.kind == DecodedActions::kEnd) {
            *exit = inRange && abort_ ? Exit::kAbort : Exit::kEnd;
            return true;
        }
        return false;
    }
    // Calls the loop switches into are made inside the heap, from a frame of the list (what
    // the nested call checks at each call, unchanged while the loop runs): asked at the
    // loop's first call (-1: not yet).
    int8_t quickCalls = -1;
    // The innermost call this loop runs that a loop of this run switched into (null: none),
    // which its end reads where its caller goes on from: in a register, not found again
    // through the list and the count in use, loads that the caller's next operation would
    // wait for. Only this loop's switches and returns change it while it runs.
    SwitchedCall* running = switchedInUse_ > baseCalls ? &*switchedCalls_[switchedInUse_ - 1] : nullptr;
    // The value a Return gives back.
    ScriptAtom returning;
#define KESTREL_QUICK_CALLS()                                                                              \
    (quickCalls >= 0 ? quickCalls != 0                                                                     \
                     : (quickCalls = int8_t(!frames_.empty() && corvex::GC::getCurrentGC() == gc_)) != 0)
    constexpr size_t kNone = ~size_t(0);
    size_t heldAt = kNone;
    double held = 0;
    // The operand stack's top in a register: the stack's own top is behind every value the
    // loop reads or writes, a chain of loads and stores through memory. Written back before
    // any call that may look at the stack, and read again after it. Its base and limit,
    // needed less often, are read from the stack where used: registers the loop lacks.
    ScriptAtom* sp = stack_.Top();
#define KESTREL_SBASE (stack_.data())
#define KESTREL_SLIMIT (stack_.Limit())
#define KESTREL_SYNC() stack_.SetTop(sp)
#define KESTREL_RELOAD() (sp = stack_.Top())
#define KESTREL_SPUSH(value)                                                                               \
    do {                                                                                                   \
        const ScriptAtom pushed_ = (value);                                                                \
        if (sp == KESTREL_SLIMIT) [[unlikely]] {                                                           \
            KESTREL_SYNC();                                                                                \
            stack_.Grow();                                                                                 \
            KESTREL_RELOAD();                                                                              \
        }                                                                                                  \
        *sp++ = pushed_;                                                                                   \
    } while (0)
#define KESTREL_SSIZE() size_t(sp - KESTREL_SBASE)
    // The lambdas these would be keep their captures in memory: macros keep them in registers.
#define KESTREL_SETTLE()                                                                                   \
    do {                                                                                                   \
        if (heldAt != kNone) {                                                                             \
            KESTREL_SBASE[heldAt] = ScriptAtom::Number(held);                                              \
            heldAt = kNone;                                                                                \
        }                                                                                                  \
    } while (0)
    // A numeric result into slot `at`: an integer word, or held unboxed.
#define KESTREL_PUT_NUMBER(at, number)                                                                     \
    do {                                                                                                   \
        const double d = (number);                                                                         \
        const int32_t t = d > -2147483649.0 && d < 2147483648.0 ? int32_t(d) : INT32_MIN;                  \
        const int32_t w = int32_t(uint32_t(t) << 3) >> 3;                                                  \
        if (double(w) == d) {                                                                              \
            KESTREL_SBASE[at] = ScriptAtom::FromWord(uint64_t(int64_t(w) * 8));                            \
        } else {                                                                                           \
            KESTREL_SETTLE();                                                                              \
            KESTREL_SBASE[at] = ScriptAtom();                                                              \
            held = d;                                                                                      \
            heldAt = at;                                                                                   \
        }                                                                                                  \
    } while (0)
    // The result of an integer operation x op y into slot `at`, which a 64-bit sum or product
    // of two integers of the loop always holds exactly.
#define KESTREL_PUT_INTEGERS(at, x, y)                                                                     \
    do {                                                                                                   \
        const int64_t r = IntegerArithmetic(op->code, (x), (y));                                           \
        if (r >= ScriptAtom::kIntMin && r <= ScriptAtom::kIntMax)                                          \
            KESTREL_SBASE[at] = ScriptAtom::FromWord(uint64_t(r * 8));                                     \
        else if (op->code == kActionModulo) /* by 0: no other remainder leaves the integers */             \
            KESTREL_PUT_NUMBER(at, std::numeric_limits<double>::quiet_NaN());                              \
        else { /* past the integers, rounded once as the doubles' result would be: held */                 \
            KESTREL_SETTLE();                                                                              \
            KESTREL_SBASE[at] = ScriptAtom();                                                              \
            held = double(r);                                                                              \
            heldAt = at;                                                                                   \
        }                                                                                                  \
    } while (0)
    // A comparison's boolean result, turned by the Nots it took and taken by its If, or pushed.
    // Each way the If goes has a dispatch of its own: the next operation is then a branch
    // the processor predicts, not a choice that waits for the comparison's operands.
#define KESTREL_COMPARED(value)                                                                            \
    do {                                                                                                   \
        const bool result = (value) != bool(op->operand & 1);                                              \
        if (!op->fused) {                                                                                  \
            KESTREL_SPUSH(ScriptAtom::Boolean(result));                                                    \
            to = op->after;                                                                                \
            toOp = op->afterOp;                                                                            \
        } else if (result) {                                                                               \
            to = op->target;                                                                               \
            toOp = op->targetOp;                                                                           \
            if (toOp < 0)                                                                                  \
                goto settleJump;                                                                           \
            KESTREL_NEXT_OP();                                                                             \
        } else {                                                                                           \
            to = op->after;                                                                                \
            toOp = op->afterOp;                                                                            \
            if (toOp < 0)                                                                                  \
                goto settleJump;                                                                           \
        }                                                                                                  \
        /* After the Nots taken and the If, if taken. */                                                   \
        KESTREL_NEXT_OP_AT(op + 1 + op->operand + op->fused, offRange);                                    \
    } while (0)
    // The values [from, end) of a push: registers, words and texts found in the cache, without
    // a call (which would take the loop's registers); the first value of any other kind and
    // those after it by the general push. `from` is left past the values.
#define KESTREL_PUSH_VALUES(from, end)                                                                     \
    do {                                                                                                   \
        for (; (from) != (end); ++(from)) {                                                                \
            ScriptAtom value;                                                                              \
            if ((from)->type == DecodedActions::Value::kRegister) {                                        \
                if (const ScriptAtom* slot = Register(*fr, (from)->index))                                 \
                    value = *slot;                                                                         \
            } else if ((from)->type == DecodedActions::Value::kWord) {                                     \
                value = ScriptAtom::FromWord((from)->word);                                                \
            } else if ((from)->type == DecodedActions::Value::kText) {                                     \
                /* The string this form's push made or checked last. */                                    \
                const uint32_t slot = (from)->index % kPushedTextSlots;                                    \
                const PushedTextKey& key = pushedTextKeys_[slot];                                          \
                if (key.text != (from)->text || key.stamp != fr->textStamp)                                \
                    [[unlikely]]                                                                           \
                    break;                                                                                 \
                value = pushedTexts_[slot];                                                                \
            } else {                                                                                       \
                break;                                                                                     \
            }                                                                                              \
            KESTREL_SPUSH(value);                                                                          \
        }                                                                                                  \
        if ((from) != (end)) [[unlikely]] {                                                                \
            KESTREL_SYNC(); PushValuesFrom(*fr, uint32_t((from) - values), uint32_t((end) - (from))); KESTREL_RELOAD(); } \
    } while (0)
    // The time count in a register while the quick cases run; memory has it whenever code
    // outside this loop may look (the calls below that can reach a native, a listener or the
    // player's time limit, and every way out).
    uint32_t countdown = timeCountdown_;
    // Leaves at byte offset `at`, operation `index` (-1: none starts there).
#define KESTREL_LEAVE(done, at, index)                                                                     \
    do {                                                                                                   \
        KESTREL_SETTLE();                                                                                  \
        KESTREL_SYNC(); timeCountdown_ = countdown;                                                        \
        fpIo = fr;                                                                                         \
        decodedIo = decoded;                                                                               \
        startIo = start;                                                                                   \
        limitIo = int32_t(int64_t(start) + span);                                                          \
        iIo = (index);                                                                                     \
        pcIo = (at);                                                                                       \
        return done;                                                                                       \
    } while (0)
    // The case of the operation at `op`, at each place it is made. With the GNU extension, a
    // jump through a table of the cases' places, indexed by the kind with no bounds test
    // (which is also why this function is out of line: the compilers inline none that holds
    // such a jump); otherwise a switch.
    using Kinds = DecodedActions;
#if defined(__GNUC__)
    static const void* const kCaseOf[] = {
        &&uncounted, &&uncounted, &&push, &&pop, &&storeRegister, &&jump, &&branch, &&numeric, &&numeric,
        &&step, &&negate, &&getMember, &&setMember, &&done, &&call, &&pushCall, &&pushNumeric, &&pushGetMember,
        &&pushArithmetics, &&pushMemberUpdate, &&pushMemberUpdate2, &&pushMemberCopy, &&pushReturn,
        &&arithmeticReturn, &&pushRegisterInteger};
    static_assert(Kinds::kBytes == 0 && Kinds::kEnd == 1 && Kinds::kIf == 6 && Kinds::kCompare == 8 &&
                  Kinds::kReturn == 13 && Kinds::kPushGetMember == 17 && Kinds::kPushArithmetics == 18 &&
                  Kinds::kPushMemberCopy == 21 && Kinds::kPushReturn == 22 &&
                  Kinds::kArithmeticReturn == 23 && Kinds::kPushRegisterInteger == 24);
#define KESTREL_CASE_OF_OP() goto* kCaseOf[op->kind]
    // Hides a value's origin from the optimizer, which would otherwise fold it into an equal one.
#define KESTREL_OPAQUE(p) asm("" : "+r"(p))
#else
#define KESTREL_OPAQUE(p) ((void)0)
#define KESTREL_CASE_OF_OP()                                                                               \
    switch (op->kind) {                                                                                    \
    case Kinds::kPush: goto push; case Kinds::kPop: goto pop; case Kinds::kStoreRegister: goto storeRegister; \
    case Kinds::kJump: goto jump; case Kinds::kIf: goto branch;                                            \
    case Kinds::kArithmetic: case Kinds::kCompare: goto numeric; case Kinds::kStep: goto step;             \
    case Kinds::kNot: goto negate; case Kinds::kGetMember: goto getMember; case Kinds::kSetMember: goto setMember; \
    case Kinds::kReturn: goto done; case Kinds::kCall: goto call; case Kinds::kPushCall: goto pushCall;    \
    case Kinds::kPushNumeric: goto pushNumeric; case Kinds::kPushGetMember: goto pushGetMember;            \
    case Kinds::kPushArithmetics: goto pushArithmetics;                                                    \
    case Kinds::kPushMemberUpdate: goto pushMemberUpdate; case Kinds::kPushMemberUpdate2: goto pushMemberUpdate2; \
    case Kinds::kPushMemberCopy: goto pushMemberCopy; case Kinds::kPushReturn: goto pushReturn;            \
    case Kinds::kArithmeticReturn: goto arithmeticReturn;                                                  \
    case Kinds::kPushRegisterInteger: goto pushRegisterInteger;                                            \
    case Kinds::kBytes: case Kinds::kEnd: goto uncounted;                                                  \
    }                                                                                                      \
    goto general
#endif
    const DecodedActions::Op* op = nullptr;
    // The operation after push `p` and the records it takes, which lie in the array right
    // after it: found from `p`, not through the number of the next read from it.
#define KESTREL_AFTER_PUSH(p) ((p) + 1 + (p)->records)
    // Where the code goes on: a byte offset, and the operation there when known (a target
    // that is none is settled first, at `settleJump`).
    int32_t to = pc, toOp = i;
    // The operations that start in the range, [firstOp, firstOp + opSpan): operations lie in
    // the order of their places, so that one comparison of a number tells both that one
    // starts where the code goes on and that it lies in the range.
    int32_t firstOp = 0;
    uint32_t opSpan = 0;
#define KESTREL_OP_RANGE()                                                                                 \
    do {                                                                                                   \
        firstOp = 0;                                                                                       \
        opSpan = decoded->opCount;                                                                         \
        if (start > 0 || span < uint32_t(fr->length)) [[unlikely]] {                                       \
            const auto byPlace = [](const DecodedActions::Op& o, int32_t at) { return o.pc < at; };        \
            const auto begin = decoded->ops.begin(), end = decoded->ops.end();                             \
            firstOp = int32_t(std::lower_bound(begin, end, start, byPlace) - begin);                       \
            opSpan = uint32_t(std::lower_bound(begin, end, int32_t(int64_t(start) + span), byPlace) - begin) - \
                     uint32_t(firstOp);                                                                    \
        }                                                                                                  \
    } while (0)
    KESTREL_OP_RANGE();
    // Goes on at `to`: one comparison for the operation and the range, the time count, and
    // the operation's case. The byte reader's actions and End are cases too, which give their
    // count back: one test fewer at every operation.
    //
    // The next operation is mostly the one after `op` in the array, taken as such when the
    // number read says so: a branch the processor predicts, so that the operation after
    // does not wait for the load of its number (with `op = ops + toOp` each operation's
    // fields would wait for the previous one's, a chain of loads through the whole loop).
#define KESTREL_NEXT_OP() KESTREL_NEXT_OP_OR(offRange)
#define KESTREL_NEXT_OP_OR(off) KESTREL_NEXT_OP_AT(op + 1, off)
    // The same where the operation at `to` is mostly `guess`, found from `op` without the
    // number of the next (after a fused operation, which takes those between).
#define KESTREL_NEXT_OP_AT(guess, off)                                                                     \
    do {                                                                                                   \
        if (uint32_t(toOp - firstOp) >= opSpan) [[unlikely]]                                               \
            goto off;                                                                                      \
        {                                                                                                  \
            const DecodedActions::Op* following = (guess);                                                 \
            KESTREL_OPAQUE(following);                                                                     \
            if (following != ops + toOp) [[unlikely]]                                                      \
                goto elsewhere;                                                                            \
            op = following;                                                                                \
        }                                                                                                  \
        if (--countdown == 0) [[unlikely]]                                                                 \
            goto timeCheck;                                                                                \
        KESTREL_CASE_OF_OP();                                                                              \
    } while (0)
    op = ops;
    KESTREL_NEXT_OP();
elsewhere:
    // A jump, a fused operation's end, a switch of frames: by the number.
    op = ops + toOp;
    if (--countdown == 0) [[unlikely]]
        goto timeCheck;
    KESTREL_CASE_OF_OP();
    // Goes on after the operation at `op`, as each case that does not jump does: where it
    // goes is read at its end, not kept from its start through the case, and its byte
    // offset only on the way out.
#define KESTREL_NEXT()                                                                                     \
    do {                                                                                                   \
        toOp = op->nextOp;                                                                                 \
        KESTREL_NEXT_OP_OR(offRangeNext);                                                                  \
    } while (0)

offRangeNext: KESTREL_COLD_PATH;
    to = op->next;
offRange: KESTREL_COLD_PATH;
    if (toOp < 0)
        KESTREL_LEAVE(false, to, toOp);
    op = ops + toOp;
boundary: KESTREL_COLD_PATH;
    if (uint32_t(op->pc - start) < span && op->kind == DecodedActions::kBytes)
        KESTREL_LEAVE(false, op->pc, int32_t(op - ops));
    *exit = Exit::kEnd;
    KESTREL_LEAVE(true, op->pc, int32_t(op - ops));
uncounted: KESTREL_COLD_PATH;
    ++countdown;
    goto boundary;
timeCheck: KESTREL_COLD_PATH; {
    if (op->kind <= DecodedActions::kEnd)
        goto uncounted;
    // CountAction's work, with the count of this loop (which leaves it in memory on the way
    // out: a count run down to nothing would let the next run go on unchecked).
    timeCountdown_ = kActionsPerTimeCheck;
    KESTREL_SYNC();
    const bool inTime = CheckTime();
    KESTREL_RELOAD();
    countdown = timeCountdown_;
    if (!inTime)
        goto timeUp;
}
    KESTREL_CASE_OF_OP();
timeUp: KESTREL_COLD_PATH;
    *exit = Exit::kAbort;
    KESTREL_LEAVE(true, op->pc, int32_t(op - ops));
general: KESTREL_COLD_PATH;
    // Counted already; the byte reader runs it by the general rules.
    KESTREL_SETTLE();
    counted = true;
    KESTREL_LEAVE(false, op->pc, int32_t(op - ops));
settleJump: KESTREL_COLD_PATH; {
    // A target where an operation starts lies inside the block: only the others are settled.
    int32_t target = to;
    KESTREL_SYNC();
    const int settled = SettleJump(*fr, &target);
    KESTREL_RELOAD();
    if (settled < 0) {
        *exit = Exit::kAbort;
        KESTREL_LEAVE(true, op->pc, int32_t(op - ops));
    }
    to = target;
    toOp = decoded->OpAt(to);
    KESTREL_NEXT_OP();
}

push:
    if (op->fused && countdown > 2) {
        // The push, the step and the store at once, counted as three actions, when all three
        // lie in the range and the register holds an integer.
        // The step and the store follow the push of one value, which takes no records.
        const DecodedActions::Op& store = op[2];
        ScriptAtom* slot = Register(*fr, values[op->first].index);
        if (uint32_t(store.pc - start) < span && slot && slot->IsRawInt()) {
            countdown -= 2;
            *slot = ScriptAtom::Int(int64_t(slot->RawInt()) + (op->operand ? 1 : -1));
            if (!store.fused)
                KESTREL_SPUSH(*slot);
            to = store.next;
            toOp = store.nextOp;
            // After the store, or the Pop it takes.
            KESTREL_NEXT_OP_AT(&store + 1 + store.fused, offRange);
        }
    }
    {
        to = op->next;
        toOp = op->nextOp;
        uint32_t count = op->count;
        if (op->records != 0) [[unlikely]] {
            // The records it takes count as actions of their own; past the range's end it
            // pushes its own record alone.
            if (uint32_t(op->next - start) <= span) {
                countdown = countdown > op->records ? countdown - op->records : 1;
            } else {
                count = op->ownCount;
                to = op->after;
                toOp = op->afterOp;
            }
        }
        const DecodedActions::Value* v = values + op->first;
        // One or two values of a register or a word (most pushes), in straight code: the
        // loop below keeps more of the loop's state in memory.
        if (count - 1 < 2) {
            const auto quick = [&](const DecodedActions::Value& x, ScriptAtom* out) {
                if (x.type == DecodedActions::Value::kWord) {
                    *out = ScriptAtom::FromWord(x.word);
                    return true;
                }
                if (x.type != DecodedActions::Value::kRegister)
                    return false;
                if (const ScriptAtom* slot = Register(*fr, x.index))
                    *out = *slot;
                return true;
            };
            ScriptAtom a, b;
            if (count == 1 ? quick(v[0], &a) : quick(v[0], &a) && quick(v[1], &b)) {
                KESTREL_SPUSH(a);
                if (count == 2)
                    KESTREL_SPUSH(b);
                KESTREL_NEXT_OP();
            }
        }
        const DecodedActions::Value* const e = v + count;
        KESTREL_PUSH_VALUES(v, e);
    }
    KESTREL_NEXT_OP();

pop:
    if (sp != KESTREL_SBASE) {
        if (heldAt == KESTREL_SSIZE() - 1)
            heldAt = kNone;
        --sp;
    }
    KESTREL_NEXT();

storeRegister:
    KESTREL_SETTLE();
    if (ScriptAtom* slot = Register(*fr, op->operand))
        *slot = sp == KESTREL_SBASE ? ScriptAtom() : sp[-1];
    if (op->fused && sp != KESTREL_SBASE)
        --sp;
    KESTREL_NEXT();

jump:
    to = op->target;
    toOp = op->targetOp;
    if (toOp < 0)
        goto settleJump;
    KESTREL_NEXT_OP();

branch: {
    KESTREL_SETTLE();
    const ScriptAtom c = sp == KESTREL_SBASE ? ScriptAtom() : *--sp;
    bool taken = c.IsRawBoolean() ? c.AsBool() : c.IsRawInt() && c.RawInt() != 0;
    if (!c.IsRawBoolean() && !c.IsRawInt()) {
        timeCountdown_ = countdown;
        KESTREL_SYNC();
        taken = ToBoolean(c);
        KESTREL_RELOAD();
        countdown = timeCountdown_;
    }
    if (taken)
        goto jump;
    KESTREL_NEXT();
}

numeric: {
    const size_t n = KESTREL_SSIZE();
    if (n < 2)
        goto general;
    const bool aHeld = heldAt == n - 1, bHeld = heldAt == n - 2;
    if ((!aHeld && !KESTREL_SBASE[n - 1].IsRawNumeric()) || (!bHeld && !KESTREL_SBASE[n - 2].IsRawNumeric())) {
        // Two texts joined, as text building does in a loop.
        const auto text = [](ScriptAtom::Tag t) { return t == ScriptAtom::kTagString || t == ScriptAtom::kTagName; };
        if (op->code == kActionAdd2 && text(KESTREL_SBASE[n - 1].GetTag()) && text(KESTREL_SBASE[n - 2].GetTag())) {
            timeCountdown_ = countdown;
            KESTREL_SYNC();
            const bool joined = JoinTopTexts();
            KESTREL_RELOAD();
            countdown = timeCountdown_;
            if (!joined)
                goto timeUp;
            KESTREL_NEXT();
        }
        goto general;
    }
    if (op->kind != DecodedActions::kCompare) {
        if (!aHeld && !bHeld && KESTREL_SBASE[n - 1].IsRawInt() && KESTREL_SBASE[n - 2].IsRawInt()) {
            const int64_t x = KESTREL_SBASE[n - 2].RawInt(), y = KESTREL_SBASE[n - 1].RawInt();
            --sp;
            KESTREL_PUT_INTEGERS(n - 2, x, y);
            KESTREL_NEXT();
        }
        const double y = aHeld ? held : KESTREL_SBASE[n - 1].RawNumber();
        const double x = bHeld ? held : KESTREL_SBASE[n - 2].RawNumber();
        if (aHeld || bHeld)
            heldAt = kNone;
        --sp;
        KESTREL_PUT_NUMBER(n - 2, NumberArithmetic(op->code, x, y));
        KESTREL_NEXT();
    }
    ScriptAtom v;
    if (aHeld || bHeld) {
        const double y = aHeld ? held : KESTREL_SBASE[n - 1].RawNumber();
        const double x = bHeld ? held : KESTREL_SBASE[n - 2].RawNumber();
        heldAt = kNone;
        --sp;
        // The held number is boxed by no other slot: equal only by value.
        v = std::isnan(x) || std::isnan(y)
                ? (op->code == kActionLess2 || op->code == kActionGreater ? ScriptAtom() : ScriptAtom::Boolean(false))
                : ScriptAtom::Boolean(op->code == kActionLess2 ? x < y : op->code == kActionGreater ? x > y : x == y);
    } else {
        v = NumericResult(op->code, KESTREL_SBASE[n - 1], KESTREL_SBASE[n - 2]);
        --sp;
    }
    if (v.IsUndefined()) {
        sp[-1] = v;
        KESTREL_NEXT();
    }
    --sp;
    KESTREL_COMPARED(v.AsBool());
}

    // A word or register value of a push (undefined for a register the frame lacks).
#define KESTREL_WORD_OR_REGISTER(x)                                                                        \
    ((x).type == DecodedActions::Value::kWord ? ScriptAtom::FromWord((x).word)                             \
     : Register(*fr, (x).index)               ? *Register(*fr, (x).index)                                  \
                                              : ScriptAtom())
    // The store of `value` to member `name` of `object` by the quick rules, the three on the
    // stack's top, where the general store finds them when the quick one does not take it.
    // Only a listener of stores runs code outside this loop: with one, the time count goes to
    // memory and the stack is read back. `plainName`: the name passed the store's name tests
    // (a string of the pushed texts' cache, whose slots hold strings alone where a key matches).
#define KESTREL_STORE_MEMBER(object, name, value, plainName)                                               \
    do {                                                                                                   \
        const bool listened = notices_ != nullptr;                                                         \
        if (listened)                                                                                      \
            timeCountdown_ = countdown;                                                                    \
        /* The heap sees the stack to its top (the count an old value loses reaches it). */                \
        KESTREL_SYNC();                                                                                    \
        if ((object).GetTag() != ScriptAtom::kTagObject ||                                                 \
            (!(plainName) && (name).GetTag() != ScriptAtom::kTagString &&                                  \
             (name).GetTag() != ScriptAtom::kTagName) ||                                                   \
            !StorePlainMember(*this, TaggedObject(object), TaggedString(name), (value), &op->hint, (plainName))) \
            goto general;                                                                                  \
        if (listened) [[unlikely]] {                                                                       \
            KESTREL_RELOAD();                                                                              \
            countdown = timeCountdown_;                                                                    \
        }                                                                                                  \
        sp -= 3;                                                                                           \
        /* Whoever hears of the store may have stopped the actions. */                                     \
        if (abort_) [[unlikely]] {                                                                         \
            *exit = uint32_t(op->next - start) < span ? Exit::kAbort : Exit::kEnd;                         \
            KESTREL_LEAVE(true, op->next, int32_t(op - ops));                                              \
        }                                                                                                  \
        KESTREL_NEXT();                                                                                    \
    } while (0)
    // For a push of a store's object and name and a read's (both objects in registers, both
    // names texts) before the read `get`: the store's object and name and the read's value,
    // into `object`, `name` and `member` (and into `plainStore` whether the store's name passed
    // the plain store's name tests when its text was cached), when both texts are cached, the
    // stack has room for the three and the read is a plain one; otherwise to `otherwise`, with
    // nothing done.
#define KESTREL_READ_FOR_STORE(get, otherwise)                                                             \
    do {                                                                                                   \
        const DecodedActions::Value* const pv = values + op->first;                                        \
        const uint32_t storeText = pv[1].index % kPushedTextSlots;                                         \
        const uint32_t readText = pv[3].index % kPushedTextSlots;                                          \
        const PushedTextKey& storeKey = pushedTextKeys_[storeText];                                        \
        const PushedTextKey& readKey = pushedTextKeys_[readText];                                          \
        if (KESTREL_SLIMIT - sp < 3 || storeKey.text != pv[1].text || storeKey.stamp != fr->textStamp ||   \
            readKey.text != pv[3].text || readKey.stamp != fr->textStamp)                                  \
            goto otherwise;                                                                                \
        const ScriptAtom* const holder = Register(*fr, pv[2].index);                                       \
        const ScriptAtom from = pushedTexts_[readText];                                                    \
        if (!holder || holder->GetTag() != ScriptAtom::kTagObject ||                                       \
            !ReadPlainMember(*this, TaggedObject(*holder), TaggedString(from), &member, &(get).hint,       \
                             readKey.nameFacts & kPlainReadName))                                          \
            goto otherwise;                                                                                \
        object = KESTREL_WORD_OR_REGISTER(pv[0]);                                                          \
        name = pushedTexts_[storeText];                                                                    \
        plainStore = (storeKey.nameFacts & kPlainStoreName) != 0;                                          \
    } while (0)
pushArithmetics: {
    // A push whose last two values are the operands of an arithmetic action, which another
    // follows on the value below them and the first's result (`o.x + i % 7`): with integers
    // for all three and counts left for both actions, the first hands its result to the
    // second as it is, not through the slot it would be stored to and loaded back from at
    // once. Anything else is pushNumeric's, with nothing done here. A result past the
    // integers is the number the slot would hold.
    const DecodedActions::Op& num = *KESTREL_AFTER_PUSH(op);
    if (countdown <= uint32_t(op->records) + 2 || uint32_t((&num)[1].pc - start) >= span)
        goto pushNumeric;
    const DecodedActions::Value* v = values + op->first;
    const uint32_t count = op->count;
    const auto read = [&](const DecodedActions::Value& x) { return KESTREL_WORD_OR_REGISTER(x); };
    const ScriptAtom x = read(v[count - 2]), y = read(v[count - 1]);
    const bool belowInt = count > 2 ? read(v[count - 3]).IsRawInt()
                                    : sp != KESTREL_SBASE && heldAt != KESTREL_SSIZE() - 1 && sp[-1].IsRawInt();
    if (!belowInt || !x.IsRawInt() || !y.IsRawInt())
        goto pushNumeric;
    for (uint32_t k = 0; k + 2 < count; ++k)
        KESTREL_SPUSH(read(v[k]));
    const DecodedActions::Op& then = (&num)[1];
    countdown -= uint32_t(op->records) + 2;
    op = &then;
    const int64_t first = IntegerArithmetic(num.code, int64_t(x.RawInt()), int64_t(y.RawInt()));
    if (first >= ScriptAtom::kIntMin && first <= ScriptAtom::kIntMax) {
        KESTREL_PUT_INTEGERS(KESTREL_SSIZE() - 1, int64_t(sp[-1].RawInt()), first);
    } else {
        // Out of the integers only by 0 for a remainder.
        const double number = num.code == kActionModulo ? std::numeric_limits<double>::quiet_NaN() : double(first);
        KESTREL_PUT_NUMBER(KESTREL_SSIZE() - 1, NumberArithmetic(then.code, double(sp[-1].RawInt()), number));
    }
    KESTREL_NEXT();
}

pushNumeric: {
    // The operands of the numeric action after the push, where the push reads them: two
    // integers (the second from the stack for a push of one) are taken at once, anything
    // else is pushed for the action's own case. The action lies in the range with counts
    // left for it and for the records the push takes, all counted here.
    const DecodedActions::Op& num = *KESTREL_AFTER_PUSH(op);
    if (countdown <= uint32_t(op->records) + 1 || uint32_t(num.pc - start) >= span)
        goto push;
    const DecodedActions::Value* v = values + op->first;
    const uint32_t count = op->count;
    const auto read = [&](const DecodedActions::Value& x) { return KESTREL_WORD_OR_REGISTER(x); };
    for (uint32_t k = 0; k + 2 < count; ++k)
        KESTREL_SPUSH(read(v[k]));
    const ScriptAtom y = read(v[count - 1]);
    ScriptAtom x;
    // The stack's operand may be a number held unboxed (a sum taken modulo).
    const bool xHeld = count == 1 && sp != KESTREL_SBASE && heldAt == KESTREL_SSIZE() - 1;
    if (count >= 2)
        x = read(v[count - 2]);
    else if (sp != KESTREL_SBASE && !xHeld)
        x = sp[-1];
    countdown -= uint32_t(op->records) + 1;
    op = &num;
    if (!x.IsRawInt() || !y.IsRawInt()) [[unlikely]] {
        if (xHeld && num.kind != DecodedActions::kCompare && y.IsRawNumeric()) {
            // Into the held number's slot; a whole sum taken modulo an integer stays in integers.
            int32_t remainder;
            if (num.code == kActionModulo && y.IsRawInt() && WholeRemainder(held, y.RawInt(), &remainder)) {
                heldAt = kNone;
                KESTREL_SBASE[KESTREL_SSIZE() - 1] = ScriptAtom::FromWord(uint64_t(int64_t(remainder) * 8));
                KESTREL_NEXT();
            }
            heldAt = kNone;
            KESTREL_PUT_NUMBER(KESTREL_SSIZE() - 1, NumberArithmetic(num.code, held, y.RawNumber()));
            KESTREL_NEXT();
        }
        if (count >= 2)
            KESTREL_SPUSH(x);
        KESTREL_SPUSH(y);
        goto numeric;
    }
    if (num.kind != DecodedActions::kCompare) {
        // Into the slot of the stack's operand, or a new one.
        if (count >= 2)
            KESTREL_SPUSH(ScriptAtom());
        KESTREL_PUT_INTEGERS(KESTREL_SSIZE() - 1, int64_t(x.RawInt()), int64_t(y.RawInt()));
        KESTREL_NEXT();
    }
    if (count == 1)
        --sp;
    KESTREL_COMPARED(IntegerComparison(num.code, x.RawInt(), y.RawInt()));
}

pushRegisterInteger: {
    // A register and an integer for the numeric action after them: an integer in the register
    // is taken with the word at once, when the action lies in the range with counts left for
    // it and the records the push takes; anything else is the general fused push's.
    const DecodedActions::Op& num = *KESTREL_AFTER_PUSH(op);
    if (countdown <= uint32_t(op->records) + 1 || uint32_t(num.pc - start) >= span)
        goto push;
    const DecodedActions::Value* const v = values + op->first;
    const ScriptAtom* const r = Register(*fr, v[0].index);
    if (!r || !r->IsRawInt()) [[unlikely]]
        goto pushNumeric;
    const int32_t x = r->RawInt(), y = ScriptAtom::FromWord(v[1].word).RawInt();
    countdown -= uint32_t(op->records) + 1;
    op = &num;
    if (num.kind != DecodedActions::kCompare) {
        KESTREL_SPUSH(ScriptAtom());
        KESTREL_PUT_INTEGERS(KESTREL_SSIZE() - 1, int64_t(x), int64_t(y));
        KESTREL_NEXT();
    }
    KESTREL_COMPARED(IntegerComparison(num.code, x, y));
}

pushReturn:
    // A push of one word or register and the Return after it (`return n`): the value is
    // returned as it is, not pushed and popped at once, when the Return lies in the range
    // with a count left for it.
    if (countdown <= 1 || uint32_t(op[1].pc - start) >= span)
        goto push;
    KESTREL_SETTLE();
    returning = KESTREL_WORD_OR_REGISTER(values[op->first]);
    --countdown;
    ++op;
    goto returnValue;

arithmeticReturn: {
    // An arithmetic action on two integers and the Return after it (`return a + b`): a
    // result in the integers is returned as it is, not stored to the stack and loaded back
    // at once, when the Return lies in the range with a count left for it. Anything else is
    // the arithmetic's own case.
    KESTREL_SETTLE();
    if (countdown <= 1 || uint32_t(op[1].pc - start) >= span || KESTREL_SSIZE() < 2 || !sp[-1].IsRawInt() ||
        !sp[-2].IsRawInt())
        goto numeric;
    const int64_t r = IntegerArithmetic(op->code, int64_t(sp[-2].RawInt()), int64_t(sp[-1].RawInt()));
    if (r < ScriptAtom::kIntMin || r > ScriptAtom::kIntMax)
        goto numeric;
    sp -= 2;
    returning = ScriptAtom::FromWord(uint64_t(r * 8));
    --countdown;
    ++op;
    goto returnValue;
}

done:
    KESTREL_SETTLE();
    returning = sp == KESTREL_SBASE ? ScriptAtom() : *--sp;
returnValue:
    // The end of a call this loop switched into: its caller goes on here.
    if (switchedInUse_ > baseCalls && !abort_ && !nativeThrew_) {
        // Read field by field, as the call's entry wrote them a few actions ago: a copy of
        // the whole record loads wider words than those stores, which the processor then
        // cannot forward, and waits until they reach the cache.
        const SwitchedCall& ending = *running;
        const SwitchedCall::Resume& back = ending.caller;
        Frame* const backFrame = back.frame;
        const DecodedActions* const backDecoded = back.decoded;
        if (backDecoded && backFrame->decoded == backDecoded) {
            const int32_t backPc = back.pc, backOp = back.op, backStart = back.start, backLimit = back.limit;
            const DecodedActions::Op* const likely = back.likely;
            const ScriptAtom result = returning;
            // Straight into the caller's stack where the call's operands lay: what the callee
            // left above them goes.
            ScriptAtom* const callBase = KESTREL_SBASE + ending.stackBase;
            if (sp > callBase)
                sp = callBase;
            KESTREL_SPUSH(result);
            KESTREL_SYNC();
            EndSwitchedFrame();
            running = switchedInUse_ > baseCalls ? &*switchedCalls_[switchedInUse_ - 1] : nullptr;
            fr = backFrame;
            decoded = backDecoded;
            ops = decoded->ops.data();
            values = decoded->values.data();
            start = backStart;
            span = backLimit > start ? uint32_t(backLimit - start) : 0;
            KESTREL_OP_RANGE();
            to = backPc;
            toOp = backOp;
            KESTREL_NEXT_OP_AT(likely, offRange);
        }
    }
    *returned_ = returning;
    *exit = Exit::kReturn;
    KESTREL_LEAVE(true, op->next, int32_t(op - ops));

    // Switches to the call set up, whose caller goes on after operation `back`.
#define KESTREL_ENTER(call, back)                                                                          \
    do {                                                                                                   \
        (call)->caller = {fr, decoded, (back).next, (back).nextOp, start, int32_t(int64_t(start) + span), &(back) + 1}; \
        running = (call);                                                                                  \
        fr = &(call)->frame;                                                                               \
        version_ = fr->version;                                                                            \
        start = 0;                                                                                         \
        span = fr->length > 0 ? uint32_t(fr->length) : 0;                                                  \
        decoded = fr->decoded;                                                                             \
        if (!decoded)                                                                                      \
            KESTREL_LEAVE(false, 0, -1);                                                                   \
        ops = decoded->ops.data();                                                                         \
        values = decoded->values.data();                                                                   \
        /* The callee runs its whole block. */                                                             \
        firstOp = 0;                                                                                       \
        opSpan = decoded->opCount;                                                                         \
        to = 0;                                                                                            \
        toOp = decoded->entryOp;                                                                           \
        /* The first operation starts the block. */                                                        \
        KESTREL_NEXT_OP_AT(ops, offRange);                                                                 \
    } while (0)
call: {
    // A call of a global bare function switches here. Any other call is the general call
    // action's, made outside this loop, so that an unoptimized build nests one loop frame per
    // call that nests.
    KESTREL_SETTLE();
    KESTREL_SYNC();
    SwitchedCall* const call = op->code == kActionCallFunction && KESTREL_QUICK_CALLS() ? QuickCallFunction(*fr, &op->hint) : nullptr;
    KESTREL_RELOAD();
    if (!call)
        goto general;
    KESTREL_ENTER(call, *op);
}

pushCall: {
    // The push's leading values, then the call from the count and the name where the
    // operation holds them, when the call lies in the range with counts left for it and the
    // records the push takes (actions of their own) and the quick rules take it; otherwise
    // the push as any other, and its call after it.
    const DecodedActions::Op& callOp = *KESTREL_AFTER_PUSH(op);
    const DecodedActions::Value* v = values + op->first;
    const DecodedActions::Value& nameText = v[op->count - 1];
    const uint32_t slot = nameText.index % kPushedTextSlots;
    const PushedTextKey& key = pushedTextKeys_[slot];
    if (countdown <= uint32_t(op->records) + 1 || uint32_t(op->nextOp - firstOp) >= opSpan || key.text != nameText.text ||
        key.stamp != fr->textStamp)
        goto push;
    KESTREL_SETTLE();
    for (uint32_t k = 0; k + 2 < op->count; ++k) {
        ScriptAtom value;
        if (v[k].type == DecodedActions::Value::kWord)
            value = ScriptAtom::FromWord(v[k].word);
        else if (const ScriptAtom* r = Register(*fr, v[k].index))
            value = *r;
        KESTREL_SPUSH(value);
    }
    const ScriptAtom operands[2] = {ScriptAtom::FromWord(v[op->count - 2].word), pushedTexts_[slot]};
    KESTREL_SYNC();
    SwitchedCall* const call =
        KESTREL_QUICK_CALLS() ? QuickCallPushed(*fr, &callOp.hint, operands, key.nameFacts) : nullptr;
    KESTREL_RELOAD();
    countdown -= op->records;
    if (!call) {
        KESTREL_SPUSH(operands[0]);
        KESTREL_SPUSH(operands[1]);
        KESTREL_NEXT();
    }
    // The call's own action.
    --countdown;
    KESTREL_ENTER(call, callOp);
}

pushGetMember: {
    // The member read after the push of its object (a register) and name (a text) that the
    // push leads to, read where the push reads them, when the read lies in the range with
    // counts left for it and for the records the push takes (all counted here); otherwise
    // the two are pushed for the read's own case.
    if (countdown <= uint32_t(op->records) + 1 || uint32_t(op->nextOp - firstOp) >= opSpan)
        goto push;
    const DecodedActions::Op& get = *KESTREL_AFTER_PUSH(op);
    const DecodedActions::Value* v = values + op->first;
    const DecodedActions::Value* const pair = v + op->count - 2;
    // A store's object and name before the read's, as `o.x = o.x ...` lays them out: a
    // register and a text, in straight code with one check of the stack's room.
    if (pair - v == 2 && v[0].type == DecodedActions::Value::kRegister && v[1].type == DecodedActions::Value::kText &&
        KESTREL_SLIMIT - sp >= 2) {
        const uint32_t textSlot = v[1].index % kPushedTextSlots;
        const PushedTextKey& textKey = pushedTextKeys_[textSlot];
        if (textKey.text == v[1].text && textKey.stamp == fr->textStamp) {
            const ScriptAtom* const r = Register(*fr, v[0].index);
            sp[0] = r ? *r : ScriptAtom();
            sp[1] = pushedTexts_[textSlot];
            sp += 2;
            v = pair;
        }
    }
    KESTREL_PUSH_VALUES(v, pair);
    countdown -= uint32_t(op->records) + 1;
    op = &get;
    const ScriptAtom* const holder = Register(*fr, pair[0].index);
    const uint32_t slot = pair[1].index % kPushedTextSlots;
    const PushedTextKey& key = pushedTextKeys_[slot];
    const ScriptAtom name = pushedTexts_[slot];
    ScriptAtom member;
    if (holder && holder->GetTag() == ScriptAtom::kTagObject && key.text == pair[1].text &&
        key.stamp == fr->textStamp &&
        ReadPlainMember(*this, TaggedObject(*holder), TaggedString(name), &member, &get.hint,
                        key.nameFacts & kPlainReadName)) {
        KESTREL_SPUSH(member);
        KESTREL_NEXT();
    }
    KESTREL_SYNC();
    PushValuesFrom(*fr, uint32_t(pair - values), 2);
    KESTREL_RELOAD();
    goto getMember;
}

step:
    KESTREL_SETTLE();
    KESTREL_SYNC();
    if (!QuickStep(op->code == kActionIncrement)) {
        KESTREL_RELOAD();
        goto general;
    }
    KESTREL_RELOAD();
    KESTREL_NEXT();

negate:
    KESTREL_SETTLE();
    KESTREL_SYNC();
    if (!QuickNot()) {
        KESTREL_RELOAD();
        goto general;
    }
    KESTREL_RELOAD();
    KESTREL_NEXT();

getMember:
    KESTREL_SETTLE();
    KESTREL_SYNC();
    if (!QuickGetMember(&op->hint)) {
        KESTREL_RELOAD();
        goto general;
    }
    KESTREL_RELOAD();
    KESTREL_NEXT();

setMember:
    KESTREL_SETTLE();
    if (sp - KESTREL_SBASE < 3)
        goto general;
    KESTREL_STORE_MEMBER(sp[-3], sp[-2], sp[-1], false);

    // The fused member operations: the store lies `op->operand` operations after the push
    // (its records, the read and the arithmetic's operations between, each an action), the
    // read right after the push's records and the arithmetic actions right before the store,
    // each found at its distance from `op` rather than through the number of the next kept by
    // the one before, a chain of loads that the operations after would wait for. The store
    // lies in the range with counts left for all of them.
#define KESTREL_ROW_IN_RANGE() (countdown > op->operand && uint32_t(op[op->operand].pc - start) < span)
    // A row of one object in one register (kRowOneObject): the read's slot and the store's
    // (the read's own with kRowOneMember), each a member without attributes at the site's slot
    // number, into `to`, and the read's value as its slot holds it into `member`, when the
    // texts' strings are cached, the names pass both quick rules' tests, the object takes
    // both rules (asked once) and the store's old value is no bound one (with kRowOneMember
    // it is `member`, which each row tests); `to` stays null otherwise, with nothing done
    // (the sites' slot numbers find the slots again each time: the object's one-entry cache
    // is left as it was).
#define KESTREL_ONE_OBJECT_SLOTS(get, store)                                                               \
    do {                                                                                                   \
        const DecodedActions::Value* const pv = values + op->first;                                        \
        const ScriptAtom* const holder = Register(*fr, pv[2].index);                                       \
        if (!holder || holder->GetTag() != ScriptAtom::kTagObject)                                         \
            break;                                                                                         \
        one = TaggedObject(*holder);                                                                       \
        if (!PlainRowObject(*this, one))                                                                   \
            break;                                                                                         \
        const bool oneMember = (op->target & DecodedActions::kRowOneMember) != 0;                          \
        const uint32_t readText = pv[3].index % kPushedTextSlots;                                          \
        const uint32_t storeText = pv[1].index % kPushedTextSlots;                                         \
        /* The keys as the row found them last, while none changed (`hint`). */                            \
        if (op->hint != textKeyChanges_) [[unlikely]] {                                                    \
            const PushedTextKey& readKey = pushedTextKeys_[readText];                                      \
            const PushedTextKey& storeKey = pushedTextKeys_[storeText];                                    \
            /* The read's name is the store's with kRowOneMember. */                                       \
            if (readKey.text != pv[3].text || readKey.stamp != fr->textStamp ||                            \
                !(readKey.nameFacts & (oneMember ? kPlainStoreName : kPlainReadName)))                     \
                break;                                                                                     \
            if (!oneMember && (storeKey.text != pv[1].text || storeKey.stamp != fr->textStamp ||           \
                               !(storeKey.nameFacts & kPlainStoreName)))                                   \
                break;                                                                                     \
            if (textKeyChanges_ != UINT32_MAX)                                                             \
                op->hint = textKeyChanges_;                                                                \
        }                                                                                                  \
        ScriptVariable* const from = one->BareSlot(TaggedString(pushedTexts_[readText]), (get).hint);      \
        if (!from)                                                                                         \
            break;                                                                                         \
        ScriptVariable* slot = from;                                                                       \
        if (!oneMember) {                                                                                  \
            slot = one->BareSlot(TaggedString(pushedTexts_[storeText]), (store).hint);                     \
            if (!slot || slot->value.Get().IsBound())                                                      \
                break;                                                                                     \
        }                                                                                                  \
        member = from->value.Get();                                                                        \
        to = slot;                                                                                         \
    } while (0)
#define KESTREL_ROW_STORE(object, to, stored, at)                                                          \
    do {                                                                                                   \
        countdown -= op->operand;                                                                          \
        op = (at);                                                                                         \
        if (!(stored).HasPointer() && !(to)->value.Get().IsCounted()) [[likely]] {                         \
            (to)->value.Set((object), (stored));                                                           \
            KESTREL_NEXT();                                                                                \
        }                                                                                                  \
        /* The heap sees the stack to its top (the count an old value loses reaches it). */                \
        KESTREL_SYNC();                                                                                    \
        (to)->value.Set((object), (stored));                                                               \
        if (abort_) [[unlikely]] {                                                                         \
            *exit = uint32_t(op->next - start) < span ? Exit::kAbort : Exit::kEnd;                         \
            KESTREL_LEAVE(true, op->next, int32_t(op - ops));                                              \
        }                                                                                                  \
        KESTREL_NEXT();                                                                                    \
    } while (0)
pushMemberCopy: {
    // o.y = o.x: the read's value goes to the store as it is, not loaded back from the stack,
    // which holds the three operands as the store would find them (for the collector, and for
    // the store's general path when the quick one does not take it). Of one object, the
    // stack is not written at all: the value goes from slot to slot.
    if (!KESTREL_ROW_IN_RANGE())
        goto pushGetMember;
    if (op->target & DecodedActions::kRowOneObject) {
        const DecodedActions::Op* const store = op + op->operand;
        ScriptObject* one = nullptr;
        ScriptVariable* to = nullptr;
        ScriptAtom member;
        KESTREL_ONE_OBJECT_SLOTS(op[1 + op->records], *store);
        // An object or a bound value goes the general way.
        if (to && member.GetTag() != ScriptAtom::kTagObject && !member.IsBound())
            KESTREL_ROW_STORE(one, to, member, store);
    }
    ScriptAtom object, name, member;
    bool plainStore;
    KESTREL_READ_FOR_STORE(op[1 + op->records], pushGetMember);
    KESTREL_SETTLE();
    sp[0] = object;
    sp[1] = name;
    sp[2] = member;
    sp += 3;
    countdown -= op->operand;
    op += op->operand;
    KESTREL_STORE_MEMBER(object, name, member, plainStore);
}

    // o.x = o.x + 1 (`arithmetics` 1), o.x = o.x + i % 7 (2): with integers for the member read
    // and the operands and results in the integers, the read's value goes to the arithmetic and
    // its result to the store as they are, the stack written as the store would find it;
    // anything else is pushGetMember's, with nothing done.
#define KESTREL_MEMBER_UPDATE(arithmetics)                                                                 \
    do {                                                                                                   \
        if (!KESTREL_ROW_IN_RANGE())                                                                       \
            goto pushGetMember;                                                                            \
        const DecodedActions::Op* const get = op + 1 + op->records;                                        \
        const DecodedActions::Op* const store = op + op->operand;                                          \
        ScriptAtom object, name, member;                                                                   \
        bool plainStore = false;                                                                           \
        ScriptObject* one = nullptr;                                                                       \
        ScriptVariable* to = nullptr;                                                                      \
        if (op->target & DecodedActions::kRowOneObject)                                                    \
            KESTREL_ONE_OBJECT_SLOTS(*get, *store);                                                        \
        if (!to)                                                                                           \
            KESTREL_READ_FOR_STORE(*get, pushGetMember);                                                   \
        const DecodedActions::Value* const w = values + get[1].first;                                      \
        const ScriptAtom y = KESTREL_WORD_OR_REGISTER(w[(arithmetics) - 1]);                               \
        const ScriptAtom x = (arithmetics) == 2 ? KESTREL_WORD_OR_REGISTER(w[0]) : member;                 \
        if (!member.IsRawInt() || !x.IsRawInt() || !y.IsRawInt())                                          \
            goto pushGetMember;                                                                            \
        int64_t r = IntegerArithmetic(store[-(arithmetics)].code, int64_t(x.RawInt()), int64_t(y.RawInt())); \
        if ((arithmetics) == 2 && r >= ScriptAtom::kIntMin && r <= ScriptAtom::kIntMax)                    \
            r = IntegerArithmetic(store[-1].code, int64_t(member.RawInt()), r);                            \
        if (r < ScriptAtom::kIntMin || r > ScriptAtom::kIntMax)                                            \
            goto pushGetMember;                                                                            \
        const ScriptAtom result = ScriptAtom::FromWord(uint64_t(r * 8));                                   \
        if (to)                                                                                            \
            KESTREL_ROW_STORE(one, to, result, store);                                                     \
        KESTREL_SETTLE();                                                                                  \
        sp[0] = object;                                                                                    \
        sp[1] = name;                                                                                      \
        sp[2] = result;                                                                                    \
        sp += 3;                                                                                           \
        countdown -= op->operand;                                                                          \
        op = store;                                                                                        \
        KESTREL_STORE_MEMBER(object, name, result, plainStore);                                            \
    } while (0)
pushMemberUpdate:
    KESTREL_MEMBER_UPDATE(1);
pushMemberUpdate2:
    KESTREL_MEMBER_UPDATE(2);
#undef KESTREL_MEMBER_UPDATE
#undef KESTREL_ROW_IN_RANGE
#undef KESTREL_ONE_OBJECT_SLOTS
#undef KESTREL_ROW_STORE
#undef KESTREL_ENTER
#undef KESTREL_READ_FOR_STORE
#undef KESTREL_STORE_MEMBER
#undef KESTREL_WORD_OR_REGISTER
#undef KESTREL_QUICK_CALLS
#undef KESTREL_NEXT_OP
#undef KESTREL_NEXT_OP_OR
#undef KESTREL_NEXT_OP_AT
#undef KESTREL_AFTER_PUSH
#undef KESTREL_NEXT
#undef KESTREL_OP_RANGE
#undef KESTREL_CASE_OF_OP
#undef KESTREL_OPAQUE
#undef KESTREL_LEAVE
#undef KESTREL_COMPARED
#undef KESTREL_PUSH_VALUES
#undef KESTREL_PUT_INTEGERS
#undef KESTREL_PUT_NUMBER
#undef KESTREL_SETTLE
#undef KESTREL_SSIZE
#undef KESTREL_SPUSH
#undef KESTREL_RELOAD
#undef KESTREL_SYNC
#undef KESTREL_SBASE
#undef KESTREL_SLIMIT
}

// The action loop from *pcIo (operation i, -1 for none) within [start, limit) of `first`,
// as RunRange. A call of a bare function of code switches the loop to the callee's frame
// (switchedTo_ names the call set up, which keeps where the caller goes on), and the
// callee's end switches back, so that such calls add nothing to the machine stack and
// leave the loop at no point. Out of line and with its frame fixed, so that its compiled
// registers are those of one loop.
[[gnu::noinline]] Interpreter::Exit Interpreter::RunFrame(Frame& first, int32_t start, int32_t limit,
                                                          const DecodedActions* decoded, int32_t i, int32_t* pcIo)
{
    // Calls below baseCalls belong to the runs this one is nested in.
    const size_t baseCalls = switchedInUse_;
    Frame* fp = &first;
    int32_t pc = *pcIo;
    int32_t skip = 0;
    Exit exit = Exit::kEnd;
    // The action at pc was counted already.
    bool counted = false;
    for (;;) {
        // The operations of the decoded form, as the byte reader's quick paths run them, while
        // an operation starts where the code goes on (the loop may have switched frames).
        if (i >= 0 && RunOps(fp, decoded, start, limit, baseCalls, i, pc, skip, counted, &exit)) {
            // The frame is left with `exit`.
        } else if (i < 0 && (pc < start || pc >= limit)) {
            exit = Exit::kEnd;
        } else if (i >= 0 && counted && decoded->ops[size_t(i)].kind == DecodedActions::kCall) {
            // A call of the decoded form that the loop above left to the general call action,
            // counted by the loop already.
            const DecodedActions::Op& op = decoded->ops[size_t(i)];
            bool ok = CallAction(*fp, op.code, &exit, true);
            pc = op.next;
            counted = false;
            if (SwitchedCall* call = switchedTo_) {
                switchedTo_ = nullptr;
                call->caller = {fp, decoded, op.next, op.nextOp, start, limit, &op + 1};
                fp = &call->frame;
                version_ = fp->version;
                start = 0;
                limit = fp->length;
                decoded = fp->decoded;
                pc = 0;
                i = decoded ? decoded->OpAt(0) : -1;
                continue;
            }
            if (abort_) [[unlikely]] {
                exit = Exit::kAbort;
            } else if (nativeThrew_) [[unlikely]] {
                nativeThrew_ = false;
                exit = Exit::kThrow;
            } else if (ok) {
                i = op.nextOp;
                continue;
            }
        } else {
            // One action from bytes (the only place the loop reads them, so that an unoptimized
            // build keeps one frame of the byte reader per nested run).
            if (StepBytes(*fp, &pc, skip, &exit, counted)) {
                counted = false;
                i = decoded && !fp->debug ? decoded->OpAt(pc) : -1;
                continue;
            }
        }
        // A call this run switched into ends, and its caller goes on with the result as after
        // a call that nested, or leaves too.
        for (;;) {
            if (switchedInUse_ == baseCalls) {
                *pcIo = pc;
                return exit;
            }
            const SwitchedCall::Resume& back = switchedCalls_[switchedInUse_ - 1]->caller;
            fp = back.frame;
            decoded = back.decoded;
            start = back.start;
            limit = back.limit;
            pc = back.pc;
            i = back.op;
            exit = LeaveSwitchedCall(exit);
            if (exit == Exit::kThrow || exit == Exit::kAbort)
                continue;
            if (abort_) [[unlikely]] {
                exit = Exit::kAbort;
                continue;
            }
            if (nativeThrew_) [[unlikely]] {
                nativeThrew_ = false;
                exit = Exit::kThrow;
                continue;
            }
            break;
        }
        counted = false;
        skip = 0;
    }
}

Interpreter::Exit Interpreter::RunRange(Frame& first, int32_t start, int32_t end, int32_t* pcOut)
{
    version_ = first.version;
    int32_t pc = start;
    // Frames a debugger steps through run on bytes, where it is asked before each action.
    const DecodedActions* decoded = first.debug ? nullptr : first.decoded;
    const int32_t i = decoded ? decoded->OpAt(pc) : -1;
    const Exit exit = RunFrame(first, start, std::min(end, first.length), decoded, i, &pc);
    *pcOut = pc;
    return exit;
}

} // namespace avm1
