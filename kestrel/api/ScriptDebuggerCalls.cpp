// Code the debugger has the stopped player run: function calls and constructions, the
// type operators, and the values its requests give as typed text.
#include <strings.h>

#include <string>
#include <vector>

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

enum EvaluateOperator : uint8_t { kIsType = 0, kInstanceOf = 1, kIn = 2, kAsType = 3 };
// Identifiers of values are at most this long as text.
constexpr size_t kMaxIdentifierText = 64;

// A decimal number, or a hexadecimal one after 0x; false for anything else.
bool ParseIdentifier(const std::string& text, uint64_t& out)
{
    if (text.empty() || text.size() > kMaxIdentifierText)
        return false;
    size_t at = 0;
    uint64_t base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        at = 2;
        base = 16;
    }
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
        v = v * base + digit;
    }
    out = v;
    return true;
}

} // namespace

Atom PlayerVMDebugger::parseTypedValue(const ScriptTypedText& value)
{
    AvmCore* c = core();
    if (ScriptTypeIs(value, "object")) {
        // Only what this stop reported: any other number names nothing.
        uint64_t id = 0;
        return ParseIdentifier(value.text, id) ? pinnedValue(id) : undefinedAtom;
    }
    if (ScriptTypeIs(value, "string"))
        return c->newStringUTF8(value.text.c_str(), int32_t(value.text.size()))->toAtom();
    if (ScriptTypeIs(value, "number"))
        return c->doubleToAtom(ScriptNumberOf(value.text));
    if (ScriptTypeIs(value, "boolean"))
        return strcasecmp(value.text.c_str(), "true") == 0 ? trueAtom : falseAtom;
    if (ScriptTypeIs(value, "null"))
        return nullObjectAtom;
    return undefinedAtom;
}

void PlayerVMDebugger::CallFunction(bool construct, uint32_t frame, const ScriptTypedText& targetText,
                                    const std::string& name, const std::vector<ScriptTypedText>& args,
                                    DataRecorder& out)
{
    (void)frame;  // names are found from the innermost frame, the one the debugger shows
    const Atom target = parseTypedValue(targetText);
    Atom receiver = undefinedAtom;
    Multiname mn;
    const bool found = isObjectAtom(target) ? findMember(target, name, &receiver, &mn) : findInScope(name, &receiver, &mn);
    Atom result = undefinedAtom;
    uint32_t flags = 0;
    if (found && isObjectAtom(receiver)) {
        std::vector<Atom> argv(args.size() + 1);
        argv[0] = receiver;
        for (size_t i = 0; i < args.size(); ++i)
            argv[i + 1] = parseTypedValue(args[i]);
        Toplevel* top = objectOf(receiver)->toplevel();
        const int32_t argc = int32_t(args.size());
        result = evaluate(int32_t(m_playerCore->scriptTimeLimit()), &flags, [&]() -> Atom {
            VTable* vtable = toVTable(top, receiver);
            if (construct)
                return constructprop(top, &mn, argc, argv.data(), vtable);
            return callPropertyByBinding(top, receiver, &mn, argc, argv.data(), vtable,
                                         getBinding(top, vtable->traits, &mn));
        });
    }
    writeVariable(out, target, name, flags, result, true);
}

void PlayerVMDebugger::Evaluate(uint8_t op, const ScriptTypedText& leftText, const ScriptTypedText& rightText,
                                DataRecorder& out)
{
    const Atom left = parseTypedValue(leftText);
    const Atom right = parseTypedValue(rightText);
    // The world of the left operand, else of the stopped code.
    Toplevel* top = nullptr;
    if (isObjectAtom(left))
        top = objectOf(left)->toplevel();
    Atom self = undefinedAtom;
    if (DebugFrameView* f = getFrame(0); !top && f && f->thisObject(&self) && isObjectAtom(self))
        top = objectOf(self)->toplevel();
    Atom result = undefinedAtom;
    uint32_t flags = 0;
    if (top) {
        result = evaluate(int32_t(m_playerCore->scriptTimeLimit()), &flags, [&]() -> Atom {
            switch (op) {
            case kIsType: return istype(left, top->toClassITraits(right)) ? trueAtom : falseAtom;
            case kInstanceOf: return top->instanceof(left, right);
            case kIn: return top->in(left, right);
            case kAsType: return istype(left, top->toClassITraits(right)) ? left : nullObjectAtom;
            default: return undefinedAtom;
            }
        });
    }
    writeVariable(out, 0, "", flags, result, true);
}
