// The class name the player shows for an object: its built-in class by its kind, "Function"
// for functions, and for plain objects the dotted path under which their constructor is
// registered, found by walking from the constructor through the objects that hold it.
#include <unordered_set>

#include "kestrel/avm1/interp/Interpreter.h"

namespace avm1 {

namespace {

// Class names by kind; null where the kind names no class of its own ("Object").
const char* KindName(ObjectKind kind) {
    switch (kind) {
        // Two kinds share this name, so a name cannot be mapped back to a single kind.
        case ObjectKind::kXMLSocket:
        case ObjectKind::kXMLSocketPeer:
            return "XMLSocket";
        case ObjectKind::kTextField:
            return "TextField";
        case ObjectKind::kButton:
            return "Button";
        case ObjectKind::kNumber:
            return "Number";
        case ObjectKind::kBoolean:
            return "Boolean";
        case ObjectKind::kString:
            return "String";
        case ObjectKind::kArray:
            return "Array";
        case ObjectKind::kDate:
            return "Date";
        case ObjectKind::kSound:
            return "Sound";
        case ObjectKind::kXML:
            return "XML";
        case ObjectKind::kXMLNode:
            return "XMLNode";
        case ObjectKind::kCamera:
            return "Camera";
        case ObjectKind::kMicrophone:
            return "Microphone";
        case ObjectKind::kCommunication:
            return "Communication";
        case ObjectKind::kConnection:
            return "Connection";
        case ObjectKind::kStream:
            return "Stream";
        case ObjectKind::kVideo:
            return "Video";
        case ObjectKind::kTextFormat:
            return "TextFormat";
        case ObjectKind::kSharedObject:
            return "SharedObject";
        case ObjectKind::kSharedObjectData:
            return "SharedObjectData";
        case ObjectKind::kPrintJob:
            return "PrintJob";
        case ObjectKind::kMovieClipLoader:
            return "MovieClipLoader";
        case ObjectKind::kStyleSheet:
            return "StyleSheet";
        case ObjectKind::kTockPacket:
            return "TockPacket";
        case ObjectKind::kLoadVars:
            return "LoadVars";
        case ObjectKind::kTextSnapshot:
            return "TextSnapshot";
        case ObjectKind::kBitmapData:
            return "BitmapData";
        case ObjectKind::kDropShadowFilter:
            return "DropShadowFilter";
        case ObjectKind::kBlurFilter:
            return "BlurFilter";
        case ObjectKind::kGlowFilter:
            return "GlowFilter";
        case ObjectKind::kBevelFilter:
            return "BevelFilter";
        case ObjectKind::kGradientGlowFilter:
            return "GradientGlowFilter";
        case ObjectKind::kGradientBevelFilter:
            return "GradientBevelFilter";
        case ObjectKind::kConvolutionFilter:
            return "ConvolutionFilter";
        case ObjectKind::kColorMatrixFilter:
            return "ColorMatrixFilter";
        case ObjectKind::kDisplacementMapFilter:
            return "DisplacementMapFilter";
        case ObjectKind::kColorTransform:
            return "ColorTransform";
        case ObjectKind::kTransform:
            return "Transform";
        case ObjectKind::kDudAdazu:
            return "DudAdazu";
        case ObjectKind::kStageCapture:
            return "StageCapture";
        case ObjectKind::kFileReference:
            return "FileReference";
        case ObjectKind::kLocalConnection:
            return "LocalConnection";
        // A kind without a case lands here, so a new one still compiles and is shown as "Object"
        // until it gets a case above.
        default:
            return nullptr;
    }
}

// The name under which `owner` holds `value`, or null.
StringRep16* MemberNameOf(ScriptObject* owner, ScriptObject* value) {
    // Slots are searched in index order and the first match wins: an object held under two names
    // is reported by the one in the lower slot.
    for (uint32_t i = 0; i < owner->SlotCount(); ++i) {
        ScriptVariable* s = owner->Slot(i);
        // The hole test comes before the value is read. Objects are matched by identity, and
        // `value` must not be null, or a slot holding a number or text could match it.
        if (!s->IsHole() && s->value.Get().Resolved().AsObject() == value) return s->Name();
    }
    return nullptr;
}

}  // namespace

// `o` must not be null. Each stage returns as soon as it knows the answer, so the owner walk runs
// only for a plain object that is no function and has a constructor object. The result is text in
// every case, with "Object" as the fallback.
ScriptAtom Interpreter::ClassNameOf(ScriptObject* o) {
    auto text = [&](const std::string& s) { return ScriptAtom::String(NewString(s.c_str())); };
    if (o->Kind() != ObjectKind::kPlain) {
        const char* name = KindName(o->Kind());
        return text(name ? name : "Object");
    }
    // 1. Functions.
    if (o->IsFunction()) return text("Function");
    // 2. The constructor.
    ScriptAtom ctorValue;
    // The lookup minds case only when the running code is of version 7 or later, the same rule the
    // class registry uses.
    if (ScriptVariable* s = o->FindVariable(presets_.dunderConstructor, version_ >= 7))
        ctorValue = s->value.Get().Resolved();
    ScriptObject* c = ctorValue.AsObject();
    // Without a constructor variable, or with one whose value is no object, there is nothing to
    // start the walk from.
    if (!c) return text("Object");
    // 3. The path from the constructor toward the global object, each object once.
    std::unordered_set<ScriptObject*> visited{o};
    std::string path;
    // Owner links can form a ring, and `visited` ends the walk when it meets an object again, `o`
    // included. For a constructor held as "Point" in an object held as "geom" in an ownerless one,
    // the path grows from "Point" to "geom.Point"; then the ownerless object ends the loop.
    for (; c && !visited.count(c);) {
        ScriptObject* owner = c->GetOwner();
        // The outermost object adds no name of its own, so the path starts with the name it holds
        // the next object under.
        if (!owner) break;
        StringRep16* name = MemberNameOf(owner, c);
        // Names are put in front because the walk goes from the inside out. An owner that holds
        // `c` under no name, or an empty one, adds no segment but the walk goes on: if "b" could
        // not be found in a.b.C, the result would be "a.C".
        if (name && !name->IsEmpty()) path = path.empty() ? name->ToUTF8() : name->ToUTF8() + "." + path;
        // Marked before moving to the owner, so an object that owns itself is met again at once
        // and stops the loop.
        visited.insert(c);
        c = owner;
    }
    // 4. The path, or "Object".
    return text(path.empty() ? "Object" : path);
}

}  // namespace avm1
