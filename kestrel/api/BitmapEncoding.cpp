// BitmapData.encode: a rectangle of the bitmap compressed as PNG, JPEG or JPEG XR into a byte
// array, by the class of the options object given. The encoders write into memory of their
// own; the bytes reach the array in one write that cannot fail once room is made, since a
// script error unwinds without running destructors.
#include <cstdint>
#include <vector>

#include "kestrel/api/BitmapDataObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/debugger/profiler/PngWriter.h"
#include "kestrel/render/bitmap/BitmapEncoders.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "vm/builtins/ByteArray.h"
#include "vm/builtins/ByteArrayObject.h"
#include "vm/core/ErrorIds.h"

using namespace corvex;

namespace kestrel_api {

namespace {

constexpr int32_t kInvalidParameter = 2004;

// What the PNG writer writes to: memory it may seek back in to fill in a chunk's length.
class MemoryPngStream : public PngOutputStream {
public:
    explicit MemoryPngStream(std::vector<uint8_t>* bytes) : bytes_(bytes) {}
    bool Begin(Canvas*) override { return true; }
    bool Write(const uint8_t* b, size_t n) override
    {
        if (position_ + n > bytes_->size())
            bytes_->resize(position_ + n);
        std::copy(b, b + n, bytes_->begin() + ptrdiff_t(position_));
        position_ += n;
        return true;
    }
    uint64_t Tell() override { return position_; }
    void Seek(uint64_t position) override { position_ = size_t(position); }
    bool Finish() override { return true; }

private:
    std::vector<uint8_t>* bytes_;
    size_t position_ = 0;
};

Atom Slot(MethodEnv* env, ScriptObject* o, const char* name)
{
    return env->toplevel()->getpublicproperty(o->toAtom(), env->core()->internConstantStringLatin1(name));
}

enum class Kind { kPng, kJpeg, kJpegXr };

// The compressor's settings, read and checked before anything is held.
struct Settings {
    Kind kind = Kind::kPng;
    bool fastCompression = false;
    uint32_t quality = 0;
    uint32_t quantization = 0;
    JpegXrColorSpace colorSpace = JpegXrColorSpace::k444;
    uint32_t trimFlexBits = 0;
};

Settings SettingsOf(MethodEnv* env, Atom value)
{
    PlayerToplevel* caller = CallerTop(env);
    auto* compressor = static_cast<ScriptObject*>(atomPtr(value));
    Settings s;
    if (IsInstanceOf(env, value, "kestrel.display.PNGEncoderOptions")) {
        s.kind = Kind::kPng;
        s.fastCompression = AvmCore::boolean(Slot(env, compressor, "fastCompression"));
    } else if (IsInstanceOf(env, value, "kestrel.display.JPEGEncoderOptions")) {
        s.kind = Kind::kJpeg;
        s.quality = AvmCore::toUInt32(Slot(env, compressor, "quality"));
        if (s.quality > 100)
            caller->throwRangeError(ErrorId::kIndexOutOfBounds);
    } else if (IsInstanceOf(env, value, "kestrel.display.JPEGXREncoderOptions")) {
        s.kind = Kind::kJpegXr;
        s.quantization = AvmCore::toUInt32(Slot(env, compressor, "quantization"));
        if (s.quantization > 100)
            caller->throwRangeError(ErrorId::kIndexOutOfBounds);
        const Atom name = Slot(env, compressor, "colorSpace");
        if (isNullOrUndefined(name))
            caller->throwTypeErrorName(ErrorId::kParameterNull, "colorspace");
        const std::string text = Utf8Text(env->core()->string(name));
        if (text == "4:2:0")
            s.colorSpace = JpegXrColorSpace::k420;
        else if (text == "4:2:2")
            s.colorSpace = JpegXrColorSpace::k422;
        else if (text == "4:4:4" || text == "auto")
            s.colorSpace = JpegXrColorSpace::k444;
        else
            caller->throwArgumentError(kInvalidParameter);
        s.trimFlexBits = AvmCore::toUInt32(Slot(env, compressor, "trimFlexBits"));
        if (s.trimFlexBits > 255)
            caller->throwRangeError(ErrorId::kIndexOutOfBounds);
    } else {
        caller->throwArgumentError(kInvalidParameter);
    }
    return s;
}

bool Compress(const Settings& s, BitmapDataCore* core, const SRECT& rect, std::vector<uint8_t>* out)
{
    Canvas* canvas = core->GetCanvas();
    switch (s.kind) {
        case Kind::kPng: {
            MemoryPngStream stream(out);
            return PngWriter::WriteSeekable(canvas, rect, &stream, s.fastCompression);
        }
        case Kind::kJpeg:
            return EncodeJpeg(canvas, rect, int32_t(s.quality), out);
        case Kind::kJpegXr:
            return EncodeJpegXr(canvas, rect, core->IsTransparent(), s.quantization, s.colorSpace, s.trimFlexBits,
                                out);
    }
    return false;
}

// Room for count more bytes at the array's position, without a script error; false when the
// memory cannot be had.
bool MakeRoom(ByteArray& array, size_t count)
{
    const uint64_t end = uint64_t(array.position) + count;
    if (end > ByteArray::kMaxSize)
        return false;
    ByteArray::Grower grower(&array, uint32_t(end));
    return grower.ensureCapacity(false);
}

}  // namespace

ScriptObject* BitmapDataClass::encode(MethodEnv* env, BitmapDataObject* self, ScriptObject* rect, Atom compressor,
                                      ScriptObject* byteArray)
{
    BitmapDataCore* core = self->checkValid(env);
    PlayerToplevel* caller = CallerTop(env);
    caller->checkNull(rect, "rectangle");
    if (isNullOrUndefined(compressor))
        caller->throwTypeErrorName(ErrorId::kParameterNull, "compressor");
    const SRECT clip = ClippedPixelRectOf(env, core, rect);
    if (clip.IsEmpty())
        caller->throwArgumentError(ErrorId::kIndexOutOfBounds);
    ByteArrayObject* output =
        byteArray ? static_cast<ByteArrayObject*>(byteArray)
                  : static_cast<ByteArrayObject*>(env->toplevel()->builtinClass(Toplevel::kByteArrayClass)->constructObject());
    ByteArray& array = output->byteArray();
    if (array.isShareable())
        caller->throwArgumentError(ErrorId::kSharedByteArrayRefused);
    const Settings settings = SettingsOf(env, compressor);

    // No script error may be raised from here until the bytes are freed.
    auto* encoded = new std::vector<uint8_t>();
    array.inNativeUse = true;
    const bool ok = Compress(settings, core, clip, encoded);
    // What an encoder wrote before failing stays in the array, as it would had it written there.
    const bool room = MakeRoom(array, encoded->size());
    if (room && !encoded->empty())
        array.write(encoded->data(), uint32_t(encoded->size()));
    array.inNativeUse = false;
    delete encoded;
    if (!room)
        caller->throwMemoryError(ErrorId::kOutOfMemory);
    if (!ok)
        caller->throwErrorOfClass(Toplevel::kErrorClass, PlayerErrorId::kOperationFailed);
    return output;
}

}  // namespace kestrel_api
