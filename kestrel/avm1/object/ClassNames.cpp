// The class name the player shows for an object: its built-in class by its kind, "Function"
// for functions, and for plain objects the dotted path under which their constructor is
// registered, found by walking from the constructor through the objects that hold it.
#include <unordered_set>

#include <string>

#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/avm1/object/ScriptObject.h"

namespace avm1 {

namespace {

// Class names by kind; null where the kind names no class of its own ("Object").
const char* KindName(ObjectKind kind) {
    switch (kind) {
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
        default:
            return nullptr;
    }
}

}  // namespace

StringRep16* ScriptObject::FindMemberNameByValue(ScriptObject* value)
{
    for (uint32_t i = 0; i < count_; ++i) {
        ScriptVariable* s = &members_[i];
        if (!s->IsHole() && s->value.Get().Resolved().AsObject() == value)
            return s->Name();
    }
    return nullptr;
}

ScriptAtom ScriptObject::GetClassName()
{
    Interpreter* player = Player();
    auto text = [&](const char* s) { return ScriptAtom::String(player->NewString(s)); };
    if (Kind() != ObjectKind::kPlain) {
        const char* name = KindName(Kind());
        return text(name ? name : "Object");
    }
    if (IsFunction())
        return text("Function");
    // Read as scripts read it: an object made on a prototype of a class instance is named
    // by the constructor it inherits.
    ScriptAtom ctorValue;
    if (!player->GetMember(this, player->Preset().dunderConstructor, &ctorValue))
        ctorValue = ScriptAtom();
    ScriptObject* c = ctorValue.Resolved().AsObject();
    if (!c)
        return text("Object");
    // From the constructor toward the global object, each holder once: a cycle of owners
    // ends at the first object met twice.
    std::unordered_set<ScriptObject*> visited(127);
    visited.insert(this);
    std::string path;
    while (c && !visited.count(c)) {
        ScriptObject* owner = c->GetOwner();
        if (!owner)
            break;
        StringRep16* name = owner->FindMemberNameByValue(c);
        if (name && !name->IsEmpty())
            path = path.empty() ? name->ToUTF8() : name->ToUTF8() + "." + path;
        visited.insert(c);
        c = owner;
    }
    return text(path.empty() ? "Object" : path.c_str());
}

} // namespace avm1
