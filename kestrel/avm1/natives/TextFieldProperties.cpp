// TextField.prototype's properties over the field behind a text field's script object.
#include "kestrel/avm1/natives/TextFieldProperties.h"

#include <iterator>

#include "kestrel/avm1/interp/ClipHost.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"

namespace avm1 {
namespace natives {

namespace {

// The k-th reads with index 2k + 1 and stores with 2k + 2.
constexpr const char* kPropertyNames[] = {
    "scroll",    "maxscroll",  "borderColor", "backgroundColor", "textColor",     "tabIndex",
    "autoSize",  "text",       "type",        "htmlText",        "variable",      "hscroll",
    "maxhscroll", "maxChars",  "embedFonts",  "html",            "border",        "background",
    "wordWrap",  "password",   "multiline",   "selectable",      "length",        "bottomScroll",
    "textWidth", "textHeight", "restrict",    "condenseWhite",   "mouseWheelEnabled", "styleSheet",
    nullptr,
};
constexpr int32_t kFirstIndex = 1;
// Indexes from 300, the same way.
constexpr const char* kAccessorNames[] = {"gridFitType", "antiAliasType", "thickness", "sharpness", "filters"};
constexpr int32_t kFirstAccessorIndex = 300;

// Their setters take a missing value as 0; the others do nothing without one.
bool MissingValueIsZero(const std::string& name)
{
    return name == "scroll" || name == "hscroll" || name == "borderColor" || name == "backgroundColor" ||
           name == "textColor";
}

// The clip of a live text field behind the receiver; null for anything else, such as an
// object made by `new TextField()`.
ScriptThread* ReceiverClip(NativeCall& c)
{
    ScriptObject* o = c.thisValue.AsObject();
    if (!o && !c.thisValue.IsNullish())
        o = c.interp.ToObject(c.thisValue);
    if (!o || o->Kind() != ObjectKind::kTextField || !c.interp.Clips())
        return nullptr;
    ScriptThread* clip = o->GetSObject();
    return clip && c.interp.Clips()->ClipTextField(clip) ? clip : nullptr;
}

ScriptAtom Access(NativeCall& c, const char* name, bool get)
{
    ScriptThread* clip = ReceiverClip(c);
    if (!clip)
        return ScriptAtom();
    ClipHost* host = c.interp.Clips();
    ScriptAtom out;
    if (get) {
        host->GetFieldProperty(clip, name, &out);
        return out;
    }
    if (!c.args.empty())
        host->SetFieldProperty(clip, name, c.args[0]);
    else if (MissingValueIsZero(name))
        host->SetFieldProperty(clip, name, ScriptAtom::Int(0));
    return ScriptAtom();
}

}  // namespace

bool IsTextFieldPropertyName(const std::string& name)
{
    for (const char* n : kPropertyNames)
        if (n && name == n)
            return true;
    for (const char* n : kAccessorNames)
        if (name == n)
            return true;
    return false;
}

ScriptAtom TextFieldPropertyCall(NativeCall& c, int32_t index)
{
    const bool accessor = index >= kFirstAccessorIndex;
    const int32_t from = accessor ? index - kFirstAccessorIndex : index - kFirstIndex;
    const int32_t count = accessor ? int32_t(std::size(kAccessorNames)) : int32_t(std::size(kPropertyNames)) - 1;
    if (from < 0 || from / 2 >= count)
        return ScriptAtom();
    return Access(c, accessor ? kAccessorNames[from / 2] : kPropertyNames[from / 2], from % 2 == 0);
}

bool AddTextFieldProperties(Interpreter& in, ScriptObject* receiver)
{
    return SetPrototypeNativeAccessors(in, receiver, kTextFieldClass, kPropertyNames, std::size(kPropertyNames),
                                       kFirstIndex, 0);
}

void InstallTextFieldAccessors(Interpreter& in, ScriptObject* proto)
{
    for (size_t k = 0; k < std::size(kAccessorNames); ++k)
        SetNativeAccessors(in, proto, kTextFieldClass, kAccessorNames[k], kFirstAccessorIndex + 2 * int32_t(k),
                           kVersion8);
}

}  // namespace natives
}  // namespace avm1
