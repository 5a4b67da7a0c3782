// kestrel.text.engine.TextLine: one line a text block made, shown as a display object. It
// keeps the layout engine's recording of its glyphs, its metrics and its place in the block's
// list of lines; its glyphs are drawn as the font engine's outlines, filled in the run colours.
#pragma once

#include <cstdint>
#include <vector>

#include "core/SRECT.h"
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
    // The object's own size and its display node's.
    size_t bytesUsed() const override;

    enum Validity : int32_t { kValid = 0, kPossiblyInvalid = 1, kInvalid = 2, kStatic = 3 };

    // A new line object, made by the text engine (scripts cannot construct one).
    static TextLineObject* Make(corvex::MethodEnv* env);

    // What the block's fit gives the line (layout units are 1/2048 pixel).
    struct Fit {
        int32_t start = 0, fittedEnd = 0, nextStart = 0;  // store positions
        int32_t begin = 0, end = 0;                       // text indexes
        int32_t naturalWidth = 0, width = 0;
        int32_t ascent = 0, descent = 0;                  // descent stored negative
        // ideographicTop, ideographicCenter, ideographicBottom, roman, ascent and descent,
        // from the block's zero baseline, y up.
        int32_t baselines[6] = {0, 0, 0, 0, 0, 0};
        double specifiedWidth = 0;
        bool fit = false;
        // The fit left state in the store that the fits of later lines depend on.
        bool refit = false;
        // The line holds a tab.
        bool hasTabs = false;
    };
    // Takes the fit, records the line's glyphs from the store and draws them into the line's
    // display node; failures of the recording go to the store's status. The caller holds the
    // engine lock.
    void Init(TextBlockObject* block, TextLineObject* previous, TextLineObject* next, const Fit& fit,
              fontengine::GlyphStore* store);
    // The block no longer holds the line (it stays drawn).
    void Detach();

    // The line's box in twips, turned by its quarter turns: width along the line, ascent and
    // descent (negative) across it, layout units.
    static SRECT LineBox(int32_t ascent, int32_t descent, int32_t width, int32_t lineRotation);

    // Places the holders of the line's graphic elements as its children, where its recording
    // put them, after taking the elements from the block (those of the line's last use leave
    // first; a recycled line gives up every child). Runs outside the engine's lock: the
    // display list's events may run script.
    void PlaceGraphics(corvex::MethodEnv* env, TextBlockObject* owner, bool recycled);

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
    static bool get_hasTabs(Env* env, Self* self);
    // The line's extent with its inline graphics (pixels).
    static double get_totalAscent(Env* env, Self* self);
    static double get_totalDescent(Env* env, Self* self);
    static double get_totalHeight(Env* env, Self* self);
    // IllegalOperationError 2181: the display-object setters a line does not take.
    static void notImplemented(Env* env, Self* self);
    // Pixels below the block's zero baseline.
    static double getBaselinePosition(Env* env, Self* self, String* baseline);
    static String* get_validity(Env* env, Self* self);
    static void set_validity(Env* env, Self* self, String* value);
    static corvex::ScriptObject* getAtomBounds(Env* env, Self* self, int32_t atomIndex);
    static double getAtomCenter(Env* env, Self* self, int32_t atomIndex);
    static int32_t getAtomBidiLevel(Env* env, Self* self, int32_t atomIndex);
    static String* getAtomTextRotation(Env* env, Self* self, int32_t atomIndex);
    static int32_t getAtomTextBlockBeginIndex(Env* env, Self* self, int32_t atomIndex);
    static int32_t getAtomTextBlockEndIndex(Env* env, Self* self, int32_t atomIndex);
    static bool getAtomWordBoundaryOnLeft(Env* env, Self* self, int32_t atomIndex);
    static corvex::ScriptObject* getAtomGraphic(Env* env, Self* self, int32_t atomIndex);
    // Stage pixels; NaN reads as 0. -1 when no atom's box holds the point.
    static int32_t getAtomIndexAtPoint(Env* env, Self* self, double x, double y);
    static int32_t getAtomIndexAtCharIndex(Env* env, Self* self, int32_t charIndex);
    static corvex::ScriptObject* get_mirrorRegions(Env* env, Self* self);
    // The first of the line's regions whose mirror is `mirror`; null when none is.
    static corvex::ScriptObject* getMirrorRegion(Env* env, Self* self, corvex::ScriptObject* mirror);
    // The line as XML (null unless valid).
    static String* dump(Env* env, Self* self);
    // The line element of a dump, written at the dumper's indent; the caller holds the engine
    // lock.
    void DumpInto(::TextLayoutDumper* dumper);

    // The last atom a lookup found: layout units from the line origin, y down, after the
    // rotations of the line and of the nested runs holding it.
    struct AtomData {
        int32_t index = -1;
        int32_t left = 0, bottom = 0, right = 0, top = 0, center = 0;
        int32_t begin = 0, end = 0;  // text indexes, begin < end
        int32_t rotation = 0;        // quarter turns, as lineRotation counts them
        int32_t bidiLevel = 0;
        bool wordBoundaryOnLeft = false;
        int32_t graphic = -1;        // the inline graphic's place on the line, or -1
    };
    // An inline graphic where the recording draws it: the block's index of its element, its
    // origin on the baseline (layout units, y up), its own quarter turns, the alpha of its run
    // and the box it was laid out with.
    struct GraphicPlace {
        int32_t index = 0;
        int32_t x = 0, y = 0;
        int32_t localX = 0;  // x in the nested run that draws it
        int32_t orientation = 0;
        uint8_t alpha = 255;
        int32_t width = 0, height = 0;
    };
    const std::vector<GraphicPlace>& GraphicPlaces() const { return m_graphicPlaces; }
    enum AtomLookup : int32_t { kByPoint = 0, kByTextIndex = 1, kByAtomIndex = 2 };
    // Replays the recording until the atom is met; a found atom fills the cache, nothing
    // found leaves it as it was. The caller holds the engine lock.
    bool LookupAtom(int32_t mode, int32_t x, int32_t y, int32_t textIndex, int32_t atomIndex);
    const AtomData& CachedAtom() const { return m_atom; }
    int32_t AtomCount() const { return m_atomCount; }
    // Every atom in replay order, in one replay; the caller holds the engine lock.
    std::vector<AtomData> AllAtoms();

    // The regions of the mirrored content over text indexes [begin, end), made afresh.
    void MakeMirrorRegions(Env* env, int32_t begin, int32_t end);
    // A vector of TextLineMirrorRegion, null until the line's first region.
    corvex::ScriptObject* mirrorRegions = nullptr;
    // The mirrors hear what reaches the line over their text.
    bool forwardsEventsOf(corvex::String* internedType) override;
    void forwardEvent(EventObject* event) override;

