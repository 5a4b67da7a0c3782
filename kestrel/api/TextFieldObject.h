// A text field as scripts see it: the display object over a text-field node, whose field
// (kestrel/text/field/EditText.h) holds the text, formats and layout. Fields the timeline
// places keep the field of their DefineEditText character; script-made ones get an empty one.
#pragma once

#include <cstdint>

#include "kestrel/api/DisplayObjectObject.h"

class EditText;
struct InlineObject;
class SObject;

namespace corvex {
class ArrayObject;
class MethodEnv;
class String;
}  // namespace corvex

namespace kestrel_api {

class StyleSheetObject;

class TextFieldObject : public DisplayObjectObject {
public:
    TextFieldObject(corvex::VTable* vtable, corvex::ScriptObject* delegate);

    // The node's field, made for a script-made field on first use; null without a node.
    // What a change left to lay out is laid out first, unless `layOut` is false (a member
    // that only marks the field for a new layout).
    EditText* field(bool layOut = true);
    // The field for a member that reads its measures (sizes, lines, positions, scroll
    // limits): measured first on the path it is drawn on, which a turn made since the last
    // drawing may have changed.
    EditText* measuredField();
    // The display object of an image of the field's HTML text: an instance of the class its
    // tag names or, for a file (and for a class whose constructor throws), a Loader loading
    // it; a child of the field named by the image's id. Its node, or null when none was made.
    SObject* makeInlineImage(InlineObject& o);
    // The image's object leaves the field's children.
    void removeInlineImage(SObject* content);
    // A white rectangle of `width` by `height` twips at the field's origin, a child of the
    // field, made the mask of the image `content`; null when none could be made.
    SObject* makeInlineImageMask(SObject* content, int32_t width, int32_t height);
    // Moves the image's object, pixels of the field's space.
    static void moveInlineImage(DisplayObjectObject* image, double x, double y);
    // Percent of its own size, as the tag's size asks of an image that arrived.
    static void scaleInlineImage(DisplayObjectObject* image, double xScale, double yScale);
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    // The natives.
    static void initField(corvex::MethodEnv* env, TextFieldObject* self);
    static corvex::String* get_text(corvex::MethodEnv* env, TextFieldObject* self);
    static void set_text(corvex::MethodEnv* env, TextFieldObject* self, corvex::String* value);
    static corvex::String* get_htmlText(corvex::MethodEnv* env, TextFieldObject* self);
    static void set_htmlText(corvex::MethodEnv* env, TextFieldObject* self, corvex::String* value);
    static void appendText(corvex::MethodEnv* env, TextFieldObject* self, corvex::String* value);
    static int32_t get_length(corvex::MethodEnv* env, TextFieldObject* self);
    static double get_textWidth(corvex::MethodEnv* env, TextFieldObject* self);
    static double get_textHeight(corvex::MethodEnv* env, TextFieldObject* self);
    static int32_t get_numLines(corvex::MethodEnv* env, TextFieldObject* self);
    static corvex::String* getLineText(corvex::MethodEnv* env, TextFieldObject* self, int32_t line);
    static int32_t getLineLength(corvex::MethodEnv* env, TextFieldObject* self, int32_t line);
    static int32_t getLineOffset(corvex::MethodEnv* env, TextFieldObject* self, int32_t line);
    static corvex::ScriptObject* getLineMetrics(corvex::MethodEnv* env, TextFieldObject* self, int32_t line);
    static int32_t getLineIndexOfChar(corvex::MethodEnv* env, TextFieldObject* self, int32_t index);
    static int32_t getFirstCharInParagraph(corvex::MethodEnv* env, TextFieldObject* self, int32_t index);
    static int32_t getParagraphLength(corvex::MethodEnv* env, TextFieldObject* self, int32_t index);
    static int32_t getCharIndexAtPoint(corvex::MethodEnv* env, TextFieldObject* self, double x, double y);
    static int32_t getCharIndexNearestPoint(corvex::MethodEnv* env, TextFieldObject* self, double x, double y);
    static int32_t getLineIndexAtPoint(corvex::MethodEnv* env, TextFieldObject* self, double x, double y);
    // The field's flags, by the bit each getter and setter names.
    static bool getFlag(corvex::MethodEnv* env, TextFieldObject* self, uint32_t bit);
    static void setFlag(corvex::MethodEnv* env, TextFieldObject* self, uint32_t bit, bool on);
    static bool get_multiline(corvex::MethodEnv* env, TextFieldObject* self);
    static void set_multiline(corvex::MethodEnv* env, TextFieldObject* self, bool value);
    static bool get_wordWrap(corvex::MethodEnv* env, TextFieldObject* self);
    static void set_wordWrap(corvex::MethodEnv* env, TextFieldObject* self, bool value);
    static bool get_border(corvex::MethodEnv* env, TextFieldObject* self);
    static void set_border(corvex::MethodEnv* env, TextFieldObject* self, bool value);
    static bool get_background(corvex::MethodEnv* env, TextFieldObject* self);
    static void set_background(corvex::MethodEnv* env, TextFieldObject* self, bool value);
    static bool get_selectable(corvex::MethodEnv* env, TextFieldObject* self);
    static void set_selectable(corvex::MethodEnv* env, TextFieldObject* self, bool value);
    static bool get_displayAsPassword(corvex::MethodEnv* env, TextFieldObject* self);
    static void set_displayAsPassword(corvex::MethodEnv* env, TextFieldObject* self, bool value);
    static bool get_embedFonts(corvex::MethodEnv* env, TextFieldObject* self);
    static void set_embedFonts(corvex::MethodEnv* env, TextFieldObject* self, bool value);
    static uint32_t get_borderColor(corvex::MethodEnv* env, TextFieldObject* self);
    static void set_borderColor(corvex::MethodEnv* env, TextFieldObject* self, uint32_t value);
    static uint32_t get_backgroundColor(corvex::MethodEnv* env, TextFieldObject* self);
    static void set_backgroundColor(corvex::MethodEnv* env, TextFieldObject* self, uint32_t value);
    static uint32_t get_textColor(corvex::MethodEnv* env, TextFieldObject* self);
    static void set_textColor(corvex::MethodEnv* env, TextFieldObject* self, uint32_t value);
    static int32_t get_maxChars(corvex::MethodEnv* env, TextFieldObject* self);
    static void set_maxChars(corvex::MethodEnv* env, TextFieldObject* self, int32_t value);
    static corvex::String* get_type(corvex::MethodEnv* env, TextFieldObject* self);
    static void set_type(corvex::MethodEnv* env, TextFieldObject* self, corvex::String* value);

