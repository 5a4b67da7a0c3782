#pragma once
// kestrel.display3D.textures.VideoTexture: a texture that shows the pictures of a NetStream or
// a camera. It owns a private video node, never on a display list, which the stream's output
// or the camera feeds as it feeds a Video's node; each picture the node takes goes on to the
// back end's video texture, and the script hears "renderState" when the way the pictures come
// changes and "textureReady" after each one.
#include <cstdint>
#include <memory>
#include <string>

#include "kestrel/api/VideoNodeSource.h"
#include "kestrel/render/video/VideoTextureTarget.h"
#include "kestrel/stage3d/PlayerMadeClass.h"
#include "kestrel/stage3d/Texture3DObjects.h"
#include "vm/core/Atom.h"

struct CharacterDef;
class SObject;
class VideoTexturePlane;

namespace kestrel_stage3d {

class Context3DVideoTexture;

class TextureVideo3DObject : public TextureBase3DObject, public VideoTextureTarget {
public:
    // Out of line, as the destructor: the node's types are complete only there.
    TextureVideo3DObject(corvex::VTable* vtable, corvex::ScriptObject* delegate);
    ~TextureVideo3DObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    // ---- natives
    static void attachNetStream(corvex::MethodEnv* env, TextureVideo3DObject* self, corvex::Atom netStream);
    static void attachCamera(corvex::MethodEnv* env, TextureVideo3DObject* self, corvex::Atom camera);
    static int32_t get_videoWidth(corvex::MethodEnv* env, TextureVideo3DObject* self);
    static int32_t get_videoHeight(corvex::MethodEnv* env, TextureVideo3DObject* self);

    // ---- engine operations
    // Right after construction: the back end's video texture, Error 3684 when it makes none.
    void Init(corvex::MethodEnv* env, Context3DObject* context, Context3DBackend* backend);
    void SetBackendOption(int32_t value);
    // Lets go of the source, then of the back end's texture.
    void Dispose() override;
    // state 1 "software", 2 "accelerated", any other "unavailable"; the colour space by index.
    void DispatchRenderState(int32_t state, int32_t colorSpaceIndex);
    // "textureReady" when the back end's texture took a picture since the last one.
    void DispatchTextureReady();
    // The source's picture is in the node: it goes to the back end's texture.
    void FrameShown(SObject* node, int32_t state, int32_t colorSpace) override;
    // H.264 only, from the back end's texture; the caller gets a reference.
    KestrelVideo::VideoCodec* CreateHardwareDecoder(int32_t codec) override;
    bool HardwareFrameShown(const KestrelVideo::VideoFrame& frame) override;
    // The plane a stream's decoder uploads its pictures into, kept until the texture goes.
    coreplayer::BufferedVideoPlane* GetPlane() override;
    bool CreatePlane(int32_t width, int32_t height) override;
    // Asks the back end's texture whether it can make one first.
    void* CreateSliceAccelerator() override;
    void SetColourConversion(const float* matrix, int32_t colourCode, float lumaOffset) override;
    // The plane's current picture goes to the back end's texture.
    void FrameUpdated() override;
    // The back end's texture's source byte, which an attach sets and a detach clears.
    void SetFed(bool fed) override;
    // The back end's texture while its context keeps it. It is made by the context alone
    // (createVideoTexture), so one that went is not made again for a decompressor, and the
    // size comes with each picture.
    bool HasTexture() override;

    // The name of a colour-space index ("Unknown" for any without one).
    static const char* ColorSpaceName(int32_t index);
    // The log line of a render state (codec null: none named).
    static std::string RenderStateLogLine(int32_t state, int32_t colorSpaceIndex, const char* codec);

    // For the cases: the private node.
    SObject* node() const { return node_.get(); }

private:
    Context3DVideoTexture* video() const;
    // The private node with its video character; none when the player has no movie.
    void MakeNode();
    // Error 3694 once the back end's texture lost its back end.
    void RequireOwner(corvex::MethodEnv* env) const;
    // What both attaches begin with; true when the source given is to be looked at.
    bool BeginAttach(corvex::MethodEnv* env, corvex::Atom source);
    // The node shows nothing any more; the texture's source byte is cleared.
    void DetachSource();
    // Every buffer of the plane is free for the next source's pictures.
    void FreePlaneBuffers();
    int32_t VideoExtent(bool width) const;
    // A picture the back end's texture took: the script hears how it came, then that it is there.
    void TellPicture(int32_t state, int32_t colorSpace);

    std::unique_ptr<VideoTexturePlane> plane_;
    // How the plane's picture was coded, as its decoder told it.
    int32_t planeColourCode_ = 0;
    bool planeFullRange_ = false;
    std::unique_ptr<CharacterDef> character_;
    std::unique_ptr<SObject> node_;
    corvex::ScriptObject* attached_ = nullptr;
    kestrel_api::VideoNodeSource source_;
    // The render state last told, told again when a picture comes another way.
    int32_t toldState_ = -1;
    int32_t toldColorSpace_ = -1;
};

using TextureVideo3DClass = PlayerMadeClass<TextureVideo3DObject>;

}  // namespace kestrel_stage3d
