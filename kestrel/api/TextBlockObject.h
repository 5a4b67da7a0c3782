// kestrel.text.engine.TextBlock: lays its content tree out into lines, one createTextLine call
// at a time. The whole content becomes one paragraph in a glyph store of the layout engine,
// analysed and shaped once; each call fits the next line from where the previous one ended and
// links it into the block's list of lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/api/NativeClassOf.h"
#include "modules/text/engine/EngineTypes.h"
#include "vm/core/ScriptObject.h"

class ScriptPlayer;

namespace corvex {
class GCWeakReference;
class MethodEnv;
class String;
}  // namespace corvex

namespace fontengine {
struct DecimalMatcher;
struct GlyphStore;
struct Hyphenator;
struct LineBreakRules;
struct TabStops;
}  // namespace fontengine

namespace kestrel_api {

class ContentElementObject;
class ElementFormatObject;
class FontDescriptionObject;
class TextJustifierObject;
class TextLineObject;

class TextBlockObject : public corvex::ScriptObject {
public:
    TextBlockObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : ScriptObject(vtable, delegate) {}
    ~TextBlockObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    // The line-creation state: nothing usable, or shaped and ready for fitting.
    enum State : int32_t { kEmpty = 0, kShaped = 2 };

    // The content or its formats changed: the paragraph is made afresh for the next line and
    // every line the block made becomes invalid.
    void ContentChanged();
    // An element's text from `textIndex` on changed: the lines from the one before the line
    // holding it become invalid, and the paragraph is made afresh for the next line.
    void TextChangedFrom(int32_t textIndex);
    // The line whose text holds a text index of the content; null when none does.
    TextLineObject* LineAtTextIndex(int32_t textIndex) const;
    fontengine::GlyphStore* Store() const { return m_store; }
    ContentElementObject* Content() const { return m_content; }
    // The graphic elements of the content in text order, as the paragraph was last built (an
    // Array; null before), and the box each was laid out with (layout units).
    corvex::ScriptObject* Graphics() const { return m_graphics; }
    bool GraphicBox(int32_t index, int32_t* width, int32_t* height) const;
    // Quarter turns as lineRotation counts them: 1 is "rotate270".
    int32_t LineRotation() const { return m_lineRotation; }

