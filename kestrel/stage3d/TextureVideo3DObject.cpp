#include "kestrel/stage3d/TextureVideo3DObject.h"

#include <cstdio>

#include "gc/GC.h"
#include "kestrel/api/CameraObject.h"
#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/NetStreamObject.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/StageServices.h"
#include "kestrel/media/netstream/YUVToRGBMatrix.h"
#include "kestrel/media/video/VideoCodec.h"
#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/player/StreamVideoOutput.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/video/VideoDecompressor.h"
#include "kestrel/render/video/VideoTexturePlane.h"
#include "kestrel/stage3d/Context3DBackend.h"
#include "kestrel/stage3d/Context3DObject.h"
#include "kestrel/stage3d/Context3DResource.h"
#include "kestrel/stage3d/Stage3DScript.h"
#include "kestrel/swf/CharacterDef.h"
#include "vm/core/MethodEnv.h"

namespace kestrel_stage3d {

namespace {

// The private node's character: a script-made video's id and a 320 x 240 picture.
constexpr uint16_t kScriptVideoId = 0xFFF7;
constexpr int32_t kNodeWidthTwips = 6400;
constexpr int32_t kNodeHeightTwips = 4800;
constexpr uint8_t kRenderLogLevel = 1;

const uint16_t kTextureVideoLog = CoreProfiler::RegisterLogCategory("TextureVideo");

const char* const kColorSpaceNames[] = {
    "BT.601",  "BT.709",  "SMP240M", "USFCC",   "Custom",  "Unknown", "RGB",
    "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown",
    "Unknown", "Unknown", "BT.601 full range", "BT.709 full range", "SMP240M full range", "USFCC full range",
    "Custom full range", "Unknown"};
constexpr int32_t kColorSpaceCount = int32_t(sizeof(kColorSpaceNames) / sizeof(kColorSpaceNames[0]));

const char* StatusOf(int32_t state)
{
    return state == VideoTextureTarget::kStateSoftware      ? "software"
           : state == VideoTextureTarget::kStateAccelerated ? "accelerated"
                                                            : "unavailable";
}

// The log reads the state as the decoders number them: only 0 is unavailable there.
const char* LoggedStatusOf(int32_t state)
{
    return state == VideoTextureTarget::kStateUnavailable   ? "unavailable"
           : state == VideoTextureTarget::kStateAccelerated ? "accelerated"
                                                            : "software";
}

corvex::ScriptObject* ObjectOf(corvex::Atom a)
{
    return corvex::isObjectAtom(a) && !corvex::isNull(a) ? static_cast<corvex::ScriptObject*>(corvex::atomPtr(a))
                                                          : nullptr;
}

}  // namespace

const char* TextureVideo3DObject::ColorSpaceName(int32_t index)
{
    return index >= 0 && index < kColorSpaceCount ? kColorSpaceNames[index] : "Unknown";
}

std::string TextureVideo3DObject::RenderStateLogLine(int32_t state, int32_t colorSpaceIndex, const char* codec)
{
    std::string line = std::string("Dispatch VideoTexture event type: renderState, status: ") + LoggedStatusOf(state) +
                       ", colorspace: " + ColorSpaceName(colorSpaceIndex);
    if (codec)
        line += std::string(", codec: ") + codec;
    return line;
}

TextureVideo3DObject::TextureVideo3DObject(corvex::VTable* vtable, corvex::ScriptObject* delegate)
    : TextureBase3DObject(vtable, delegate)
{
}

TextureVideo3DObject::~TextureVideo3DObject()
{
    DetachSource();
    plane_.reset();
    if (node_)
        node_->SetVideoTexture(nullptr);
    node_.reset();
    character_.reset();
    attached_ = nullptr;
}

bool TextureVideo3DObject::gcTrace(corvex::GC* gc, size_t cursor)
{
    if (cursor == 0)
        gc->markItem(attached_);
    return TextureBase3DObject::gcTrace(gc, cursor);
}

Context3DVideoTexture* TextureVideo3DObject::video() const { return static_cast<Context3DVideoTexture*>(resource_); }

void TextureVideo3DObject::Init(corvex::MethodEnv* env, Context3DObject* context, Context3DBackend* backend)
{
    isVideo_ = true;
    MakeNode();
    Context3DVideoTexture* made = backend->CreateVideoTexture();
    InitCommon(context, made, made ? made->format : 0);
    if (!made)
        Raise(env, kClassError, kCreationFailed);
}

void TextureVideo3DObject::MakeNode()
{
    // A video character of its own, never entered in a movie's dictionary, marked as feeding
    // a texture.
    character_ = std::make_unique<CharacterDef>();
    CharacterDef* c = character_.get();
    c->id = kScriptVideoId;
    c->type = kCharVideo;
    c->bounds = SRECT::Make(0, kNodeWidthTwips, 0, kNodeHeightTwips);
    c->edgeBounds = c->bounds;
    c->video.frameCount = 0;
    c->video.fixedFrame = CharacterDef::Video::kFollowRatio;
    c->video.codec = 0;
    c->video.flags = CharacterDef::Video::kTextureTarget;
    c->flags |= CharacterDef::kFlagGenerated;
    node_ = std::make_unique<SObject>();
    node_->SetCharacter(c);
    node_->flags = (node_->flags | SObject::kDetached) & ~uint32_t(SObject::kVisible);
    node_->SetVideoTexture(this);
}

void TextureVideo3DObject::SetBackendOption(int32_t value)
{
    if (Context3DVideoTexture* t = video())
        t->option = value;
}

void TextureVideo3DObject::RequireOwner(corvex::MethodEnv* env) const
{
    Context3DVideoTexture* t = video();
    if (!t || !t->HasOwner())
        Raise(env, kClassError, kDisposed);
}

void TextureVideo3DObject::DetachSource()
{
    source_.Detach(node_.get());
    FreePlaneBuffers();
    if (Context3DVideoTexture* t = video())
        t->source = 0;
    toldState_ = toldColorSpace_ = -1;
}

void TextureVideo3DObject::Dispose()
{
    DetachSource();
    if (context_)
        context_->ForgetVideoTexture(this);
    TextureBase3DObject::Dispose();
}

bool TextureVideo3DObject::BeginAttach(corvex::MethodEnv* env, corvex::Atom source)
{
    // A texture whose context went takes no source; any other keeps what it was given, and a
    // null one stops the pictures.
    RequireOwner(env);
    corvex::ScriptObject* o = ObjectOf(source);
    corvex::GC::writeBarrierRC(&attached_, o);
    if (!node_)
        return false;
    if (!o) {
        DetachSource();
        return false;
    }
    return true;
}

void TextureVideo3DObject::attachNetStream(corvex::MethodEnv* env, TextureVideo3DObject* self, corvex::Atom netStream)
{
    if (!self->BeginAttach(env, netStream))
        return;
    // A stream's frames are decoded onto the node from now on; anything else, or the stream
    // already shown, leaves what the node shows.
    if (!kestrel_api::IsInstanceOfClass(netStream, kestrel_api::Top(env)->findClassByName("kestrel.net.NetStream")))
        return;
    const std::shared_ptr<StreamVideoOutput>& output =
        static_cast<kestrel_api::NetStreamObject*>(ObjectOf(netStream))->VideoOutput();
    if (!output || output.get() == self->source_.Stream())
        return;
    self->toldState_ = self->toldColorSpace_ = -1;
    if (self->source_.AttachStream(self->node_.get(), output)) {
        self->video()->source = 1;
        self->FreePlaneBuffers();
    }
}

void TextureVideo3DObject::attachCamera(corvex::MethodEnv* env, TextureVideo3DObject* self, corvex::Atom camera)
{
    if (!self->BeginAttach(env, camera))
        return;
    // A held camera draws its pictures into the node from its next frame on; the camera
    // already shown is not attached again.
    auto* core = static_cast<PlayerAvmCore*>(env->core());
    CameraInstance* instance = kestrel_api::CameraInstanceOf(core, camera);
    if (!instance)
        return;
    if (self->source_.AttachCamera(self->node_.get(), instance)) {
        self->video()->source = 1;
        self->toldState_ = self->toldColorSpace_ = -1;
    }
}

int32_t TextureVideo3DObject::VideoExtent(bool width) const
{
    // The stream's decoded size while one feeds the node (a stream no picture sized yet looks
    // again); else the size of the picture the back end's texture holds.
    if (StreamVideoOutput* stream = source_.Stream()) {
        if ((width ? stream->FrameWidth() : stream->FrameHeight()) == 0)
            stream->RefreshSize();
        return width ? stream->FrameWidth() : stream->FrameHeight();
    }
    if (Context3DVideoTexture* t = video())
        return width ? t->FrameWidth() : t->FrameHeight();
    return 0;
}

int32_t TextureVideo3DObject::get_videoWidth(corvex::MethodEnv*, TextureVideo3DObject* self)
{
    return self->VideoExtent(true);
}

int32_t TextureVideo3DObject::get_videoHeight(corvex::MethodEnv*, TextureVideo3DObject* self)
{
    return self->VideoExtent(false);
}

void TextureVideo3DObject::FrameShown(SObject* node, int32_t state, int32_t colorSpace)
{
    Context3DVideoTexture* t = video();
    PixelBuffer* frame = node ? node->Aux().videoFrame : nullptr;
    // A source let go may still draw the picture it was working on: the texture takes no
    // more once it has none.
    if (!t || t->source == 0 || node != node_.get() || !frame || frame->notDisplayable ||
        frame->Format() != uint32_t(VideoDecompressor::kBitmapFormat32))
        return;
    frame->LockBits(false);
    const bool taken = frame->Bits() && t->SetFrame(frame->Bits(), frame->RowBytes(), frame->Width(), frame->Height());
    frame->UnlockBits();
    if (!taken)
        return;
    // A stream that went on with a decoder of the processor: the hardware one is no longer fed.
    if (t->GetHardwareDecoder())
        t->ForgetHardwareDecoder();
    TellPicture(state, colorSpace);
}

KestrelVideo::VideoCodec* TextureVideo3DObject::CreateHardwareDecoder(int32_t codec)
{
    Context3DVideoTexture* t = video();
    if (codec != int32_t(KestrelVideo::kCodecH264) || !t || !t->HasOwner() || !t->CreateHardwareDecoder())
        return nullptr;
    KestrelVideo::VideoCodec* made = t->GetHardwareDecoder();
    if (made)
        made->AddRef();
    return made;
}

bool TextureVideo3DObject::HardwareFrameShown(const KestrelVideo::VideoFrame& frame)
{
    Context3DVideoTexture* t = video();
    if (!t || !frame.producer || frame.producer != t->GetHardwareDecoder())
        return false;
    float matrix[9];
    const bool fullRange = frame.fullRange != 0;
    ComputeYUVToRGBMatrix(frame.colourMatrix, fullRange, matrix);
    t->SetColourConversion(matrix, int32_t(frame.colourMatrix), fullRange ? 0.0f : 16.0f);
    if (!t->HardwareFrameUpdated(int32_t(frame.displayWidth), int32_t(frame.displayHeight)))
        return false;
    TellPicture(VideoTextureTarget::kStateAccelerated, VideoTextureTarget::ColorSpaceOf(frame.colourMatrix, fullRange));
    return true;
}

coreplayer::BufferedVideoPlane* TextureVideo3DObject::GetPlane() { return plane_.get(); }

bool TextureVideo3DObject::CreatePlane(int32_t width, int32_t height)
{
    // A texture that lost its back end takes no pictures; the plane it has stays.
    Context3DVideoTexture* t = video();
    if (!t || !t->HasOwner() || width < 1 || height < 1 || width > Context3DVideoTexture::kMaxSide ||
        height > Context3DVideoTexture::kMaxSide)
        return false;
    if (!plane_)
        plane_ = std::make_unique<VideoTexturePlane>();
    return plane_->SetVideoSize(width, height);
}

void TextureVideo3DObject::FreePlaneBuffers()
{
    // The stream that held them may go without giving them back; the texture keeps its copy of
    // the last picture.
    if (plane_)
        for (bool& held : plane_->inUse)
            held = false;
}

void* TextureVideo3DObject::CreateSliceAccelerator()
{
    Context3DVideoTexture* t = video();
    if (!t || !t->HasOwner() || !t->CanCreateSliceAccelerator())
        return nullptr;
    return t->CreateSliceAccelerator();
}

void TextureVideo3DObject::SetColourConversion(const float* matrix, int32_t colourCode, float lumaOffset)
{
    planeColourCode_ = colourCode;
    planeFullRange_ = lumaOffset == 0.0f;
    if (Context3DVideoTexture* t = video())
        t->SetColourConversion(matrix, colourCode, lumaOffset);
}

void TextureVideo3DObject::FrameUpdated()
{
    Context3DVideoTexture* t = video();
    const uint8_t* pixels = nullptr;
    int32_t stride = 0, width = 0, height = 0;
    // As FrameShown: a source let go may still hand over the picture it was working on.
    if (!t || t->source == 0 || !plane_ || !plane_->CurrentPixels(&pixels, &stride, &width, &height) ||
        !t->SetFrame(pixels, stride, width, height))
        return;
    if (t->GetHardwareDecoder())
        t->ForgetHardwareDecoder();
    TellPicture(VideoTextureTarget::kStateSoftware,
                VideoTextureTarget::ColorSpaceOf(uint32_t(planeColourCode_), planeFullRange_));
}

bool TextureVideo3DObject::HasTexture()
{
    Context3DVideoTexture* t = video();
    return t && t->HasOwner();
}

void TextureVideo3DObject::SetFed(bool fed)
{
    if (Context3DVideoTexture* t = video())
        t->source = fed ? 1 : 0;
}

void TextureVideo3DObject::TellPicture(int32_t state, int32_t colorSpace)
{
    // The first picture after a change of source or of the way pictures come tells the script.
    if (state != toldState_ || colorSpace != toldColorSpace_) {
        toldState_ = state;
        toldColorSpace_ = colorSpace;
        DispatchRenderState(state, colorSpace);
    }
    DispatchTextureReady();
}

void TextureVideo3DObject::DispatchRenderState(int32_t state, int32_t colorSpaceIndex)
{
    // 1. The decoder is named only to content that may be told the display context.
    auto* core = static_cast<PlayerAvmCore*>(this->core());
    std::string description;
    const char* codec = nullptr;
    kestrel_api::DisplayNodeHost* host = core->nodeHost();
    kestrel_api::StageServices* services = host ? host->Services() : nullptr;
    if (services && services->DisplayContextInfoAllowed())
        if (StreamVideoOutput* stream = source_.Stream(); stream && stream->DescribeDecoder(&description))
            codec = description.c_str();
    // 2-4. The status and colour space, and the log line.
    const char* status = StatusOf(state);
    const char* colorSpace = ColorSpaceName(colorSpaceIndex);
    CoreProfiler::LogText(kTextureVideoLog, kRenderLogLevel, RenderStateLogLine(state, colorSpaceIndex, codec).c_str());
    // 5. The event, to listeners there are.
    DispatchVideoTextureEvent("renderState", false, false, status, colorSpace, codec);
}

void TextureVideo3DObject::DispatchTextureReady()
{
    if (Context3DVideoTexture* t = video(); t && t->TakeFrameReady())
        DispatchSimpleEvent("textureReady");
}

}  // namespace kestrel_stage3d
