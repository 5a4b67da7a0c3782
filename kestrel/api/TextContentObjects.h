// kestrel.text.engine.ContentElement, TextElement, GraphicElement and GroupElement: the content
// tree a text block lays out. A text element holds characters in one format; a graphic element
// stands for one display object shown inline; a group holds elements in order. Every change
// reaches the block that owns the tree, which then lays it out afresh.
#pragma once

#include <cstdint>
#include <string>

#include "kestrel/api/NativeClassOf.h"
#include "vm/core/ScriptObject.h"

namespace corvex {
class MethodEnv;
class String;
}  // namespace corvex

namespace kestrel_api {

class DisplayObjectObject;
class ElementFormatObject;
class TextBlockObject;

class ContentElementObject : public corvex::ScriptObject {
public:
    ContentElementObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : ScriptObject(vtable, delegate) {}
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    enum Kind : int32_t { kPlain = 0, kText = 1, kGroup = 2, kGraphic = 3 };
    // The one character a graphic element stands for in the block's text.
    static constexpr char16_t kGraphicCharacter = 0xFDEF;
    int32_t kind = kPlain;
    ElementFormatObject* elementFormat = nullptr;
    int32_t textRotation = 0;
    corvex::String* text = nullptr;         // text elements
    corvex::ScriptObject* elements = nullptr; // group elements: the vector as given
    TextBlockObject* textBlock = nullptr;   // the block whose content tree holds this element
    ContentElementObject* group = nullptr;  // the group that holds this element
    corvex::ScriptObject* eventMirror = nullptr;  // the dispatcher that hears this text's mouse events
    corvex::ScriptObject* lastMirrorRegion = nullptr;  // the last region made for it, in text order
    // Graphic elements: the display object shown, always the only child of the holder, which
    // the lines place; the box the text lays out around, pixels.
    DisplayObjectObject* graphic = nullptr;
    DisplayObjectObject* holder = nullptr;
    double elementWidth = 15, elementHeight = 15;

    // The element's characters: its text, or its children's in order; a graphic stands for one
    // character, or with `graphics` false for none.
    std::u16string RawText(bool graphics = true) const;
    bool HasNoText() const;
    // The child at an index of a group; null for anything that is not a content element.
    ContentElementObject* ChildAt(uint32_t index) const;
    uint32_t ChildCount() const;
    // This element and those below it now belong to the block (null: to none).
    void SetBlock(TextBlockObject* block);
    // The block lays its content out afresh from this element's first text index on.
    void Changed();
    void LookChanged();
    int32_t BlockBeginIndex() const;

private:
    // ArgumentError 2004 unless every entry may become a child of this group.
    void CheckElements(corvex::MethodEnv* env, corvex::ScriptObject* elements) const;
    // Children [begin, end) give way to the entries of `inserted` (null: none); the removed
    // ones, in a new vector, or null when nothing was to be done.
    corvex::ScriptObject* ReplaceRange(corvex::MethodEnv* env, int32_t begin, int32_t end, corvex::ScriptObject* inserted,
                                       bool invalidate, bool detach);
    corvex::ScriptObject* NewElementVector(corvex::MethodEnv* env, uint32_t count) const;
    void Adopt(ContentElementObject* child);
    static void Detach(ContentElementObject* child);

public:
    // A text element at or below this one is turned; this group or one above it is turned.
    bool HasTurnedText() const;
    bool TurnedFromAbove() const;

    using Env = corvex::MethodEnv;
    using Self = ContentElementObject;
    using String = corvex::String;
    static corvex::ScriptObject* get_elementFormat(Env* env, Self* self);
    static void set_elementFormat(Env* env, Self* self, corvex::ScriptObject* value);
    static String* get_textRotation(Env* env, Self* self);
    static void set_textRotation(Env* env, Self* self, String* value);
    static corvex::ScriptObject* get_eventMirror(Env* env, Self* self);
    static void set_eventMirror(Env* env, Self* self, corvex::ScriptObject* value);
    static String* get_text(Env* env, Self* self);
    static void set_text(Env* env, Self* self, String* value);
    static String* get_rawText(Env* env, Self* self);
    static corvex::ScriptObject* get_textBlock(Env* env, Self* self);
    static int32_t get_textBlockBeginIndex(Env* env, Self* self);
    static corvex::ScriptObject* get_groupElement(Env* env, Self* self);
    static void replaceText(Env* env, Self* self, int32_t beginIndex, int32_t endIndex, String* newText);
    static void setElements(Env* env, Self* self, corvex::ScriptObject* value);
    static int32_t get_elementCount(Env* env, Self* self);
    static corvex::ScriptObject* getElementAt(Env* env, Self* self, int32_t index);
    static int32_t getElementIndex(Env* env, Self* self, corvex::ScriptObject* element);
    static corvex::ScriptObject* getElementAtCharIndex(Env* env, Self* self, int32_t charIndex);
    static corvex::ScriptObject* groupElements(Env* env, Self* self, int32_t beginIndex, int32_t endIndex);
    static void ungroupElements(Env* env, Self* self, int32_t groupIndex);
    static corvex::ScriptObject* mergeTextElements(Env* env, Self* self, int32_t beginIndex, int32_t endIndex);
    static corvex::ScriptObject* splitTextElement(Env* env, Self* self, int32_t elementIndex, int32_t splitIndex);
    static corvex::ScriptObject* replaceElements(Env* env, Self* self, int32_t beginIndex, int32_t endIndex,
                                                 corvex::ScriptObject* newElements);
    static corvex::ScriptObject* get_graphic(Env* env, Self* self);
    static void set_graphic(Env* env, Self* self, corvex::ScriptObject* value);
    static double get_elementWidth(Env* env, Self* self);
    static void set_elementWidth(Env* env, Self* self, double value);
    static double get_elementHeight(Env* env, Self* self);
    static void set_elementHeight(Env* env, Self* self, double value);
};

class ContentElementClass : public corvex::ClassClosure {
public:
    explicit ContentElementClass(corvex::VTable* cvtable);
    static corvex::ClassClosure* create(corvex::VTable* cvtable);
    // ArgumentError 2012 for ContentElement itself: only its subclasses stand alone.
    static corvex::ScriptObject* createInstance(corvex::ClassClosure* cls);
};

}  // namespace kestrel_api