private:
    // The recorded glyphs as filled outlines in the node's drawing.
    void DrawGlyphs(TextBlockObject* owner);
    // The cache holds atom `a` (RangeError 2006 outside the line's atoms).
    const AtomData& AtomAt(Env* env, int32_t a);
    // Back to a fresh line's display: no transform, colour, filters, mask, grid or cache.
    void ResetForReuse(Env* env);
    // The holders of the graphic elements taken put in their places.
    void PlaceHolders(Env* env);
    // The dump's child index of a graphic of the line.
    static int32_t GraphicChildIndex(void* owner, int32_t object, const uint64_t* attributes);

    fontengine::DrawRecording* m_recording = nullptr;
    int32_t m_atomCount = 0;
    AtomData m_atom;
    int32_t m_lineRotation = 0;
    // Replays of the recording under way: it may not be freed meanwhile.
    int32_t m_walkDepth = 0;
    std::vector<GraphicPlace> m_graphicPlaces;
    // The elements of the places, in their order (an Array; null without graphics).
    corvex::ScriptObject* m_graphicElements = nullptr;
    // The highest and lowest extent of the graphics (layout units, y up; 0 without any).
    int32_t m_graphicTop = 0, m_graphicBottom = 0;
    // Counts initialisations, so that a placement that ran script sees the line made again.
    uint32_t m_initCount = 0;
};

class TextLineClass : public DisplayObjectClass {
public:
    explicit TextLineClass(corvex::VTable* cvtable) : DisplayObjectClass(cvtable, createInstance) {}
    static corvex::ClassClosure* create(corvex::VTable* cvtable);
    // ArgumentError 2012 unless the text engine makes the line.
    static corvex::ScriptObject* createInstance(corvex::ClassClosure* cls);
};

}  // namespace kestrel_api