    using Env = corvex::MethodEnv;
    using Self = TextBlockObject;
    using String = corvex::String;
    static corvex::ScriptObject* get_content(Env* env, Self* self);
    static void set_content(Env* env, Self* self, corvex::ScriptObject* value);
    static String* get_lineRotation(Env* env, Self* self);
    static void set_lineRotation(Env* env, Self* self, String* value);
    static String* get_baselineZero(Env* env, Self* self);
    static void set_baselineZero(Env* env, Self* self, String* value);
    static int32_t get_bidiLevel(Env* env, Self* self);
    static void set_bidiLevel(Env* env, Self* self, int32_t value);
    static bool get_applyNonLinearFontScaling(Env* env, Self* self);
    static void set_applyNonLinearFontScaling(Env* env, Self* self, bool value);
    static corvex::ScriptObject* get_baselineFontDescription(Env* env, Self* self);
    static void set_baselineFontDescription(Env* env, Self* self, corvex::ScriptObject* value);
    static double get_baselineFontSize(Env* env, Self* self);
    static void set_baselineFontSize(Env* env, Self* self, double value);
    static corvex::ScriptObject* get_firstLine(Env* env, Self* self);
    static corvex::ScriptObject* get_lastLine(Env* env, Self* self);
    static String* get_textLineCreationResult(Env* env, Self* self);
    static corvex::ScriptObject* get_firstInvalidLine(Env* env, Self* self);
    static corvex::ScriptObject* getTextLineAtCharIndex(Env* env, Self* self, int32_t charIndex);
    static int32_t findNextAtomBoundary(Env* env, Self* self, int32_t afterCharIndex);
    static int32_t findPreviousAtomBoundary(Env* env, Self* self, int32_t beforeCharIndex);
    static int32_t findNextWordBoundary(Env* env, Self* self, int32_t afterCharIndex);
    static int32_t findPreviousWordBoundary(Env* env, Self* self, int32_t beforeCharIndex);
    static corvex::ScriptObject* createTextLine(Env* env, Self* self, corvex::ScriptObject* previousLine, double width,
                                                double lineOffset, bool fitSomething);
    static void checkRecreateArguments(Env* env, Self* self, corvex::ScriptObject* textLine,
                                       corvex::ScriptObject* previousLine, double width, bool fitSomething);
    static corvex::ScriptObject* recreate(Env* env, Self* self, corvex::ScriptObject* textLine,
                                          corvex::ScriptObject* previousLine, double width, double lineOffset,
                                          bool fitSomething);
    static void releaseLines(Env* env, Self* self, corvex::ScriptObject* firstLine, corvex::ScriptObject* lastLine);
    static corvex::ScriptObject* getTextJustifier(Env* env, Self* self);
    // Copies of the stops in a new vector; null without stops.
    static corvex::ScriptObject* get_tabStops(Env* env, Self* self);
    // Null clears them; every entry must be there, at or after the one before it.
    static void set_tabStops(Env* env, Self* self, corvex::ScriptObject* value);
    static void setTextJustifier(Env* env, Self* self, corvex::ScriptObject* value);
    // The valid lines from the first as XML.
    static String* dump(Env* env, Self* self);
    static void releaseLineCreationData(Env* env, Self* self);

private:
    // Content to glyph records, analysed, broken and shaped; the status keeps the first failure.
    void BuildParagraph(ScriptPlayer* movie, fontengine::EngineStatus* status, fontengine::LineBreakRules* justifier);
    void AppendElement(ContentElementObject* element, ScriptPlayer* movie, int32_t* sourceIndex,
                       fontengine::EngineStatus* status);
    void AppendContent(ContentElementObject* element, ScriptPlayer* movie, int32_t* sourceIndex,
                       fontengine::EngineStatus* status);
    void AppendGraphic(ContentElementObject* element, int32_t* sourceIndex);
    static bool FormatText(fontengine::GlyphStore* store, int32_t first, ElementFormatObject* format,
                           ScriptPlayer* movie, fontengine::EngineStatus* status);
    void FreeParagraph();
    void ResolveUprightGlyphs(fontengine::GlyphStore* store) const;
    static void SetFormatBoundary(fontengine::GlyphStore* store, int32_t position, const ElementFormatObject* format);
    // The format whose boundary bits (ligatures, breaks, kerning) the first position of leaf `e`
    // takes after leaf `previous`: that of the nearest group holding both, when it has one,
    // else the previous leaf's.
    static const ElementFormatObject* BoundaryFormat(const ContentElementObject* previous,
                                                     const ContentElementObject* e);
    // The soft hyphens of the content as the fitter's hyphenator; null without any.
    struct SoftHyphens;
    fontengine::Hyphenator* SoftHyphenator();
    void FreeSoftHyphens();
    bool OpenWord(int32_t start, int32_t end);
    fontengine::GlyphStore* MakeHyphenatedWord(int32_t start, int32_t end, int32_t at);
    // The baselines of [first, end) relative to the zero baseline (six entries), then the
    // line's ascent and descent (negative), layout units. The caller holds the engine lock.
    void LineMetrics(ScriptPlayer* movie, int32_t first, int32_t end, int32_t extentEnd, bool vertical,
                     int32_t out[8]);
    // The content's graphic elements in the order the paragraph takes them, made before the
    // engine's lock is taken (making an Array may run the collector).
    void CollectGraphics(Env* env);
    // Makes the next line after `previous` (or the first), or makes `reuse` that line. A script
    // error once `reuse` has left its block does not reach the caller: the player reports it as
    // uncaught and no line is made.
    TextLineObject* DoCreateTextLine(Env* env, TextLineObject* previous, double width, double offset, bool fit,
                                     TextLineObject* reuse);
    // Builds the paragraph for a boundary search; script errors go to the caller.
    void BuildForSearch(Env* env);
    // The line itself, after `reuse` left its block; script errors go to the caller.
    TextLineObject* MakeLine(Env* env, TextLineObject* previous, double width, double offset, bool fit,
                             TextLineObject* reuse);
    // A line to be made again leaves the list, without a block; it and the lines after it are
    // "invalid".
    void ReleaseForReuse(TextLineObject* line);
    // The lines over text indexes [begin, end) become "invalid", the lines after them
    // "possiblyInvalid" (or stay "invalid").
    void InvalidateRange(int32_t begin, int32_t end);
    // Before a line is made after `previous` when an earlier line was made again since: the
    // lines from there up to `previous` are fitted again from the first one whose fit left
    // state behind, so that the store holds what they found. The caller holds the engine lock.
    void RefitLinesBefore(TextLineObject* previous, fontengine::TabStops* tabs, fontengine::DecimalMatcher* matcher);
    TextLineObject* LastCreatedLine() const;
    void SetResult(Env* env, uint32_t constant);
    int32_t ContentLength() const;
    // The next or previous atom or word boundary of the paragraph from a text index.
    int32_t FindBoundary(Env* env, int32_t index, bool next, bool words);

