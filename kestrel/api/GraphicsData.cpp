/*
 * Turns graphics data objects into drawing calls, and a finished drawing back into data objects.
 * Going in, drawGraphicsData walks a vector and calls the matching Graphics method by its public
 * name for each item. Coming out, readGraphicsData flattens a node's drawing into marked segments
 * of points, with commands, styles and matrices beside them, and ReadBack turns each painted
 * segment into a paint object followed by a path. Coordinates are twips inside and pixels in the
 * data objects, 20 to 1. acceptValue stands apart: it checks a string argument against a list of
 * permitted values.
 */
#include "kestrel/api/GraphicsData.h"

#include <cstddef>

#include "gc/Telemetry.h"
#include "kestrel/api/BitmapDataObject.h"
#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/GraphicsObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/render/DrawingReadBack.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/shape/DrawCommands.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/ObjectEncodingClasses.h"
#include "vm/builtins/String.h"
#include "vm/builtins/VectorClass.h"
#include "vm/builtins/VectorObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CatchException.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/core/ErrorIds.h"

using namespace corvex;
using kshape::DrawCommandList;
using kshape::FlattenedDrawing;

namespace kestrel_api {

namespace {

// For integer division, which drops the fraction: a gradient offset of 50 twips becomes 2 pixels,
// while the bitmap matrix, divided as double, would keep 2.5.
constexpr int32_t kTwipsPerPixelInt = 20;

// The data classes a drawing is made of, found once per call in the world of the native's class.
struct DataClasses {
    explicit DataClasses(MethodEnv* env) : top(static_cast<PlayerToplevel*>(env->toplevel())) {}
    // Looks the name up on every call; what the struct holds on to is the toplevel alone.
    ClassClosure* get(const char* name) { return top->findClassByName(name); }
    // Uses the class at once, so the name must be that of an existing class. The traits are those
    // of its instances, which is what `is` needs to test a value.
    Traits* traits(const char* name) { return get(name)->ivtable()->traits; }
    bool is(Atom value, const char* name) { return istype(value, traits(name)); }
    PlayerToplevel* top;
};

// Goes through the public property lookup, so a getter defined by a script can run during the
// read.
Atom Property(MethodEnv* env, Atom object, const char* name)
{
    return env->toplevel()->getpublicproperty(object, env->core()->internConstantStringLatin1(name));
}

void SetProperty(MethodEnv* env, Atom object, const char* name, Atom value)
{
    env->toplevel()->setpublicproperty(object, env->core()->internConstantStringLatin1(name), value);
}

// The arguments of one call, the receiver first. Kept on the stack: the collector finds what
// the stack holds, and a script error leaves the native frame without running destructors.
struct Arguments {
    // Eight is exactly what the longest calls need: the gradient properties and the lineStyle
    // parameters are eight each. Add silently drops anything beyond that, so a ninth parameter
    // means raising this first.
    static constexpr int32_t kMost = 8;
    explicit Arguments(Atom receiver) { values[0] = receiver; }
    void Add(Atom a)
    {
        // Slot 0 belongs to the receiver, so the first argument goes to slot 1, and count leaves
        // the receiver out.
        if (count < kMost)
            values[++count] = a;
    }
    // The values of `names` on `object`, in order.
    void AddProperties(MethodEnv* env, Atom object, std::initializer_list<const char*> names)
    {
        for (const char* n : names)
            Add(Property(env, object, n));
    }
    Atom values[kMost + 1] = {};
    int32_t count = 0;
};

// Calls the Graphics method `name` as a script would: the arguments are converted to its
// parameter types and checked by it.
void Invoke(MethodEnv* env, const char* name, Arguments& args)
{
    // The method is looked up on the receiver in slot 0. The call gets the whole array, receiver
    // included, but a count of the arguments alone.
    Atom method = Property(env, args.values[0], name);
    static_cast<ScriptObject*>(atomPtr(method))->call(args.count, args.values);
}

// Reads the named properties in list order and passes them by position, so the list must follow
// the method's parameter order. With an empty list the object is never touched and the method is
// called without arguments, which is why endFill works for a null fill.
void Invoke(MethodEnv* env, GraphicsObject* self, const char* name, Atom object,
            std::initializer_list<const char*> names)
{
    Arguments args(self->toAtom());
    args.AddProperties(env, object, names);
    Invoke(env, name, args);
}

// Serves both beginGradientFill and lineGradientStyle, so the order has to suit both. As a
// namespace-scope constant the list keeps its backing array for the whole run of the program.
const std::initializer_list<const char*> kGradientProperties = {
    "type", "colors", "alphas", "ratios", "matrix", "spreadMethod", "interpolationMethod", "focalPointRatio"};

// An item that is neither of the two path classes draws nothing.
void DrawPathObject(MethodEnv* env, GraphicsObject* self, DataClasses& classes, Atom path)
{
    if (classes.is(path, "kestrel.display.GraphicsPath"))
        Invoke(env, self, "drawPath", path, {"commands", "data", "winding"});
    else if (classes.is(path, "kestrel.display.GraphicsTrianglePath"))
        Invoke(env, self, "drawTriangles", path, {"vertices", "indices", "uvtData", "culling"});
}

const std::initializer_list<const char*> kBitmapProperties = {"bitmapData", "matrix", "repeat", "smooth"};

// The null test comes first and shares the endFill branch. A fill of a class not named here leads
// to no call, so the current fill stays as it was.
void BeginFillObject(MethodEnv* env, GraphicsObject* self, DataClasses& classes, Atom fill)
{
    if (isNull(fill) || classes.is(fill, "kestrel.display.GraphicsEndFill"))
        Invoke(env, self, "endFill", fill, {});
    else if (classes.is(fill, "kestrel.display.GraphicsSolidFill"))
        Invoke(env, self, "beginFill", fill, {"color", "alpha"});
    else if (classes.is(fill, "kestrel.display.GraphicsGradientFill"))
        Invoke(env, self, "beginGradientFill", fill, kGradientProperties);
    else if (classes.is(fill, "kestrel.display.GraphicsBitmapFill"))
        Invoke(env, self, "beginBitmapFill", fill, kBitmapProperties);
    else if (classes.is(fill, "kestrel.display.GraphicsShaderFill"))
        Invoke(env, self, "beginShaderFill", fill, {"shader", "matrix"});
}

void BeginStrokeObject(MethodEnv* env, GraphicsObject* self, DataClasses& classes, Atom stroke)
{
    // A stroke object of another class is treated like one without a fill: all four tests below
    // fail and lines are turned off.
    Atom fill = classes.is(stroke, "kestrel.display.GraphicsStroke") ? Property(env, stroke, "fill") : nullObjectAtom;
    const bool solid = classes.is(fill, "kestrel.display.GraphicsSolidFill");
    const bool gradient = classes.is(fill, "kestrel.display.GraphicsGradientFill");
    const bool bitmap = classes.is(fill, "kestrel.display.GraphicsBitmapFill");
    const bool shader = classes.is(fill, "kestrel.display.GraphicsShaderFill");
    // A stroke without a paint it can draw with turns lines off.
    if (!solid && !gradient && !bitmap && !shader) {
        Invoke(env, self, "lineStyle", stroke, {});
        return;
    }
    // lineStyle(thickness, color, alpha, pixelHinting, scaleMode, caps, joints, miterLimit)
    AvmCore* core = env->core();
    Arguments args(self->toAtom());
    args.AddProperties(env, stroke, {"thickness"});
    // For a paint that isn't solid, 0 and 1 merely fill the colour and alpha positions so that the
    // later arguments land in theirs; the paint itself follows in the second call.
    args.Add(solid ? Property(env, fill, "color") : core->intToAtom(0));
    args.Add(solid ? Property(env, fill, "alpha") : core->intToAtom(1));
    args.AddProperties(env, stroke, {"pixelHinting", "scaleMode", "caps", "joints", "miterLimit"});
    Invoke(env, "lineStyle", args);
    // Must follow lineStyle, which sets the thickness and the other line settings that the paint
    // is applied to. A solid paint is already complete and needs no second call.
    if (gradient)
        Invoke(env, self, "lineGradientStyle", fill, kGradientProperties);
    else if (bitmap)
        Invoke(env, self, "lineBitmapStyle", fill, kBitmapProperties);
    else if (shader)
        Invoke(env, self, "lineShaderStyle", fill, {"shader", "matrix"});
}

// ---- reading back

class ReadBack {
public:
    // Items are written from index 0 on, so the vector handed in has to be empty.
    ReadBack(MethodEnv* env, ScriptObject* out) : env_(env), core_(env->core()), classes_(env), out_(out) {}

