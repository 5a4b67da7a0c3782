// kestrel.text.engine.TextLine: one line a text block made, shown as a display object. It
// keeps the layout engine's recording of its glyphs, its metrics and its place in the block's
// list of lines; its glyphs are drawn as the font engine's outlines, filled in the run colours.
#pragma once

#include <cstdint>
#include <vector>

#include "kestrel/api/DisplayObjectObject.h"

namespace fontengine {
struct DrawRecording;
struct GlyphStore;
}  // namespace fontengine

class TextLayoutDumper;

namespace kestrel_api {

class TextBlockObject;

class TextLineObject : public DisplayObjectObject {
public:
    TextLineObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : DisplayObjectObject(vtable, delegate) {}
    ~TextLineObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    enum Validity : int32_t { kValid = 0, kPossiblyInvalid = 1, kInvalid = 2, kStatic = 3 };

    // A new line object, made by the text engine (scripts cannot construct one).
    static TextLineObject* Make(corvex::MethodEnv* env);

    // What the block's fit gives the line (layout units are 1/2048 pixel).
    struct Fit {
        int32_t start = 0, fittedEnd = 0, nextStart = 0;  // store positions
        int32_t begin = 0, end = 0;                       // text indexes
        int32_t naturalWidth = 0, width = 0;
        int32_t ascent = 0, descent = 0;                  // descent stored negative
        double specifiedWidth = 0;
        bool fit = false;
    };
    // Takes the fit, records the line's glyphs from the store and draws them into the line's
    // display node; failures of the recording go to the store's status. The caller holds the
    // engine lock.
    void Init(TextBlockObject* block, TextLineObject* previous, TextLineObject* next, const Fit& fit,
              fontengine::GlyphStore* store);
    // The block no longer holds the line (it stays drawn).
    void Detach();

    TextBlockObject* block = nullptr;
    TextLineObject* previous = nullptr;
    TextLineObject* next = nullptr;
    int32_t validity = kValid;
    Fit fit;
    int32_t rawTextLength = 0;

    using Env = corvex::MethodEnv;
    using Self = TextLineObject;
    using String = corvex::String;
    static corvex::ScriptObject* get_textBlock(Env* env, Self* self);
    static corvex::ScriptObject* get_nextLine(Env* env, Self* self);
    static corvex::ScriptObject* get_previousLine(Env* env, Self* self);
    static int32_t get_textBlockBeginIndex(Env* env, Self* self);
    static int32_t get_rawTextLength(Env* env, Self* self);
    static int32_t get_atomCount(Env* env, Self* self);
    static double get_ascent(Env* env, Self* self);
    static double get_descent(Env* env, Self* self);
    static double get_textWidth(Env* env, Self* self);
    static double get_textHeight(Env* env, Self* self);
    static double get_unjustifiedTextWidth(Env* env, Self* self);
    static double get_specifiedWidth(Env* env, Self* self);
    static bool get_hasGraphicElement(Env* env, Self* self);
    static String* get_validity(Env* env, Self* self);
    static void set_validity(Env* env, Self* self, String* value);
    static corvex::ScriptObject* getAtomBounds(Env* env, Self* self, int32_t atomIndex);
    // The line as XML (null unless valid).
    static String* dump(Env* env, Self* self);
    // The line element of a dump, written at the dumper's indent; the caller holds the engine
    // lock.
    void DumpInto(::TextLayoutDumper* dumper);

private:
    // The recorded glyphs as filled outlines in the node's drawing.
    void DrawGlyphs();

    fontengine::DrawRecording* m_recording = nullptr;
    // Each atom's left and right edge in layout units, in visual order.
    std::vector<std::pair<int32_t, int32_t>> m_atoms;
};

class TextLineClass : public DisplayObjectClass {
public:
    explicit TextLineClass(corvex::VTable* cvtable) : DisplayObjectClass(cvtable, createInstance) {}
    static corvex::ClassClosure* create(corvex::VTable* cvtable);
    // ArgumentError 2012 unless the text engine makes the line.
    static corvex::ScriptObject* createInstance(corvex::ClassClosure* cls);
};

}  // namespace kestrel_api
