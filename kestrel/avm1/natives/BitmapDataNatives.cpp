// kestrel.display.BitmapData for ActionScript 1 and 2 over the bitmap-data engine: the glue
// reads the arguments, clamps and defaults them, and answers with result codes (0 done, -1 an
// unusable receiver, -2 to -6 a bad argument) instead of errors, as these movies expect.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/avm1/ScriptLoads.h"
#include "kestrel/avm1/natives/BitmapNatives.h"
#include "kestrel/avm1/natives/ScriptRecords.h"
#include "kestrel/avm1/natives/ColorNatives.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/render/CharacterPixels.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/bitmapdata/BitmapDataOps.h"
#include "kestrel/render/bitmapdata/CanvasPixels.h"
#include "kestrel/render/filters/BitmapDataFilter.h"
#include "kestrel/render/filters/NativeFilter.h"
#include "kestrel/render/shape/DrawCommands.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"

namespace avm1 {
namespace natives {

// The peer lets go of the core before releasing it, so nothing reached from the release finds a
// core here that is on its way out. Accounting is switched off first, because RemoveUser may free
// the core.
BitmapDataPeer::~BitmapDataPeer() {
    if (BitmapDataCore* c = core) {
        core = nullptr;
        c->SetAccounted(false);
        c->RemoveUser(nullptr);
    }
}

// One host serves the whole interpreter and is made on first use. Each call also brings it up to
// date with the version of the running code, which is why some callers ask for it and ignore the
// result.
std::shared_ptr<BitmapDataHost> BitmapHostFor(Interpreter& in) {
    if (!in.bitmapHost) in.bitmapHost = std::make_shared<BitmapDataHost>();
    in.bitmapHost->movieVersion = in.Version();
    in.bitmapHost->Refresh();
    return in.bitmapHost;
}

// Answers null for a value that is no object, an object of another kind, or a peer that holds no
// core, so callers need only one test.
BitmapDataCore* BitmapDataOf(const ScriptAtom& value) {
    ScriptObject* o = value.AsObject();
    if (!o || uint8_t(o->Kind()) != kBitmapDataKind) return nullptr;
    auto* peer = dynamic_cast<BitmapDataPeer*>(o->GetNativePeer());
    return peer ? peer->core : nullptr;
}

namespace {

// The BitmapData class object, or null when a movie took it away.
ScriptObject* BitmapDataClassOf(Interpreter& in) {
    ScriptObject* display = FindPackage(in, "display");
    return display ? in.GetMemberUtf8(display, "BitmapData").AsObject() : nullptr;
}

// Makes `o` a BitmapData object holding the core's reference.
void AdoptCore(Interpreter& in, ScriptObject* o, BitmapDataCore* core) {
    // Adds no user of its own: the count the caller holds passes to the peer, whose destructor
    // gives it back. A caller must not release the core after this.
    auto peer = NewPeer<BitmapDataPeer>(in.Heap());
    peer->core = core;
    peer->host = BitmapHostFor(in);
    core->SetAccounted(true);
    o->SetKind(ObjectKind(kBitmapDataKind));
    o->SetNativePeer(peer);
}

// A clip value, or the clip a path text names from the running code; null for anything else.
ScriptThread* ClipThreadArg(Interpreter& in, const ScriptAtom& v) {
    // An object is settled here, clip or not, and is not turned into text; only a real string is
    // resolved as a path.
    if (ScriptObject* o = v.AsObject()) return o->IsClip() ? o->GetSObject() : nullptr;
    if (!v.IsString()) return nullptr;
    ScriptThread* from = in.RunningTimeline();
    // Code that runs outside any timeline resolves its paths from the root clip.
    if (!from && in.Clips()) from = in.Clips()->Root();
    return from ? in.ResolvePathFrom(from, in.ToUtf8(v), in.Version() >= 7) : nullptr;
}

// The character the movie an image load is rewritten into keeps the image in.
constexpr uint16_t kLoadedImageBitmap = 1;

// The bitmap of a main timeline an image load was rewritten into; null for any other timeline.
CharacterDef* LoadedImageOf(const ScriptThread* t) {
    ScriptPlayer* movie = t && t->IsMainTimeline() ? t->movie : nullptr;
    if (!movie || !ScriptPlayer::IsImageLoad(movie->loadKind)) return nullptr;
    CharacterDef* bitmap = movie->FindCharacter(kLoadedImageBitmap);
    // The type is checked as well, because the character found under that id need not be a bitmap.
    return bitmap && bitmap->type == kCharBits ? bitmap : nullptr;
}

// The bitmap a clip shows as its own content, and the node that shows it: an image sprite's,
// that of an image loaded into the clip's level, or of one loaded inside the clip.
CharacterDef* ShownBitmapCharacter(ScriptThread* clip, SObject** shownBy) {
    // Tries the clip's own image sprite, then an image that replaced the clip's main timeline,
    // then a movie loaded inside the clip. `shownBy` starts as the clip's node and changes only in
    // the last case, so the access check is made against the node that really shows the pixels.
    SObject* node = clip->rootObject;
    if (!node) return nullptr;
    *shownBy = node;
    if (node->character && node->character->type == kCharImageSprite) return node->character->imageSource;
    if (CharacterDef* image = LoadedImageOf(clip)) return image;
    for (SObject* child = node->firstChild; child; child = child->nextSibling) {
        // A loaded movie's root node is driven by the movie's main timeline.
        ScriptThread* t = child->thread;
        // The child must be the root node of its own timeline and its movie must have been loaded
        // into this clip; an ordinary child clip fails one of the two. The first match ends the
        // search, even when the loaded movie is no image and the answer is null.
        if (t && t->rootObject == child && t->movie && t->movie->loadParent == node) {
            *shownBy = child;
            return LoadedImageOf(t);
        }
    }
    return nullptr;
}

}  // namespace

// A BitmapData object's core is only borrowed, while a clip's bitmap gets a new core that this
// holder owns; made_ tells the two apart. The pointer returned for a clip is good only until the
// next Read or Release.
BitmapDataCore* BitmapArg::Read(Interpreter& in, const ScriptAtom& value, bool prepare) {
    Release();
    if (BitmapDataCore* core = BitmapDataOf(value)) {
        core_ = core;
    } else if (ScriptThread* clip = ClipThreadArg(in, value); clip && !clip->closed) {
        SObject* shownBy = nullptr;
        CharacterDef* bitmap = ShownBitmapCharacter(clip, &shownBy);
        std::string url;
        // Only the answer 1 lets the pixels be read. With any other answer core_ stays null, and
        // the caller sees the same result as for a value that is no bitmap.
        if (bitmap && ContentAccessQuery(in.CurrentSecurityContextRef())(shownBy, &url) == 1) {
            core_ = BitmapDataCore::InitFromCharacter(BitmapHostFor(in).get(), bitmap);
            made_ = true;
        }
    }
    // With `prepare` false the canvas is left to the caller, who may have more arguments to read
    // before it is needed.
    if (core_ && prepare) core_->EnsureCanvas();
    return core_;
}

void BitmapArg::Release() {
    // A borrowed core still belongs to its script object, so its user count is left alone.
    if (core_ && made_) core_->RemoveUser(nullptr);
    core_ = nullptr;
    made_ = false;
}

// Null and undefined select mode 1. On failure `mode` is not written, so the caller's default
// stands.
bool ParseBlendModeArg(Interpreter& in, const ScriptAtom& value, uint8_t* mode) {
    int32_t m = -1;
    if (value.IsNullish()) {
        m = 1;
    } else if (value.IsNumeric()) {
        const double n = std::trunc(value.AsNumber());
        // The number is cut to a whole one before the test: 3.9 gives 3, 15.9 gives 15, while 0.5
        // becomes 0 and is refused. NaN fails both comparisons and is refused too.
        m = n >= 1 && n <= 15 ? int32_t(n) : -1;
    } else if (value.IsString()) {
        m = SObject::BlendModeFromName(in.ToUtf8(value));
    }
    if (m < 0) return false;
    *mode = uint8_t(m);
    return true;
}

// `counted` says whether the caller hands over a user count it already holds. If not, one is added
// here, so from this point exactly one count belongs to the wrapper, and the failure path below
// can give it back in both cases.
ScriptAtom WrapBitmapData(Interpreter& in, BitmapDataCore* core, bool counted, ScriptObject* proto) {
    if (!counted) core->AddUser(nullptr);
    // The class is looked up only when no prototype was given. An object made from a given
    // prototype therefore gets no "constructor" member of its own.
    ScriptObject* cls = proto ? nullptr : BitmapDataClassOf(in);
    if (cls) proto = in.GetMemberUtf8(cls, "prototype").AsObject();
    if (!proto) {
        core->RemoveUser(nullptr);
        return ScriptAtom();
    }
    ScriptObject* o = in.NewObject(ObjectKind::kPlain, proto);
    if (cls) o->SetMemberByName("constructor", ScriptAtom::Object(cls), kHidden);
    AdoptCore(in, o, core);
    return ScriptAtom::Object(o);
}

// Reads x, y, width and height in that order and stops at the first one missing, leaving `out`
// untouched. Reading and converting members can run script, so callers should not hold a canvas
// across this call.
bool ReadRectArg(Interpreter& in, const ScriptAtom& value, SRECT* out) {
    ScriptObject* o = value.AsObject();
    if (!o) return false;
    double v[4];
    const char* names[4] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
        ScriptAtom m;
        if (!in.GetMember(o, in.Name(names[i]), &m)) return false;
        v[i] = in.ToNumber(m);
    }
    *out = ScriptPixelRect(v[0], v[1], v[2], v[3]);
    return true;
}

bool ReadPointArg(Interpreter& in, const ScriptAtom& value, SPOINT* out) {
    ScriptObject* o = value.AsObject();
    ScriptAtom x, y;
    // Both members are fetched before either is converted, and a missing one leaves `out` as it
    // was.
    if (!o || !in.GetMember(o, in.Name("x"), &x) || !in.GetMember(o, in.Name("y"), &y)) return false;
    *out = SPOINT{ScriptPointCoord(in.ToNumber(x)), ScriptPointCoord(in.ToNumber(y))};
    return true;
}

ScriptAtom MakeRectangle(Interpreter& in, const SRECT& r) {
    // An empty rectangle is answered as four zeros whatever its edges hold. Otherwise the edges
    // become a position and a size: xmin 10 and xmax 30 give x 10 and width 20. The subtraction is
    // done in 64 bits, as the distance between two 32-bit edges may not fit in 32.
    const bool empty = r.IsEmpty();
    return MakeGeometry(
        in, "Rectangle",
        {ScriptAtom::Int(empty ? 0 : r.xmin), ScriptAtom::Int(empty ? 0 : r.ymin),
         ScriptAtom::Int(empty ? 0 : int64_t(r.xmax) - r.xmin), ScriptAtom::Int(empty ? 0 : int64_t(r.ymax) - r.ymin)});
}

namespace {

// A node's hold on a core it shows, dropped with the node's drawing: the node is told when
// the pixels change. A copy of the drawing (a duplicated clip) only keeps the core alive.
class ShownBitmapData : public kshape::DrawCommandList::KeptAlive {
public:
    // The user added here is removed in the destructor with the same node, so the two calls have
    // to stay a pair. Copying is deleted for that reason; ForCopy makes a separate hold with its
    // own count.
    ShownBitmapData(BitmapDataCore* core, SObject* node, std::shared_ptr<BitmapDataHost> host)
        : core_(core), node_(node), host_(std::move(host)) {
        core_->AddUser(node_);
    }
    ~ShownBitmapData() override { core_->RemoveUser(node_); }
    ShownBitmapData(const ShownBitmapData&) = delete;
    ShownBitmapData& operator=(const ShownBitmapData&) = delete;
    std::shared_ptr<KeptAlive> ForCopy() const override {
        return std::make_shared<ShownBitmapData>(core_, nullptr, host_);
    }

private:
    BitmapDataCore* core_;
    SObject* node_;
    // Members are destroyed after the destructor's body, so the host is still there while
    // RemoveUser runs.
    std::shared_ptr<BitmapDataHost> host_;
};

}  // namespace

void AddBitmapFill(Interpreter& in, SObject* node, BitmapDataCore* core, const SMATRIX& matrix, bool repeat,
                   bool smooth) {
    kshape::DrawCommandList* list = node->EnsureDrawCommandList();
    // The handle is made once per core, and later fills of the same bitmap share it.
    if (!core->SharedHandle()) PixelBufferHandle::Share(core);
    // The hold is put on the list before the fill that draws from the core, so the drawing does
    // not refer to a bitmap that nothing keeps.
    list->KeepAlive(std::make_shared<ShownBitmapData>(core, node, BitmapHostFor(in)));
    list->BitmapFill(core->SharedHandle(), matrix, repeat, smooth, false);
    node->Modify(SObject::kChanged);
}

namespace {

// The names fit the copying methods best; other methods reuse the numbers for their own arguments.
// colorTransform, for example, answers -2 for a bad rectangle and -3 for a bad transform.
constexpr int32_t kDone = 0;
constexpr int32_t kUnusable = -1;
constexpr int32_t kBadSource = -2;
constexpr int32_t kNoSourcePixels = -3;
constexpr int32_t kBadGeometry = -4;
constexpr int32_t kBadFilter = -5;
constexpr int32_t kFilterFailedCode = -6;

// One call on a BitmapData receiver.
struct BitmapCall {
    NativeCall& c;
    BitmapDataCore* core = nullptr;

