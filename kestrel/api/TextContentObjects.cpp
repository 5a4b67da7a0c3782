#include "kestrel/api/TextContentObjects.h"

#include "gc/GC.h"
#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/TextBlockObject.h"
#include "kestrel/api/TextEngineFormats.h"
#include "kestrel/api/TextEngineNames.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/core/ErrorIds.h"

using namespace corvex;

namespace kestrel_api {

namespace {

using namespace textengine;

String* NewContentString(MethodEnv* env, const std::u16string& text)
{
    return Core(env)->newStringUTF16(reinterpret_cast<const wchar16*>(text.data()), int32_t(text.size()));
}

} // namespace

ContentElementClass::ContentElementClass(VTable* cvtable) : ClassClosure(cvtable, createInstance)
{
    createDefaultPrototype();
}

ClassClosure* ContentElementClass::create(VTable* cvtable)
{
    return ::new (ClassClosure::allocClassObject(cvtable, sizeof(ContentElementClass))) ContentElementClass(cvtable);
}

ScriptObject* ContentElementClass::createInstance(ClassClosure* cls)
{
    RefuseAbstractBase(cls, "kestrel.text.engine.ContentElement");
    return NativeClassOf<ContentElementObject>::createInstance(cls);
}

bool ContentElementObject::gcTrace(GC* gc, size_t cursor)
{
    if (cursor == 0) {
        gc->markItem(elementFormat);
        gc->markItem(text);
        gc->markItem(elements);
        gc->markItem(textBlock);
        gc->markItem(group);
        gc->markItem(eventMirror);
        gc->markItem(lastMirrorRegion);
        gc->markItem(graphic);
        gc->markItem(holder);
    }
    return ScriptObject::gcTrace(gc, cursor);
}

uint32_t ContentElementObject::ChildCount() const { return kind == kGroup && elements ? elements->getLengthProperty() : 0; }

ContentElementObject* ContentElementObject::ChildAt(uint32_t index) const
{
    if (kind != kGroup || !elements || index >= ChildCount())
        return nullptr;
    const Atom a = elements->getUintProperty(index);
    if (!isObjectAtom(a) || isNull(a))
        return nullptr;
    // The vector is typed: its entries are content elements.
    return static_cast<ContentElementObject*>(atomPtr(a));
}

ScriptObject* ContentElementObject::get_eventMirror(Env*, Self* self) { return self->eventMirror; }

// Nothing else changes: lines show the mirror's regions once they are made again.
void ContentElementObject::set_eventMirror(Env*, Self* self, ScriptObject* value)
{
    GC::writeBarrierRC(&self->eventMirror, value);
}

std::u16string ContentElementObject::RawText(bool graphics) const
{
    if (kind == kText)
        return Utf16Of(text);
    if (kind == kGraphic)
        return graphics ? std::u16string(1, kGraphicCharacter) : std::u16string();
    std::u16string out;
    for (uint32_t i = 0; i < ChildCount(); ++i)
        if (ContentElementObject* child = ChildAt(i))
            out += child->RawText(graphics);
    return out;
}

void ContentElementObject::SetBlock(TextBlockObject* block)
{
    GC::writeBarrierRC(&textBlock, block);
    for (uint32_t i = 0; i < ChildCount(); ++i)
        if (ContentElementObject* child = ChildAt(i))
            child->SetBlock(block);
}

void ContentElementObject::Changed()
{
    if (textBlock)
        textBlock->TextChangedFrom(BlockBeginIndex());
}

// A change of how an element looks leaves the lines alone when it has no characters to show.
void ContentElementObject::LookChanged()
{
    if (textBlock && !RawText().empty())
        Changed();
}

// Elements with no text of their own (no string, a group without a vector, the base class)
// answer null; a graphic answers its one character.
bool ContentElementObject::HasNoText() const
{
    return kind == kText ? !text : kind != kGraphic && !elements;
}

ScriptObject* ContentElementObject::get_elementFormat(Env*, Self* self) { return self->elementFormat; }
void ContentElementObject::set_elementFormat(Env* env, Self* self, ScriptObject* value)
{
    auto* format = value && IsInstanceOf(env, value->toAtom(), "kestrel.text.engine.ElementFormat")
                       ? static_cast<ElementFormatObject*>(value)
                       : nullptr;
    // A format in use by an element can no longer change.
    self->LookChanged();
    if (format)
        format->locked = true;
    GC::writeBarrierRC(&self->elementFormat, format);
}

String* ContentElementObject::get_textRotation(Env* env, Self* self)
{
    return NameOf(Core(env), kLineRotations, self->textRotation);
}
void ContentElementObject::set_textRotation(Env* env, Self* self, String* value)
{
    PlayerToplevel* top = CallerTop(env);
    top->checkNull(value, "textRotation");
    // Turned runs do not nest: neither inside a turned group nor around turned text.
    if ((self->group && self->group->TurnedFromAbove()) || (self->kind == kGroup && self->HasTurnedText()))
        top->throwArgumentError(ErrorId::kInvalidParam);
    self->textRotation = top->checkEnumConstant(kLineRotations, "textRotation", value);
    self->LookChanged();
}

String* ContentElementObject::get_text(Env* env, Self* self)
{
    if (self->kind == kText)
        return self->text;
    if (self->kind == kGraphic)
        return Core(env)->emptyString();
    if (self->HasNoText())
        return nullptr;
    // A group's text leaves out its graphics' characters.
    return NewContentString(env, self->RawText(false));
}

void ContentElementObject::set_text(Env*, Self* self, String* value)
{
    self->kind = kText;
    GC::writeBarrierRC(&self->text, value);
    self->Changed();
}

String* ContentElementObject::get_rawText(Env* env, Self* self)
{
    if (self->HasNoText())
        return nullptr;
    // The temporary text goes before anything could throw.
    return NewContentString(env, self->RawText());
}

ScriptObject* ContentElementObject::get_textBlock(Env*, Self* self) { return self->textBlock; }

int32_t ContentElementObject::get_textBlockBeginIndex(Env*, Self* self) { return self->BlockBeginIndex(); }

int32_t ContentElementObject::BlockBeginIndex() const
{
    if (!textBlock)
        return -1;
    int32_t begin = 0;
    for (const ContentElementObject* e = this; e->group; e = e->group) {
        for (uint32_t i = 0; i < e->group->ChildCount(); ++i) {
            const ContentElementObject* sibling = e->group->ChildAt(i);
            if (sibling == e)
                break;
            if (sibling)
                begin += int32_t(sibling->RawText().size());
        }
    }
    return begin;
}

ScriptObject* ContentElementObject::get_groupElement(Env*, Self* self) { return self->group; }

// Begin past end keeps the characters between them twice, as the text engine always did.
void ContentElementObject::replaceText(Env* env, Self* self, int32_t beginIndex, int32_t endIndex, String* newText)
{
    if (!self->text) {
        if (beginIndex != 0 || endIndex != 0)
            CallerTop(env)->throwRangeError(ErrorId::kIndexOutOfBounds);
        set_text(env, self, newText);
        return;
    }
    const int32_t length = self->text->length();
    if (beginIndex == endIndex && (!newText || newText->length() == 0))
        return;
    if (beginIndex < 0 || beginIndex > length || endIndex < 0 || endIndex > length)
        CallerTop(env)->throwRangeError(ErrorId::kIndexOutOfBounds);
    String* made;
    {
        const std::u16string t = Utf16Of(self->text);
        made = NewContentString(env, t.substr(0, size_t(beginIndex)) + Utf16Of(newText) + t.substr(size_t(endIndex)));
    }
    self->kind = kText;
    GC::writeBarrierRC(&self->text, made);
    // Newer content lays the whole block out again, older content from the edit's line.
    if (self->textBlock) {
        const ScriptPlayer* caller = CallerTop(env)->callerMovie();
        self->textBlock->TextChangedFrom(caller && caller->version >= 26 ? 0 : self->BlockBeginIndex() + beginIndex);
    }
}

ScriptObject* ContentElementObject::get_graphic(Env*, Self* self) { return self->graphic; }

// The holder is made with the element (its constructor sets the graphic, null or not); the
// graphic shows as its only child. Lines keep their places: only the holder's child changes.
void ContentElementObject::set_graphic(Env* env, Self* self, ScriptObject* value)
{
    self->kind = kGraphic;
    auto* shown = static_cast<DisplayObjectObject*>(value);
    if (!self->holder) {
        ClassClosure* sprites = Top(env)->findClassByName("kestrel.display.Sprite");
        Atom argv[1] = {nullObjectAtom};
        GC::writeBarrierRC(&self->holder, static_cast<DisplayObjectObject*>(atomPtr(sprites->construct(0, argv))));
    }
    DisplayObjectObject* holder = self->holder;
    if (shown) {
        // The holder may already stand in a line that the graphic holds.
        if (shown == static_cast<ScriptObject*>(Core(env)->stage()))
            CallerTop(env)->throwArgumentError(PlayerErrorId::kStageAsChild);
        if (shown == holder || shown->isAncestorOf(holder))
            CallerTop(env)->throwArgumentError(PlayerErrorId::kChildOfDescendant);
    }
    if (self->graphic && holder->numChildren() > 0)
        holder->detachChildAt(0);
    GC::writeBarrierRC(&self->graphic, shown);
    if (shown) {
        if (!holder->isContainer())
            holder->makeContainer();
        holder->attachChild(shown, holder->numChildren());
    }
}

double ContentElementObject::get_elementWidth(Env*, Self* self) { return self->elementWidth; }
void ContentElementObject::set_elementWidth(Env*, Self* self, double value)
{
    self->kind = kGraphic;
    self->elementWidth = value;
    self->Changed();
}

double ContentElementObject::get_elementHeight(Env*, Self* self) { return self->elementHeight; }
void ContentElementObject::set_elementHeight(Env*, Self* self, double value)
{
    self->kind = kGraphic;
    self->elementHeight = value;
    self->Changed();
}

} // namespace kestrel_api
