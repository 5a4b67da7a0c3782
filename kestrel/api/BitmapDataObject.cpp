/*
 * Backs the script BitmapData class with native pixel cores and shows those pixels in Bitmaps. A
 * typical operation gets its core from checkValid, which throws for disposed data, turns script
 * rectangles, points and colours into native ones, lets a canvas or core routine do the pixel
 * work, and then invalidates the changed area. BitmapDataObject holds one core with a share of its
 * host, while BitmapUsers records the display nodes that draw from a core. Script errors unwind
 * without running destructors, so whatever a method owns must be freed or handed over before it
 * throws.
 */
#include "kestrel/api/BitmapDataObject.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <vector>

#include "gc/GC.h"
#include "gc/MemoryObserver.h"
#include "kestrel/api/BitmapDataTelemetry.h"
#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/FilterObjects.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerFixes.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/CharacterPixels.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/bitmapdata/BitmapDataOps.h"
#include "kestrel/render/bitmapdata/CanvasPixels.h"
#include "kestrel/render/filters/BitmapDataFilter.h"
#include "kestrel/render/filters/NativeFilter.h"
#include "kestrel/render/raster/RasterContext.h"
#include "kestrel/render/shape/DrawCommands.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ErrorIds.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"
#include "vm/exec/Multiname.h"

using namespace corvex;

