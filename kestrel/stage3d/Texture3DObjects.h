#pragma once
// kestrel.display3D.textures.TextureBase, Texture, CubeTexture and RectangleTexture: the script
// handles of the back end's 2D, cube and rectangle textures, with the uploads from a BitmapData
// and from raw bytes.
#include <cstdint>

#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/stage3d/PlayerMadeClass.h"

namespace corvex {
class AvmCore;
class MethodEnv;
}

namespace kestrel_stage3d {

class Context3DBackend;
class Context3DObject;
class Context3DTextureBase;
class AtfReader;

class TextureBase3DObject : public kestrel_api::EventDispatcherObject {
public:
    using EventDispatcherObject::EventDispatcherObject;
    ~TextureBase3DObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;
    static void dispose(corvex::MethodEnv* env, TextureBase3DObject* self);
    // Drops the back-end texture (none for a plain TextureBase).
    virtual void Dispose();
    // The back-end texture, or null.
    Context3DTextureBase* texture() const { return resource_; }
    void SetMemorySize(uint64_t bytes);
    // Touches the resource and uploads one level: `height` rows of `rowBytes` (a tight,
    // top-down copy is made when the stride differs or the rows run bottom-up).
    bool UploadLevel(const uint8_t* pixels, int32_t strideBytes, int32_t rowBytes, int32_t width, int32_t height,
                     int32_t level, int32_t side, bool bottomUp, int32_t dataFormat);

    // The upload record of one level: `height` rows of `strideBytes` in data format
    // `dataFormat` as the script gave them; only the level's area of a wider source.
    void TraceUpload(corvex::AvmCore* core, const uint8_t* pixels, int32_t strideBytes, int32_t dataFormat,
                     int32_t width, int32_t height, bool bottomUp, uint32_t miplevel, uint32_t side) const;

