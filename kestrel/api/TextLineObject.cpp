/*
 * Turns one laid-out line of a text block into a display object that scripts can read and place.
 * Init links the line to its neighbours, records its glyph drawing from the layout store and
 * replays that recording through LineCollector, which gathers glyphs, inline graphics and an atom
 * count. DrawGlyphs then writes the glyphs to the display node twice, as filled outlines and as a
 * glyph list, while PlaceGraphics and PlaceHolders attach the graphics' holders as children. Init
 * and DrawGlyphs run under the engine lock, but PlaceGraphics must run outside it because display
 * list events can run script. Such script may initialise the same line again, so the placing steps
 * compare m_initCount with the value they started with and stop when it has moved.
 */
#include "kestrel/api/TextLineObject.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>

#include "gc/GC.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/TextBlockObject.h"
#include "kestrel/api/TextContentObjects.h"
#include "kestrel/api/TextEngineNames.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/TextLineGlyphs.h"
#include "kestrel/render/shape/DrawCommands.h"
#include "kestrel/text/render/TextEngineService.h"
#include "kestrel/text/render/TextLayoutDumper.h"
#include "modules/text/cff/GlyphOutline.h"
#include "modules/text/engine/EastAsianJustification.h"
#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/GlyphScaler.h"
#include "modules/text/layout/GlyphStore.h"
#include "modules/text/layout/LineDrawing.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/core/ErrorIds.h"

using namespace corvex;
using namespace fontengine;

