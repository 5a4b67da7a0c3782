#pragma once
// A notice sink that hears everything and does nothing: tests override what they look at.
#include <string>

#include "kestrel/avm1/interp/ActionDebugAgent.h"

namespace avm1test {

struct QuietNoticeSink : ::ActionNoticeSink {
    void ObjectMade(avm1::ScriptObject*) override {}
    void ClipObjectMade(avm1::ScriptObject*) override {}
    void MemberStored(avm1::ScriptObject*, const std::string&, const avm1::ScriptAtom&, uint32_t) override {}
    void ObjectGone(avm1::ScriptObject*) override {}
    void MemberAccessed(avm1::ScriptVariable*, const avm1::ScriptAtom&, uint16_t) override {}
    void InterpreterGone(avm1::Interpreter*) override {}
};

}  // namespace avm1test
