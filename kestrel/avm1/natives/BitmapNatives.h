#pragma once
// What kestrel.display.BitmapData, the kestrel.filters classes and the clip methods that show
// bitmaps share: the native peers of their objects, the argument readers and the builders of
// new script objects for engine objects.
#include <cstdint>
#include <memory>

#include "core/SMATRIX.h"
#include "core/SRECT.h"
#include "kestrel/avm1/object/ScriptObject.h"

class BitmapDataCore;
class BitmapDataHost;
class FilterList;
class NativeFilter;
class SObject;

namespace avm1 {

class Interpreter;

namespace natives {

// The object kinds of bitmap data and of the filters (the kind byte a script sees through
// the natives; filter kinds are the engine's own, 28 to 36).
constexpr uint8_t kBitmapDataKind = 27;

// The script's hold on a bitmap data core: one reference, and the host it draws with.
struct BitmapDataPeer : NativePeer {
    BitmapDataCore* core = nullptr;
    std::shared_ptr<BitmapDataHost> host;
    ~BitmapDataPeer() override;
};

// The native filter of a filter object, owned.
struct FilterPeer : NativePeer {
    std::unique_ptr<NativeFilter> filter;
    ~FilterPeer() override;
};

// The player's bitmap host for the running code's version (made when the interpreter has
// none).
std::shared_ptr<BitmapDataHost> BitmapHostFor(Interpreter& in);
// The core of a BitmapData object, or null.
BitmapDataCore* BitmapDataOf(const ScriptAtom& value);
// A bitmap argument, held for one call: a BitmapData object's core, or the pixels of a clip
// that shows a bitmap (an image loaded into it), shared for the call and let go after it. A
// clip's pixels are given only to code whose sandbox may read its content. With `prepare` the
// core gets drawable pixels of its own.
class BitmapArg {
public:
    BitmapArg() = default;
    BitmapArg(Interpreter& in, const ScriptAtom& value, bool prepare) { Read(in, value, prepare); }
    ~BitmapArg() { Release(); }
    BitmapArg(const BitmapArg&) = delete;
    BitmapArg& operator=(const BitmapArg&) = delete;
    BitmapDataCore* Read(Interpreter& in, const ScriptAtom& value, bool prepare);
    BitmapDataCore* Core() const { return core_; }

private:
    void Release();
    BitmapDataCore* core_ = nullptr;
    bool made_ = false;
};
// A new BitmapData object holding `core`, whose reference (taken here when `counted` is
// false) it takes over. With `proto` null it is the class's, found by name: undefined when
// the class is gone.
ScriptAtom WrapBitmapData(Interpreter& in, BitmapDataCore* core, bool counted, ScriptObject* proto = nullptr);
// A blend-mode argument: null and undefined are normal (1), a number its whole part from 1 to
// 15, a string or name its mode's name (with case, "opaque" 0 among them); false for anything
// else.
bool ParseBlendModeArg(Interpreter& in, const ScriptAtom& value, uint8_t* mode);
// The native filter of a filter object, or null.
NativeFilter* FilterOf(const ScriptAtom& value);
// A new filter object of the filter's class holding a copy of it; a bare object when the
// class is gone.
ScriptAtom FilterToScript(Interpreter& in, const NativeFilter& filter);

// Argument readers: false when the value is no object with the members.
bool ReadRectArg(Interpreter& in, const ScriptAtom& value, SRECT* out);
bool ReadPointArg(Interpreter& in, const ScriptAtom& value, SPOINT* out);
// A new kestrel.geom.Rectangle of pixel coordinates.
ScriptAtom MakeRectangle(Interpreter& in, const SRECT& r);

// Shows the core through the node's drawing list as a bitmap fill through `matrix` (bitmap
// pixels to twips), the node registered as a user of the core until its drawing is cleared.
void AddBitmapFill(Interpreter& in, SObject* node, BitmapDataCore* core, const SMATRIX& matrix, bool repeat,
                   bool smooth);

// The clip's `filters` as new filter objects, and a script array of filter objects given to
// it (the list is emptied first; anything that is no filter is left out; a value that is no
// object gives none). False when the array is refused as too long.
ScriptAtom FiltersToScript(Interpreter& in, const FilterList* filters);
bool FiltersFromScript(Interpreter& in, const ScriptAtom& value, FilterList* out);

// The first `count` elements of an array value as floats: numbers as they are, anything else
// through the number conversion, 0 past the array's end. False, with `out` untouched, for a
// value that is no object.
bool ReadNumberArray(Interpreter& in, const ScriptAtom& value, float* out, int32_t count);

}  // namespace natives
}  // namespace avm1