    // A segment opens with two special points: one with both coordinates equal to the mark, then a
    // header whose x of 1 means even-odd winding and whose y is the stroke thickness in twips, 0
    // for a fill. A header of (1, 40) thus gives an even-odd path with a 2-pixel stroke. The
    // commands of all segments form one list, so c runs on from segment to segment while the
    // points are split by marks.
    void Run(const FlattenedDrawing& flat)
    {
        const auto& points = flat.paths.points;
        const auto& commands = flat.paths.commands;
        constexpr int32_t kMark = GraphicsExportOutput::kSegmentMark;
        size_t p = 0, c = 0, segment = 0;
        // The p + 1 makes sure that the header behind the mark exists as well, since it is read
        // right away.
        while (p + 1 < points.size() && points[p].x == kMark && points[p].y == kMark) {
            const GraphicsExportOutput::Point header = points[p + 1];
            p += 2;
            // The segment's commands run up to the next header.
            ScriptObject* path = nullptr;
            // A segment beyond the styles or matrices gets no paint. Its path then stays null, but
            // the loop below still consumes its points and commands, so the next segment starts in
            // the right place.
            Atom fill = segment < flat.styles.size() && segment < flat.paths.matrices.size()
                            ? FillObject(flat.styles[segment], flat.paths.matrices[segment])
                            : nullObjectAtom;
            if (!isNull(fill)) {
                // The previous paint is ended before the new one is appended, and only when there
                // is a new one: a segment without paint leaves it open.
                CloseOpen();
                if (header.y != 0) {
                    Atom stroke = Construct("kestrel.display.GraphicsStroke");
                    SetProperty(env_, stroke, "thickness", core_->doubleToAtom(header.y / kTwipsPerPixel));
                    SetProperty(env_, stroke, "fill", fill);
                    Append(stroke);
                    strokeOpen_ = true;
                } else {
                    Append(fill);
                    fillOpen_ = true;
                }
                // Appended after its paint, because drawing the result again handles the items in
                // order and the paint must be set before the path is drawn.
                path = NewPath(header.x == 1);
            }
            ScriptObject* codes = path ? AsObject(Property(env_, path->toAtom(), "commands")) : nullptr;
            ScriptObject* data = path ? AsObject(Property(env_, path->toAtom(), "data")) : nullptr;
            uint32_t codeCount = 0, dataCount = 0;
            while (p < points.size() && !(points[p].x == kMark && points[p].y == kMark) && c < commands.size()) {
                const int32_t code = commands[c++];
                // A curve takes two points, any other command one. A move followed by a curve uses
                // three points and so writes two codes and six numbers.
                const size_t pairs = code == kPathCurveTo ? 2 : 1;
                if (codes)
                    codes->setUintProperty(codeCount++, core_->intToAtom(code));
                // p moves on even when there is no data vector to fill; otherwise a skipped
                // segment's points would be taken for the next header.
                for (size_t k = 0; k < pairs && p < points.size(); ++k, ++p) {
                    if (!data)
                        continue;
                    data->setUintProperty(dataCount++, core_->doubleToAtom(points[p].x / kTwipsPerPixel));
                    data->setUintProperty(dataCount++, core_->doubleToAtom(points[p].y / kTwipsPerPixel));
                }
            }
            // Counts skipped segments too, because styles and matrices are indexed by segment and
            // not by what was output.
            ++segment;
        }
        // The loop closes a paint only when another begins, so the last one is ended here.
        CloseOpen();
    }

private:
    static ScriptObject* AsObject(Atom a) { return isObjectAtom(a) ? static_cast<ScriptObject*>(atomPtr(a)) : nullptr; }

