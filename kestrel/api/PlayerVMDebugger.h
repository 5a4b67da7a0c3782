#pragma once
// The player's side of the script machine's debugger: stops the player where the machine's
// hooks ask for it, and reports thrown exceptions to the connected debugger through the
// player's debugger agent. The machine sees it only once debugging is enabled (see
// PlayerAvmCore::activateScriptDebugger), so that its slow debug paths cost a player nothing
// while no movie asks for debugging.
#include <cstdint>
#include <vector>

#include "vm/core/Debugger.h"

class CorePlayer;
class PlayerAvmCore;
class PlayerDebuggerLink;

class PlayerVMDebugger : public corvex::Debugger {
public:
    static PlayerVMDebugger* create(PlayerAvmCore* core, int32_t traceLevel);
    PlayerVMDebugger(PlayerAvmCore* core, int32_t traceLevel);

    // Whether debugging is allowed; answers the previous state.
    bool setEnabled(bool on);
    bool enabled() const { return m_enabled; }
    bool inBreak() const { return m_inBreak; }
    // The agent the hooks report to (the player's); null reports nothing.
    void setAgent(PlayerDebuggerLink* agent) { m_agent = agent; }
    // The player whose break loop a stop enters; null stops nothing.
    void setPlayer(CorePlayer* player) { m_player = player; }

    int32_t getterTimeout = 1500;
    int32_t setterTimeout = 5000;

    // ---- the machine's hooks
    // A step, breakpoint or watch is due here.
    void stopInDebugger();
    // True when the exception went to the debugger.
    bool reportException(corvex::Exception* e, bool caught);

    void onBreak() override { stopInDebugger(); }
    bool onException(corvex::Exception* e, bool willBeCaught) override { return reportException(e, willBeCaught); }
    void onMethodEntry(corvex::MethodEnv* env) override;
    // No watches are kept yet, so none changes.
    bool checkWatchpoints() override { return false; }

    // The value's record as the debugger's variable views read it (parent 0, no name).
    static void writeValueRecord(corvex::AvmCore* core, corvex::Atom value, std::vector<uint8_t>& out);

private:
    bool connected() const;

    PlayerAvmCore* m_playerCore;
    PlayerDebuggerLink* m_agent = nullptr;
    CorePlayer* m_player = nullptr;
    bool m_enabled = false;
    bool m_inBreak = false;
};