    fontengine::GlyphStore* m_store = nullptr;
    // Each leaf of the content as the paragraph took it: its text indexes, and whether it lies
    // along the line outside any turned run (a graphic never does). Valid while the store is.
    struct TextRun {
        ContentElementObject* element;
        int32_t begin, length;
        bool plain;
    };
    std::vector<TextRun> m_textRuns;
    int32_t m_turnedDepth = 0;  // while the content is walked
    bool m_hasSoftHyphens = false;
    SoftHyphens* m_softHyphens = nullptr;
    // The movie whose fonts the content names, while a line is made.
    ScriptPlayer* m_movie = nullptr;
    fontengine::LineBreakRules* m_rules = nullptr;
    // The rules are the justifier's (not the block's to release) once it gave them.
    bool m_rulesOwned = true;
    // A private clone of the justifier scripts gave; null: the first element's locale's rules,
    // unjustified.
    TextJustifierObject* m_justifier = nullptr;
    // Copies of the script's tab stops (a vector of TabStop), null when it gave none.
    corvex::ScriptObject* m_tabStops = nullptr;
    int32_t m_state = kEmpty;
    uint32_t m_generation = 0;  // of the engine service whose faces the store holds
    bool m_formatMissing = false;  // a leaf with text has no element format
    bool m_unpairedSurrogate = false;  // a text holds half a surrogate pair
    bool m_mirrorsSeen = false;  // the content has named an event mirror (lines then make regions)
    // Content of file version 11 on lays out a graphic element without a graphic too.
    bool m_emptyGraphicsTakePlace = true;
    corvex::ScriptObject* m_graphics = nullptr;
    std::vector<std::pair<int32_t, int32_t>> m_graphicBoxes;  // width and height, by index
    uint32_t m_graphicsTaken = 0;  // while the content is walked
    int32_t m_textLength = 0;  // text indexes of the content laid out
    ContentElementObject* m_lastLeaf = nullptr;  // while the content is walked: the last leaf
    int32_t m_lineRotation = 0;
    int32_t m_baselineZero = 3;
    int32_t m_bidiLevel = 0;
    bool m_applyNonLinearFontScaling = true;
    // The font whose baselines and extent the lines take in place of their largest font.
    FontDescriptionObject* m_baselineFontDescription = nullptr;
    double m_baselineFontSize = 12;
    ContentElementObject* m_content = nullptr;
    TextLineObject* m_firstLine = nullptr;
    TextLineObject* m_lastLine = nullptr;
    String* m_result = nullptr;
    // The line the block made most recently (weak: the block keeps no line alive for it).
    corvex::GCWeakReference* m_lastCreated = nullptr;
};

using TextBlockClass = NativeClassOf<TextBlockObject>;

}  // namespace kestrel_api