    // The receiver slot is left null, as there is no object yet. Arguments holds eight values at
    // most, and the gradient fill below uses all of them.
    Atom Construct(const char* name, std::initializer_list<Atom> values = {})
    {
        Arguments args(nullObjectAtom);
        for (Atom a : values)
            args.Add(a);
        return classes_.get(name)->construct(args.count, args.values);
    }

    void Append(Atom item) { out_->setUintProperty(count_++, item); }

    // An open stroke ends with a stroke that has no paint; an open fill with an end fill.
    void CloseOpen()
    {
        // At most one flag is set at a time, since Run calls this before it sets either. When
        // drawn again, a stroke constructed without a fill reaches the branch of BeginStrokeObject
        // that turns lines off.
        if (strokeOpen_)
            Append(Construct("kestrel.display.GraphicsStroke"));
        else if (fillOpen_)
            Append(Construct("kestrel.display.GraphicsEndFill"));
        strokeOpen_ = fillOpen_ = false;
    }

    // Creates the path with empty vectors and appends it at once; Run fills them afterwards
    // through the path's own properties.
    ScriptObject* NewPath(bool evenOdd)
    {
        Toplevel* t = env_->toplevel();
        ScriptObject* codes =
            static_cast<TypedVectorClass*>(t->builtinClass(ObjectEncodingClasses::kIntVectorClass))->createVector();
        ScriptObject* data =
            static_cast<TypedVectorClass*>(t->builtinClass(ObjectEncodingClasses::kDoubleVectorClass))->createVector();
        Atom path = Construct("kestrel.display.GraphicsPath",
                              {codes->toAtom(), data->toAtom(),
                               core_->internConstantStringLatin1(evenOdd ? "evenOdd" : "nonZero")->toAtom()});
        Append(path);
        return AsObject(path);
    }

