// BitmapData as scripts see it: a handle on a bitmap-data core of the render layer, which does
// all pixel work. The glue here checks arguments, converts colours and rectangles, and reports
// what changed. Display objects and fills that show a core register their node as its user,
// which keeps the core alive and tells the node when the pixels change.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/SMATRIX.h"
#include "core/SRECT.h"
#include "kestrel/api/EventDispatcherObject.h"
#include "vm/core/ClassClosure.h"

struct CharacterDef;
class BitmapDataCore;
class BitmapDataHost;
class SObject;

namespace corvex {
class String;
}

namespace kestrel_api {

class DisplayObjectObject;

class BitmapDataObject : public EventDispatcherObject {
public:
    BitmapDataObject(corvex::VTable* vtable, corvex::ScriptObject* delegate)
        : EventDispatcherObject(vtable, delegate) {}
    ~BitmapDataObject() override;

    BitmapDataCore* core() const { return m_core; }
    // Takes over the caller's reference on `core` and drops the one held before.
    void setCore(BitmapDataCore* core, std::shared_ptr<BitmapDataHost> host);
    // The core, with a drawable canvas when `ensureCanvas`; ArgumentError 2015 when there is
    // none (never constructed or disposed).
    BitmapDataCore* checkValid(corvex::MethodEnv* env, bool ensureCanvas = true);
    // The object and the pixels its core accounts to the collector.
    size_t bytesUsed() const override;
    // The core, so that a memory sampler hears of its pixels' changes as this object's.
    const corvex::ScriptObject* visitOwnedBlocks(corvex::OwnedBlockVisitor& visitor) const override;
    // What the telemetry receiver knows this bitmap by; 0 when it was made unconnected.
    uint32_t telemetryId = 0;

private:
    BitmapDataCore* m_core = nullptr;
    // Cores are destroyed by their last holder, possibly after the machine is gone.
    std::shared_ptr<BitmapDataHost> m_host;
};

// The users a display object's node holds on cores (its bitmap or its fills' bitmaps). Each
// entry is one reference that keeps the core alive and has the node redrawn on changes.
struct BitmapUsers {
    struct Entry {
        BitmapDataCore* core;
        SObject* node;
        std::shared_ptr<BitmapDataHost> host;
    };
    ~BitmapUsers() { clear(); }
    void add(BitmapDataCore* core, SObject* node, std::shared_ptr<BitmapDataHost> host);
    void clear();
    std::unique_ptr<std::vector<Entry>> entries;
};

class BitmapDataClass : public corvex::ClassClosure {
public:
    explicit BitmapDataClass(corvex::VTable* cvtable);
    static corvex::ClassClosure* create(corvex::VTable* cvtable);
    static corvex::ScriptObject* createInstance(corvex::ClassClosure* cls);