namespace kestrel_api {

namespace {

// Set while the text engine makes a line: the only time a TextLine may be constructed.
bool gMakingLine = false;

// One pixel in the glyph outlines' 16.16 fixed point: a coordinate of 98304 is 1.5 pixels.
constexpr double kOutlineOne = 65536.0;

using namespace textengine;

// Read both ways: set_validity turns a name into its number and get_validity turns the number back
// into the name.
constexpr Row kValidities[] = {{textengine::kValid, TextLineObject::kValid},
                               {textengine::kPossiblyInvalid, TextLineObject::kPossiblyInvalid},
                               {textengine::kInvalid, TextLineObject::kInvalid},
                               {textengine::kStatic, TextLineObject::kStatic},
                               {0, 0}};

// The path command codes of drawPath.
enum : int32_t { kPathMoveTo = 1, kPathLineTo = 2, kPathCurveTo = 3, kPathCubicTo = 6 };

// One glyph as the recording delivers it.
struct LineGlyph {
    FontFace* face;
    uint32_t glyph;
    int32_t size;      // layout units
    uint32_t colour;   // alpha in the top byte
    int32_t x, y;      // layout units, y up
    uint8_t rendering; // TextLineGlyph's rendering bits
    int32_t rotation;  // quarter turns of the nested runs holding it and its own
    bool fallback;     // drawn in another face than its format asked for
};

// What a replay of the recording gives: the glyphs and the number of atoms. The cluster that
// follows a nested run stands for the whole run, whose own clusters were counted.
struct LineCollector {
    // Must stay the first member: Of casts the table pointer the replay hands back straight to the
    // collector around it.
    LineDrawCallbacks table;
    std::vector<LineGlyph> glyphs;
    std::vector<TextLineObject::GraphicPlace> graphics;
    int32_t atoms = 0;
    bool skipNext = false;
    // The nested run being drawn: its origin in the line and its turn; those around it.
    int32_t ox = 0, oy = 0, rotation = 0;
    std::vector<std::array<int32_t, 3>> levels;
    static LineCollector* Of(LineDrawCallbacks* t) { return reinterpret_cast<LineCollector*>(t); }
    LineCollector()
    {
        table = {};
        table.DrawObject = [](LineDrawCallbacks* t, int32_t, const uint64_t* attributes, int32_t x, int32_t y,
                              int32_t orientation) {
            // The attribute holds the graphic's index plus one, so that 0 can mean no graphic: a
            // value of 3 names index 2.
            const int64_t named = attributes ? int64_t(attributes[kGraphicAttribute]) : 0;
            if (named <= 0)
                return;
            LineCollector* c = Of(t);
            TextLineObject::GraphicPlace g;
            g.index = int32_t(named - 1);
            // The position inside the nested run is kept as it came, while x and y below are
            // carried over into the line's own space.
            g.localX = x;
            RotateOffsetByQuarterTurns(c->ox, c->oy, c->rotation, x, y, &g.x, &g.y);
            g.orientation = (orientation + c->rotation) & 3;
            g.alpha = uint8_t(attributes[0] >> 24);
            c->graphics.push_back(g);
        };
        // A glyph without attributes is drawn in opaque black with no rendering bits. It counts as
        // a fallback only when a requested face is recorded and differs from the one it is drawn
        // in.
        table.DrawGlyph = [](LineDrawCallbacks* t, void* font, int32_t glyph, int32_t size, const uint64_t* attributes,
                             int32_t x, int32_t y, int32_t orientation) {
            LineCollector* c = Of(t);
            int32_t lx = 0, ly = 0;
            RotateOffsetByQuarterTurns(c->ox, c->oy, c->rotation, x, y, &lx, &ly);
            c->glyphs.push_back({static_cast<FontFace*>(font), uint32_t(glyph), size,
                                 attributes ? uint32_t(attributes[0]) : 0xFF000000u, lx, ly,
                                 attributes ? uint8_t(attributes[kRenderingAttribute]) : uint8_t(0),
                                 (c->rotation + orientation) & 3,
                                 attributes && attributes[kRequestedFontAttribute] &&
                                     attributes[kRequestedFontAttribute] != uint64_t(uintptr_t(font))});
        };
        // Positions inside a nested run are the run's own: its origin and turn go on the stack.
        table.BeginEmbeddedRun = [](LineDrawCallbacks* t, int32_t, int32_t x, int32_t y, int32_t orientation, int32_t,
                                    int32_t) {
            LineCollector* c = Of(t);
            // The outer frame is saved whole, so that EndEmbeddedRun can restore it however deeply
            // runs are nested.
            c->levels.push_back({c->ox, c->oy, c->rotation});
            int32_t nx = 0, ny = 0;
            // The new origin is worked out with the outer run's origin and turn, so this has to
            // come before either is overwritten.
            RotateOffsetByQuarterTurns(c->ox, c->oy, c->rotation, x, y, &nx, &ny);
            c->ox = nx, c->oy = ny;
            c->rotation = (c->rotation + orientation) & 3;
        };
        table.EndEmbeddedRun = [](LineDrawCallbacks* t) {
            LineCollector* c = Of(t);
            // The next cluster stands for the run just ended. A nested run of three clusters
            // followed by its own cluster thus adds 3 atoms, not 4.
            c->skipNext = true;
            if (!c->levels.empty()) {
                c->ox = c->levels.back()[0], c->oy = c->levels.back()[1], c->rotation = c->levels.back()[2];
                c->levels.pop_back();
            }
        };
        table.Cluster = [](LineDrawCallbacks* t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                           int32_t) {
            LineCollector* c = Of(t);
            if (c->skipNext)
                c->skipNext = false;
            else
                ++c->atoms;
        };
    }
};

// A point of the line's space (pixels, y down) turned with the line about its origin: 1 is
// "rotate270", 3 "rotate90".
void TurnPoint(int32_t turns, double* x, double* y)
{
    // Both inputs are copied first because each output is written from the other coordinate. With
    // one turn, (1, 0) becomes (0, -1), which points up the screen.
    const double u = *x, v = *y;
    switch (turns & 3) {
        case 1: *x = v, *y = -u; break;
        case 2: *x = -u, *y = -v; break;
        case 3: *x = -v, *y = u; break;
        default: break;
    }
}

// The outline records of a glyph as drawPath commands and coordinates (pixels, y down) at the
// glyph's pen point, turned with its run about the pen and with the line about its origin.
void AppendGlyphOutline(const GlyphOutline& o, double penX, double penY, int32_t glyphTurns, int32_t lineTurns,
                        double slant, std::vector<int32_t>* commands, std::vector<double>* coords)
{
    // Order matters here. The slant shifts a point sideways by its height above the baseline, so
    // it is applied while y still points up. The glyph's turn comes before the pen is added, so
    // the glyph spins about its pen, and the line's turn comes after, so the pen position swings
    // round the line's origin too.
    auto point = [&](int32_t x, int32_t y) {
        double gx = (x + slant * y) / kOutlineOne, gy = -y / kOutlineOne;
        TurnPoint(glyphTurns, &gx, &gy);
        double px = penX + gx, py = penY + gy;
        TurnPoint(lineTurns, &px, &py);
        coords->push_back(px);
        coords->push_back(py);
    };
    // The words are a run of records, each a kind followed by its x, y pairs: three pairs for a
    // cubic, two for a quadratic and one for a move or a line.
    for (int32_t i = 0; i < o.wordCount;) {
        const int32_t kind = o.words[i++];
        const int32_t points = kind == PathCubicTo ? 3 : kind == PathQuadTo ? 2 : 1;
        // A record whose points would run past the end of the words is dropped before its command
        // is pushed, so commands and coordinates stay in step.
        if (i + 2 * points > o.wordCount)
            break;
        commands->push_back(kind == PathMoveTo   ? kPathMoveTo
                            : kind == PathLineTo ? kPathLineTo
                            : kind == PathQuadTo ? kPathCurveTo
                                                 : kPathCubicTo);
        for (int32_t k = 0; k < points; ++k, i += 2)
            point(o.words[i], o.words[i + 1]);
    }
}

// A ceiling that gives -0 for a small negative product counts it as 0.
int32_t CeilTwips(double v)
{
    const double c = std::ceil(v);
    return c == 0 ? 0 : int32_t(c);
}

} // namespace

SRECT TextLineObject::LineBox(int32_t ascent, int32_t descent, int32_t width, int32_t lineRotation)
{
    // Ascent is y up and the box is y down, hence the factor -20, at 20 twips to the pixel. Floor
    // and ceiling round outwards so the box does not cut into the line. An ascent of 20480, a
    // descent of -5120 and a width of 204800 give top -200, d 50 and w 2000.
    const int32_t top = int32_t(std::floor(ascent / kLayoutUnits * -20));
    const int32_t w = CeilTwips(width / kLayoutUnits * 20);
    const int32_t d = CeilTwips(-descent / kLayoutUnits * 20);
    // A turn can swap which edge has the smaller coordinate, so each pair is sorted to keep the
    // minimum at or below the maximum.
    auto span = [](int32_t a, int32_t b, int32_t* lo, int32_t* hi) {
        *lo = std::min(a, b);
        *hi = std::max(a, b);
    };
    SRECT r;
    // The cases match TurnPoint. With the numbers above, no turn gives x 0 to 2000 and y -200 to
    // 50, while one turn gives x -200 to 50 and y -2000 to 0.
    switch (lineRotation & 3) {
        case 1:
            span(top, d, &r.xmin, &r.xmax);
            span(0, -w, &r.ymin, &r.ymax);
            break;
        case 2:
            span(0, -w, &r.xmin, &r.xmax);
            span(-top, -d, &r.ymin, &r.ymax);
            break;
        case 3:
            span(-top, -d, &r.xmin, &r.xmax);
            span(w, 0, &r.ymin, &r.ymax);
            break;
        default:
            span(w, 0, &r.xmin, &r.xmax);
            span(top, d, &r.ymin, &r.ymax);
            break;
    }
    return r;
}

ClassClosure* TextLineClass::create(VTable* cvtable)
{
    return ::new (ClassClosure::allocClassObject(cvtable, sizeof(TextLineClass))) TextLineClass(cvtable);
}

ScriptObject* TextLineClass::createInstance(ClassClosure* cls)
{
    // A script's own construction arrives with the flag down and gets the error; Make is the way
    // in that raises it.
    if (!gMakingLine)
        cls->toplevel()->throwArgumentError1(ErrorId::kClassCannotBeInstantiated, cls->ivtable()->traits->name());
    return ::new (ClassClosure::allocInstance(cls->ivtable(), sizeof(TextLineObject)))
        TextLineObject(cls->ivtable(), cls->prototypePtr());
}

TextLineObject* TextLineObject::Make(MethodEnv* env)
{
    // The flag itself is handed over, since createInstance refuses to build a line while it is
    // false.
    return static_cast<TextLineObject*>(ConstructWhileAllowed(env, "kestrel.text.engine.TextLine", gMakingLine));
}

TextLineObject::~TextLineObject()
{
    // The recording belongs to the engine's allocator and not to the collected heap. That is why
    // it is released by hand here and is absent from gcTrace.
    if (m_recording)
        FreeDrawRecording(TextEngineService::EngineAllocator(), m_recording);
}

bool TextLineObject::gcTrace(GC* gc, size_t cursor)
{
    // The line's own references are marked on the first step only; later cursors concern just the
    // base class. A new collected member has to be added to this list, or its object could be
    // collected while the line still points at it.
    if (cursor == 0) {
        gc->markItem(block);
        gc->markItem(previous);
        gc->markItem(next);
        gc->markItem(mirrorRegions);
        gc->markItem(m_graphicElements);
    }
    return DisplayObjectObject::gcTrace(gc, cursor);
}

size_t TextLineObject::bytesUsed() const
{
    // The display node is made on demand, so a line that has none yet counts only the object
    // itself.
    return DisplayObjectObject::bytesUsed() + (node ? node->MemorySize() : 0);
}

void TextLineObject::Init(TextBlockObject* owner, TextLineObject* before, TextLineObject* after, const Fit& f,
                          GlyphStore* store)
{
    // The links are set from both sides, so the neighbours point at this line as soon as it is
    // initialised. Each store goes through the write barrier because the collector has to learn of
    // it.
    GC::writeBarrierRC(&block, owner);
    GC::writeBarrierRC(&previous, before);
    if (before)
        GC::writeBarrierRC(&before->next, this);
    GC::writeBarrierRC(&next, after);
    if (after)
        GC::writeBarrierRC(&after->previous, this);
    fit = f;
    rawTextLength = f.end - f.begin;
    validity = kValid;
    GC::writeBarrierRC(&mirrorRegions, static_cast<ScriptObject*>(nullptr));
    // The cached atom describes the recording that is about to be replaced, so it is emptied along
    // with the count.
    m_atom = AtomData{};
    m_atomCount = 0;
    // Tells a PlaceGraphics or PlaceHolders still running further up the stack that its work is
    // out of date.
    ++m_initCount;
    m_lineRotation = owner ? owner->LineRotation() & 3 : 0;
    if (m_recording)
        FreeDrawRecording(TextEngineService::EngineAllocator(), m_recording);
    const int32_t client[2] = {0, 0};
    // Without a store there is no recording, and DrawGlyphs then clears what the node showed. The
    // rotation and the recording must both be set before that call, which reads them.
    m_recording = store ? RecordLineRange(store, f.start, f.fittedEnd, f.nextStart, client) : nullptr;
    DrawGlyphs(owner);
}

// The holders of the old places leave first (every child of a recycled line), then the new
// elements are taken from the block and shown. Listeners of the display list's events may make
// this line again meanwhile: that making's own placement then stands.
void TextLineObject::PlaceGraphics(Env* env, TextBlockObject* owner, bool recycled)
{
    const uint32_t making = m_initCount;
    if (recycled) {
        // The count is read again on each pass because a listener may add or remove children
        // during a detach. Taking the last child first avoids shifting the others.
        while (numChildren() > 0 && m_initCount == making)
            detachChildAt(numChildren() - 1);
        if (m_initCount == making)
            ResetForReuse(env);
    } else if (ScriptObject* old = m_graphicElements) {
        // A line that is not recycled gives up only the holders of its former graphics. A holder
        // that has since moved to another parent is not found by indexOf and is left where it is.
        for (uint32_t k = 0; k < old->getLengthProperty() && m_initCount == making; ++k) {
            auto* e = static_cast<ContentElementObject*>(atomPtr(old->getUintProperty(k)));
            DisplayObjectObject* holder = e ? e->holder : nullptr;
            const int32_t at = holder ? indexOf(holder) : -1;
            if (at >= 0)
                detachChildAt(uint32_t(at));
        }
    }
    if (m_initCount != making)
        return;
    ScriptObject* taken = nullptr;
    if (!m_graphicPlaces.empty()) {
        auto* arrays = static_cast<ArrayClass*>(env->toplevel()->builtinClass(Toplevel::kArrayClass));
        ArrayObject* list = arrays->newArray(0);
        ScriptObject* all = owner ? owner->Graphics() : nullptr;
        // An index past the block's list, or an entry that is not an object, becomes a null entry
        // instead of being skipped. Entry k of the list thus keeps belonging to
        // m_graphicPlaces[k], which PlaceHolders and GraphicChildIndex rely on.
        for (const GraphicPlace& g : m_graphicPlaces) {
            const Atom a = all && uint32_t(g.index) < all->getLengthProperty() ? all->getUintProperty(uint32_t(g.index))
                                                                                 : nullObjectAtom;
            list->setUintProperty(list->getLength(), isObjectAtom(a) ? a : nullObjectAtom);
        }
        taken = list;
    }
    // Stored before the holders are placed, because PlaceHolders reads the elements from this
    // member.
    GC::writeBarrierRC(&m_graphicElements, taken);
    PlaceHolders(env);
}

// A line made again keeps nothing of how scripts showed it in its last use.
void TextLineObject::ResetForReuse(Env* env)
{
    DisplayObjectClass::set_cacheAsBitmap(env, this, false);
    DisplayObjectClass::set_accessibilityProperties(env, this, nullptr);
    DisplayObjectClass::set_blendMode(env, this, Core(env)->getConstantString(textengine::kNormal));
    DisplayObjectClass::set_filters(env, this, nullptr);
    DisplayObjectClass::set_mask(env, this, nullptr);
    DisplayObjectClass::set_scale9Grid(env, this, nullptr);
    DisplayObjectClass::set_scrollRect(env, this, nullptr);
    DisplayObjectClass::set_visible(env, this, true);
    if (is3D())
        clearMatrix3D();
    // Back to the identity matrix at the origin; writeNodeMatrix then carries the fields over to
    // the display node.
    a = 1, b = 0, c = 0, d = 1;
    x = 0, y = 0;
    writeNodeMatrix();
    alpha = 1;
    if (SObject* n = ensureNode()) {
        n->SetMatrix(n->matrix);
        n->SetColorTransform(ColorTransform{});
        n->Modify();
    }
    // Its frame listeners of the last use hear no more frames.
    Core(env)->dropDisplayListBroadcasts(this);
}

void TextLineObject::PlaceHolders(Env* env)
{
    ScriptObject* elements = m_graphicElements;
    // Taken afresh here because set_validity also calls this method, without going through
    // PlaceGraphics.
    const uint32_t making = m_initCount;
    if (!elements)
        return;
    for (uint32_t k = 0; k < elements->getLengthProperty() && k < m_graphicPlaces.size() && m_initCount == making;
         ++k) {
        const Atom a = elements->getUintProperty(k);
        auto* e = isObjectAtom(a) && !isNull(a) ? static_cast<ContentElementObject*>(atomPtr(a)) : nullptr;
        DisplayObjectObject* holder = e ? e->holder : nullptr;
        // A holder that holds the line cannot stand in it.
        if (!holder || holder->isAncestorOf(this))
            continue;
        // A copy, not a reference: the detach below can run script that makes the line again and
        // refills the vector.
        const GraphicPlace g = m_graphicPlaces[k];
        if (DisplayObjectObject* was = holder->parent())
            was->detachChildAt(uint32_t(was->indexOf(holder)));
        if (m_initCount != making)
            return;
        // The origin on the baseline, turned with the line.
        int32_t px = g.x, py = g.y;
        // The same turn as TurnPoint, written for y up. With one turn, a graphic at x 4096, y 0
        // gets px 0, py 4096 and so ends at pixel (0, -2).
        switch (m_lineRotation & 3) {
            case 1: px = -g.y, py = g.x; break;
            case 2: px = -g.x, py = -g.y; break;
            case 3: px = g.y, py = -g.x; break;
            default: break;
        }
        const int32_t turns = (m_lineRotation + g.orientation) & 3;
        DisplayObjectClass::set_x(env, holder, px / kLayoutUnits);
        DisplayObjectClass::set_y(env, holder, -py / kLayoutUnits);
        // Turns count anticlockwise while the display object's rotation runs clockwise in degrees:
        // 1 turn becomes 270, 3 turns become 90 and 0 stays 0.
        DisplayObjectClass::set_rotation(env, holder, ((4 - turns) & 3) * 90.0);
        DisplayObjectClass::set_alpha(env, holder, g.alpha / 255.0);
        // The line becomes a container only once it has a first child to take.
        if (!isContainer())
            makeContainer();
        attachChild(holder, numChildren());
    }
}

void TextLineObject::Detach()
{
    // Only this line's own links are dropped. The neighbours' pointers to it, its validity,
    // recording and drawing are left alone, so relinking the list is up to the caller.
    GC::writeBarrierRC(&block, static_cast<TextBlockObject*>(nullptr));
    GC::writeBarrierRC(&previous, static_cast<TextLineObject*>(nullptr));
    GC::writeBarrierRC(&next, static_cast<TextLineObject*>(nullptr));
}

// Runs under the engine lock, which the block holds around the line's making.
void TextLineObject::DrawGlyphs(TextBlockObject* owner)
{
    // Emptied before the early return below, so a line that cannot be drawn reports no graphics
    // from its last use.
    m_graphicPlaces.clear();
    m_graphicTop = m_graphicBottom = 0;
    int32_t errorId = 0;
    TextEngineService* service = TextEngineService::Get(&errorId);
    if (!m_recording || !service) {
        // Nothing to show: what the line showed before goes.
        if (SObject* n = ensureNode()) {
            n->EnsureDrawCommandList()->Clear();
            // An empty glyph list still carries the generation, the rotation and the box, so the
            // node keeps the line's extent with nothing drawn in it.
            auto glyphs = std::make_unique<TextLineGlyphs>();
            glyphs->generation = TextEngineService::Generation();
            glyphs->rotation = m_lineRotation;
            glyphs->box = LineBox(fit.ascent, fit.descent, fit.width, m_lineRotation);
            n->SetTextLine(std::move(glyphs));
        }
        return;
    }
    LineCollector c;
    // The depth is raised around the replay to mark the recording as in use while its callbacks
    // run.
    ++m_walkDepth;
    ReplayDrawRecording(m_recording, &c.table);
    --m_walkDepth;
    // The developer may have glyphs of fallback fonts shown in a colour of their own.
    const CorePlayer* player = static_cast<PlayerAvmCore*>(core())->streamPlayer();
    const PlatformGlobals* globals = player ? player->Globals() : nullptr;
    // The replacement colour is made fully opaque, whatever alpha the run had, and this happens
    // before both the outlines and the glyph list are built so that they agree.
    if (globals && globals->fontFallbackShown) {
        for (LineGlyph& g : c.glyphs)
            if (g.fallback) g.colour = 0xFF000000u | (globals->fontFallbackColour & 0xFFFFFFu);
    }
    m_atomCount = c.atoms;
    // Each graphic's box, turned by its own rotation, stands on its baseline position.
    for (GraphicPlace& g : c.graphics) {
        // A graphic the block gives no box for is left out of m_graphicPlaces, and so gets no
        // holder and does not count in hasGraphicElement.
        if (!owner || !owner->GraphicBox(g.index, &g.width, &g.height))
            continue;
        // In the order left, right, top, bottom with y up: unturned, the box hangs down from its
        // position. At y 24576 with height 20480 it reaches from 24576 down to 4096.
        int32_t box[4] = {0, g.width, 0, -g.height};
        RotateBoxByQuadrants(g.orientation, &box[0], &box[1], &box[2], &box[3]);
        // Both extents start at 0, so the top never falls below the baseline and the bottom never
        // rises above it.
        m_graphicTop = std::max(m_graphicTop, g.y + box[2]);
        m_graphicBottom = std::min(m_graphicBottom, g.y + box[3]);
        m_graphicPlaces.push_back(g);
    }
    SObject* n = ensureNode();
    if (!n)
        return;
    kshape::DrawCommandList* list = n->EnsureDrawCommandList();
    list->Clear();

    // Unhinted outlines at the run's size: one scaler a face for the line.
    FontEngineAllocator* allocator = service->Allocator();
    std::map<FontFace*, GlyphScaler*> scalers;
    // One outline is reused for the whole line; its word buffer is released once, after the loop.
    GlyphOutline outline{};
    bool filling = false;
    uint32_t fillColour = 0;
    for (const LineGlyph& g : c.glyphs) {
        if (!g.face || g.size <= 0)
            continue;
        // A reference into the map, so a scaler made below is stored for the face's later glyphs.
        // If making it fails the entry stays null and the clean-up skips it.
        GlyphScaler*& scaler = scalers[g.face];
        EngineStatus status = 0;
        if (!scaler)
            scaler = CreateGlyphScaler(allocator, &status, g.face, allocator, kRenderGray, 0);
        if (!scaler)
            continue;
        // From layout units to pixels in 16.16: a size of 24576 is 12 pixels and gives 786432.
        const int32_t scale = int32_t(std::lround(g.size / kLayoutUnits * kOutlineOne));
        // Without this a failed load could leave the previous glyph's words looking like this
        // one's.
        outline.wordCount = 0;
        GetGlyphOutline(scaler, &status, g.glyph, GlyphRequest{scale, 0, 0, scale, 0, 0}, &outline);
        // Glyphs with no outline, such as a space, are passed over before the fill is touched, so
        // they do not start a new one.
        if (status != 0 || outline.wordCount == 0)
            continue;
        // Neighbouring glyphs of one colour share a fill. The alpha byte becomes a percentage, so
        // 0x80 gives about 50.2.
        if (!filling || g.colour != fillColour) {
            list->SolidFill(g.colour & 0xFFFFFF, false, (g.colour >> 24) * 100.0 / 255.0);
            filling = true;
            fillColour = g.colour;
        }
        std::vector<int32_t> commands;
        std::vector<double> coords;
        AppendGlyphOutline(outline, g.x / kLayoutUnits, -g.y / kLayoutUnits, g.rotation, m_lineRotation,
                           g.face->syntheticOblique ? TextLineGlyph::kObliqueSlant : 0, &commands, &coords);
        // Each glyph is a path of its own under the non-zero rule, so glyphs that overlap do not
        // cut holes in each other.
        list->DrawPath(commands.data(), int32_t(commands.size()), coords.data(), int32_t(coords.size()),
                       kshape::DrawCommandList::kNonZero);
    }
    if (filling)
        list->EndFill();
    // The same glyphs for the display list's glyph bitmaps; the outlines above serve where
    // bitmaps cannot (hit tests, masks, bitmaps drawn of the line, large sizes).
    auto glyphs = std::make_unique<TextLineGlyphs>();
    glyphs->generation = TextEngineService::Generation();
    glyphs->rotation = m_lineRotation;
    glyphs->box = LineBox(fit.ascent, fit.descent, fit.width, m_lineRotation);
    // The filter looks only at face and size, so glyphs that gave no outline above are still in
    // this list.
    for (const LineGlyph& g : c.glyphs)
        if (g.face && g.size > 0)
            glyphs->glyphs.push_back({g.face, g.glyph, g.size, g.colour, g.x, g.y, g.rendering, g.rotation});
    n->SetTextLine(std::move(glyphs));
    if (outline.words)
        allocator->Free(allocator, outline.words);
    for (auto& [face, scaler] : scalers)
        if (scaler)
            DestroyGlyphScaler(scaler);
}

// Null once the line is detached or has been made static.
ScriptObject* TextLineObject::get_textBlock(Env*, Self* self) { return self->block; }
ScriptObject* TextLineObject::get_nextLine(Env*, Self* self) { return self->next; }
ScriptObject* TextLineObject::get_previousLine(Env*, Self* self) { return self->previous; }
int32_t TextLineObject::get_textBlockBeginIndex(Env*, Self* self) { return self->fit.begin; }
int32_t TextLineObject::get_rawTextLength(Env*, Self* self) { return self->rawTextLength; }
int32_t TextLineObject::get_atomCount(Env*, Self* self) { return self->m_atomCount; }
double TextLineObject::get_ascent(Env*, Self* self) { return self->fit.ascent / kLayoutUnits; }
// Descent is stored negative and reported positive: -4096 reads as 2 pixels.
double TextLineObject::get_descent(Env*, Self* self) { return -self->fit.descent / kLayoutUnits; }
double TextLineObject::get_textWidth(Env*, Self* self) { return self->fit.width / kLayoutUnits; }
double TextLineObject::get_textHeight(Env*, Self* self)
{
    return self->fit.ascent / kLayoutUnits - self->fit.descent / kLayoutUnits;
}
double TextLineObject::get_unjustifiedTextWidth(Env*, Self* self) { return self->fit.naturalWidth / kLayoutUnits; }
// Already a double taken straight from the fit, so it is not divided by the layout units as the
// other widths are.
double TextLineObject::get_specifiedWidth(Env*, Self* self) { return self->fit.specifiedWidth; }
bool TextLineObject::get_hasGraphicElement(Env*, Self* self) { return !self->m_graphicPlaces.empty(); }
bool TextLineObject::get_hasTabs(Env*, Self* self) { return self->fit.hasTabs; }
double TextLineObject::get_totalAscent(Env*, Self* self)
{
    // The larger of text and graphics wins: an ascent of 16384 with a graphic top of 24576 gives
    // 12 pixels, not 8.
    return std::max(self->fit.ascent / kLayoutUnits, self->m_graphicTop / kLayoutUnits);
}
double TextLineObject::get_totalDescent(Env*, Self* self)
{
    // Both values are negative or zero below the baseline, so each is negated before the larger is
    // taken.
    return std::max(-self->fit.descent / kLayoutUnits, -self->m_graphicBottom / kLayoutUnits);
}
double TextLineObject::get_totalHeight(Env* env, Self* self)
{
    return get_totalAscent(env, self) + get_totalDescent(env, self);
}

void TextLineObject::notImplemented(Env* env, Self*)
{
    CallerTop(env)->throwPlayerError(PlayerAvmCore::kIllegalOperationErrorClass, PlayerErrorId::kTextLineNotImplemented);
}

double TextLineObject::getBaselinePosition(Env* env, Self* self, String* baseline)
{
    PlayerToplevel* top = CallerTop(env);
    top->checkNull(baseline, "baseline");
    // The row's number doubles as the index into the fit's baselines, so the two orders have to
    // match.
    const int32_t which = top->checkEnumConstant(kBaselines, "dominantBaseline", baseline);
    // The table can hold names that have no stored position. They pass the lookup above but are
    // refused here, before the array is read.
    if (which < 0 || which >= kBaselineZeroCount)
        top->throwArgumentErrorName(ErrorId::kParameterNotAccepted, "dominantBaseline");
    // Stored y up and returned y down: a baseline 2048 units above the zero baseline reads as -1.
    return -self->fit.baselines[which] / kLayoutUnits;
}

String* TextLineObject::get_validity(Env* env, Self* self)
{
    return NameOf(Core(env), kValidities, self->validity);
}

void TextLineObject::set_validity(Env* env, Self* self, String* value)
{
    PlayerToplevel* top = CallerTop(env);
    top->checkNull(value, "validity");
    const int32_t to = top->checkEnumConstant(kValidities, "validity", value);
    // Setting the present value again does nothing and is no error, even on a static line.
    if (to == self->validity)
        return;
    const int32_t from = self->validity;
    // Scripts may only give a line up: never back to valid, and nothing after static.
    const bool refused = from == kStatic || (from == kInvalid && to != kStatic) ||
                         (from == kValid && to == kPossiblyInvalid) || (from == kPossiblyInvalid && to == kValid);
    if (refused)
        top->throwArgumentErrorName(ErrorId::kParameterNotAccepted, "validity");
    // Written before the holders are placed, so script run by the display list's events already
    // sees the new state.
    self->validity = to;
    if (to == kStatic) {
        GC::writeBarrierRC(&self->block, static_cast<TextBlockObject*>(nullptr));
        // Takes the holders of this line's elements back from whatever parent has them now, since
        // its graphics may have moved elsewhere meanwhile.
        self->PlaceHolders(env);
    }
}

void TextLineObject::DumpInto(::TextLayoutDumper* dumper)
{
    // The descent is negated so that the dumper gets it positive, like the ascent. The line passes
    // itself as the owner that GraphicChildIndex is called back with.
    dumper->DumpLine(this, &GraphicChildIndex, m_recording, fit.ascent, -fit.descent, m_lineRotation);
}

int32_t TextLineObject::GraphicChildIndex(void* owner, int32_t, const uint64_t* attributes)
{
    auto* line = static_cast<TextLineObject*>(owner);
    // Undoes the plus one of the attribute. No attributes, or an attribute of 0, gives -1, which
    // matches no place.
    const int64_t index = attributes ? int64_t(attributes[kGraphicAttribute]) - 1 : -1;
    ScriptObject* elements = line->m_graphicElements;
    for (size_t k = 0; elements && k < line->m_graphicPlaces.size() && k < elements->getLengthProperty(); ++k) {
        if (line->m_graphicPlaces[k].index != index)
            continue;
        const Atom a = elements->getUintProperty(uint32_t(k));
        auto* e = isObjectAtom(a) && !isNull(a) ? static_cast<ContentElementObject*>(atomPtr(a)) : nullptr;
        // The first place with the index decides; without an element or a holder the answer is -1.
        return e && e->holder ? line->indexOf(e->holder) : -1;
    }
    return -1;
}

String* TextLineObject::dump(Env* env, Self* self)
{
    if (self->validity != kValid)
        return nullptr;
    ::TextLayoutDumper dumper;
    dumper.Append("<?xml version='1.0' encoding='UTF-8'?>\n");
    {
        // The lock that DumpInto needs is taken here and covers only the dump; the script string
        // is made after it is released.
        TextEngineLock::Scope engine;
        self->DumpInto(&dumper);
    }
    const std::string& text = dumper.Text();
    return Core(env)->newStringUTF8(text.data(), int32_t(text.size()));
}

} // namespace kestrel_api
