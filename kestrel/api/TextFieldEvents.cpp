/*
 * Brings a text field's input, edits, scrolling and link clicks to script as events, and calls the
 * field's own script methods to copy and paste rich text. Typing, change and scroll events are
 * raised only if willTrigger says that something would hear them; a link event is sent without
 * asking. Strings are made before callIntoScript is entered, and answers come back through
 * captured locals, whose starting values stand if script never sets them.
 */
#include "kestrel/api/TextFieldEvents.h"

#include <strings.h>

#include <cctype>

#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/render/SObject.h"
#include "kestrel/text/field/EditText.h"
#include "vm/builtins/String.h"
#include "vm/core/CallStackEntry.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"

using namespace corvex;

namespace kestrel_api {

// The test is on the object's traits, so an instance of a script class that extends TextField
// passes too. A null object answers false.
bool IsTextFieldObject(PlayerAvmCore* core, DisplayObjectObject* object)
{
    if (!object)
        return false;
    ClassClosure* fields = core->findClassByName("kestrel.text.TextField");
    return object->traits()->isSubtypeOf(fields->ivtable()->traits);
}

// With characters 3 to 7 selected, typed text gives the words 1, 3, 7. A null target, one without
// a node, or one whose node holds no text field leaves the last two words at 0.
TextInputRecord TextInputRecordFor(DisplayObjectObject* target, TextInputSource source)
{
    TextInputRecord record;
    record.words[0] = uintptr_t(source);
    if (EditText* edit = target && target->node ? target->node->TextField() : nullptr) {
        record.words[1] = uintptr_t(edit->SelectionMin());
        record.words[2] = uintptr_t(edit->SelectionMax());
    }
    return record;
}

bool DispatchTextInput(PlayerAvmCore* core, DisplayObjectObject* field, const std::u16string& text)
{
    // Input counts as accepted unless the dispatch answers otherwise, so a call that ends early
    // lets the text in.
    bool accepted = true;
    String* type = core->internConstantStringLatin1("textInput");
    if (!field->willTrigger(type))
        return true;
    // The text is made before the call: nothing with a destructor lives inside it.
    String* typed = core->newStringUTF16(reinterpret_cast<const wchar16*>(text.data()), int32_t(text.size()));
    const TextInputRecord record = TextInputRecordFor(field, TextInputSource::kField);
    // DispatchTextEvent answers whether a listener cancelled the event, hence the negation.
    core->callIntoScript([&] { accepted = !field->DispatchTextEvent("textInput", true, true, typed, &record); });
    return accepted;
}

void DispatchTextScroll(PlayerAvmCore* core, DisplayObjectObject* field, bool inScript)
{
    EditText* edit = field && field->node ? field->node->TextField() : nullptr;
    String* type = core->internConstantStringLatin1("scroll");
    // The scroll change is taken last: while nobody listens it is not taken, and a listener added
    // later can still be told of it.
    if (!edit || !field->willTrigger(type) || !edit->TakeScrollChange())
        return;
    auto dispatchScroll = [&] {
        CallStackEntry frame(core, core->pseudoFrameName("[textScrollEvent]"));
        field->DispatchSimpleEvent("scroll");
    };
    if (inScript)
        dispatchScroll();
    else
        core->callIntoScript(dispatchScroll);
}

bool DispatchTextLink(PlayerAvmCore* core, DisplayObjectObject* field, const std::string& url)
{
    size_t at = 0;
    while (at < url.size() && std::isspace(static_cast<unsigned char>(url[at])))
        ++at;
    // For "  Event:go", `at` is 2 and 8 characters remain, so the link's text is "go". A bare
    // "event:" has just the 6 needed and sends an empty text.
    if (url.size() - at < 6 || strncasecmp(url.c_str() + at, "event:", 6) != 0)
        return false;
    // The text is made before the call: nothing with a destructor lives inside it.
    String* text = core->newStringUTF8(url.c_str() + at + 6);
    core->callIntoScript([&] { field->DispatchTextEvent("link", true, false, text); });
    return true;
}

void DispatchTextChange(PlayerAvmCore* core, DisplayObjectObject* field)
{
    if (!field->willTrigger(core->internConstantStringLatin1("change")))
        return;
    core->callIntoScript([&] {
        CallStackEntry frame(core, core->pseudoFrameName("[textChangeEvent]"));
        field->DispatchSimpleEvent("change", true);
    });
}

namespace {

// The field's public method `name` called with `argc` arguments after the receiver; undefined
// when the field has no such method or it threw.
Atom CallFieldMethod(PlayerAvmCore* core, DisplayObjectObject* field, const char* name, int32_t argc, Atom* argv)
{
    PlayerToplevel* top = core->playerToplevel();
    if (!top)
        return undefinedAtom;
    Atom result = undefinedAtom;
    String* member = core->internStringLatin1(name);
    // Slot 0 is the receiver and is not counted in argc, so the caller's array needs argc + 1
    // slots.
    argv[0] = field->toAtom();
    core->callIntoScript([&] {
        const Atom fn = top->getpublicproperty(field->toAtom(), member);
        if (!isNullOrUndefined(fn) && atomKind(fn) == kObjectType)
            result = static_cast<ScriptObject*>(atomPtr(fn))->call(argc, argv);
    });
    return result;
}

}  // namespace

std::optional<std::string> CopyFieldRichText(PlayerAvmCore* core, DisplayObjectObject* field)
{
    if (!IsTextFieldObject(core, field))
        return std::nullopt;
    Atom argv[1] = {nullObjectAtom};
    const Atom text = CallFieldMethod(core, field, "copyRichText", 0, argv);
    // The undefined that CallFieldMethod answers for a missing or throwing method fails the type
    // test here.
    if (isNull(text) || atomKind(text) != kStringType)
        return std::nullopt;
    return Utf8Text(static_cast<String*>(atomPtr(text)));
}

bool PasteFieldRichText(PlayerAvmCore* core, DisplayObjectObject* field, const std::string& richText)
{
    if (!IsTextFieldObject(core, field))
        return false;
    // The text is made before the call: nothing with a destructor lives inside it.
    Atom argv[2] = {nullObjectAtom, core->newStringUTF8(richText.c_str())->toAtom()};
    // Just the boolean true counts as taken: a method that returns 1 or nothing makes this false.
    return CallFieldMethod(core, field, "pasteRichText", 1, argv) == trueAtom;
}

}  // namespace kestrel_api
