// The debugger's framed requests: the dispatch table and the requests answered by the
// agent itself.
#include "kestrel/debugger/DebuggerMessageReader.h"
#include "kestrel/debugger/PlayerDebugger.h"

namespace {

constexpr uint32_t kLastCommand = debugger::CmdSelectPlayer;

int32_t MenuCommandOf(uint32_t type) {
    using namespace debugger;
    switch (type) {
    case CmdZoomIn: return CorePlayer::kMenuZoomIn;
    case CmdZoomOut: return CorePlayer::kMenuZoomOut;
    case CmdZoom100: return CorePlayer::kMenuActualSize;
    case CmdHome: return CorePlayer::kMenuShowAll;
    case CmdTogglePlay: return CorePlayer::kMenuTogglePlay;
    case CmdToggleLoop: return CorePlayer::kMenuToggleLoop;
    case CmdRewind: return CorePlayer::kMenuRewind;
    case CmdForward: return CorePlayer::kMenuForward;
    case CmdBack: return CorePlayer::kMenuBack;
    case CmdPrint: return CorePlayer::kMenuPrint;
    default: return -1;
    }
}

}  // namespace

void PlayerDebugger::HandleMessage(const uint8_t* data, uint32_t count) {
    // A message too short for its type reads as type 0.
    DebuggerMessageReader reader(data, count);
    const uint32_t type = reader.ReadU32();
    // Types 41-47 and above 54 are ignored, and the connection stays.
    if (type > kLastCommand) return;
    // The ActionScript 3 side reads its own copy: what it leaves goes on as before.
    DebuggerMessageReader forScript = reader;
    if (HandleScriptRequest(type, forScript)) return;
    HandleControl(type, reader);
}

void PlayerDebugger::RunMenuCommand(int32_t command) {
    if (!player_) return;
    // The debugger zooms in about the middle of the view: the point of the last right-click is
    // for the menu's own Zoom In, which the user may not have chosen.
    if (command == CorePlayer::kMenuZoomIn) player_->contextMenuPoint = {};
    player_->DoMenuCommand(command);
}

void PlayerDebugger::HandleControl(uint32_t type, DebuggerMessageReader& reader) {
    using namespace debugger;
    switch (type) {
    // ---- the player's view and playback
    case CmdZoomIn:
    case CmdZoomOut:
    case CmdZoom100:
    case CmdHome:
    case CmdTogglePlay:
    case CmdToggleLoop:
    case CmdRewind:
    case CmdForward:
    case CmdBack:
    case CmdPrint:
        RunMenuCommand(MenuCommandOf(type));
        break;
    case CmdSetQuality:
        if (std::optional<std::string> name = reader.ReadString(); name && player_) player_->SetQualityByName(name->c_str());
        break;

    // ---- the agent's own state
    case CmdExit:
        ExitDebugging(true);
        break;
    case CmdSetFocus:
        SetFocus(reader.ReadU64());
        break;
    case CmdSetProperty: {
        // The focused clip takes it, whatever object the request names.
        reader.ReadU64();
        const int32_t index = reader.ReadU16();
        std::optional<std::string> typeName = reader.ReadString();
        std::optional<std::string> text = typeName ? reader.ReadString() : std::nullopt;
        if (text) SetProperty(index, *text, *typeName);
        break;
    }
    case CmdContinue:
    case CmdStepOver:
    case CmdStepInto:
    case CmdStepOut:
    case CmdStepResume:
        HandleStepRequest(type);
        break;
    case CmdSuspend:
        RequestStop(4);
        break;
    case CmdSetBreakpoint:
    case CmdClearBreakpoint:
    case CmdClearAllBreakpoints:
        HandleBreakpointRequest(type, reader);
        break;
    case CmdContinueFrame:
        hold_ = false;
        break;
    case CmdSetQuiet:
        quiet = reader.ReadU32() != 0;
        SendU32(EvtQuiet, quiet ? 1 : 0);
        break;
    case CmdGetOption:
        if (std::optional<std::string> name = reader.ReadString()) GetOption(*name);
        break;
    case CmdSetOption: {
        std::optional<std::string> name = reader.ReadString();
        std::optional<std::string> value = reader.ReadString();
        if (!name || !value) break;
        if (agent_) agent_->StoreOption(*name, *value);
        SetOption(*name, *value);
        GetOption(*name);
        break;
    }
    case CmdGetPlayerIds: {
        Begin(EvtPlayerIds);
        if (agent_)
            for (uint32_t id : agent_->PlayerIds()) recorder_.WriteU32(id);
        Finish();
        break;
    }
    case CmdSelectPlayer: {
        // The connection already moved the selection before queueing this message.
        const uint32_t id = reader.ReadU32();
        Begin(EvtPlayerSelected);
        recorder_.WriteU32(id);
        recorder_.WriteU8(agent_ && agent_->SelectedId() == playerId_ ? 1 : 0);
        Finish();
        break;
    }
    case CmdGetBreakReason:
        SendBreakReason();
        break;
    case CmdGetValue:
    case CmdGetValueInvoke:
    case CmdSetVariable:
        HandleValueRequest(type, reader);
        break;

    case CmdGetFrame:
        ReportFrame(reader.ReadU32());
        break;
    case CmdGetSwf:
        ReportSwf(reader.ReadU16());
        break;
    case CmdGetSwd:
        ReportSwd(reader.ReadU16());
        break;
    case CmdGetSwfInfo:
        SendSwfInfo(reader.ReadU16());
        break;
    case CmdGetConstantPool:
        ReportConstantPool(reader.ReadU16());
        break;

    case CmdGetFunctionNames: {
        const uint32_t file = reader.ReadU32();
        ReportMethods(file, reader.ReadU32());
        break;
    }
    case CmdGetActions:
    case CmdSetActions:
        ReportNoActions(reader.ReadU16());
        break;
    case CmdAddWatch:
    case CmdRemoveWatch:
    case CmdAddWatchWide:
    case CmdRemoveWatchWide: {
        const bool wide = type == CmdAddWatchWide || type == CmdRemoveWatchWide;
        const bool adding = type == CmdAddWatch || type == CmdAddWatchWide;
        const uint64_t object = wide ? reader.ReadU64() : reader.ReadU16();
        std::optional<std::string> name = reader.ReadString();
        if (!name) break;
        const uint16_t kind = adding ? reader.ReadU16() : 0;
        const uint16_t tag = adding ? reader.ReadU16() : 0;
        const ScriptWatchResult r = SetWatch(object, *name, kind, tag);
        Begin(wide ? EvtWatchWide : EvtWatch);
        recorder_.WriteU16(r.result);
        recorder_.WriteU16(r.previousKind);
        recorder_.WriteU16(r.previousTag);
        recorder_.WriteU16(kind);
        recorder_.WriteU16(tag);
        if (wide)
            recorder_.WriteU64(object);
        else
            recorder_.WriteU16(static_cast<uint16_t>(object));
        recorder_.WriteString(*name);
        Finish();
        break;
    }
    // Those of the ActionScript 3 machine, when the player has none: nothing to do and
    // nothing to answer.
    default:
        break;
    }
}