    using Self = BitmapDataObject;
    using Env = corvex::MethodEnv;
    using Obj = corvex::ScriptObject;
    static void ctor(Env* env, Self* self, int32_t width, int32_t height, bool transparent, uint32_t fillColor);
    static int32_t get_width(Env* env, Self* self);
    static int32_t get_height(Env* env, Self* self);
    static bool get_transparent(Env* env, Self* self);
    static Obj* clone(Env* env, Self* self);
    static void dispose(Env* env, Self* self);
    static void lock(Env* env, Self* self);
    static void unlock(Env* env, Self* self, Obj* changeRect);
    static uint32_t getPixel(Env* env, Self* self, int32_t x, int32_t y);
    static uint32_t getPixel32(Env* env, Self* self, int32_t x, int32_t y);
    static void setPixel(Env* env, Self* self, int32_t x, int32_t y, uint32_t color);
    static void setPixel32(Env* env, Self* self, int32_t x, int32_t y, uint32_t color);
    static void fillRect(Env* env, Self* self, Obj* rect, uint32_t color);
    static void colorTransform(Env* env, Self* self, Obj* rect, Obj* colorTransform);
    static void floodFill(Env* env, Self* self, int32_t x, int32_t y, uint32_t color);
    static Obj* getColorBoundsRect(Env* env, Self* self, uint32_t mask, uint32_t color, bool findColor);
    static corvex::Atom compare(Env* env, Self* self, Self* other);
    static bool hitTest(Env* env, Self* self, Obj* firstPoint, uint32_t firstAlphaThreshold, corvex::Atom secondObject,
                        Obj* secondBitmapDataPoint, uint32_t secondAlphaThreshold);
    static void copyPixels(Env* env, Self* self, Self* source, Obj* sourceRect, Obj* destPoint, Self* alphaBitmapData,
                           Obj* alphaPoint, bool mergeAlpha);
    static void copyChannel(Env* env, Self* self, Self* source, Obj* sourceRect, Obj* destPoint,
                            uint32_t sourceChannel, uint32_t destChannel);
    static void merge(Env* env, Self* self, Self* source, Obj* sourceRect, Obj* destPoint, uint32_t redMultiplier,
                      uint32_t greenMultiplier, uint32_t blueMultiplier, uint32_t alphaMultiplier);
    static uint32_t threshold(Env* env, Self* self, Self* source, Obj* sourceRect, Obj* destPoint,
                              corvex::String* operation, uint32_t threshold, uint32_t color, uint32_t mask,
                              bool copySource);
    static void paletteMap(Env* env, Self* self, Self* source, Obj* sourceRect, Obj* destPoint, Obj* redArray,
                           Obj* greenArray, Obj* blueArray, Obj* alphaArray);
    static int32_t pixelDissolve(Env* env, Self* self, Self* source, Obj* sourceRect, Obj* destPoint,
                                 int32_t randomSeed, int32_t numPixels, uint32_t fillColor);
    static void applyFilter(Env* env, Self* self, Self* source, Obj* sourceRect, Obj* destPoint, Obj* filter);
    static Obj* generateFilterRect(Env* env, Self* self, Obj* sourceRect, Obj* filter);
    static void draw(Env* env, Self* self, corvex::Atom source, Obj* matrix, Obj* colorTransform,
                     corvex::String* blendMode, Obj* clipRect, bool smoothing);
    static void drawWithQuality(Env* env, Self* self, corvex::Atom source, Obj* matrix, Obj* colorTransform,
                                corvex::String* blendMode, Obj* clipRect, bool smoothing, corvex::String* quality);
    static void scroll(Env* env, Self* self, int32_t x, int32_t y);
    static void noise(Env* env, Self* self, int32_t randomSeed, uint32_t low, uint32_t high, uint32_t channelOptions,
                      bool grayScale);
    static void perlinNoise(Env* env, Self* self, double baseX, double baseY, uint32_t numOctaves,
                            int32_t randomSeed, bool stitch, bool fractalNoise, uint32_t channelOptions,
                            bool grayScale, Obj* offsets);
    // Blocks of pixels to and from byte arrays (4-byte words in the array's byte order) and
    // vectors, straight ARGB; and the four channels' counts.
    static Obj* getPixels(Env* env, Self* self, Obj* rect);
    static void copyPixelsToByteArray(Env* env, Self* self, Obj* rect, Obj* data);
    static void setPixels(Env* env, Self* self, Obj* rect, Obj* inputByteArray);
    static Obj* getVector(Env* env, Self* self, Obj* rect);
    static void setVector(Env* env, Self* self, Obj* rect, Obj* inputVector);
    static Obj* histogram(Env* env, Self* self, Obj* rect);
    // The rectangle as PNG, JPEG or JPEG XR by the options object's class, written at the
    // array's position (a new array when none is given).
    static Obj* encode(Env* env, Self* self, Obj* rect, corvex::Atom compressor, Obj* byteArray);

    // Bitmap: shows the bitmap data (or nothing for null) as the node's only drawing, its place
    // snapped to whole pixels as `snapping` ("never", "always" or "auto") says.
    static void showInBitmap(Env* env, Obj* self, Self* bitmapData, bool smoothing, corvex::String* snapping);
    static corvex::String* checkSnapping(Env* env, Obj* self, corvex::String* value);
    // Bitmap: whether its node still shows the image its timeline placed (or its loader loaded)
    // rather than its bitmap data's own pixels.
    static bool showsPlacedImage(Env* env, Obj* self);
    // A Bitmap that script makes: its class may be linked to a bitmap symbol only. Answers the
    // bitmap data it starts with: the given one, else the linked symbol's pixels, else null.
    static Self* checkLinkedSymbol(Env* env, Obj* self, Self* given);
};

// The twips matrix of a bitmap or shader fill from the script Matrix (null: one pixel per
// pixel).
SMATRIX FillMatrixOf(corvex::MethodEnv* env, corvex::ScriptObject* matrix);

// Records a bitmap fill (or line fill) of the core in the node's drawing, through the script
// Matrix (null: one pixel per pixel), the node holding the core as its user.
void AttachBitmapFill(corvex::MethodEnv* env, DisplayObjectObject* owner, SObject* node, BitmapDataCore* core,
                      corvex::ScriptObject* matrix, bool repeat, bool smooth, bool line);

// A new script BitmapData showing `core`; takes over the caller's reference on it.
BitmapDataObject* NewBitmapDataObject(corvex::MethodEnv* env, BitmapDataCore* core);

// A Bitmap gets bitmap data over the pixels of a bitmap character (a loaded image, an image
// a timeline placed); nothing happens when the character has none or the Bitmap has bitmap
// data already. The Bitmap keeps showing what its node shows: only its property is set.
void ShowCharacterPixels(DisplayObjectObject* bitmap, CharacterDef* image);

// The pixel rectangle of a script Rectangle: ends rounded to the nearest integer and kept
// within +-1073741823.
SRECT PixelRectOf(corvex::MethodEnv* env, corvex::ScriptObject* rect);
// The same rectangle clipped to the core's bitmap; the empty rectangle when nothing is left.
SRECT ClippedPixelRectOf(corvex::MethodEnv* env, BitmapDataCore* core, corvex::ScriptObject* rect);

}  // namespace kestrel_api
