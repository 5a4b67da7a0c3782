// Code the debugger has the stopped player run: function calls and constructions, the
// type operators, and the values its requests give as typed text.
#include <strings.h>

#include <string>
#include <vector>

#include "gc/GC.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerVMDebugger.h"
#include "kestrel/api/ScriptMemberVisitor.h"
#include "kestrel/debugger/DataRecorder.h"
#include "vm/builtins/String.h"
#include "vm/core/DebugFrameView.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/OperationHelpers.h"

using namespace corvex;
using namespace kestrel_api;

namespace {

// Values of the op byte that Evaluate receives; any other value gives undefined.
enum EvaluateOperator : uint8_t { kIsType = 0, kInstanceOf = 1, kIn = 2, kAsType = 3 };

} // namespace

bool PlayerVMDebugger::parseIdentifier(const std::string& text, uint64_t base, uint64_t& out)
{
    // Identifiers are at most this long as text.
    constexpr size_t kMaxIdentifierText = 64;
    // at skips the prefix, which overrides the base passed in. A bare "0x" is too short to count
    // as a prefix and fails at the x.
    size_t at = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        at = 2;
        base = 16;
    }
    if (text.empty() || text.size() - at > kMaxIdentifierText)
        return false;
    uint64_t v = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        uint64_t digit;
        if (c >= '0' && c <= '9')
            digit = uint64_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = uint64_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = uint64_t(c - 'A' + 10);
        else
            return false;
        // For "0x1F", v is 1 and then 1 * 16 + 15 = 31. out is written only after the whole text
        // has been read, so a failed parse leaves it alone.
        v = v * base + digit;
    }
    out = v;
    return true;
}

Atom PlayerVMDebugger::parseTypedValue(const ScriptTypedText& value)
{
    AvmCore* c = core();
    if (ScriptTypeIs(value, "object")) {
        // Only what this stop reported: any other number names nothing.
        uint64_t id = 0;
        return parseIdentifier(value.text, 10, id) ? pinnedValue(id) : undefinedAtom;
    }
    if (ScriptTypeIs(value, "string"))
        return c->newStringUTF8(value.text.c_str(), int32_t(value.text.size()))->toAtom();
    if (ScriptTypeIs(value, "number"))
        return c->doubleToAtom(ScriptNumberOf(value.text));
    // Any text other than "true", in either case, is false.
    if (ScriptTypeIs(value, "boolean"))
        return strcasecmp(value.text.c_str(), "true") == 0 ? trueAtom : falseAtom;
    if (ScriptTypeIs(value, "null"))
        return nullObjectAtom;
    // An unknown type gives undefined, which CallFunction takes as having no target.
    return undefinedAtom;
}

void PlayerVMDebugger::CallFunction(bool construct, uint32_t frame, const ScriptTypedText& targetText,
                                    const std::string& name, const std::vector<ScriptTypedText>& args,
                                    DataRecorder& out)
{
    const Atom target = parseTypedValue(targetText);
    Atom receiver = undefinedAtom;
    Multiname mn;
    // With an undefined or null target the name is looked up in the scope of the stopped frame
    // instead of on an object. Either lookup fills in the receiver and the multiname used by the
    // call.
    const bool hasTarget = target != undefinedAtom && !isNull(target);
    const bool found = hasTarget ? findMember(target, name, &receiver, &mn) : findInScope(frame, name, &receiver, &mn);
    Toplevel* top = found ? toplevelOf(receiver) : nullptr;
    Atom result = undefinedAtom;
    uint32_t flags = 0;
    // The arguments live where the collector sees them: the strings parsed for them are
    // theirs alone while the call runs.
    const uint64_t bytes = (uint64_t(args.size()) + 1) * sizeof(Atom);
    // A name that was not found skips the call, and undefined is still written as the answer.
    if (top) {
        GC::AllocaMark mark{nullptr, nullptr};
        Atom* argv = static_cast<Atom*>(GC::allocaPush(core()->getGC(), size_t(bytes), mark));
        // The receiver takes slot 0 and the arguments follow, while argc leaves the receiver out:
        // two arguments need three atoms but give argc = 2.
        argv[0] = receiver;
        for (size_t i = 0; i < args.size(); ++i)
            argv[i + 1] = parseTypedValue(args[i]);
        const int32_t argc = int32_t(args.size());
        // evaluate runs the call under the player's script time limit and reports how it went
        // through flags, which go out with the result.
        result = evaluate(int32_t(m_playerCore->scriptTimeLimit()), &flags, [&]() -> Atom {
            VTable* vtable = toVTable(top, receiver);
            if (construct)
                return constructprop(top, &mn, argc, argv, vtable);
            return callPropertyByBinding(top, receiver, &mn, argc, argv, vtable, getBinding(top, vtable->traits, &mn));
        });
        // The block is released only after the call is over, because argv is in use until then.
        if (mark.gc)
            GC::allocaPopTo(mark.gc, mark.top);
    }
    writeVariable(out, target, name, flags, result, true);
}

void PlayerVMDebugger::Evaluate(uint8_t op, const ScriptTypedText& leftText, const ScriptTypedText& rightText,
                                DataRecorder& out)
{
    const Atom left = parseTypedValue(leftText);
    const Atom right = parseTypedValue(rightText);
    // The world of the left operand, else of the stopped code.
    Toplevel* top = toplevelOf(left);
    Atom result = undefinedAtom;
    uint32_t flags = 0;
    // Without a world to run in, no operator is applied and the answer is undefined.
    if (top) {
        result = evaluate(int32_t(m_playerCore->scriptTimeLimit()), &flags, [&]() -> Atom {
            switch (op) {
            // The right operand is turned into a type inside the lambda, so that this step also
            // runs under evaluate.
            case kIsType: return istype(left, top->toClassITraits(right)) ? trueAtom : falseAtom;
            case kInstanceOf: return top->instanceof(left, right);
            case kIn: return top->in(left, right);
            // Makes the same test as kIsType but answers with the left value itself, or null when
            // it is not of that type.
            case kAsType: return istype(left, top->toClassITraits(right)) ? left : nullObjectAtom;
            default: return undefinedAtom;
            }
        });
    }
    // The result belongs to no object and has no name, hence the 0 and the empty string.
    writeVariable(out, 0, "", flags, result, true);
}
