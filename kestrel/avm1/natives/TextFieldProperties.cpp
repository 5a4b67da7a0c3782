// TextField.prototype's properties over the field behind a text field's script object.
#include "kestrel/avm1/natives/TextFieldProperties.h"

#include <iterator>

#include "kestrel/avm1/interp/ClipHost.h"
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

ScriptAtom PropertyProc(NativeCall& c, int32_t index)
{
    const int32_t k = (index - kFirstIndex) / 2;
    if (k < 0 || k >= int32_t(std::size(kPropertyNames)) - 1)
        return ScriptAtom();
    return Access(c, kPropertyNames[k], (index - kFirstIndex) % 2 == 0);
}

ScriptAtom AccessorProc(NativeCall& c, int32_t index)
{
    const int32_t k = (index - kFirstAccessorIndex) / 2;
    if (k < 0 || k >= int32_t(std::size(kAccessorNames)))
        return ScriptAtom();
    return Access(c, kAccessorNames[k], (index - kFirstAccessorIndex) % 2 == 0);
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

bool AddTextFieldProperties(ScriptObject* receiver)
{
    return receiver && receiver->AddNativeProperties(kPropertyNames, PropertyProc, kFirstIndex);
}

void InstallTextFieldAccessors(Interpreter& in, ScriptObject* proto)
{
    (void)in;
    for (size_t k = 0; k < std::size(kAccessorNames); ++k) {
        const int32_t getter = kFirstAccessorIndex + 2 * int32_t(k);
        proto->AddNativeProperty(kAccessorNames[k], AccessorProc, getter, getter + 1, kVersion8);
    }
}

}  // namespace natives
}  // namespace avm1
