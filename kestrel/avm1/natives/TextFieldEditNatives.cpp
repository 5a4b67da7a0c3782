// Scrolling, restrict and editing of text fields, as ActionScript 1 and 2 see them.
#include "kestrel/avm1/natives/TextFieldEditNatives.h"

#include <cmath>

#include "kestrel/avm1/interp/ClipHost.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/text/field/EditText.h"

namespace avm1 {

namespace {

using namespace natives;

constexpr int32_t kFieldTwipsPerPixel = 20;

std::u16string FieldUnits(Interpreter& in, const ScriptAtom& v) {
    StringRep16* s = in.ToString(v);
    return std::u16string(reinterpret_cast<const char16_t*>(s->GetChars()), size_t(s->Length()));
}

ScriptAtom UnitsAtom(const std::u16string& t, int32_t version) {
    return ScriptAtom::String((
        StringRep16::CreateExact(heap::Current(), reinterpret_cast<const uint16_t*>(t.data()), int32_t(t.size()), version < 6)));
}

// The receiver's field and its clip; null when the receiver is no text field.
EditText* ReceiverFieldAndClip(NativeCall& c, ScriptThread** clip) {
    ScriptObject* o = c.thisValue.AsObject();
    *clip = o ? o->GetSObject() : nullptr;
    ClipHost* host = c.interp.Clips();
    return host && *clip ? host->ClipTextField(*clip) : nullptr;
}

}  // namespace

namespace natives {

ScriptAtom ReplaceFieldSelection(NativeCall& c) {
    ScriptThread* clip = nullptr;
    EditText* field = ReceiverFieldAndClip(c, &clip);
    // The text of a field styled by a sheet is set whole only.
    if (!field || c.args.empty() || field->HasStyleSheet()) return ScriptAtom();
    field->ReplaceSelection(EditText::ScriptInsertion(FieldUnits(c.interp, c.Arg(0))), false, true);
    c.interp.Clips()->TextFieldChanged(clip);
    return ScriptAtom();
}

ScriptAtom ReplaceFieldText(NativeCall& c) {
    ScriptThread* clip = nullptr;
    EditText* field = ReceiverFieldAndClip(c, &clip);
    if (!field || c.args.size() < 3 || field->HasStyleSheet()) return ScriptAtom();
    // The positions are integers as every integer argument is (NaN and the infinities 0, the
    // rest wrapped to 32 bits); ordered and non-negative only; past the end means the end.
    const int32_t begin = c.interp.ToInt32(c.Arg(0)), end = c.interp.ToInt32(c.Arg(1));
    if (begin < 0 || end < begin) return ScriptAtom();
    if (field->ReplaceRange(begin, end, EditText::ScriptInsertion(FieldUnits(c.interp, c.Arg(2)))))
        c.interp.Clips()->TextFieldChanged(clip);
    return ScriptAtom();
}

bool GetTextFieldEditMember(Interpreter& in, EditText* field, const std::string& name, ScriptAtom* out) {
    (void)in;
    if (name == "scroll") {
        *out = ScriptAtom::Int(field->scrollV + 1);
    } else if (name == "maxscroll") {
        *out = ScriptAtom::Int(field->GetMaxScrollV() + 1);
    } else if (name == "bottomScroll") {
        *out = ScriptAtom::Int(field->BottomScrollV());
    } else if (name == "hscroll") {
        *out = ScriptAtom::Int(int32_t(field->LayoutToFieldX(field->scrollH)) / kFieldTwipsPerPixel);
    } else if (name == "maxhscroll") {
        *out = ScriptAtom::Int(int32_t(field->LayoutToFieldX(field->GetMaxScrollH())) / kFieldTwipsPerPixel);
    } else if (name == "restrict") {
        const std::optional<std::u16string> r = field->GetRestrict();
        *out = r ? UnitsAtom(*r, field->GetMovieVersion()) : ScriptAtom::Null();
    } else {
        return false;
    }
    return true;
}

bool SetTextFieldEditMember(Interpreter& in, EditText* field, const std::string& name, const ScriptAtom& value) {
    if (name == "scroll") {
        field->SetScrollV(int32_t(std::max<int64_t>(int64_t(in.ToInt32(value)) - 1, INT32_MIN)));
    } else if (name == "hscroll") {
        field->flags |= EditText::kScrollHSet;
        const int64_t twips = int64_t(in.ToInt32(value)) * kFieldTwipsPerPixel;
        field->SetScrollH(field->FieldToLayoutX(std::clamp<int64_t>(twips, 0, INT32_MAX / 2)));
    } else if (name == "restrict") {
        if (value.IsNullish())
            field->SetRestrict(std::nullopt);
        else
            field->SetRestrict(FieldUnits(in, value));
    } else {
        // The limits are read only.
        return name == "maxscroll" || name == "maxhscroll" || name == "bottomScroll";
    }
    return true;
}

}  // namespace natives

}  // namespace avm1