    // Formats and the field's size.
    static corvex::ScriptObject* get_defaultTextFormat(corvex::MethodEnv* env, TextFieldObject* self);
    static void set_defaultTextFormat(corvex::MethodEnv* env, TextFieldObject* self, corvex::ScriptObject* format);
    static corvex::ScriptObject* getTextFormat(corvex::MethodEnv* env, TextFieldObject* self, int32_t beginIndex,
                                               int32_t endIndex);
    static void setTextFormat(corvex::MethodEnv* env, TextFieldObject* self, corvex::ScriptObject* format,
                              int32_t beginIndex, int32_t endIndex);
    static corvex::String* get_autoSize(corvex::MethodEnv* env, TextFieldObject* self);
    static void set_autoSize(corvex::MethodEnv* env, TextFieldObject* self, corvex::String* value);
    static corvex::ScriptObject* getCharBoundaries(corvex::MethodEnv* env, TextFieldObject* self, int32_t charIndex);
    static void set_width(corvex::MethodEnv* env, TextFieldObject* self, double value);
    static void set_height(corvex::MethodEnv* env, TextFieldObject* self, double value);
    // Scrolling, selection, replacement and restrict (TextFieldSelection.cpp).
    static int32_t get_scrollV(corvex::MethodEnv* env, TextFieldObject* self);
    static void set_scrollV(corvex::MethodEnv* env, TextFieldObject* self, int32_t value);
    static int32_t get_maxScrollV(corvex::MethodEnv* env, TextFieldObject* self);
    static int32_t get_bottomScrollV(corvex::MethodEnv* env, TextFieldObject* self);
    static int32_t get_scrollH(corvex::MethodEnv* env, TextFieldObject* self);
    static void set_scrollH(corvex::MethodEnv* env, TextFieldObject* self, int32_t value);
    static int32_t get_maxScrollH(corvex::MethodEnv* env, TextFieldObject* self);
    static int32_t get_selectionBeginIndex(corvex::MethodEnv* env, TextFieldObject* self);
    static int32_t get_selectionEndIndex(corvex::MethodEnv* env, TextFieldObject* self);
    static int32_t get_caretIndex(corvex::MethodEnv* env, TextFieldObject* self);
    static void setSelection(corvex::MethodEnv* env, TextFieldObject* self, int32_t beginIndex, int32_t endIndex);
    static bool get_alwaysShowSelection(corvex::MethodEnv* env, TextFieldObject* self);
    static void set_alwaysShowSelection(corvex::MethodEnv* env, TextFieldObject* self, bool value);
    static void replaceSelectedText(corvex::MethodEnv* env, TextFieldObject* self, corvex::String* value);
    static void replaceText(corvex::MethodEnv* env, TextFieldObject* self, int32_t beginIndex, int32_t endIndex,
                            corvex::String* newText);
    static corvex::String* get_restrict(corvex::MethodEnv* env, TextFieldObject* self);
    static void set_restrict(corvex::MethodEnv* env, TextFieldObject* self, corvex::String* value);
    static StyleSheetObject* get_styleSheet(corvex::MethodEnv* env, TextFieldObject* self);
    static void set_styleSheet(corvex::MethodEnv* env, TextFieldObject* self, StyleSheetObject* sheet);
    // Render settings and the smaller switches.
    static bool get_condenseWhite(corvex::MethodEnv* env, TextFieldObject* self);
    static void set_condenseWhite(corvex::MethodEnv* env, TextFieldObject* self, bool value);
    static bool get_useRichTextClipboard(corvex::MethodEnv* env, TextFieldObject* self);
    static void set_useRichTextClipboard(corvex::MethodEnv* env, TextFieldObject* self, bool value);
    static corvex::String* get_antiAliasType(corvex::MethodEnv* env, TextFieldObject* self);
    static void set_antiAliasType(corvex::MethodEnv* env, TextFieldObject* self, corvex::String* value);
    static corvex::String* get_gridFitType(corvex::MethodEnv* env, TextFieldObject* self);
    static void set_gridFitType(corvex::MethodEnv* env, TextFieldObject* self, corvex::String* value);
    static double get_thickness(corvex::MethodEnv* env, TextFieldObject* self);
    static void set_thickness(corvex::MethodEnv* env, TextFieldObject* self, double value);
    static double get_sharpness(corvex::MethodEnv* env, TextFieldObject* self);
    static void set_sharpness(corvex::MethodEnv* env, TextFieldObject* self, double value);
    static corvex::String* get_textInteractionMode(corvex::MethodEnv* env, TextFieldObject* self);
    static bool get_mouseWheelEnabled(corvex::MethodEnv* env, TextFieldObject* self);
    static void set_mouseWheelEnabled(corvex::MethodEnv* env, TextFieldObject* self, bool value);
    static corvex::String* get_selectedText(corvex::MethodEnv* env, TextFieldObject* self);
    // Whether the running code's movie embeds that face and style as a classic font.
    static bool isFontCompatible(corvex::MethodEnv* env, corvex::ScriptObject* cls, corvex::String* fontName,
                                 corvex::String* fontStyle);
    static DisplayObjectObject* getImageReference(corvex::MethodEnv* env, TextFieldObject* self, corvex::String* id);
    // The raw text, format runs and rich text (TextFieldRichText.cpp).
    static corvex::String* getRawText(corvex::MethodEnv* env, TextFieldObject* self);
    static corvex::ArrayObject* getTextRuns(corvex::MethodEnv* env, TextFieldObject* self, int32_t beginIndex,
                                            int32_t endIndex);
    static corvex::String* getXMLText(corvex::MethodEnv* env, TextFieldObject* self, int32_t beginIndex,
                                      int32_t endIndex);
    static void insertXMLText(corvex::MethodEnv* env, TextFieldObject* self, int32_t beginIndex, int32_t endIndex,
                              corvex::String* richText, bool pasting);
    static corvex::String* copyRichText(corvex::MethodEnv* env, TextFieldObject* self);
    static bool pasteRichText(corvex::MethodEnv* env, TextFieldObject* self, corvex::String* richText);

private:
    void changed();
    // False when the child did not become the field's.
    bool addInlineChild(DisplayObjectObject* child, bool announce);
    // IllegalOperationError 2009 while the field has a style sheet.
    static void refuseWithStyleSheet(corvex::MethodEnv* env, const EditText* f);
    StyleSheetObject* m_styleSheet = nullptr;
    // The range a format call names, after its checks (RangeError 2006).
    static void formatRange(corvex::MethodEnv* env, EditText* f, int32_t* begin, int32_t* end);
    static void setExtent(TextFieldObject* self, double pixels, bool horizontal);
    static uint32_t getColor(TextFieldObject* self, uint32_t EditText::*member);
    static void setColor(TextFieldObject* self, uint32_t EditText::*member, uint32_t value);
};

using TextFieldClass = DisplayClassOf<TextFieldObject>;

}  // namespace kestrel_api
