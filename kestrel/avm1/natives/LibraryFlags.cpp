// The attribute bits of the class library's members, set once every class is installed: the
// library's members carry only their version's bit until the library's flag settings give
// them more, the broadcasters' four members their own, and every global is hidden from
// enumeration and can be deleted.
#include <map>
#include <string>
#include <string_view>

#include "kestrel/avm1/natives/NativeSupport.h"

namespace avm1 {

namespace {

using namespace natives;

// The library's members that the table's runs do not bind (written in script, constants,
// objects, and members stored from ASnative), by their object's path from the global object.
struct Members {
    const char* owner;
    const char* names;
};

constexpr Members kPlainMembers[] = {
    {"AsBroadcaster", "addListener,removeListener,initialize"},
    {"Object.prototype", "toLocaleString"},
    {"Object", "prototype"},
    {"Number", "prototype,NaN,POSITIVE_INFINITY,NEGATIVE_INFINITY,MIN_VALUE,MAX_VALUE"},
    {"Date", "prototype"},
    {"Date.prototype", "valueOf"},
    {"String", "prototype"},
    {"Array", "CASEINSENSITIVE,DESCENDING,UNIQUESORT,RETURNINDEXEDARRAY,NUMERIC"},
    {"Math", "SQRT2,SQRT1_2,PI,LOG2E,LOG10E,LN2,LN10,E"},
    {"Camera", "get"},
    {"Microphone", "get"},
    {"SharedObject", "getLocal,getRemote,deleteAll,getDiskUsage"},
    {"MovieClip.prototype", "useHandCursor,enabled,meth,getURL,unloadMovie,loadVariables,loadMovie,getTextSnapshot"},
    {"XML.prototype", "load,send,sendAndLoad,onLoad,onData,getBytesLoaded,getBytesTotal,addRequestHeader"},
    {"LoadVars.prototype", "getBytesLoaded,getBytesTotal,toString,contentType,onLoad,onData,addRequestHeader"},
    {"XMLSocket.prototype", "onData,getTimeout,setTimeout"},
    {"Key",
     "CAPSLOCK,BACKSPACE,DELETEKEY,INSERT,ESCAPE,SHIFT,CONTROL,TAB,END,HOME,PGDN,PGUP,RIGHT,LEFT,DOWN,UP,SPACE,ENTER,"
     "ALT"},
    {"Button.prototype", "useHandCursor,enabled,getDepth"},
    {"TextField", "prototype"},
    {"TextField.StyleSheet.prototype",
     "_copy,getStyle,setStyle,clear,getStyleNames,doTransform,transform,parseCSS,parse,load,onLoad,onData"},
    {"NetConnection.prototype", "proxyType"},
    {"NetStream.prototype", "publish,play,play2,receiveAudio,receiveVideo,pause,seek,onPeerConnect"},
    {"SoundCodec", "SPEEX,NELLYMOSER"},
    {"System", "capabilities,security,IME,Product"},
    {"System.Product.prototype", "isRunning,isInstalled,launch,download,validate,installedVersion"},
    {"System.security", "PolicyFileResolver"},
    {"System.IME",
     "UNKNOWN,KOREAN,JAPANESE_KATAKANA_HALF,JAPANESE_KATAKANA_FULL,JAPANESE_HIRAGANA,CHINESE,ALPHANUMERIC_HALF,"
     "ALPHANUMERIC_FULL"},
    {"ContextMenuItem.prototype", "copy"},
    {"ContextMenu.prototype", "copy,hideBuiltInItems"},
    {"Error.prototype", "message,name,toString"},
    {"kestrel", "text,display,filters,geom,net,external,automation"},
    {"kestrel.text", "TextRenderer"},
    {"kestrel.text.TextRenderer", "setAdvancedAntialiasingTable,maxLevel,displayMode"},
    {"kestrel.display.BitmapData", "RED_CHANNEL,GREEN_CHANNEL,BLUE_CHANNEL,ALPHA_CHANNEL"},
    {"kestrel.filters.GradientBevelFilter.prototype",
     "distance,angle,colors,alphas,ratios,blurX,blurY,quality,strength,knockout,type"},
    {"kestrel.geom", "Rectangle,Point,Matrix"},
    {"kestrel.geom.Rectangle.prototype",
     "clone,setEmpty,isEmpty,left,right,top,bottom,topLeft,bottomRight,size,inflate,inflatePoint,offset,offsetPoint,"
     "contains,containsPoint,containsRectangle,intersection,intersects,union,equals,toString"},
    {"kestrel.geom.Point", "distance,polar,interpolate"},
    {"kestrel.geom.Point.prototype", "length,clone,offset,equals,subtract,add,normalize,toString"},
    {"kestrel.geom.Matrix.prototype",
     "concat,invert,createBox,createGradientBox,clone,identity,rotate,translate,scale,deltaTransformPoint,"
     "transformPoint,toString"},
    {"kestrel.geom.ColorTransform.prototype", "toString"},
    {"kestrel.net", "FileReference,FileReferenceList"},
    {"kestrel.external", "ExternalInterface"},
    {"kestrel.external.ExternalInterface",
     "addCallback,call,_callIn,_arrayToXML,_argumentsToXML,_objectToXML,_toXML,_objectToAS,_arrayToAS,_toAS,"
     "_argumentsToAS,_arrayToJS,_objectToJS,_toJS"},
    {"kestrel.automation", "ActionGenerator,Configuration"},
};

// The objects made broadcasters, whose four broadcaster members are hidden from movies before
// version 6.
constexpr const char* kBroadcasters[] = {"Selection",
                                         "Mouse",
                                         "Key",
                                         "TextField.prototype",
                                         "Stage",
                                         "System.security.PolicyFileResolver.prototype",
                                         "System.IME",
                                         "MovieClipLoader.prototype",
                                         "kestrel.net.FileReference.prototype",
                                         "kestrel.net.FileReferenceList.prototype"};
constexpr const char kBroadcasterMembers[] = "broadcastMessage,addListener,removeListener,_listeners";
constexpr uint16_t kBroadcasterFlags = kDontEnum | kDontDelete | kVersion6;

// The flag settings in the order the library makes them: on the named members, or with an
// empty list on every member of the library the object holds.
struct PropFlags {
    const char* owner;
    const char* names;
    uint16_t flags;
};

constexpr PropFlags kPropFlags[] = {
    {"AsBroadcaster", "", 131},
    {"SharedObject", "deleteAll,getDiskUsage", 1},
    {"AssetCache", "purge,getDiskUsage", 1},
    {"RemoteLSOUsage", "getURLPageSupport", 1},
    {"Object.prototype", "", 3},
    {"Object", "", 7},
    {"Function.prototype", "", 3},
    {"Number", "", 7},
    {"Number.prototype", "", 3},
    {"Boolean.prototype", "", 3},
    {"Date", "", 7},
    {"Date.prototype", "", 3},
    {"String", "", 3},
    {"String.prototype", "", 3},
    {"Array.prototype", "", 3},
    {"Math", "", 7},
    {"Sound.prototype", "", 7},
    {"MovieClip.prototype", "", 3},
    {"MovieClip.prototype", "getTextSnapshot", 131},
    {"LoadVars.prototype", "", 131},
    {"XMLSocket.prototype", "", 3},
    {"Selection", "", 7},
    {"Color.prototype", "", 7},
    {"Mouse", "", 7},
    {"Key", "", 7},
    {"TextField", "", 131},
    {"TextField.prototype", "", 131},
    {"TextField.StyleSheet.prototype", "", 1027},
    {"Video.prototype", "", 3},
    {"Accessibility", "", 6},
    {"NetConnection.prototype", "", 3},
    {"NetStream.prototype", "", 3},
    {"Camera.prototype", "", 3},
    {"Microphone.prototype", "", 3},
    {"SharedObject.prototype", "", 3},
    {"System", "exactSettings", 128},
    {"System.capabilities", "_internal", 7},
    {"System.Product.prototype", "", 3},
    {"System.IME", "", 7},
    {"LocalConnection.prototype", "", 3},
    {"ContextMenuItem.prototype", "", 1027},
    {"ContextMenu.prototype", "", 1027},
    {"MovieClipLoader.prototype", "", 1027},
    {"PrintJob.prototype", "", 1027},
    {"kestrel.net.FileReference.prototype", "", 3},
    {"kestrel.net.FileReferenceList.prototype", "", 3},
    {"kestrel.external.ExternalInterface", "", 4103},
    {"kestrel.automation.StageCapture.prototype", "", 3},
};

// Members made after their object's flags were set: they carry their own alone.
constexpr PropFlags kMadeLater[] = {
    {"Sound.prototype", "checkPolicyFile", 3},
    {"TextField", "StyleSheet", 1027},
    {"TextField.prototype", "gridFitType,antiAliasType,thickness,sharpness,filters", kVersion8},
};

// Members whose names carry a version that the table's runs do not give them.
constexpr PropFlags kVersioned[] = {
    {"kestrel.text.TextRenderer", "setAdvancedAntialiasingTable,maxLevel,displayMode", kVersion8},
    // The gradient bevel shares the gradient glow's accessors, which the table binds to the glow.
    {"kestrel.filters.GradientBevelFilter.prototype",
     "distance,angle,colors,alphas,ratios,blurX,blurY,quality,strength,knockout,type", kVersion8},
};

constexpr uint16_t kSettable = kDontEnum | kDontDelete | kReadOnly;
constexpr uint16_t kVersions = kVersion6 | kVersion7 | kVersion8 | kVersion9 | kVersion10;

ScriptObject* Path(Interpreter& in, std::string_view path) {
    ScriptObject* o = in.Global();
    while (o && !path.empty()) {
        const size_t dot = path.find('.');
        ScriptVariable* slot = o->FindVariable(in.Name(std::string(path.substr(0, dot))), true);
        o = slot ? slot->value.Get().AsObject() : nullptr;
        path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    }
    return o;
}

template <class Work>
void ForEachName(std::string_view names, Work work) {
    while (!names.empty()) {
        const size_t comma = names.find(',');
        if (comma != 0) work(std::string(names.substr(0, comma)));
        names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    }
}

// `alone`: the bits replace the member's own, its version's too.
void SetNamed(Interpreter& in, ScriptObject* o, std::string_view names, uint16_t flags, bool alone) {
    ForEachName(names, [&](const std::string& name) {
        ScriptVariable* slot = o->FindVariable(in.Name(name), true);
        if (!slot) return;
        if (alone) o->ClearVariableFlags(slot, kSettable | kVersions);
        o->SetVariableFlags(slot, flags);
    });
}

}  // namespace

namespace natives {

void SetLibraryFlags(Interpreter& in, const LibraryMembers& bound) {
    // The library's members of each object: bound by the table, written otherwise, and the
    // broadcasters' own.
    std::map<ScriptObject*, std::string> members;
    for (const auto& [o, names] : bound)
        for (const std::string& name : names) members[o] += name + ",";
    for (const Members& m : kPlainMembers)
        if (ScriptObject* o = Path(in, m.owner)) members[o] += std::string(m.names) + ",";
    for (const char* path : kBroadcasters)
        if (ScriptObject* o = Path(in, path)) members[o] += std::string(kBroadcasterMembers) + ",";
    for (const auto& [o, names] : members) {
        ScriptObject* owner = o;
        ForEachName(names, [&](const std::string& name) {
            if (ScriptVariable* slot = owner->FindVariable(in.Name(name), true))
                owner->ClearVariableFlags(slot, kSettable);
        });
    }
    for (const char* path : kBroadcasters)
        if (ScriptObject* o = Path(in, path)) SetNamed(in, o, kBroadcasterMembers, kBroadcasterFlags, false);
    for (const PropFlags& f : kPropFlags)
        if (ScriptObject* o = Path(in, f.owner)) SetNamed(in, o, *f.names ? f.names : members[o], f.flags, false);
    for (const PropFlags& f : kMadeLater)
        if (ScriptObject* o = Path(in, f.owner)) SetNamed(in, o, f.names, f.flags, true);
    for (const PropFlags& f : kVersioned)
        if (ScriptObject* o = Path(in, f.owner)) SetNamed(in, o, f.names, f.flags, false);
    // The global object's members can be deleted and replaced; none shows in a for-in.
    ScriptObject* g = in.Global();
    for (uint32_t i = 0; i < g->SlotCount(); ++i)
        if (ScriptVariable* slot = g->Slot(i); !slot->IsHole()) {
            g->ClearVariableFlags(slot, kSettable);
            g->SetVariableFlags(slot, kDontEnum);
        }
}

}  // namespace natives
}  // namespace avm1