namespace kestrel_api {

namespace {

constexpr int32_t kInvalidBitmapData = 2015;
constexpr int32_t kIncorrectType = 2005;
constexpr int32_t kInvalidArgument = 1508;
constexpr int32_t kFilterFailed = 2077;
constexpr int32_t kInvalidEnumeration = 2004;
constexpr uint32_t kAlphaMask = 0xFF000000u;

SPOINT PointOf(MethodEnv* env, ScriptObject* point)
{
    return SPOINT{ScriptPointCoord(NumberProperty(env, point, "x")), ScriptPointCoord(NumberProperty(env, point, "y"))};
}

// A script colour in the stored form of this bitmap.
uint32_t StoredColor(BitmapDataCore* core, uint32_t argb) { return StoredPixel(argb, core->IsTransparent()); }

// Empty rectangles are dropped here, so callers can pass the result of a clip without testing it.
void Invalidate(BitmapDataCore* core, const SRECT& r)
{
    if (!r.IsEmpty())
        core->InvalidateRect(r);
}

// The arguments every source-to-destination operation shares, checked in order.
struct CopyArguments {
    // Both cores come from checkValid and are never null in a filled record. The rectangle and
    // point are in pixels and not yet clipped to either bitmap.
    BitmapDataCore* target;
    BitmapDataCore* source;
    SRECT rect;
    SPOINT point;
};

// The order of the checks decides which error a script sees: a disposed target first, then null
// arguments in parameter order, and a disposed source last. A call with a null sourceRect and a
// disposed source therefore reports the null. Coordinates are read after all checks have passed.
CopyArguments CheckCopy(MethodEnv* env, BitmapDataObject* self, BitmapDataObject* source, ScriptObject* sourceRect,
                        ScriptObject* destPoint, String* operation = nullptr, bool checkOperation = false)
{
    CopyArguments a{};
    a.target = self->checkValid(env);
    Top(env)->checkNull(source, "sourceBitmapData");
    Top(env)->checkNull(sourceRect, "sourceRect");
    Top(env)->checkNull(destPoint, "destPoint");
    // The operation text has to be tested before the source's validity to keep that order, so
    // threshold passes it in here instead of testing it afterwards.
    if (checkOperation)
        Top(env)->checkNull(operation, "operationStr");
    a.source = source->checkValid(env);
    a.rect = PixelRectOf(env, sourceRect);
    a.point = PointOf(env, destPoint);
    return a;
}

// Pixels as whole twips, toward zero; what is not a number is 0.
// A script ColorTransform as the display list's record: multipliers in 8.8 fixed point and
// offsets, each kept within what the record holds.
ColorTransform ColorTransformOf(MethodEnv* env, ScriptObject* ct)
{
    // The order alpha, red, green, blue is the index order of multiply and add in the record, so
    // the two tables must stay in step with it and with each other.
    static const char* const kMultipliers[4] = {"alphaMultiplier", "redMultiplier", "greenMultiplier",
                                                "blueMultiplier"};
    static const char* const kOffsets[4] = {"alphaOffset", "redOffset", "greenOffset", "blueOffset"};
    // Clamps before the cast, because converting a double outside the range of int16_t is
    // undefined. A multiplier of 0.5 becomes 128 and -0.3 becomes -76 (from -76.8, toward zero),
    // while 200 would be 51200 and is held at 32767. Not-a-number becomes 0.
    auto fixed = [](double v) {
        return std::isnan(v) ? int16_t(0) : int16_t(std::clamp(std::trunc(v), double(INT16_MIN), double(INT16_MAX)));
    };
    ColorTransform out;
    for (int i = 0; i < 4; ++i) {
        out.multiply[i] = fixed(NumberProperty(env, ct, kMultipliers[i]) * 256.0);
        out.add[i] = fixed(NumberProperty(env, ct, kOffsets[i]));
        // 256 stands for a multiplier of 1.0 in 8.8 fixed point, so a transform that changes
        // nothing sets neither flag.
        if (out.multiply[i] != 256)
            out.flags |= ColorTransform::kHasMultiply;
        if (out.add[i] != 0)
            out.flags |= ColorTransform::kHasAdd;
    }
    return out;
}

// The quality names of drawWithQuality: the anti-aliasing grid factor, best, linear.
struct QualityName {
    const char* name;
    DrawQuality quality;
};
// "best" has the same grid factor as "high" and differs by its flag, which DrawSource also uses to
// choose how a minified bitmap is sampled.
constexpr QualityName kQualities[] = {
    {"low", {1, false, false}},     {"medium", {2, false, false}},     {"high", {4, false, false}},
    {"best", {4, true, false}},     {"8x8", {8, false, false}},        {"8x8linear", {8, false, true}},
    {"16x16", {16, false, false}},  {"16x16linear", {16, false, true}},
};

// The quality a drawWithQuality name asks for; the names are compared exactly.
DrawQuality QualityOf(MethodEnv* env, String* name)
{
    for (const QualityName& row : kQualities)
        if (name->equalsLatin1(row.name))
            return row.quality;
    // The code relies on this throw not returning, as no quality is returned for an unknown name.
    CallerTop(env)->throwArgumentError(kInvalidEnumeration);
}

// Draws the source (a BitmapData or a DisplayObject) into the bitmap data of `self`.
// Draws a display object's subtree; 0, or the access code of the content that refused the
// draw with its URL as a script string. The refusal's own record is gone on return, so the
// caller may throw.
int32_t DrawNodeChecked(MethodEnv* env, BitmapDataCore* target, ScriptPlayer* root, SObject* node,
                        const BitmapDrawTransform& transform, const SRECT& clip, const DrawQuality& quality,
                        String** refusedUrl)
{
    BitmapDataHost* host = Core(env)->bitmapHost().get();
    DrawAccessError refused;
    // root may be null, in which case the access query is made with a null security context. A
    // refusal comes back in the record and not as a script error, so nothing is thrown while the
    // record is alive.
    BitmapDataCore::DrawDisplayObject(target, ContentAccessQuery(root ? root->securityContext : nullptr), node,
                                      host->displayList, transform, clip, &refused, quality);
    if (refused.code)
        *refusedUrl = env->core()->newStringUTF8(refused.url.data(), int32_t(refused.url.size()));
    return refused.code;
}

// Does the work of both draw and drawWithQuality. The target, source, quality, matrix, colour
// transform, blend mode and clip are settled in that order; then a BitmapData source is drawn from
// core to core, and a DisplayObject is drawn through its node with an access check on the content.
// A null qualityName marks a plain draw, and operation is the name reported in a security error.
void DrawSource(MethodEnv* env, BitmapDataObject* self, Atom source, ScriptObject* matrix, ScriptObject* colorTransform,
                String* blendMode, ScriptObject* clipRect, bool smoothing, String* qualityName,
                const char* operation)
{
    const uint64_t spanStart = BitmapSpanStart(env);
    BitmapDataCore* target = self->checkValid(env);
    // The source is settled first, so that a wrong one is what the caller hears of.
    BitmapDataCore* from = nullptr;
    // The source is checked without asking for a canvas, so one that still has its source handle
    // is accepted as it is. The target above was checked with a canvas, because it is written to.
    if (IsInstanceOf(env, source, "kestrel.display.BitmapData"))
        from = Top(env)->checkBitmapData(source)->checkValid(env, false);
    else if (!IsInstanceOf(env, source, "kestrel.display.DisplayObject"))
        CallerTop(env)->throwArgumentError2(kIncorrectType, env->core()->internConstantStringLatin1("0"),
                                            env->core()->internConstantStringLatin1("IBitmapDrawable"));
    // Without a name the default quality applies, and the bitmap path below takes its factor from
    // the host instead of from this value.
    const DrawQuality quality = qualityName ? QualityOf(env, qualityName) : DrawQuality();
    BitmapDataHost* host = Core(env)->bitmapHost().get();
    constexpr int32_t kFloatMatrixVersion = 8;
    BitmapDrawTransform transform;
    transform.matrix.SetIdentity(host->movieVersion >= kFloatMatrixVersion);
    if (matrix) {
        // The translation goes from pixels to whole twips, but a to d stay as the script gave
        // them. FillMatrixOf differs here: it also scales those four to twips.
        transform.matrix.Set(TruncatedTwips(NumberProperty(env, matrix, "tx")), TruncatedTwips(NumberProperty(env, matrix, "ty")),
                             NumberProperty(env, matrix, "a"), NumberProperty(env, matrix, "b"),
                             NumberProperty(env, matrix, "c"), NumberProperty(env, matrix, "d"));
    }
    if (colorTransform)
        transform.colorTransform = ColorTransformOf(env, colorTransform);
    // The normal mode leaves hasBlend unset, so naming it has the same effect as giving no blend
    // mode.
    if (blendMode) {
        const uint8_t mode = uint8_t(Top(env)->checkBlendMode(blendMode));
        transform.hasBlend = mode != BitmapDrawTransform::kBlendNormal;
        if (transform.hasBlend)
            transform.blendMode = mode;
    }
    // The clip as given: the core keeps to the bitmap, and a clip outside it still has a
    // display object's content checked.
    const SRECT clip = clipRect ? PixelRectOf(env, clipRect) : BitmapDataBounds(target);
    // Comes before the host's subpixelFactor and displayList are read below, so both kinds of draw
    // use the host as it stands after the refresh.
    host->Refresh();
    if (from) {
        BeginBitmapDraw(env, spanStart);
        // Best quality also samples a minified bitmap by area.
        const uint32_t smoothingWord = (smoothing ? RasterContext::kQualitySmoothing : 0) |
                                       (quality.best ? RasterContext::kQualityHighMinify : 0);
        // Older content samples a minified bitmap data's own pixels without half-size levels.
        const bool halfLevels = kestrel_api::fixes::FixOn(env->core(), kestrel_api::fixes::kBitmapDrawHalfLevels);
        BitmapDataCore::DrawBitmapData(target, from, transform, clip, smoothingWord,
                                       qualityName ? quality.factor : host->subpixelFactor, halfLevels);
        EndBitmapDraw(env, spanStart);
        WriteBitmapSpan(env, ".rend.bitmapdata.draw", spanStart, clip, self);
        return;
    }
    // The source passed the DisplayObject test above, so the cast holds. An object that can get no
    // node leaves the target untouched and raises no error.
    SObject* node = static_cast<DisplayObjectObject*>(atomPtr(source))->ensureNode();
    if (!node)
        return;
    // The calling code may draw only what its own movie's sandbox may read (movies and images
    // of other sandboxes refuse the draw: nothing is drawn, and the caller hears of it as a
    // SecurityError). The player's own calls act for the root movie.
    ScriptPlayer* root = CallerTop(env)->callerMovie();
    if (!root)
        root = static_cast<PlayerAvmCore*>(env->core())->rootMovie();
    // Has to run before the draw, since both the access query and the URL in the error read root's
    // securityContext.
    if (root)
        root->AssignSecurityContext();
    String* refusedUrl = nullptr;
    BeginBitmapDraw(env, spanStart);
    // The refusal is carried out as a code and a script string, so that EndBitmapDraw still runs
    // before the throw below. Throwing any earlier would leave the draw begun above without its
    // end. The span is written for a draw that was not refused.
    const int32_t refused = DrawNodeChecked(env, target, root, node, transform, clip, quality, &refusedUrl);
    EndBitmapDraw(env, spanStart);
    if (!refused) WriteBitmapSpan(env, ".rend.bitmapdata.draw", spanStart, clip, self);
    if (refused)
        CallerTop(env)->throwSandboxViolation(
            refused, operation, Top(env)->urlOf(root ? root->securityContext.get() : nullptr), refusedUrl);
}

// Up to 256 values of a script array as int32; missing values are 0.
void ReadTable(ScriptObject* array, int32_t* table)
{
    // Entries past 255 are ignored, and a shorter array leaves the rest of the table as the caller
    // set it. With 10 values, indexes 10 to 255 keep the zeros paletteMap starts with.
    const uint32_t n = std::min<uint32_t>(array->getLengthProperty(), 256);
    for (uint32_t i = 0; i < n; ++i)
        table[i] = AvmCore::integer(array->getUintProperty(i));
}

} // namespace

// Reads a script rectangle as it stands, without clipping it. Callers that need the part inside a
// bitmap clip the result themselves or use ClippedPixelRectOf.
SRECT PixelRectOf(MethodEnv* env, ScriptObject* rect)
{
    return ScriptPixelRect(NumberProperty(env, rect, "x"), NumberProperty(env, rect, "y"),
                           NumberProperty(env, rect, "width"), NumberProperty(env, rect, "height"));
}

// Brings each rectangle without area to the one form SRECT(), so callers can test for a single
// value. A clip with xmin 5 and xmax 5 has no width and is returned that way too.
SRECT ClippedPixelRectOf(MethodEnv* env, BitmapDataCore* core, ScriptObject* rect)
{
    const SRECT r = ClipToBitmapData(PixelRectOf(env, rect), core);
    return r.IsEmpty() || r.xmin >= r.xmax || r.ymin >= r.ymax ? SRECT() : r;
}

// ---- the object

BitmapDataObject::~BitmapDataObject() { setCore(nullptr, nullptr); }

// Replaces the core and gives up the use this object had of the old one. No user is added for the
// new core: the caller hands over its own, and RemoveUser(nullptr) lets it go later. Do not pass
// the core already held, since it would be released before being stored again. The destructor
// calls this with nulls.
void BitmapDataObject::setCore(BitmapDataCore* core, std::shared_ptr<BitmapDataHost> host)
{
    if (BitmapDataCore* old = m_core) {
        // The member is cleared before the release, so the object no longer points at a core that
        // may go away during it.
        m_core = nullptr;
        old->SetAccounted(false);
        old->RemoveUser(nullptr);
    }
    m_core = core;
    if (core) {
        // A memory sampler hears of the core's size changes as changes of this object's size.
        if (MemoryObserver* o = GC::getGC(this)->getMemoryObserver())
            o->onTableAttached(this, core);
        core->SetAccounted(true);
    }
    // The old host is let go last, so it outlives the release of the old core, which was made with
    // a plain pointer to its host.
    m_host = std::move(host);
}

size_t BitmapDataObject::bytesUsed() const
{
    // The core's bytes are counted as part of this object, and an object without a core adds
    // nothing for them.
    return EventDispatcherObject::bytesUsed() + size_t(m_core ? m_core->AccountedBytes() : 0);
}

const ScriptObject* BitmapDataObject::visitOwnedBlocks(OwnedBlockVisitor& visitor) const
{
    if (m_core)
        visitor.block(this, m_core);
    return EventDispatcherObject::visitOwnedBlocks(visitor);
}

// Returns a core that can be worked on, never null, or throws an ArgumentError. With ensureCanvas
// the core is guaranteed a canvas, as pixel work needs; callers that ask for sizes, lock, or use
// the core as a draw source pass false and avoid making one.
BitmapDataCore* BitmapDataObject::checkValid(MethodEnv* env, bool ensureCanvas)
{
    BitmapDataCore* core = m_core;
    if (core && core->SourceHandle() && ensureCanvas)
        core->EnsureCanvas();
    // A core with a source handle passes without a canvas if none was asked for, and otherwise
    // needs the one EnsureCanvas should have made. A core without a handle must have a canvas in
    // both cases. HasPixels then refuses disposed data, whose core is still attached to the
    // object.
    if (core && (core->SourceHandle() ? !ensureCanvas || core->GetCanvas() : core->GetCanvas() != nullptr) &&
        core->HasPixels())
        return core;
    CallerTop(env)->throwArgumentError(kInvalidBitmapData);
}

// Records that node draws from core. Adding the same pair twice makes two entries and two AddUser
// calls, which clear balances with two RemoveUser calls. The entry's share of the host keeps the
// host alive as long as the use lasts.
void BitmapUsers::add(BitmapDataCore* core, SObject* node, std::shared_ptr<BitmapDataHost> host)
{
    if (!entries)
        entries = std::make_unique<std::vector<Entry>>();
    core->AddUser(node);
    entries->push_back(Entry{core, node, std::move(host)});
}

void BitmapUsers::clear()
{
    if (!entries)
        return;
    // The list is moved out before the cores are released, so the member is already empty while
    // RemoveUser runs and a second clear does nothing. The shares of the hosts go when this local
    // is destroyed, after the last core has been let go.
    std::unique_ptr<std::vector<Entry>> gone = std::move(entries);
    for (Entry& e : *gone)
        e.core->RemoveUser(e.node);
}

// ---- the class

BitmapDataClass::BitmapDataClass(VTable* cvtable) : ClassClosure(cvtable, createInstance) { createDefaultPrototype(); }

ClassClosure* BitmapDataClass::create(VTable* cvtable)
{
    return ::new (ClassClosure::allocClassObject(cvtable, sizeof(BitmapDataClass))) BitmapDataClass(cvtable);
}

// Builds the script object in collected memory without giving it a core. The ctor does that for
// script construction, and compare, which calls this directly, attaches its own with setCore.
ScriptObject* BitmapDataClass::createInstance(ClassClosure* cls)
{
    return ::new (ClassClosure::allocInstance(cls->ivtable(), sizeof(BitmapDataObject)))
        BitmapDataObject(cls->ivtable(), cls->prototypePtr());
}

void BitmapDataClass::ctor(MethodEnv* env, BitmapDataObject* self, int32_t width, int32_t height, bool transparent,
                           uint32_t fillColor)
{
    // A subclass linked to a library symbol of another kind than a bitmap makes the movie invalid;
    // one linked to a bitmap takes its pixels and size, whatever the arguments say.
    CharacterDef* linked =
        static_cast<PlayerToplevel*>(self->toplevel())->findCharacterForClass(self->traits(), kCharBits);
    // The host is held as a plain pointer here, and the owning share is passed on at setCore, past
    // the point where an error can be thrown.
    BitmapDataHost* host = Core(env)->bitmapHost().get();
    // Script errors unwind without running destructors: nothing owning may live across a throw.
    auto* core = linked ? BitmapDataCore::InitFromCharacter(host, linked)
                        : new BitmapDataCore(host, width, height, transparent, fillColor);
    // A core that got no pixels is deleted by hand before the throw, because no destructor would
    // free it afterwards. The object then stays without a core, and checkValid refuses it.
    if (!core->HasPixels()) {
        delete core;
        CallerTop(env)->throwArgumentError(kInvalidBitmapData);
    }
    self->setCore(core, Core(env)->bitmapHost());
    NoteNewBitmapData(env, self);
}

// Passes false to checkValid, so asking for a size does not make a canvas. Disposed data still
// throws.
int32_t BitmapDataClass::get_width(MethodEnv* env, BitmapDataObject* self)
{
    return self->checkValid(env, false)->GetWidth();
}

int32_t BitmapDataClass::get_height(MethodEnv* env, BitmapDataObject* self)
{
    return self->checkValid(env, false)->GetHeight();
}

bool BitmapDataClass::get_transparent(MethodEnv* env, BitmapDataObject* self)
{
    return self->checkValid(env, false)->IsTransparent();
}

ScriptObject* BitmapDataClass::clone(MethodEnv* env, BitmapDataObject* self)
{
    // The source is not run through checkValid; a missing core or a copy without pixels leads to
    // the same error below, where deleting a null copy does nothing. The result is a plain
    // BitmapData even when self belongs to a subclass, as NewBitmapDataObject makes it.
    auto* copy = self->core() ? new BitmapDataCore(Core(env)->bitmapHost().get(), self->core(), 0) : nullptr;
    if (!copy || !copy->HasPixels()) {
        delete copy;
        CallerTop(env)->throwArgumentError(kInvalidBitmapData);
    }
    return NewBitmapDataObject(env, copy);
}

void BitmapDataClass::dispose(MethodEnv* env, BitmapDataObject* self)
{
    BitmapDataCore* core = self->core();
    if (!core) CallerTop(env)->throwArgumentError(kInvalidBitmapData);
    // Disposing a second time is allowed and does nothing. An object that never got a core throws
    // instead.
    if (!core->HasPixels())
        return;
    const SRECT all = BitmapDataBounds(core);
    // The area is invalidated while the core still has its pixels and size. The core itself stays
    // attached after Dispose, and later calls are refused because HasPixels is false.
    core->InvalidateRect(all);
    core->Dispose();
}

void BitmapDataClass::lock(MethodEnv* env, BitmapDataObject* self) { self->checkValid(env, false)->Lock(); }

void BitmapDataClass::unlock(MethodEnv* env, BitmapDataObject* self, ScriptObject* changeRect)
{
    BitmapDataCore* core = self->checkValid(env, false);
    // The rectangle is passed on unclipped, and a missing one reaches the core as a null pointer
    // instead of as an empty rectangle.
    if (changeRect) {
        const SRECT r = PixelRectOf(env, changeRect);
        core->Unlock(&r);
    } else {
        core->Unlock(nullptr);
    }
}

uint32_t BitmapDataClass::getPixel(MethodEnv* env, BitmapDataObject* self, int32_t x, int32_t y)
{
    // Drops the alpha byte: 0x80FF0010 is returned as 0xFF0010.
    return getPixel32(env, self, x, y) & 0xFFFFFF;
}

uint32_t BitmapDataClass::getPixel32(MethodEnv* env, BitmapDataObject* self, int32_t x, int32_t y)
{
    return self->checkValid(env)->GetPixel32(x, y);
}

void BitmapDataClass::setPixel(MethodEnv* env, BitmapDataObject* self, int32_t x, int32_t y, uint32_t color)
{
    self->checkValid(env)->SetPixel(x, y, color);
}

void BitmapDataClass::setPixel32(MethodEnv* env, BitmapDataObject* self, int32_t x, int32_t y, uint32_t color)
{
    self->checkValid(env)->SetPixel32(x, y, color);
}

void BitmapDataClass::fillRect(MethodEnv* env, BitmapDataObject* self, ScriptObject* rect, uint32_t color)
{
    BitmapDataCore* core = self->checkValid(env);
    Top(env)->checkNull(rect, "rect");
    const SRECT r = PixelRectOf(env, rect);
    // The canvas gets the rectangle as the script gave it, while the invalidated area is clipped
    // to the bitmap. The colour is first brought to the stored form, which depends on whether the
    // bitmap is transparent.
    CanvasFillRect(core->GetCanvas(), r, StoredColor(core, color));
    Invalidate(core, ClipToBitmapData(r, core));
}

void BitmapDataClass::colorTransform(MethodEnv* env, BitmapDataObject* self, ScriptObject* rect,
                                     ScriptObject* colorTransform)
{
    BitmapDataCore* core = self->checkValid(env);
    Top(env)->checkNull(rect, "rect");
    Top(env)->checkNull(colorTransform, "colorTransform");
    const SRECT r = PixelRectOf(env, rect);
    // The transform is converted to fixed point once, before any pixel is touched, so the whole
    // rectangle uses the same multipliers and offsets.
    const ColorTransform cx = ColorTransformOf(env, colorTransform);
    // The canvas clips the rectangle itself.
    CanvasApplyColorTransform(core->GetCanvas(), r, cx, Core(env)->bitmapHost()->workers);
    Invalidate(core, ClipToBitmapData(r, core));
}

void BitmapDataClass::floodFill(MethodEnv* env, BitmapDataObject* self, int32_t x, int32_t y, uint32_t color)
{
    BitmapDataCore* core = self->checkValid(env);
    SRECT bounds;
    // The fill reports its bounds with the last pixel included, and invalidation takes exclusive
    // ends, hence the added 1. Filled pixels from x 3 to 7 in row 2 invalidate x 3 to 8 and y 2 to
    // 3. SRECT::Make takes both x values before the y values.
    if (FloodFillCanvas(core->GetCanvas(), BitmapDataBounds(core), x, y, StoredColor(core, color), &bounds) &&
        !bounds.IsEmpty())
        core->InvalidateRect(SRECT::Make(bounds.xmin, bounds.xmax + 1, bounds.ymin, bounds.ymax + 1));
}

ScriptObject* BitmapDataClass::getColorBoundsRect(MethodEnv* env, BitmapDataObject* self, uint32_t mask,
                                                  uint32_t color, bool findColor)
{
    BitmapDataCore* core = self->checkValid(env);
    SRECT found;
    // There are three outcomes: null when the search returns false, a zero rectangle when it
    // succeeds with empty bounds, and otherwise the bounds found. The colour is compared in stored
    // form, but the mask is used as given.
    if (!GetColorBoundsCanvas(core->GetCanvas(), BitmapDataBounds(core), mask, StoredColor(core, color), &found,
                              findColor))
        return nullptr;
    if (found.IsEmpty())
        return NewRectangle(env, 0, 0, 0, 0);
    return Top(env)->newRectangleFromBounds(found.xmin, found.ymin, found.xmax, found.ymax);
}

Atom BitmapDataClass::compare(MethodEnv* env, BitmapDataObject* self, BitmapDataObject* other)
{
    // The codes of sizes that differ.
    constexpr int32_t kWidthsDiffer = -3, kHeightsDiffer = -4;
    BitmapDataCore* core = self->checkValid(env);
    Top(env)->checkNull(other, "otherBitmapData");
    BitmapDataCore* theirs = other->checkValid(env);
    // Width is compared first, so 100 by 50 against 80 by 40 gives -3 although the heights differ
    // too.
    if (core->GetWidth() != theirs->GetWidth())
        return env->core()->intToAtom(kWidthsDiffer);
    if (core->GetHeight() != theirs->GetHeight())
        return env->core()->intToAtom(kHeightsDiffer);
    // No difference core means equal pixels and the answer 0. Otherwise the core belongs to this
    // method until setCore hands it to the new object.
    BitmapDataCore* difference = BitmapDataCore::Compare(core, theirs);
    if (!difference)
        return env->core()->intToAtom(0);
    ClassClosure* cls = Top(env)->findClassByName("kestrel.display.BitmapData");
    // The instance is made without running the constructor, so no pixels are allocated just to be
    // replaced.
    auto* made = static_cast<BitmapDataObject*>(cls->createInstanceProc()(cls));
    made->setCore(difference, Core(env)->bitmapHost());
    return made->toAtom();
}

// The kind of secondObject chooses the test: a Rectangle, then a Point, and anything else must be
// a BitmapData. secondBitmapDataPoint and secondAlphaThreshold matter in the last case alone.
bool BitmapDataClass::hitTest(MethodEnv* env, BitmapDataObject* self, ScriptObject* firstPoint,
                              uint32_t firstAlphaThreshold, Atom secondObject, ScriptObject* secondBitmapDataPoint,
                              uint32_t secondAlphaThreshold)
{
    BitmapDataCore* core = self->checkValid(env);
    Top(env)->checkNull(firstPoint, "firstPoint");
    const SPOINT at = PointOf(env, firstPoint);
    const uint32_t threshold = std::min<uint32_t>(firstAlphaThreshold, 255);
    // Adds in 64 bits, since the sum it guards against would not fit in 32. With x 2147483000 and
    // a width of 1000 the right edge is 2147484000, above 2147483647, and the point is refused
    // with an ArgumentError.
    auto overflows = [](SPOINT p, BitmapDataCore* c) {
        return int64_t(p.x) + c->GetWidth() > INT32_MAX || int64_t(p.y) + c->GetHeight() > INT32_MAX;
    };
    if (IsInstanceOf(env, secondObject, "kestrel.geom.Rectangle")) {
        if (overflows(at, core)) CallerTop(env)->throwArgumentErrorName(kInvalidArgument, "firstPoint");
        return BitmapDataCore::HitTestRect(core, threshold, at,
                                           PixelRectOf(env, static_cast<ScriptObject*>(atomPtr(secondObject))));
    }
    if (IsInstanceOf(env, secondObject, "kestrel.geom.Point")) {
        if (overflows(at, core)) CallerTop(env)->throwArgumentErrorName(kInvalidArgument, "firstPoint");
        return BitmapDataCore::HitTestPoint(core, threshold, at,
                                            PointOf(env, static_cast<ScriptObject*>(atomPtr(secondObject))));
    }
    // Here the second bitmap and its point are checked before the overflow of firstPoint, so a
    // disposed second bitmap is what the script hears of when both are wrong.
    BitmapDataCore* theirs = Top(env)->checkBitmapData(secondObject)->checkValid(env);
    Top(env)->checkNull(secondBitmapDataPoint, "secondBitmapDataPoint");
    if (overflows(at, core)) CallerTop(env)->throwArgumentErrorName(kInvalidArgument, "firstPoint");
    const SPOINT second = PointOf(env, secondBitmapDataPoint);
    if (overflows(second, theirs)) CallerTop(env)->throwArgumentErrorName(kInvalidArgument, "secondBitmapDataPoint");
    return BitmapDataCore::HitTestBitmap(core, threshold, at, theirs, std::min<uint32_t>(secondAlphaThreshold, 255),
                                         second);
}

void BitmapDataClass::copyPixels(MethodEnv* env, BitmapDataObject* self, BitmapDataObject* source,
                                 ScriptObject* sourceRect, ScriptObject* destPoint, BitmapDataObject* alphaBitmapData,
                                 ScriptObject* alphaPoint, bool mergeAlpha)
{
    const uint64_t spanStart = BitmapSpanStart(env);
    CopyArguments a = CheckCopy(env, self, source, sourceRect, destPoint);
    Canvas* alpha = nullptr;
    SPOINT alphaAt{0, 0};
    if (alphaBitmapData) {
        BitmapDataCore* ac = alphaBitmapData->checkValid(env);
        // A mask given without a point is read from its top left corner.
        if (alphaPoint)
            alphaAt = PointOf(env, alphaPoint);
        Canvas* c = ac->GetCanvas();
        // A mask is used only if its canvas is valid, has an area and holds premultiplied 32-bit
        // pixels. Otherwise alpha stays null and the copy goes on as if no mask had been given; it
        // is not an error.
        if (c && c->IsValid() && c->Width() > 0 && c->Height() > 0 && c->Format() == kCanvasPremultiplied32)
            alpha = c;
    }
    // The routine takes the opposite of mergeAlpha as its last flag and returns the area it
    // changed, which may be empty and is then not invalidated.
    const SRECT changed = CopyBitmapDataPixels(Core(env)->bitmapHost().get(), a.target, a.source, a.rect, a.point,
                                               alpha, alphaAt, !mergeAlpha);
    Invalidate(a.target, changed);
    // The span reports the area asked for, not the clipped one. A source of x 10 to 30 and y 5 to
    // 15 copied to (100, 50) is written as x 100 to 120 and y 50 to 60.
    const int32_t w = a.rect.xmax - a.rect.xmin, h = a.rect.ymax - a.rect.ymin;
    WriteBitmapSpan(env, ".rend.bitmapdata.copypixels", spanStart,
                    SRECT::Make(a.point.x, a.point.x + w, a.point.y, a.point.y + h), self);
}

void BitmapDataClass::copyChannel(MethodEnv* env, BitmapDataObject* self, BitmapDataObject* source,
                                  ScriptObject* sourceRect, ScriptObject* destPoint, uint32_t sourceChannel,
                                  uint32_t destChannel)
{
    CopyArguments a = CheckCopy(env, self, source, sourceRect, destPoint);
    CopyChannelCanvas(a.target->GetCanvas(), a.source->GetCanvas(), a.rect, a.point, sourceChannel, destChannel);
    // The invalidated area is the source rectangle moved to the destination point and then clipped
    // to the target. merge, threshold, paletteMap and pixelDissolve do the same.
    Invalidate(a.target, ClipToBitmapData(PlacedCopyRect(a.rect, a.point), a.target));
}

void BitmapDataClass::merge(MethodEnv* env, BitmapDataObject* self, BitmapDataObject* source, ScriptObject* sourceRect,
                            ScriptObject* destPoint, uint32_t redMultiplier, uint32_t greenMultiplier,
                            uint32_t blueMultiplier, uint32_t alphaMultiplier)
{
    CopyArguments a = CheckCopy(env, self, source, sourceRect, destPoint);
    // Takes the target canvas before the source, as CopyChannelCanvas does. ThresholdCanvas,
    // PaletteMapCanvas and PixelDissolveCanvas take the source first, so take care when copying
    // one call to another method.
    MergeCanvas(a.target->GetCanvas(), a.source->GetCanvas(), a.rect, a.point, int32_t(redMultiplier),
                int32_t(greenMultiplier), int32_t(blueMultiplier), int32_t(alphaMultiplier));
    Invalidate(a.target, ClipToBitmapData(PlacedCopyRect(a.rect, a.point), a.target));
}

uint32_t BitmapDataClass::threshold(MethodEnv* env, BitmapDataObject* self, BitmapDataObject* source,
                                    ScriptObject* sourceRect, ScriptObject* destPoint, String* operation,
                                    uint32_t threshold, uint32_t color, uint32_t mask, bool copySource)
{
    CopyArguments a = CheckCopy(env, self, source, sourceRect, destPoint, operation, true);
    // The position in this list is the operation code passed to ThresholdCanvas, from 0 for "<" to
    // 5 for ">=", so the order must not change on its own.
    static const char* const kOperations[] = {"<", ">", "==", "!=", "<=", ">="};
    int32_t op = -1;
    for (int32_t i = 0; i < 6 && op < 0; ++i)
        if (operation->equalsLatin1(kOperations[i]))
            op = i;
    // An unknown text is refused after CheckCopy, so null arguments and disposed bitmaps are
    // reported before it.
    if (op < 0)
        CallerTop(env)->throwArgumentError2(kIncorrectType, env->core()->internConstantStringLatin1("0"),
                                            env->core()->internConstantStringLatin1("Operation"));
    // The alpha is taken out of the colour and applied by scaling an opaque version of it:
    // 0x80FF0000 is passed as 0xFFFF0000 with alpha 0x80. Left in place, the alpha byte would
    // itself be scaled by the alpha.
    const uint32_t stored = ScalePixelAlpha(color | kAlphaMask, color >> 24);
    const uint32_t count = ThresholdCanvas(a.source->GetCanvas(), a.target->GetCanvas(), a.rect, a.point, threshold,
                                           stored, mask, uint32_t(op), copySource);
    Invalidate(a.target, ClipToBitmapData(PlacedCopyRect(a.rect, a.point), a.target));
    return count;
}

void BitmapDataClass::paletteMap(MethodEnv* env, BitmapDataObject* self, BitmapDataObject* source,
                                 ScriptObject* sourceRect, ScriptObject* destPoint, ScriptObject* redArray,
                                 ScriptObject* greenArray, ScriptObject* blueArray, ScriptObject* alphaArray)
{
    CopyArguments a = CheckCopy(env, self, source, sourceRect, destPoint);
    // One zeroed block holds four tables of 256 entries in the order red, green, blue, alpha, so
    // entry 5 of green is at 256 + 5 = 261.
    int32_t table[1024] = {};
    ScriptObject* arrays[4] = {redArray, greenArray, blueArray, alphaArray};
    const int32_t* channel[4] = {};
    for (int i = 0; i < 4; ++i) {
        // A missing array leaves its channel pointer null, which PaletteMapCanvas can tell apart
        // from an array whose values are zero.
        if (!arrays[i])
            continue;
        ReadTable(arrays[i], &table[size_t(i) * 256]);
        channel[i] = &table[size_t(i) * 256];
    }
    PaletteMapCanvas(a.source->GetCanvas(), a.target->GetCanvas(), a.rect, a.point, channel[0], channel[1], channel[2],
                     channel[3]);
    Invalidate(a.target, ClipToBitmapData(PlacedCopyRect(a.rect, a.point), a.target));
}

int32_t BitmapDataClass::pixelDissolve(MethodEnv* env, BitmapDataObject* self, BitmapDataObject* source,
                                       ScriptObject* sourceRect, ScriptObject* destPoint, int32_t randomSeed,
                                       int32_t numPixels, uint32_t fillColor)
{
    // The checks are spelled out instead of using CheckCopy because numPixels is tested after the
    // null checks but before the source's validity.
    BitmapDataCore* target = self->checkValid(env);
    Top(env)->checkNull(source, "sourceBitmapData");
    Top(env)->checkNull(sourceRect, "sourceRect");
    Top(env)->checkNull(destPoint, "destPoint");
    Top(env)->checkNonNegative(numPixels, "numPixels");
    BitmapDataCore* from = source->checkValid(env);
    const SRECT rect = PixelRectOf(env, sourceRect);
    const SPOINT at = PointOf(env, destPoint);
    // Movies before version 10 pass the colour as it is.
    constexpr int32_t kPremultipliedFillVersion = 10;
    const uint32_t colour = Core(env)->bitmapHost()->movieVersion >= kPremultipliedFillVersion
                                ? ScalePixelAlpha(fillColor | kAlphaMask, fillColor >> 24)
                                : fillColor;
    // The seed goes in as unsigned and the result comes back as signed; both casts keep the 32
    // bits, so a negative seed is passed through unchanged.
    const uint32_t next = PixelDissolveCanvas(Core(env)->bitmapHost().get(), from->GetCanvas(), rect,
                                              target->GetCanvas(), at, uint32_t(randomSeed), numPixels, colour);
    Invalidate(target, ClipToBitmapData(PlacedCopyRect(rect, at), target));
    return int32_t(next);
}

void BitmapDataClass::applyFilter(MethodEnv* env, BitmapDataObject* self, BitmapDataObject* source,
                                  ScriptObject* sourceRect, ScriptObject* destPoint, ScriptObject* filter)
{
    BitmapDataCore* target = self->checkValid(env);
    Top(env)->checkNull(source, "sourceBitmapData");
    Top(env)->checkNull(sourceRect, "sourceRect");
    Top(env)->checkNull(destPoint, "destPoint");
    Top(env)->checkNull(filter, "filterObject");
    // The source's validity is tested after the null check of the filter, so a null filter is
    // reported even when the source is disposed.
    BitmapDataCore* from = source->checkValid(env);
    NativeFilter* native = NativeFilterOf(env, filter);
    if (!native)
        CallerTop(env)->throwArgumentError2(kIncorrectType, env->core()->internConstantStringLatin1("0"),
                                            env->core()->internConstantStringLatin1("BitmapFilter"));
    SRECT changed;
    // A failed filter and bitmap data found unusable during the work come back as result codes and
    // are thrown from here, once the routine has returned.
    switch (ApplyFilterToBitmapData(target, from, PixelRectOf(env, sourceRect), PointOf(env, destPoint), *native,
                                    &changed)) {
    case ApplyFilterResult::kApplied:
        return;
    case ApplyFilterResult::kInvalidBitmapData:
        CallerTop(env)->throwArgumentError(kInvalidBitmapData);
    case ApplyFilterResult::kFilterFailed:
        CallerTop(env)->throwPlayerError(PlayerAvmCore::kIllegalOperationErrorClass, kFilterFailed);
    }
}

ScriptObject* BitmapDataClass::generateFilterRect(MethodEnv* env, BitmapDataObject* self, ScriptObject* sourceRect,
                                                  ScriptObject* filter)
{
    // No pixels are read or written here, so the bitmap needs no canvas.
    BitmapDataCore* core = self->checkValid(env, false);
    Top(env)->checkNull(sourceRect, "sourceRect");
    Top(env)->checkNull(filter, "filterObject");
    // Only the area is asked for: the filter is not brought up to date (nor its shader checked).
    NativeFilter* native = NativeFilterOf(env, filter, false);
    if (!native)
        CallerTop(env)->throwArgumentError2(kIncorrectType, env->core()->internConstantStringLatin1("0"),
                                            env->core()->internConstantStringLatin1("BitmapFilter"));
    const SRECT out = GenerateFilterRect(core, PixelRectOf(env, sourceRect), *native);
    if (out.IsEmpty())
        return NewRectangle(env, 0, 0, 0, 0);
    return Top(env)->newRectangleFromBounds(out.xmin, out.ymin, out.xmax, out.ymax);
}

void BitmapDataClass::draw(MethodEnv* env, BitmapDataObject* self, Atom source, ScriptObject* matrix,
                           ScriptObject* colorTransform, String* blendMode, ScriptObject* clipRect, bool smoothing)
{
    // The null in the place of the quality name makes DrawSource use the default quality and, for
    // a bitmap source, the host's factor.
    DrawSource(env, self, source, matrix, colorTransform, blendMode, clipRect, smoothing, nullptr, "BitmapData.draw");
}

void BitmapDataClass::drawWithQuality(MethodEnv* env, BitmapDataObject* self, Atom source, ScriptObject* matrix,
                                      ScriptObject* colorTransform, String* blendMode, ScriptObject* clipRect,
                                      bool smoothing, String* quality)
{
    // A null quality is let through and then draws as draw does; the operation name in a security
    // error is the one difference left.
    DrawSource(env, self, source, matrix, colorTransform, blendMode, clipRect, smoothing, quality,
               "BitmapData.drawWithQuality");
}

void BitmapDataClass::scroll(MethodEnv* env, BitmapDataObject* self, int32_t x, int32_t y)
{
    BitmapDataCore* core = self->checkValid(env);
    core->Scroll(x, y);
    // The whole bitmap is invalidated whatever the offsets are.
    core->InvalidateRect(BitmapDataBounds(core));
}

void BitmapDataClass::noise(MethodEnv* env, BitmapDataObject* self, int32_t randomSeed, uint32_t low, uint32_t high,
                            uint32_t channelOptions, bool grayScale)
{
    BitmapDataCore* core = self->checkValid(env);
    // low is limited first because it is then the lower bound for high, and clamp needs its bounds
    // in order. A low of 300 and a high of 10 both become 255, while 50 and 20 become 50 and 50.
    low = std::min<uint32_t>(low, 255);
    high = std::clamp<uint32_t>(high, low, 255);
    core->Noise(BitmapDataBounds(core), randomSeed, low, high, channelOptions, grayScale);
    core->InvalidateRect(BitmapDataBounds(core));
}

void BitmapDataClass::perlinNoise(MethodEnv* env, BitmapDataObject* self, double baseX, double baseY,
                                  uint32_t numOctaves, int32_t randomSeed, bool stitch, bool fractalNoise,
                                  uint32_t channelOptions, bool grayScale, ScriptObject* offsets)
{
    constexpr uint32_t kMaxOctaves = 255;
    BitmapDataCore* core = self->checkValid(env);
    const uint32_t n = std::min(numOctaves, kMaxOctaves);
    // Zeroed, so octaves without a given offset use (0, 0). The arrays have room for the largest
    // octave count allowed above.
    double xs[kMaxOctaves + 1] = {}, ys[kMaxOctaves + 1] = {};
    if (offsets) {
        // Offsets beyond the octave count are not read: 5 points for 3 octaves use the first 3.
        const uint32_t given = std::min(offsets->getLengthProperty(), n);
        for (uint32_t i = 0; i < given; ++i) {
            Atom p = offsets->getUintProperty(i);
            // An entry that is not a Point leaves its octave at (0, 0), and the entries after it
            // keep their own indexes.
            if (!IsInstanceOf(env, p, "kestrel.geom.Point"))
                continue;
            xs[i] = NumberProperty(env, static_cast<ScriptObject*>(atomPtr(p)), "x");
            ys[i] = NumberProperty(env, static_cast<ScriptObject*>(atomPtr(p)), "y");
        }
    }
    // Nothing is invalidated when the core reports that it made no noise.
    if (core->PerlinNoise(BitmapDataBounds(core), int32_t(n), randomSeed, stitch, fractalNoise, baseX, baseY,
                          channelOptions, grayScale, xs, ys))
        core->InvalidateRect(BitmapDataBounds(core));
}

// ---- Bitmap

namespace {

// The character of the image a Bitmap's node shows for its timeline: the node's own, or for a
// loaded image's root that of the image placed below it. Null for a Bitmap made by script.
CharacterDef* PlacedImageOf(const SObject* node)
{
    CharacterDef* own = node ? node->character : nullptr;
    // The root of a loaded image is not the image itself, so the search goes one level down. The
    // type test below then applies to whichever character was chosen, and a null node ends as
    // null.
    if (own && own->type == kCharRoot && own->movie && ScriptPlayer::IsImageLoad(own->movie->loadKind) &&
        node->firstChild)
        own = node->firstChild->character;
    return own && own->type == kCharImageSprite ? own : nullptr;
}

}  // namespace

// Makes a Bitmap show bitmapData, or nothing when it is null. The image placed by the timeline is
// emptied, the old drawing and its uses are dropped, and then a fill of the core's pixels is drawn
// as one rectangle. A Bitmap that can get no node returns before bitmapData is checked.
void BitmapDataClass::showInBitmap(MethodEnv* env, ScriptObject* self, BitmapDataObject* bitmapData, bool smoothing,
                                   String* snapping)
{
    auto* bitmap = static_cast<DisplayObjectObject*>(self);
    SObject* node = bitmap->ensureNode();
    if (!node)
        return;
    // Disposed bitmap data is refused before anything is drawn.
    BitmapDataCore* core = bitmapData ? bitmapData->checkValid(env) : nullptr;
    // A bitmap its timeline placed (or a loaded image) shows its character's image until script
    // gives it bitmap data; from then on that character (made for this placement alone) shows
    // nothing of its own, and has the size of the bitmap data that the drawing below shows.
    if (CharacterDef* image = PlacedImageOf(node)) {
        // Without bitmap data both sizes are 0, so the emptied character gets empty bounds.
        const int32_t w = core ? core->GetWidth() * int32_t(kTwipsPerPixel) : 0;
        const int32_t h = core ? core->GetHeight() * int32_t(kTwipsPerPixel) : 0;
        // From here on showsPlacedImage answers false, and checkLinkedSymbol has no image left to
        // give this Bitmap.
        image->imageSource = nullptr;
        image->bounds = SRECT::Make(std::min(0, w), std::max(0, w), std::min(0, h), std::max(0, h));
        image->edgeBounds = image->bounds;
        node->Modify(SObject::kChanged);
        // For a loaded image the character sits on the child, so that node has to be marked as
        // changed along with the root.
        if (node->firstChild && node->firstChild->character == image)
            node->firstChild->Modify(SObject::kChanged);
    }
    kshape::DrawCommandList* list = node->EnsureDrawCommandList();
    // The old drawing goes before its bitmaps are let go.
    list->Clear();
    bitmap->bitmapUsers.clear();
    if (!core)
        return;
    // The fill has to be in the list before the rectangle that is drawn with it. The null matrix
    // maps one bitmap pixel to one display pixel, and the rectangle below is the bitmap's size in
    // twips, so the pixels cover it exactly once.
    AttachBitmapFill(env, bitmap, node, core, nullptr, false, smoothing, false);
    list->FillRectFromOrigin(core->GetWidth() * int32_t(kTwipsPerPixel), core->GetHeight() * int32_t(kTwipsPerPixel));
    // "never" 0, "always" 1, "auto" 2, as the renderer takes them.
    const bool never = snapping && snapping->equalsLatin1("never");
    // A null or unknown snapping text counts as "auto".
    list->pixelSnapping = never ? 0 : snapping && snapping->equalsLatin1("always") ? 1 : 2;
}

bool BitmapDataClass::showsPlacedImage(MethodEnv*, ScriptObject* self)
{
    // Reads the node directly, so asking does not create one; PlacedImageOf accepts null.
    const CharacterDef* image = PlacedImageOf(static_cast<DisplayObjectObject*>(self)->node);
    return image && image->imageSource;
}

String* BitmapDataClass::checkSnapping(MethodEnv* env, ScriptObject*, String* value)
{
    // The row with the null name ends the table. The numbers match those showInBitmap gives to the
    // renderer, so the two must be changed together.
    static const PlayerToplevel::EnumRow kSnapping[] = {{"never", 0}, {"always", 1}, {"auto", 2}, {nullptr, 0}};
    Top(env)->checkEnumArgument(kSnapping, "pixelSnapping", value);
    return value;
}

// Settles which bitmap data a Bitmap under construction gets. One placed by a timeline keeps what
// was given, after its image has been set as its bitmap data if needed. One made by script from a
// class linked to a bitmap symbol gets that symbol's pixels, unless data was given.
BitmapDataObject* BitmapDataClass::checkLinkedSymbol(MethodEnv* env, ScriptObject* self, BitmapDataObject* given)
{
    auto* bitmap = static_cast<DisplayObjectObject*>(self);
    // Placed by a timeline: only an image's node (or a loaded image's root) shows a Bitmap.
    if (const CharacterDef* shown = bitmap->node ? bitmap->node->character : nullptr;
        shown && shown->type != kCharImageSprite && shown->type != kCharBits && shown->type != kCharRoot) {
        // The rejected object is taken off its timeline node before the throw, as nothing after
        // the throw would run to do it.
        if (DisplayNodeHost* host = Core(env)->nodeHost())
            host->UnbindTimelineObject(bitmap);
        CallerTop(env)->throwTypeError(PlayerErrorId::kBitmapSymbolOnly);
    }
    // An image the timeline placed (or a loader loaded) is its Bitmap's bitmap data from its
    // construction on.
    if (CharacterDef* image = PlacedImageOf(bitmap->node); !given && image && image->imageSource)
        ShowCharacterPixels(bitmap, image->imageSource);
    // Anything already tied to a node, character or timeline stops here, and the result may be
    // null. The image shown above was stored in the property directly and is not returned.
    if (bitmap->node || bitmap->character || bitmap->timeline)
        return given;
    CharacterDef* linked = PlayerAvmCore::characterForObject(self);
    if (!linked)
        return given;
    // Tested before given is looked at, so a class linked to another kind of symbol is refused
    // even when bitmap data was passed.
    if (linked->type != kCharBits)
        CallerTop(env)->throwTypeError(PlayerErrorId::kBitmapSymbolOnly);
    if (given)
        return given;
    BitmapDataCore* core = BitmapDataCore::InitFromCharacter(Core(env)->bitmapHost().get(), linked);
    // The core is released by hand before the throw. This also covers a machine that has been
    // halted, even if the pixels were made.
    if (!core->HasPixels() || Core(env)->halted()) {
        core->RemoveUser(nullptr);
        CallerTop(env)->throwErrorOfClass(corvex::Toplevel::kErrorClass, corvex::ErrorId::kOutOfMemory);
    }
    return NewBitmapDataObject(env, core);
}

// Wraps core in a new script object that takes it over, so the caller must not release it
// afterwards.
BitmapDataObject* NewBitmapDataObject(MethodEnv* env, BitmapDataCore* core)
{
    // A plain BitmapData of one pixel whose core the given one replaces.
    AvmCore* vm = env->core();
    ClassClosure* cls = Top(env)->findClassByName("kestrel.display.BitmapData");
    // Slot 0 is the receiver and does not count as an argument, so construct is told 2 for the
    // width and height of 1.
    Atom argv[3] = {nullObjectAtom, vm->intToAtom(1), vm->intToAtom(1)};
    auto* made = static_cast<BitmapDataObject*>(atomPtr(cls->construct(2, argv)));
    // Releases the one-pixel core the constructor made and attaches the given one.
    made->setCore(core, Core(env)->bitmapHost());
    return made;
}

// Gives a Bitmap an object with the pixels of image by writing its bitmapDataValue property,
// unless it already has bitmap data. No MethodEnv is needed, so it works from the objects' own
// core and toplevel and leaves the Bitmap as it was if the image gives no pixels.
void ShowCharacterPixels(DisplayObjectObject* bitmap, CharacterDef* image)
{
    auto* core = static_cast<PlayerAvmCore*>(bitmap->core());
    Namespace* ns =
        core->internNamespace(core->newNamespace(core->internConstantStringLatin1("kestrel.display")->toAtom()));
    Multiname slot(ns, core->internConstantStringLatin1("bitmapDataValue"));
    // Bitmap data it already has (from its construction, or given by script) stays.
    if (!isNullOrUndefined(core->playerToplevel()->getproperty(bitmap->toAtom(), &slot, bitmap->vtable())))
        return;
    // The pixels are the Bitmap's world's object.
    ClassClosure* cls = static_cast<PlayerToplevel*>(bitmap->toplevel())->findClassByName("kestrel.display.BitmapData");
    Atom argv[3] = {nullObjectAtom, core->intToAtom(1), core->intToAtom(1)};
    BitmapDataObject* data = nullptr;
    // A symbol linked to a BitmapData class is shown as an object of that class, which takes
    // the symbol's pixels itself.
    if (ClassClosure* linked = core->classForCharacter(image);
        linked && linked->ivtable()->traits->isSubtypeOf(cls->ivtable()->traits)) {
        // The 1 by 1 size is a placeholder: BitmapDataClass::ctor finds the linked symbol and
        // takes its pixels and size instead.
        data = static_cast<BitmapDataObject*>(atomPtr(linked->construct(2, argv)));
    } else {
        BitmapDataCore* shown = BitmapDataCore::InitFromCharacter(core->bitmapHost().get(), image);
        if (!shown->HasPixels()) {
            // The core was not handed to an object, so its use is given up here before returning.
            shown->RemoveUser(nullptr);
            return;
        }
        // The same steps as in NewBitmapDataObject, but with the class from the Bitmap's own
        // toplevel.
        data = static_cast<BitmapDataObject*>(atomPtr(cls->construct(2, argv)));
        data->setCore(shown, core->bitmapHost());
    }
    core->playerToplevel()->setproperty(bitmap->toAtom(), &slot, data->toAtom(), bitmap->vtable());
}

// Builds the matrix from bitmap pixels to twips for a bitmap fill. The order of Set is tx, ty, a,
// b, c, d.
SMATRIX FillMatrixOf(MethodEnv* env, ScriptObject* matrix)
{
    SMATRIX m;
    m.SetIdentity(true);
    if (matrix) {
        // The scale terms are multiplied by kTwipsPerPixel because the fill's source is in pixels
        // and its result in twips. A script scale of 2 gives 2 * kTwipsPerPixel, so each bitmap
        // pixel covers two display pixels.
        m.Set(TruncatedTwips(NumberProperty(env, matrix, "tx")), TruncatedTwips(NumberProperty(env, matrix, "ty")),
              NumberProperty(env, matrix, "a") * kTwipsPerPixel, NumberProperty(env, matrix, "b") * kTwipsPerPixel,
              NumberProperty(env, matrix, "c") * kTwipsPerPixel, NumberProperty(env, matrix, "d") * kTwipsPerPixel);
    } else {
        // No matrix means a scale of 1 in the same units, not an identity matrix, which would
        // shrink a bitmap pixel to one twip.
        m.Set(0, 0, kTwipsPerPixel, 0, 0, kTwipsPerPixel);
    }
    return m;
}

// Adds a bitmap fill to the node's drawing and records the use in owner. The list must be cleared
// before owner's bitmapUsers, as showInBitmap does, because the list refers to the core that the
// record keeps in use.
void AttachBitmapFill(MethodEnv* env, DisplayObjectObject* owner, SObject* node, BitmapDataCore* core,
                      ScriptObject* matrix, bool repeat, bool smooth, bool line)
{
    const SMATRIX m = FillMatrixOf(env, matrix);
    // The core keeps its own reference on its handle, so the list's never destroys it.
    if (!core->SharedHandle())
        PixelBufferHandle::Share(core);
    // The use is recorded before the list gets the handle, so the core already counts this node as
    // a user when the drawing first refers to it.
    owner->bitmapUsers.add(core, node, Core(env)->bitmapHost());
    node->EnsureDrawCommandList()->BitmapFill(core->SharedHandle(), m, repeat, smooth, line);
}

}  // namespace kestrel_api
