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

class TextureBase3DObject : public kestrel_api::EventDispatcherObject {
public:
    using EventDispatcherObject::EventDispatcherObject;
    ~TextureBase3DObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;
    static void dispose(corvex::MethodEnv* env, TextureBase3DObject* self);
    // Drops the back-end texture (none for a plain TextureBase).
    virtual void Dispose() { DropResource(); }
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

protected:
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