    ArrayObject* NewArray() { return static_cast<ArrayClass*>(env_->toplevel()->builtinClass(Toplevel::kArrayClass))->newArray(0); }

    // The bitmap comes back as a new BitmapData over a copy of the fill's pixels: writing to
    // it must not repaint the drawing.
    Atom BitmapFillObject(const FlattenedDrawing::Style& style, const SMATRIX& segmentMatrix)
    {
        // Any link from the command to its pixels may be absent; the fill then has no data form
        // and Run skips the segment's path as well.
        const DrawCommandList::BitmapRef* b = style.list->BitmapOf(style.command);
        PixelBuffer* source = b && b->bitmap ? b->bitmap->target : nullptr;
        if (!source)
            return nullObjectAtom;
        // A bitmap that still only shares a decoded image has its pixels there.
        if (auto* bitmap = dynamic_cast<BitmapDataCore*>(source))
            if (PixelBufferHandle* shared = bitmap->SourceHandle(); shared && shared->target)
                source = shared->target;
        auto* copy = new BitmapDataCore(Core(env_)->bitmapHost().get());
        copy->AddUser(nullptr);
        copy->CreateCanvasFromPixelBuffer(source);
        BitmapDataObject* data = NewBitmapDataObject(env_, copy);
        // The fill's own matrix goes first and the segment's second. Matrix products depend on
        // order, so swapping them would misplace any fill where both move and scale.
        SMATRIX own = b->matrix, segment = segmentMatrix, m{};
        SMATRIX::Concat(own, segment, m);
        // Applied to all six values, not just the offsets, because this matrix leads from bitmap
        // pixels to twips: a bitmap drawn at its natural size has a scale of 20, which must read
        // as 1.
        auto pixels = [&](double twips) { return core_->doubleToAtom(twips / kTwipsPerPixel); };
        Atom matrix = Construct("kestrel.geom.Matrix", {pixels(m.GetA()), pixels(m.GetB()), pixels(m.GetC()),
                                                        pixels(m.GetD()), pixels(m.tx), pixels(m.ty)});
        const bool repeat = DrawCommandList::Byte(style.command, 6) != 0;
        const bool smooth = DrawCommandList::Byte(style.command, 7) != 0;
        return Construct("kestrel.display.GraphicsBitmapFill",
                         {data->toAtom(), matrix, repeat ? trueAtom : falseAtom, smooth ? trueAtom : falseAtom});
    }

