#include "kestrel/api/PlayerVMDebugger.h"

#include <cstdio>
#include <string>

#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/player/CorePlayer.h"
#include "vm/builtins/String.h"
#include "vm/core/Atom.h"
#include "vm/core/CatchException.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/ExceptionFrame.h"
#include "vm/core/ObjectKinds.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/StackTrace.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"
#include "vm/exec/OperationHelpers.h"

using namespace corvex;

namespace {

// Type codes of the debugger's variable records.
enum : uint16_t {
    kNumberRecord = 0,
    kBooleanRecord = 1,
    kStringRecord = 2,
    kObjectRecord = 3,
    kNullRecord = 5,
    kUndefinedRecord = 6,
    kNamespaceRecord = 18,
};

void Put(std::vector<uint8_t>& out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void PutText(std::vector<uint8_t>& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

} // namespace

PlayerVMDebugger* PlayerVMDebugger::create(PlayerAvmCore* core, int32_t traceLevel)
{
    return new (core->getGC(), kAllocFlags) PlayerVMDebugger(core, traceLevel);
}

PlayerVMDebugger::PlayerVMDebugger(PlayerAvmCore* core, int32_t traceLevel) : Debugger(core, traceLevel), m_playerCore(core) {}

bool PlayerVMDebugger::setEnabled(bool on)
{
    const bool was = m_enabled;
    m_enabled = on;
    if (on)
        m_playerCore->activateScriptDebugger();
    return was;
}

bool PlayerVMDebugger::connected() const { return m_agent && m_agent->IsConnected(); }

void PlayerVMDebugger::stopInDebugger()
{
    if (!m_enabled)
        return;
    // With nobody to stop for, debugging ends until a movie enables it again.
    if (!connected() || !m_player) {
        m_enabled = false;
        if (m_player)
            m_player->waitForDebugger = false;
        return;
    }
    // The debugger's own evaluation during a stop does not stop again.
    if (m_inBreak) {
        restoreStepRequest();
        return;
    }
    m_inBreak = true;
    if (m_agent->KnowsMovies())
        m_player->EnterBreak();
    m_player->waitForDebugger = false;
    m_inBreak = false;
    if (!connected())
        m_enabled = false;
}

bool PlayerVMDebugger::reportException(Exception* e, bool caught)
{
    if (!m_enabled || !e || !connected() || !m_agent->ScriptDebugging() || !m_playerCore->callStack)
        return false;
    if (e->flags & (Exception::kUncatchable | Exception::kSuppressTelemetry))
        return false;
    const Atom value = e->atom;
    PlayerToplevel* top = m_playerCore->playerToplevel();
    ClassClosure* overflow = top ? top->playerClass(PlayerAvmCore::kStackOverflowErrorClass) : nullptr;
    const bool isOverflow =
        overflow && isObjectAtom(value) && istype(value, overflow->ivtable()->traits);
    std::string text;
    // A toString that throws gives no text, and the report goes on.
    catchException(m_playerCore, [&] {
        if (isOverflow)
            text = kestrel_api::Utf8Text(m_playerCore->string(top->getpublicproperty(value, m_playerCore->internConstantStringLatin1("message"))));
        else
            text = kestrel_api::Utf8Text(m_playerCore->string(value));
    });
    if (e->stackTrace)
        catchException(m_playerCore, [&] { text += "\n" + kestrel_api::Utf8Text(e->stackTrace->format(m_playerCore)); });
    if (isOverflow) {
        m_agent->ScriptException(text, nullptr);
        return true;
    }
    std::vector<uint8_t> attachment{uint8_t(caught ? 1 : 0)};
    writeValueRecord(m_playerCore, value, attachment);
    m_agent->ScriptException(text, &attachment);
    return true;
}

void PlayerVMDebugger::onMethodEntry(MethodEnv* env)
{
    (void)env;
    if (!m_enabled || m_inBreak || !m_agent || !m_player)
        return;
    if (!m_player->waitForDebugger) {
        if (!connected() || !m_agent->ScriptSuspendRequested())
            return;
    }
    if (!m_agent->ScriptDebugging()) {
        m_agent->Connect(false);
        if (!m_player->waitForDebugger)
            return;
    }
    stopInDebugger();
}

void PlayerVMDebugger::writeValueRecord(AvmCore* core, Atom value, std::vector<uint8_t>& out)
{
    Put(out, 0, 8);
    out.push_back(0); // no name
    const uintptr_t kind = atomKind(value);
    auto head = [&](uint16_t type) {
        Put(out, type, 2);
        Put(out, 0, 4);
    };
    if (kind == kIntptrType || kind == kDoubleType) {
        head(kNumberRecord);
        PutText(out, kestrel_api::Utf8Text(core->string(value)));
    } else if (kind == kBooleanType) {
        head(kBooleanRecord);
        out.push_back(value == trueAtom ? 1 : 0);
    } else if (isNull(value)) {
        head(kNullRecord);
    } else if (kind == kStringType) {
        head(kStringRecord);
        PutText(out, kestrel_api::Utf8Text(reinterpret_cast<String*>(atomPtr(value))));
    } else if (kind == kObjectType) {
        head(kObjectRecord);
        ScriptObject* object = objectOf(value);
        Put(out, value, 8);
        Put(out, 0, 4);
        Put(out, isFunction(object) ? 1 : 0, 2);
        Put(out, 0, 2);
        PutText(out, kestrel_api::Utf8Text(object->traits()->name()));
    } else if (kind == kNamespaceType) {
        head(kNamespaceRecord);
        Put(out, value, 8);
        Put(out, 0, 4);
        Put(out, 0, 4);
        PutText(out, "Namespace@" + std::to_string(uint64_t(value)));
    } else {
        head(kUndefinedRecord);
    }
}
