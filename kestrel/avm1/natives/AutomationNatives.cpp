// kestrel.automation: StageCapture, ActionGenerator and Configuration, the interfaces a test
// harness drives the player through. Their methods are bound by class number and index like
// every built-in; none of them acts in this player, which has no capture or action-generation
// service behind them, so each answers undefined.
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"

namespace avm1 {
namespace natives {

// Every method of the three classes, and the two constructors written in script.
static ScriptAtom Inert(NativeCall&) { return ScriptAtom(); }

ScriptAtom StageCaptureNativeProc(NativeCall& c) { return Inert(c); }
ScriptAtom ActionGeneratorNativeProc(NativeCall& c) { return Inert(c); }
ScriptAtom AutomationConfigurationNativeProc(NativeCall& c) { return Inert(c); }

void InstallAutomation(Interpreter& in) {
    constexpr int32_t kStageCaptureClass = 2700, kActionGeneratorClass = 2800, kConfigurationClass = 2900;
    // StageCapture's constructor index.
    constexpr int32_t kStageCaptureConstructor = 100;
    ScriptObject* automation = Package(in, "automation");
    ScriptObject* captureProto = in.NewObject();
    NativeClassIn(in, automation, "StageCapture", captureProto, kStageCaptureClass, kStageCaptureConstructor);
    SetNatives(in, captureProto, kStageCaptureClass,
               "capture,cancel,getFileNameBase,setFileNameBase,getClipRect,setClipRect,listenForStageCapture,valueOf,"
               "toString",
               0, kHidden);
    ScriptObject* generatorProto = in.NewObject();
    ClassIn(in, automation, "ActionGenerator", generatorProto, Inert, false);
    SetNatives(in, generatorProto, kActionGeneratorClass, "generateAction,generateActions,valueOf,toString", 0, kHidden);
    ScriptObject* configurationProto = in.NewObject();
    ClassIn(in, automation, "Configuration", configurationProto, Inert, false);
    SetNatives(in, configurationProto, kConfigurationClass,
               "getTestAutomationConfiguration,getDeviceConfiguration,setDeviceConfiguration,valueOf,toString", 0,
               kHidden);
}

}  // namespace natives
}  // namespace avm1
