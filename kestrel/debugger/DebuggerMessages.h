#pragma once
// The message types of the remote-debugger protocol in both directions. Every message
// is framed as u32 payload length, u32 type, payload; all fields little-endian.
#include <cstdint>

namespace debugger {

// Frame header: length and type.
constexpr uint32_t kFrameHeaderSize = 8;
// The debugger listens here unless the settings name another host.
constexpr uint16_t kDefaultPort = 7935;
// Width of object identifiers on the wire, announced in EvtVersion.
constexpr uint8_t kIdentifierWidth = 8;

// Inbound: debugger to player.
enum Command : uint32_t {
    CmdZoomIn = 0,
    CmdZoomOut = 1,
    CmdZoom100 = 2,
    CmdHome = 3,
    CmdSetQuality = 4,
    CmdTogglePlay = 5,
    CmdToggleLoop = 6,
    CmdRewind = 7,
    CmdForward = 8,
    CmdBack = 9,
    CmdPrint = 10,
    CmdSetVariable = 11,
    CmdSetProperty = 12,
    CmdExit = 13,
    CmdSetFocus = 14,
    CmdContinue = 15,
    CmdSuspend = 16,
    CmdSetBreakpoint = 17,
    CmdClearBreakpoint = 18,
    CmdClearAllBreakpoints = 19,
    CmdStepOver = 20,
    CmdStepInto = 21,
    CmdStepOut = 22,
    CmdContinueFrame = 23,
    CmdSetQuiet = 24,
    CmdGetValue = 25,
    CmdGetFrame = 26,
    CmdGetOption = 27,
    CmdSetOption = 28,
    CmdAddWatch = 29,
    CmdRemoveWatch = 30,
    CmdStepResume = 31,
    CmdGetSwf = 32,
    CmdGetSwd = 33,
    CmdGetValueInvoke = 34,
    CmdGetBreakReason = 35,
    CmdGetActions = 36,
    CmdSetActions = 37,
    CmdGetSwfInfo = 38,
    CmdGetConstantPool = 39,
    CmdGetFunctionNames = 40,
    CmdCallFunction = 48,
    CmdAddWatchWide = 49,
    CmdRemoveWatchWide = 50,
    CmdBreakOnAllExceptions = 51,
    CmdEvaluate = 52,
    CmdGetPlayerIds = 53,
    CmdSelectPlayer = 54,
};

// Outbound: player to debugger.
enum Event : uint32_t {
    EvtMenuState = 0,
    EvtFocusProperty = 1,
    EvtExit = 2,
    EvtObjectCreated = 3,
    EvtObjectDeleted = 4,
    EvtTrace = 5,
    EvtTargetNotFound = 6,
    EvtCallDepthExceeded = 7,
    EvtWithDepthExceeded = 8,
    EvtLevelsExceeded = 9,
    EvtVariableText = 10,
    EvtObjectName = 11,
    EvtParameter = 12,
    EvtPlaceObject = 13,
    EvtScript = 14,
    EvtScriptsDone = 15,
    EvtBreakpointHit = 16,
    EvtResumed = 17,
    EvtScopeObject = 18,
    EvtBreakpoints = 19,
    EvtScriptCount = 20,
    EvtScriptRemoved = 21,
    EvtBreakpointsRemoved = 22,
    EvtDebugInfoReady = 23,
    EvtUrlOpened = 24,
    EvtFrameDone = 25,
    EvtVersion = 26,
    EvtCallStack = 27,
    EvtVariable = 28,
    EvtQuiet = 29,
    EvtValue = 30,
    EvtFrame = 31,
    EvtOption = 32,
    EvtWatch = 33,
    EvtSwf = 34,
    EvtSwd = 35,
    EvtException = 36,
    EvtScriptStuck = 39,
    EvtBreakReason = 40,
    EvtActions = 41,
    EvtSwfInfo = 42,
    EvtConstantPool = 43,
    EvtConsoleError = 44,
    EvtFunctionNames = 45,
    EvtCallFunctionResult = 54,
    EvtWatchWide = 55,
    EvtBreakOnAllExceptions = 56,
    EvtEvaluateResult = 57,
    EvtPlayerId = 58,
    EvtPlayerExit = 59,
    EvtPlayerIds = 60,
    EvtPlayerSelected = 61,
    EvtSwitchPlayer = 62,
};

// Kinds of PlayerDebugger::SendEvent, as the player's callers pass them.
enum EventKind : int32_t {
    kEventTargetNotFound = 0,
    kEventCallDepth = 1,
    kEventWithDepth = 2,
    kEventLevels = 3,
    kEventUrlOpened = 4,
    kEventException = 5,
    kEventScriptStuck = 8,
    kEventConsoleLine = 9,
};

}  // namespace debugger