    Interpreter& in() { return c.interp; }
    size_t Count() const { return c.args.size(); }
    int32_t Int(size_t i) { return in().ToInt32(c.Arg(i)); }
    uint32_t UInt(size_t i) { return uint32_t(Int(i)); }
    double Num(size_t i) { return in().ToNumber(c.Arg(i)); }
    // The default applies only when the argument is not passed at all. An undefined passed by the
    // script is converted like any other value.
    bool Bool(size_t i, bool absent) { return i < Count() ? in().ToBoolean(c.Arg(i)) : absent; }
    // A colour in the stored form of the receiver.
    uint32_t Stored(uint32_t argb) { return StoredPixel(argb, core->IsTransparent()); }
    void Invalidate(const SRECT& r) {
        if (!r.IsEmpty()) core->InvalidateRect(r);
    }
    void InvalidateAll() { core->InvalidateRect(BitmapDataBounds(core)); }
    // The receiver's canvas, taken only once every argument is read: script their conversions
    // run may have disposed of it (null then).
    Canvas* Target() const { return core->HasPixels() ? core->GetCanvas() : nullptr; }
};

// A source's canvas, taken after the arguments as the receiver's is.
Canvas* SourceCanvas(const BitmapDataCore* source) { return source->HasPixels() ? source->GetCanvas() : nullptr; }

// A source bitmap argument with pixels, given a canvas to read and held by `held`: -2 when it
// is no bitmap, -3 without pixels.
int32_t SourceArg(BitmapCall& b, size_t i, BitmapArg* held, BitmapDataCore** out) {
    // `held` has to live as long as the pointer written to `out` is used, since for a clip it owns
    // the core.
    BitmapDataCore* s = held->Read(b.in(), b.c.Arg(i), true);
    if (!s) return kBadSource;
    if (!s->HasPixels() || !s->GetCanvas()) return kNoSourcePixels;
    *out = s;
    return kDone;
}

// The (source, sourceRect, destPoint) the copying methods start with.
struct CopyArgs {
    // Kept beside `source` so that a core made for a clip lives until the whole call is over.
    BitmapArg held;
    BitmapDataCore* source = nullptr;
    SRECT rect;
    SPOINT point{0, 0};
};

// The rectangle and the point are read first: script their conversions run may dispose of
// either bitmap, whose pixels are looked at only after.
int32_t ReadCopyArgs(BitmapCall& b, CopyArgs* a) {
    // A bad rectangle is remembered here but reported only after the source has been checked, so a
    // call where both are bad answers -2, not -4. A point that cannot be read is no error and
    // counts as 0, 0.
    const bool rect = ReadRectArg(b.in(), b.c.Arg(1), &a->rect);
    if (!ReadPointArg(b.in(), b.c.Arg(2), &a->point)) a->point = SPOINT{0, 0};
    if (int32_t r = SourceArg(b, 0, &a->held, &a->source); r != kDone) return r;
    if (!rect) return kBadGeometry;
    // The receiver had a canvas when the call began, but the conversions above may have run
    // script, so it is prepared and checked once more.
    b.core->EnsureCanvas();
    if (!b.core->HasPixels() || !b.core->GetCanvas()) return kUnusable;
    return kDone;
}

SRECT DestinationOf(BitmapCall& b, const CopyArgs& a) {
    // The area a copy can have touched. A rectangle 50 wide placed at x 80 of a bitmap 100 wide is
    // cut to the 20 columns from 80 to 100.
    return ClipToBitmapData(PlacedCopyRect(a.rect, a.point), b.core);
}

ScriptAtom Code(int32_t code) { return ScriptAtom::Int(code); }

ScriptAtom CopyPixels(BitmapCall& b) {
    CopyArgs a;
    if (int32_t r = ReadCopyArgs(b, &a); r != kDone) return Code(r);
    Canvas* alpha = nullptr;
    SPOINT alphaAt{0, 0};
    BitmapArg alphaArg;
    // Read without a canvas, because the alpha point is still to come and its conversion may run
    // script. The canvas is made just after that.
    if (BitmapDataCore* ac = b.Count() > 3 ? alphaArg.Read(b.in(), b.c.Arg(3), false) : nullptr) {
        if (!ReadPointArg(b.in(), b.c.Arg(4), &alphaAt)) alphaAt = SPOINT{0, 0};
        ac->EnsureCanvas();
        Canvas* canvas = ac->GetCanvas();
        // An alpha bitmap that has no pixels, has no area or is not in the premultiplied 32-bit
        // format is ignored, and the copy goes on without it.
        if (ac->HasPixels() && canvas && canvas->Width() >= 1 && canvas->Height() >= 1 &&
            canvas->Format() == kCanvasPremultiplied32)
            alpha = canvas;
    }
    const bool mergeAlpha = b.Bool(5, false);
    // Every argument has been read by now, so the canvases can be checked for the last time. The
    // same order is kept in the other copying methods: arguments, then canvases, then pixels, with
    // no script in between.
    if (!b.Target()) return Code(kUnusable);
    if (!SourceCanvas(a.source)) return Code(kNoSourcePixels);
    // The copy itself reports the area it changed, so none is worked out here.
    b.Invalidate(CopyBitmapDataPixels(BitmapHostFor(b.in()).get(), b.core, a.source, a.rect, a.point, alpha, alphaAt,
                                      !mergeAlpha));
    return Code(kDone);
}

ScriptAtom ApplyFilter(BitmapCall& b) {
    CopyArgs a;
    if (int32_t r = ReadCopyArgs(b, &a); r != kDone) return Code(r);
    NativeFilter* filter = FilterOf(b.c.Arg(3));
    if (!filter) return Code(kBadFilter);
    SRECT changed;
    // Called only to bring the host up to date before the filter runs.
    BitmapHostFor(b.in());
    if (ApplyFilterToBitmapData(b.core, a.source, a.rect, a.point, *filter, &changed) != ApplyFilterResult::kApplied)
        return Code(kFilterFailedCode);
    return Code(kDone);
}

ScriptAtom Threshold(BitmapCall& b) {
    CopyArgs a;
    if (int32_t r = ReadCopyArgs(b, &a); r != kDone) return Code(r);
    static const char* const kOperations[] = {"<", ">", "==", "!=", "<=", ">="};
    const std::string op = b.in().ToUtf8(b.c.Arg(3));
    uint32_t code = 0;
    // The position in kOperations is the code ThresholdCanvas takes, so the order of the table
    // matters: ">=" gives 5. A text that matches none keeps code 0, the one for "<".
    for (uint32_t i = 0; i < 6; ++i)
        if (op == kOperations[i]) {
            code = i;
            break;
        }
    uint32_t color = b.Count() > 5 ? b.UInt(5) : 0;
    // Above version 8 the colour is scaled by its own alpha before it is written: 0x80FF0000 goes
    // in as the opaque 0xFFFF0000 with an alpha of 0x80. Up to version 8 it is used as given.
    if (b.in().Version() > 8) color = ScalePixelAlpha(color | 0xFF000000u, color >> 24);
    const uint32_t mask = b.Count() > 6 ? b.UInt(6) : 0xFFFFFFFFu;
    const uint32_t threshold = b.UInt(4);
    const bool copySource = b.Bool(7, false);
    Canvas* target = b.Target();
    Canvas* source = SourceCanvas(a.source);
    if (!target) return Code(kUnusable);
    if (!source) return Code(kNoSourcePixels);
    const uint32_t passed = ThresholdCanvas(source, target, a.rect, a.point, threshold, color, mask, code, copySource);
    b.Invalidate(DestinationOf(b, a));
    // The count is unsigned and goes out as a double, so a value above the signed 32-bit range
    // does not turn negative.
    return ScriptAtom::Number(double(passed));
}

ScriptAtom PixelDissolve(BitmapCall& b) {
    CopyArgs a;
    if (int32_t r = ReadCopyArgs(b, &a); r != kDone) return Code(r);
    const uint32_t fill = b.Count() > 5 ? b.UInt(5) : 0;
    const uint32_t seed = b.UInt(3);
    // A negative pixel count is treated as none.
    const int32_t pixels = std::max(b.Int(4), 0);
    Canvas* target = b.Target();
    Canvas* source = SourceCanvas(a.source);
    if (!target) return Code(kUnusable);
    if (!source) return Code(kNoSourcePixels);
    const uint32_t next =
        PixelDissolveCanvas(BitmapHostFor(b.in()).get(), source, a.rect, target, a.point, seed, pixels, fill);
    b.Invalidate(DestinationOf(b, a));
    // The next seed goes out as a signed number: 0xFFFFFFFF is answered as -1. Passed back in, -1
    // is read as 0xFFFFFFFF again, so a script can carry on the sequence with the value it was
    // given.
    return ScriptAtom::Number(double(int32_t(next)));
}

ScriptAtom Draw(BitmapCall& b) {
    BitmapDrawTransform transform;
    // Of the optional arguments only a bad matrix ends the call. A colour transform, blend mode or
    // clip rectangle that cannot be read falls back to its default.
    if (b.Count() > 1 && !ToMatrix(b.in(), b.c.Arg(1), &transform.matrix)) return Code(kBadGeometry);
    ::ColorTransform cx;
    if (b.Count() > 2 && ReadColorTransform(b.c.Arg(2), &cx)) transform.colorTransform = cx;
    uint8_t mode = 0;
    // Modes up to normal leave hasBlend off, so a null argument, which parses as 1, asks for no
    // special blend.
    if (b.Count() > 3 && ParseBlendModeArg(b.in(), b.c.Arg(3), &mode) && mode > BitmapDrawTransform::kBlendNormal) {
        transform.hasBlend = true;
        transform.blendMode = mode;
    }
    SRECT clip = BitmapDataBounds(b.core);
    SRECT given;
    if (b.Count() > 4 && ReadRectArg(b.in(), b.c.Arg(4), &given)) clip = ClipToBitmapData(given, b.core);
    const bool smoothing = b.Bool(5, false);
    // An empty clip answers 0 before the source is looked at, so even a call with an unusable
    // source succeeds here.
    if (clip.IsEmpty() || clip.xmin >= clip.xmax || clip.ymin >= clip.ymax) return Code(kDone);
    std::shared_ptr<BitmapDataHost> host = BitmapHostFor(b.in());
    // A BitmapData source is drawn straight from its pixels. Everything else has to be a clip, or
    // a path to one, and goes through the display-object route below with its access check.
    if (BitmapDataCore* from = BitmapDataOf(b.c.Arg(0))) {
        from->EnsureCanvas();
        if (!from->HasPixels()) return Code(kNoSourcePixels);
        BitmapDataCore::DrawBitmapData(b.core, from, transform, clip, smoothing, host->subpixelFactor);
        return Code(kDone);
    }
    ScriptThread* clipThread = ClipThreadArg(b.in(), b.c.Arg(0));
    // A closed timeline is treated like no clip at all.
    SObject* node = clipThread && !clipThread->closed ? clipThread->rootObject : nullptr;
    if (!node) return Code(kBadSource);
    Interpreter& in = b.in();
    // The running code may draw only what its sandbox may read.
    DrawAccessError refused;
    const int32_t code =
        BitmapDataCore::DrawDisplayObject(b.core, ContentAccessQuery(in.CurrentSecurityContextRef()), node,
                                          host->displayList, transform, clip, &refused, DrawQuality());
    if (code == BitmapDataCore::kDrawRefused) {
        // The player keeps and tells the refusal as it does every sandbox refusal (its console,
        // under its own settings); the movie's trace output is not the place.
        ScriptLoads* loads = in.Clips() ? in.Clips()->Loads() : nullptr;
        // Any link of this chain may be missing. The refusal then goes unreported, but its code
        // still reaches the script.
        if (CorePlayer* player = loads ? loads->streamPlayer : nullptr) {
            const SecurityContext* caller = in.CurrentSecurityContext();
            player->ReportSecurityMessage(0, refused.url, caller ? caller->GetOriginURLString() : std::string());
        }
    }
    // Only failures keep their own number; anything from 0 up is answered as 0.
    return Code(code < 0 ? code : kDone);
}

ScriptAtom PerlinNoise(BitmapCall& b) {
    constexpr int32_t kMaxOctaves = 30;
    // The limit also bounds the two vectors and the loop below, whatever number a script passes.
    const int32_t octaves = std::clamp(b.Int(2), 0, kMaxOctaves);
    // One element more than needed keeps both vectors non-empty when there are no octaves. Offsets
    // that are not given stay 0.
    std::vector<double> xs(size_t(octaves) + 1, 0.0), ys(size_t(octaves) + 1, 0.0);
    if (ScriptObject* offsets = b.Count() > 8 ? b.c.Arg(8).AsObject() : nullptr) {
        Interpreter& in = b.in();
        // Fetches both members before it writes either, so an entry without x or y keeps the
        // offset already there.
        auto point = [&in](ScriptObject* p, double* x, double* y) {
            ScriptAtom px, py;
            if (!p || !in.GetMember(p, in.Name("x"), &px) || !in.GetMember(p, in.Name("y"), &py))
                return false;
            *x = ToNumberArgument(in, px);
            *y = ToNumberArgument(in, py);
            return true;
        };
        double x = 0, y = 0;
        // The offsets argument may itself be a point, whose x and y then serve every octave.
        // Entries of an array are read afterwards and replace those of their own octave.
        if (point(offsets, &x, &y)) std::fill(xs.begin(), xs.end(), x), std::fill(ys.begin(), ys.end(), y);
        ScriptAtom length;
        if (in.GetMember(offsets, in.Name("length"), &length)) {
            // With 3 octaves an array of 5 uses its first three entries, and an array of 1 sets
            // only octave 0. A negative length counts as 0.
            const int32_t n = std::clamp(in.ToInt32(length), 0, octaves);
            for (int32_t i = 0; i < n; ++i) {
                ScriptAtom e = in.GetMemberUtf8(offsets, std::to_string(i).c_str());
                point(e.AsObject(), &xs[size_t(i)], &ys[size_t(i)]);
            }
        }
    }
    // Channel options that are not given are 7, the sum of the red, green and blue channel
    // constants 1, 2 and 4.
    if (!b.core->PerlinNoise(BitmapDataBounds(b.core), octaves, b.Int(3), b.Bool(4, false), b.Bool(5, false), b.Num(0),
                             b.Num(1), b.Count() > 6 ? b.UInt(6) : 7, b.Bool(7, false), xs.data(), ys.data()))
        return Code(kUnusable);
    b.InvalidateAll();
    return Code(kDone);
}

ScriptAtom BitmapHitTest(BitmapCall& b) {
    SPOINT at;
    if (!ReadPointArg(b.in(), b.c.Arg(0), &at)) return Code(kBadSource);
    // Thresholds are brought into the byte range: -5 counts as 0 and 300 as 255.
    const uint32_t threshold = uint32_t(std::clamp(b.Int(1), 0, 255));
    SRECT r;
    SPOINT p;
    // The shape of the third argument picks the test. The rectangle has to be tried before the
    // point, because a rectangle has x and y as well and would pass for one. What is neither is
    // taken as a second bitmap.
    if (ReadRectArg(b.in(), b.c.Arg(2), &r))
        return ScriptAtom::Boolean(BitmapDataCore::HitTestRect(b.core, threshold, at, r));
    if (ReadPointArg(b.in(), b.c.Arg(2), &p))
        return ScriptAtom::Boolean(BitmapDataCore::HitTestPoint(b.core, threshold, at, p));
    BitmapArg held;
    BitmapDataCore* other = nullptr;
    // Whatever is wrong with the second bitmap, the answer is -3; the finer code from SourceArg is
    // not passed on.
    if (SourceArg(b, 2, &held, &other) != kDone) return Code(kNoSourcePixels);
    SPOINT second{0, 0};
    if (b.Count() > 3 && !ReadPointArg(b.in(), b.c.Arg(3), &second)) return Code(kBadGeometry);
    // A second threshold that is not given is 1, not 0.
    const uint32_t secondThreshold = b.Count() > 4 ? uint32_t(std::clamp(b.Int(4), 0, 255)) : 1;
    return ScriptAtom::Boolean(BitmapDataCore::HitTestBitmap(b.core, threshold, at, other, secondThreshold, second));
}

ScriptAtom PaletteMap(BitmapCall& b) {
    CopyArgs a;
    if (int32_t r = ReadCopyArgs(b, &a); r != kDone) return Code(r);
    // Four maps of 256 entries in one block. Argument 3 + i fills the part from i * 256, so entry
    // 5 of the second array lands at 261. The block must not be resized later, since `channel`
    // points into it.
    std::vector<int32_t> table(1024, 0);
    const int32_t* channel[4] = {};
    Interpreter& in = b.in();
    for (size_t i = 0; i < 4; ++i) {
        ScriptObject* array = b.c.Arg(3 + i).AsObject();
        if (!array) continue;
        // Entries past 256 are ignored, and a shorter array leaves the rest of its map at 0.
        const int32_t n = std::clamp(in.ToInt32(in.GetMemberUtf8(array, "length")), 0, 256);
        for (int32_t k = 0; k < n; ++k) {
            const ScriptAtom e = in.GetMemberUtf8(array, std::to_string(k).c_str());
            table[i * 256 + size_t(k)] = ToIntegerArgument(in, e);
        }
        // Set only for an argument that is an object, so a channel without an array reaches
        // PaletteMapCanvas as a null pointer and not as a map of zeros.
        channel[i] = &table[i * 256];
    }
    Canvas* target = b.Target();
    Canvas* source = SourceCanvas(a.source);
    if (!target) return Code(kUnusable);
    if (!source) return Code(kNoSourcePixels);
    PaletteMapCanvas(source, target, a.rect, a.point, channel[0], channel[1], channel[2], channel[3]);
    b.Invalidate(DestinationOf(b, a));
    return Code(kUnusable);
}

ScriptAtom Merge(BitmapCall& b) {
    CopyArgs a;
    if (int32_t r = ReadCopyArgs(b, &a); r != kDone) return Code(r);
    // Multipliers are held between 0 and 256, so -10 becomes 0 and 1000 becomes 256.
    auto mul = [&b](size_t i, int32_t absent) { return i < b.Count() ? std::clamp(b.Int(i), 0, 256) : absent; };
    // The method table asks for at least six arguments, so in practice only the alpha multiplier
    // can be absent, and it is then 256.
    const int32_t red = mul(3, 0), green = mul(4, 0), blue = mul(5, 0), alpha = mul(6, 256);
    Canvas* target = b.Target();
    Canvas* source = SourceCanvas(a.source);
    if (!target) return Code(kUnusable);
    if (!source) return Code(kNoSourcePixels);
    MergeCanvas(target, source, a.rect, a.point, red, green, blue, alpha);
    b.Invalidate(DestinationOf(b, a));
    return Code(kUnusable);
}

ScriptAtom CopyChannel(BitmapCall& b) {
    CopyArgs a;
    if (int32_t r = ReadCopyArgs(b, &a); r != kDone) return Code(r);
    // Both channel numbers are converted before the canvases are taken, since a conversion may run
    // script.
    const uint32_t from = b.UInt(3), to = b.UInt(4);
    Canvas* target = b.Target();
    Canvas* source = SourceCanvas(a.source);
    if (!target) return Code(kUnusable);
    if (!source) return Code(kNoSourcePixels);
    CopyChannelCanvas(target, source, a.rect, a.point, from, to);
    b.Invalidate(DestinationOf(b, a));
    return Code(kUnusable);
}

ScriptAtom Noise(BitmapCall& b) {
    const int32_t low = b.Count() > 1 ? std::clamp(b.Int(1), 0, 255) : 0;
    // The lower end of the clamp is `low` itself, so the range cannot turn round: low 100 with
    // high 50 gives 100 to 100.
    const int32_t high = b.Count() > 2 ? std::clamp(b.Int(2), low, 255) : 255;
    b.core->Noise(BitmapDataBounds(b.core), b.Int(0), uint32_t(low), uint32_t(high), b.Count() > 3 ? b.UInt(3) : 7,
                  b.Bool(4, false));
    b.InvalidateAll();
    return Code(kDone);
}

ScriptAtom ColorTransformMethod(BitmapCall& b) {
    SRECT r;
    if (!ReadRectArg(b.in(), b.c.Arg(0), &r)) return Code(kBadSource);
    ::ColorTransform cx;
    if (!ReadColorTransform(b.c.Arg(1), &cx)) return Code(kNoSourcePixels);
    const SRECT area = ClipToBitmapData(r, b.core);
    // A transform without flags, or an area wholly outside the bitmap, touches no pixel and causes
    // no redraw.
    if (!area.IsEmpty() && cx.flags != 0) {
        CanvasApplyColorTransform(b.core->GetCanvas(), area, cx, BitmapHostFor(b.in())->workers);
        b.Invalidate(area);
    }
    return Code(kUnusable);
}

ScriptAtom Clone(BitmapCall& b) {
    auto* copy = new BitmapDataCore(BitmapHostFor(b.in()).get(), b.core, 0);
    if (!copy->HasPixels()) {
        // A new core starts with one user, which has to be given back through RemoveUser when no
        // script object takes it over.
        copy->RemoveUser(nullptr);
        return Code(kUnusable);
    }
    ScriptObject* self = b.c.thisValue.AsObject();
    // The copy's own first user is handed over, hence true. It takes the receiver's prototype, so
    // a clone of an object with a different prototype has that one too.
    ScriptAtom made = WrapBitmapData(b.in(), copy, true, self->GetProto());
    return made.IsUndefined() ? Code(kUnusable) : made;
}

// Three kinds of answer come out: a negative code, 0 when the comparison yields no difference
// bitmap, or a new BitmapData that shows the differences.
ScriptAtom Compare(BitmapCall& b) {
    BitmapArg held;
    BitmapDataCore* other = held.Read(b.in(), b.c.Arg(0), true);
    if (!other || !other->GetCanvas() || !other->HasPixels()) return Code(kBadSource);
    // Sizes have to match exactly. Width is tested first, so two bitmaps that differ in both
    // answer -3.
    if (other->GetWidth() != b.core->GetWidth()) return Code(-3);
    if (other->GetHeight() != b.core->GetHeight()) return Code(-4);
    BitmapDataCore* difference = BitmapDataCore::Compare(b.core, other);
    return difference ? WrapBitmapData(b.in(), difference, true) : Code(kDone);
}

ScriptAtom GenerateFilterRect(BitmapCall& b) {
    SRECT r;
    if (!ReadRectArg(b.in(), b.c.Arg(0), &r)) return Code(kUnusable);
    NativeFilter* filter = FilterOf(b.c.Arg(1));
    if (!filter) return Code(kBadSource);
    BitmapHostFor(b.in());
    bool produced = false;
    // This is the engine's function with four arguments, not a call of this method to itself. It
    // only computes a rectangle, so nothing is invalidated.
    const SRECT out = GenerateFilterRect(b.core, r, *filter, &produced);
    // A filter that cannot tell its output answers as an operation that gave nothing.
    return produced ? MakeRectangle(b.in(), out) : Code(kUnusable);
}

// The methods by name with the argument count below which they do nothing, and whether they
// work without a drawable canvas of the receiver's own.
struct BitmapMethod {
    const char* name;
    size_t minArgs;
    ScriptAtom (*body)(BitmapCall&);
    // True unless a row says otherwise. RunBitmapMethod then makes sure of a canvas before the
    // body runs.
    bool ownCanvas = true;
};

// Rows are found by name, so their order is free, but each name has to match its entry in
// kBitmapMethodNames. Bodies may rely on having at least minArgs arguments and test Count() only
// for those beyond.
const BitmapMethod kBitmapMethods[] = {
    {"getPixel", 2,
     [](BitmapCall& b) { return ScriptAtom::Int(int32_t(b.core->GetPixel32(b.Int(0), b.Int(1)) & 0xFFFFFFu)); }},
    {"getPixel32", 2, [](BitmapCall& b) { return ScriptAtom::Int(int32_t(b.core->GetPixel32(b.Int(0), b.Int(1)))); }},
    {"setPixel", 3,
     [](BitmapCall& b) {
         b.core->SetPixel(b.Int(0), b.Int(1), b.UInt(2));
         return Code(kDone);
     }},
    {"setPixel32", 3,
     [](BitmapCall& b) {
         b.core->SetPixel32(b.Int(0), b.Int(1), b.UInt(2));
         return Code(kDone);
     }},
    {"fillRect", 2,
     [](BitmapCall& b) {
         SRECT r;
         if (!ReadRectArg(b.in(), b.c.Arg(0), &r)) return Code(kBadGeometry);
         const uint32_t colour = b.UInt(1);
         Canvas* target = b.Target();
         if (!target) return Code(kUnusable);
         // The colour is brought into the receiver's stored form first, as the canvas takes pixels
         // as they are kept.
         CanvasFillRect(target, r, b.Stored(colour));
         b.Invalidate(ClipToBitmapData(r, b.core));
         return Code(kDone);
     }},
    {"scroll", 2,
     [](BitmapCall& b) {
         b.core->Scroll(b.Int(0), b.Int(1));
         // Scrolling moves the picture as a whole, so the whole bitmap is marked as changed.
         b.InvalidateAll();
         return Code(kDone);
     }},
    {"copyPixels", 3, CopyPixels},
    {"applyFilter", 4, ApplyFilter},
    {"threshold", 5, Threshold},
    {"pixelDissolve", 5, PixelDissolve},
    {"draw", 1, Draw},
    {"floodFill", 3,
     [](BitmapCall& b) {
         SRECT bounds;
         const int32_t x = b.Int(0), y = b.Int(1);
         const uint32_t colour = b.UInt(2);
         Canvas* target = b.Target();
         if (!target) return Code(kUnusable);
         if (FloodFillCanvas(target, BitmapDataBounds(b.core), x, y, b.Stored(colour), &bounds) &&
             !bounds.IsEmpty()) {
             // The fill reports its last column and row as included, while an invalidated
             // rectangle ends one past them: columns 10 to 12 become 10 to 13. The call then
             // answers 1, and 0 when nothing was filled.
             b.core->InvalidateRect(SRECT::Make(bounds.xmin, bounds.xmax + 1, bounds.ymin, bounds.ymax + 1));
             return Code(1);
         }
         return Code(kDone);
     }},
    {"getColorBoundsRect", 2,
     [](BitmapCall& b) {
         SRECT found;
         const uint32_t mask = b.UInt(0), given = b.UInt(1);
         const bool findColor = b.Bool(2, true);
         Canvas* target = b.Target();
         // A transparent bitmap is searched with the colour in its stored form; for an opaque one
         // the colour is used as the script gave it, top byte included.
         const uint32_t color = b.core->IsTransparent() ? StoredPixel(given, true) : given;
         if (!target || !GetColorBoundsCanvas(target, BitmapDataBounds(b.core), mask, color, &found, findColor))
             return Code(kUnusable);
         return MakeRectangle(b.in(), found);
     }},
    {"perlinNoise", 6, PerlinNoise},
    {"colorTransform", 2, ColorTransformMethod},
    {"hitTest", 3, BitmapHitTest},
    {"paletteMap", 4, PaletteMap},
    {"merge", 6, Merge},
    {"noise", 1, Noise},
    {"copyChannel", 5, CopyChannel},
    {"clone", 0, Clone},
    {"dispose", 0,
     [](BitmapCall& b) {
         // The area is marked before the pixels go, while the core still has its canvas and
         // bounds.
         b.InvalidateAll();
         b.core->Dispose();
         return Code(kUnusable);
     },
     false},
    {"generateFilterRect", 2, GenerateFilterRect, false},
    {"compare", 1, Compare},
};

// Runs a method on the receiver: -1 unless the receiver has pixels and the call has enough
// arguments.
ScriptAtom RunBitmapMethod(NativeCall& c, const BitmapMethod& m) {
    BitmapCall b{c};
    b.core = BitmapDataOf(c.thisValue);
    if (!b.core) return Code(kUnusable);
    // Preparing the canvas comes before the test for one, so a bitmap that merely has none yet is
    // not turned away.
    if (m.ownCanvas) b.core->EnsureCanvas();
    if (!b.core->HasPixels() || (m.ownCanvas && !b.core->GetCanvas()) || c.args.size() < m.minArgs)
        return Code(kUnusable);
    return m.body(b);
}

// The receiver's core when it has pixels (the size getters need no canvas of its own).
BitmapDataCore* ReadableCore(const ScriptAtom& self) {
    BitmapDataCore* core = BitmapDataOf(self);
    return core && core->HasPixels() ? core : nullptr;
}

// Only with new: the object new made becomes the bitmap, or the expression yields undefined
// when no bitmap of that size can be made (or fewer than two arguments are given).
ScriptAtom Construct(NativeCall& c) {
    if (!c.construct) return ScriptAtom();
    ScriptObject* self = c.thisValue.AsObject();
    // Cleared at the start so that each early return makes `new` yield undefined. It is set again
    // only once the object really holds a bitmap.
    c.thisValue = ScriptAtom();
    if (!self || c.args.size() < 2) return ScriptAtom();
    std::shared_ptr<BitmapDataHost> host = BitmapHostFor(c.interp);
    const int32_t width = c.interp.ToInt32(c.Arg(0)), height = c.interp.ToInt32(c.Arg(1));
    // Without further arguments the bitmap is transparent and filled with 0xFFFFFFFF, opaque
    // white.
    const bool transparent = c.args.size() > 2 ? c.interp.ToBoolean(c.Arg(2)) : true;
    const uint32_t fill = c.args.size() > 3 ? uint32_t(c.interp.ToInt32(c.Arg(3))) : 0xFFFFFFFFu;
    auto* core = new BitmapDataCore(host.get(), width, height, transparent, fill);
    // A core without pixels means that this size could not be made. Its first user is given back,
    // and the object is left as it was.
    if (!core->HasPixels()) {
        core->RemoveUser(nullptr);
        return ScriptAtom();
    }
    AdoptCore(c.interp, self, core);
    c.thisValue = ScriptAtom::Object(self);
    return ScriptAtom();
}

// Finds the image by its export name in the movie of the running timeline. Failures answer
// undefined here, not a result code.
ScriptAtom LoadBitmap(NativeCall& c) {
    if (c.args.empty()) return ScriptAtom();
    ScriptThread* from = c.interp.RunningTimeline();
    ScriptPlayer* movie = from ? from->movie : nullptr;
    if (!movie) return ScriptAtom();
    CharacterDef* ch = movie->FindExportedCharacter(c.interp.ToUtf8(c.Arg(0)).c_str());
    PixelBuffer* image = ch ? render::SharedCharacterPixels().PixelsOf(ch) : nullptr;
    if (!image) return ScriptAtom();
    auto* core = new BitmapDataCore(BitmapHostFor(c.interp).get(), image);
    if (!core->HasPixels()) {
        core->RemoveUser(nullptr);
        return ScriptAtom();
    }
    ScriptObject* receiver = c.thisValue.AsObject();
    // The receiver is the class the method was called on, so a class of the movie's own gets
    // objects with its own prototype. Without one, WrapBitmapData falls back to the BitmapData
    // class.
    ScriptObject* proto = receiver ? c.interp.GetMemberUtf8(receiver, "prototype").AsObject() : nullptr;
    return WrapBitmapData(c.interp, core, true, proto);
}

}  // namespace

// The methods of the prototype from index 1, and its read-only accessors from 100 (setters
// have no effect).
constexpr const char kBitmapMethodNames[] =
    "8getPixel,8setPixel,8fillRect,8copyPixels,8applyFilter,8scroll,8threshold,8draw,8pixelDissolve,8getPixel32,"
    "8setPixel32,8floodFill,8getColorBoundsRect,8perlinNoise,8colorTransform,8hitTest,8paletteMap,8merge,8noise,"
    "8copyChannel,8clone,8dispose,8generateFilterRect,8compare";
// Each accessor takes two indexes, the getter on the even one and the setter on the odd one: 100
// reads the width, 102 the height, 104 the rectangle and 106 the transparency.
constexpr int32_t kFirstBitmapAccessor = 100;
// The order has to follow the accessor names that InstallBitmapData registers, because a reader is
// picked by position alone.
ScriptAtom (*const kBitmapReaders[])(Interpreter&, BitmapDataCore*) = {
    [](Interpreter&, BitmapDataCore* core) { return ScriptAtom::Int(core->GetWidth()); },
    [](Interpreter&, BitmapDataCore* core) { return ScriptAtom::Int(core->GetHeight()); },
    [](Interpreter& i, BitmapDataCore* core) { return MakeRectangle(i, BitmapDataBounds(core)); },
    [](Interpreter&, BitmapDataCore* core) { return ScriptAtom::Boolean(core->IsTransparent()); },
};

// One entry point for everything registered under the class number; the index alone decides what
// runs. Index 0 constructs, 1 to 24 are the methods, 40 is loadBitmap, and the accessors start at
// 100.
ScriptAtom BitmapDataNativeProc(NativeCall& c) {
    // Only an object receives these calls: a clip or a primitive value gets nothing.
    if (!c.thisValue.AsObject() || c.thisValue.IsClip()) return ScriptAtom();
    const int32_t index = MethodIndex(c);
    if (index == 0) return Construct(c);
    if (index == 40) return LoadBitmap(c);
    // The setters of the read-only accessors and indexes of no method answer as an unusable
    // receiver does.
    const int32_t reader = (index - kFirstBitmapAccessor) / 2;
    // The lower bound needs its own test: index 99 gives -1 / 2, which is 0 in integer division
    // and would pass for the first reader. Index 103 gives reader 1 but is odd, so it is a setter
    // and is refused.
    if (index >= kFirstBitmapAccessor && reader < int32_t(std::size(kBitmapReaders))) {
        if (index % 2 == 1) return Code(kUnusable);
        BitmapDataCore* core = ReadableCore(c.thisValue);
        return core ? kBitmapReaders[reader](c.interp, core) : Code(kUnusable);
    }
    // Method indexes start at 1 and the name list at 0, so index 3 looks up entry 2, fillRect. An
    // index past the list has to find no row below and then falls through to -1.
    const std::string name = index >= 1 ? NthNativeName(kBitmapMethodNames, index - 1) : std::string();
    for (const BitmapMethod& m : kBitmapMethods)
        if (!name.empty() && name == m.name) return RunBitmapMethod(c, m);
    return Code(kUnusable);
}

void InstallBitmapData(Interpreter& in) {
    ScriptObject* display = Package(in, "display");
    ScriptObject* proto = in.NewObject();
    // The number 1100 has to be the same in all the registrations here, since constructor, static
    // method, methods and accessors share one index space and one entry point.
    ScriptObject* ctor = NativeClassIn(in, display, "BitmapData", proto, 1100, 0);
    const struct {
        const char* name;
        // Each channel is a bit of its own, so a script can add them up: red and blue together are
        // 5.
        int32_t value;
    } channels[] = {{"RED_CHANNEL", 1}, {"GREEN_CHANNEL", 2}, {"BLUE_CHANNEL", 4}, {"ALPHA_CHANNEL", 8}};
    for (const auto& ch : channels) ctor->SetMemberByName(ch.name, ScriptAtom::Int(ch.value), kHidden);
    // Registered on the constructor, not the prototype, so it is called on the class. Index 40
    // lies clear of the 24 methods, which leaves room to add more before they meet.
    SetNatives(in, ctor, 1100, "loadBitmap", 40, kHidden);
    SetNatives(in, proto, 1100, kBitmapMethodNames, 1, kHidden);
    SetNativeAccessors(in, proto, 1100, "8width,8height,8rectangle,8transparent", kFirstBitmapAccessor, kHidden);
}

}  // namespace natives
}  // namespace avm1
