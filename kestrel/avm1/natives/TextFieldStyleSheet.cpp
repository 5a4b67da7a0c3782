// A field holds its TextField.StyleSheet through a reference that keeps the sheet alive for as
// long as the field has it and finds the sheet's styles (its "_styles" TextFormat objects) for
// the HTML reader.
#include "kestrel/avm1/natives/TextFieldStyleSheet.h"

#include <memory>
#include <string>

#include "kestrel/avm1/interp/ClipHost.h"
#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/text/field/EditText.h"
#include "kestrel/text/field/StyleSheetRef.h"

namespace avm1 {

namespace {

class ScriptStyleSheetRef : public StyleSheetRef {
public:
    ScriptStyleSheetRef(Interpreter& in, ScriptObject* sheet) : in_(&in), life_(in.LifeToken()), sheet_(sheet)
    {
        in.AddRoot(sheet);
    }
    ~ScriptStyleSheetRef() override
    {
        // A field may outlive the interpreter, whose heap then took the sheet with it.
        if (!life_.expired())
            in_->RemoveRoot(sheet_);
    }
    ScriptStyleSheetRef(const ScriptStyleSheetRef&) = delete;
    ScriptStyleSheetRef& operator=(const ScriptStyleSheetRef&) = delete;

    const TextFormatRecord* FindStyle(const std::string& selector) const override
    {
        if (life_.expired() || sheet_->Kind() != ObjectKind::kStyleSheet)
            return nullptr;
        ScriptVariable* table = sheet_->FindVariable(in_->Name("_styles"), in_->Version() >= 7);
        ScriptObject* styles = table ? table->value.Get().AsObject() : nullptr;
        ScriptVariable* style = styles ? styles->FindVariable(in_->Name(selector.c_str()), false) : nullptr;
        ScriptObject* format = style ? style->value.Get().AsObject() : nullptr;
        return format && format->Kind() == ObjectKind::kTextFormat ? natives::TextFormatRecordOf(format) : nullptr;
    }
    bool StandsFor(const void* sheet) const override { return sheet == sheet_; }
    ScriptObject* Sheet() const { return sheet_; }

private:
    Interpreter* in_;
    std::weak_ptr<void> life_;
    ScriptObject* sheet_;
};

}  // namespace

namespace natives {

ScriptAtom GetTextFieldStyleSheet(EditText* field)
{
    auto* ref = dynamic_cast<ScriptStyleSheetRef*>(field->GetStyleSheet());
    return ref ? ScriptAtom::Object(ref->Sheet()) : ScriptAtom();
}

void SetTextFieldStyleSheet(Interpreter& in, EditText* field, const ScriptAtom& value)
{
    ScriptObject* sheet = value.AsObject();
    StyleSheetRef* current = field->GetStyleSheet();
    if (sheet && current && current->StandsFor(sheet))
        return;
    field->SetStyleSheet(sheet ? std::make_shared<ScriptStyleSheetRef>(in, sheet) : nullptr);
}

void RefreshStyleSheetFields(Interpreter& in, ScriptObject* sheet)
{
    if (ClipHost* clips = in.Clips())
        clips->ForEachTextField([sheet](EditText* field) {
            StyleSheetRef* ref = field->GetStyleSheet();
            return ref && ref->StandsFor(sheet) && field->RefreshStyleSheet();
        });
}

}  // namespace natives

}  // namespace avm1