    // The fill object of one path's paint, or null when the paint has no data form.
    Atom FillObject(const FlattenedDrawing::Style& style, const SMATRIX& segmentMatrix)
    {
        // Needs neither list nor command, so it is handled before the checks for them. The colour
        // and the alpha are split: 0x80FF0000 gives 0xFF0000 and 128 / 255, about 0.5.
        if (style.type == kFillSolid) {
            return Construct("kestrel.display.GraphicsSolidFill",
                             {core_->uintToAtom(style.argb & 0xFFFFFF), core_->doubleToAtom((style.argb >> 24) / 255.0)});
        }
        if (style.type == kFillBitmap && style.list && style.command)
            return BitmapFillObject(style, segmentMatrix);
        if (style.type != kFillGradient || !style.list || !style.command)
            return nullObjectAtom;
        const uint32_t* cmd = style.command;
        const DrawCommandList::Gradient* g = style.list->GradientOf(cmd);
        if (!g)
            return nullObjectAtom;
        const uint32_t flags = uint32_t(DrawCommandList::Int(cmd, 24));
        const bool linear = DrawCommandList::Half(cmd, 6) == 1;
        ArrayObject* colours = NewArray();
        ArrayObject* alphas = NewArray();
        ArrayObject* ratios = NewArray();
        // Reads 16 stops at most, whatever the count says. Colours, alphas and ratios share the
        // index, so the three arrays end up equally long.
        for (uint32_t i = 0; i < g->record.count && i < 16; ++i) {
            const uint32_t argb = g->record.colours[i];
            colours->setUintProperty(i, core_->uintToAtom(argb & 0xFFFFFF));
            alphas->setUintProperty(i, core_->doubleToAtom((argb >> 24) / 255.0));
            ratios->setUintProperty(i, core_->intToAtom(g->record.ratios[i]));
        }
        SMATRIX own = g->matrix, segment = segmentMatrix, m{};
        SMATRIX::Concat(own, segment, m);
        // Unlike the bitmap matrix, the first four values go over unchanged, and just the offsets
        // turn from twips into whole pixels.
        Atom matrix = Construct("kestrel.geom.Matrix",
                                {core_->doubleToAtom(m.GetA()), core_->doubleToAtom(m.GetB()),
                                 core_->doubleToAtom(m.GetC()), core_->doubleToAtom(m.GetD()),
                                 core_->intToAtom(m.tx / kTwipsPerPixelInt), core_->intToAtom(m.ty / kTwipsPerPixelInt)});
        // The focal point is kept as 9-bit two's complement.
        int32_t focal = int32_t(flags & DrawCommandList::kFocalMask);
        // Bit 8 is the sign: 0x101 is 257, which becomes -255 and then a focal ratio of -1, while
        // 0x0FF stays 255 and gives 1. A linear gradient reports 0 whatever is stored.
        if (focal & 0x100)
            focal -= 0x200;
        // Reflect is tested first and so wins if both bits are set; with neither, the spread is
        // "pad".
        const char* spread = flags & DrawCommandList::kSpreadReflect  ? "reflect"
                             : flags & DrawCommandList::kSpreadRepeat ? "repeat"
                                                                      : "pad";
        auto str = [&](const char* s) { return core_->internConstantStringLatin1(s)->toAtom(); };
        return Construct("kestrel.display.GraphicsGradientFill",
                         {str(linear ? "linear" : "radial"), colours->toAtom(), alphas->toAtom(), ratios->toAtom(),
                          matrix, str(spread), str(flags & DrawCommandList::kLinearRgb ? "linearRGB" : "rgb"),
                          core_->doubleToAtom(linear ? 0.0 : focal / 255.0)});
    }