    // The state of the last compressed upload (`asyncState`): 0 idle, 1 done, 2 decoding
    // failed, 3 format mismatch, then the size, square and mip states of the texture's kind.
    int32_t asyncState() const { return asyncState_; }
    // The context's poll: uploads a container that waits for the main thread, then reports
    // an ended upload ("textureReady" or an error event). True while it still waits.
    bool PollAsyncUpload();
    // Discards a decoded container that waits for the main thread; its upload is not reported.
    void CancelAsyncUpload();

protected:
    // uploadCompressedTextureFromByteArray of both kinds: the container's header checks, then
    // its decoding and upload of every level.
    void UploadCompressed(corvex::MethodEnv* env, corvex::ScriptObject* data, uint32_t byteArrayOffset, bool async);
    // Reads and transcodes the container into pendingAtf, choosing the variant the back end
    // can hold natively; uploads it unless it waits for the main thread.
    void DecodeAtf(const uint8_t* data, int64_t length);
    // Every level (and face) of pendingAtf to the back end, after the checks against the texture.
    void UploadDecodedAtf(corvex::AvmCore* core);
    // UploadDecodedAtf's checks and level loop; answers the state they end in.
    int32_t UploadAtfLevels(corvex::AvmCore* core);
    // Drops pendingAtf and its output.
    void ReleasePendingAtf();
    // The states whose number differs between a texture and a cube.
    int32_t SizeState() const { return isCube_ ? 5 : 4; }
    int32_t MipState() const { return isCube_ ? 6 : 5; }
    int32_t WaitingState() const { return isCube_ ? 7 : 6; }
    // The error id an ended upload's state reports.
    int32_t ErrorIdOfState(int32_t state) const;
    // The size of the texture's top level (a cube's side for both).
    virtual void TopLevelSize(int32_t* width, int32_t* height) const { *width = *height = 0; }
    // Dispose's shared part: drops the reference after the worker is done with it.
    void DropResource();
    // What an upload checks first; false: return silently (no resource).
    bool BeginUpload(corvex::MethodEnv* env, const void* source, const char* name, bool checkBlockFormat);
    void InitCommon(Context3DObject* context, Context3DTextureBase* resource, int32_t format);
    // InitCommon, then Error 3684 when the back end did not make a texture it can hold.
    void Adopt(corvex::MethodEnv* env, Context3DObject* context, Context3DTextureBase* resource, int32_t format);
    Context3DTextureBase* resource_ = nullptr;
    Context3DObject* context_ = nullptr;
    uint32_t nativeEncodings_ = 0;
    // Kept apart from the class: a dispose record is also written while the object is torn down.
    bool isCube_ = false;
    bool isRectangle_ = false;
    bool isVideo_ = false;
    AtfReader* pendingAtf_ = nullptr;
    int32_t asyncState_ = 0;
    // The container version of an extended header; 0 for a plain one.
    uint8_t atfVersion_ = 0;
};

class Texture3DObject : public TextureBase3DObject {
public:
    using TextureBase3DObject::TextureBase3DObject;
    // Error 3684 when the back end's texture has a size it cannot hold.
    void Init(corvex::MethodEnv* env, Context3DObject* context, Context3DBackend* backend, int32_t width,
              int32_t height, int32_t format, bool optimizeForRenderToTexture, int32_t streamingLevels);
    void TopLevelSize(int32_t* width, int32_t* height) const override;
    static void uploadFromBitmapData(corvex::MethodEnv* env, Texture3DObject* self, corvex::ScriptObject* source,
                                     uint32_t miplevel);
    static void uploadFromByteArray(corvex::MethodEnv* env, Texture3DObject* self, corvex::ScriptObject* data,
                                    uint32_t byteArrayOffset, uint32_t miplevel);
    static void uploadCompressedTextureFromByteArray(corvex::MethodEnv* env, Texture3DObject* self,
                                                     corvex::ScriptObject* data, uint32_t byteArrayOffset, bool async);
};

class TextureCube3DObject : public TextureBase3DObject {
public:
    using TextureBase3DObject::TextureBase3DObject;
    void Init(corvex::MethodEnv* env, Context3DObject* context, Context3DBackend* backend, int32_t size,
              int32_t format, bool optimizeForRenderToTexture, int32_t streamingLevels);
    void TopLevelSize(int32_t* width, int32_t* height) const override;
    static void uploadFromBitmapData(corvex::MethodEnv* env, TextureCube3DObject* self,
                                     corvex::ScriptObject* source, uint32_t side, uint32_t miplevel);
    static void uploadFromByteArray(corvex::MethodEnv* env, TextureCube3DObject* self, corvex::ScriptObject* data,
                                    uint32_t byteArrayOffset, uint32_t side, uint32_t miplevel);
    static void uploadCompressedTextureFromByteArray(corvex::MethodEnv* env, TextureCube3DObject* self,
                                                     corvex::ScriptObject* data, uint32_t byteArrayOffset, bool async);
};

// A texture of one level whose sides need not be powers of two.
class TextureRectangle3DObject : public TextureBase3DObject {
public:
    using TextureBase3DObject::TextureBase3DObject;
    // Error 3684 when the back end did not make the texture.
    void Init(corvex::MethodEnv* env, Context3DObject* context, Context3DBackend* backend, int32_t width,
              int32_t height, int32_t format, bool optimizeForRenderToTexture);
    static void uploadFromBitmapData(corvex::MethodEnv* env, TextureRectangle3DObject* self,
                                     corvex::ScriptObject* source);
    static void uploadFromByteArray(corvex::MethodEnv* env, TextureRectangle3DObject* self,
                                    corvex::ScriptObject* data, uint32_t byteArrayOffset);
};

using TextureBase3DClass = PlayerMadeClass<TextureBase3DObject>;
using Texture3DClass = PlayerMadeClass<Texture3DObject>;
using TextureCube3DClass = PlayerMadeClass<TextureCube3DObject>;
using TextureRectangle3DClass = PlayerMadeClass<TextureRectangle3DObject>;

}  // namespace kestrel_stage3d