    MethodEnv* env_;
    AvmCore* core_;
    DataClasses classes_;
    ScriptObject* out_;
    // The next free index in the output, kept here so that the vector's length needn't be asked
    // for at each append.
    uint32_t count_ = 0;
    bool strokeOpen_ = false;
    bool fillOpen_ = false;
};

} // namespace

// Does nothing for a null vector. An item that fits several of the interfaces is handled as the
// first match alone, and one that fits none is passed over.
void GraphicsDataNatives::drawGraphicsData(MethodEnv* env, GraphicsObject* self, ScriptObject* graphicsData)
{
    if (!graphicsData)
        return;
    DataClasses classes(env);
    // The length is read again each time: drawing runs script, which may change the vector.
    for (uint32_t i = 0; i < graphicsData->getLengthProperty(); ++i) {
        Atom item = graphicsData->getUintProperty(i);
        if (classes.is(item, "kestrel.display.IGraphicsPath"))
            DrawPathObject(env, self, classes, item);
        else if (classes.is(item, "kestrel.display.IGraphicsFill"))
            BeginFillObject(env, self, classes, item);
        else if (classes.is(item, "kestrel.display.IGraphicsStroke"))
            BeginStrokeObject(env, self, classes, item);
    }
}

namespace {

ScriptObject* ReadGraphicsData(MethodEnv* env, GraphicsObject* self, bool recurse)
{
    DataClasses classes(env);
    auto* vectors = static_cast<VectorClass*>(env->toplevel()->builtinClass(Toplevel::kVectorClass));
    ScriptObject* out = vectors->newVector(classes.get("kestrel.display.IGraphicsData"), 0);
    DisplayObjectObject* owner = self->owner();
    SObject* node = owner ? owner->ensureNode() : nullptr;
    // With no node there is no drawing, and the caller gets an empty vector, not null.
    if (!node)
        return out;
    FlattenedDrawing flat;
    SMATRIX identity{};
    identity.SetIdentity(true);
    // Only children with a script object whose movie the parent's may script are read: a
    // drawing is the content of the movie that made it.
    auto* core = static_cast<PlayerAvmCore*>(env->core());
    DisplayNodeHost* host = core->nodeHost();
    // Asked in the parent's name: a is the parent's sandbox and b the child's, so swapping them
    // would turn the question round. CanAccess decides only when both exist and differ. Without a
    // host no script object is found, and every child is refused.
    auto mayRead = [core, host](const SObject* parent, const SObject* child) {
        DisplayObjectObject* from = host ? host->ObjectOfNode(const_cast<SObject*>(parent)) : nullptr;
        DisplayObjectObject* to = host ? host->ObjectOfNode(const_cast<SObject*>(child)) : nullptr;
        if (!to)
            return false;
        SecurityContext* a = from ? SandboxOfDispatcher(core, from) : nullptr;
        SecurityContext* b = SandboxOfDispatcher(core, to);
        return !a || !b || a == b || a->CanAccess(b, false);
    };
    // Flattening is finished before any data object is made. The styles point to the drawings' own
    // command lists, so those must stay in place until Run is done.
    DrawCommandList::Flatten(node, &flat, identity, recurse, mayRead);
    ReadBack(env, out).Run(flat);
    return out;
}

} // namespace

ScriptObject* GraphicsDataNatives::readGraphicsData(MethodEnv* env, GraphicsObject* self, bool recurse)
{
    ScriptObject* out = nullptr;
    Exception* thrown = nullptr;
    {
        // Flattening a deep drawing is costly enough for the profile to show it; the span ends
        // also when making the data objects throws.
        corvex::TelemetrySpan span(Core(env)->telemetrySession(), ".as.readGraphicsData");
        // The error is caught inside the block, so the span's destructor runs at the closing
        // brace. Left alone, the error would pass this frame without running it.
        thrown = catchException(env->core(), [&] { out = ReadGraphicsData(env, self, recurse); });
    }
    // Thrown again only after the span has ended, so the script still sees its own error.
    if (thrown)
        env->core()->throwException(thrown);
    return out;
}

void GraphicsDataNatives::acceptValue(MethodEnv* env, ScriptObject*, String* name, String* value, int32_t restc,
                                      const Atom* restv)
{
    // Returns quietly at the first match: "round" against "none", "round" stops at the second. The
    // kind is tested before the cast, so values that aren't strings are passed over. A null value
    // skips the loop and goes straight to the error, which names the parameter, not the value.
    for (int32_t i = 0; value && i < restc; ++i)
        if (atomKind(restv[i]) == kStringType && !isNull(restv[i]) &&
            value->equals(static_cast<const String*>(atomPtr(restv[i]))))
            return;
    CallerTop(env)->throwArgumentError1(ErrorId::kParameterNotAccepted, name);
}

} // namespace kestrel_api
