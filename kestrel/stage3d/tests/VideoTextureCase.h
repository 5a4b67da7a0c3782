#pragma once
// Test support: a movie's video texture fed by its NetStream. Main's members and the row that
// makes the texture and attaches the stream (rows of ContextMovie), and the case's handles on
// the movie's objects: the texture, the stream's video output, calls of Main's methods, and
// pictures handed to the output as the stream's decoder gives them.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/NetStreamObject.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/media/video/VideoCodec.h"
#include "kestrel/media/video/YUVFrameBuffer.h"
#include "kestrel/player/StreamVideoOutput.h"
#include "kestrel/stage3d/Context3DResource.h"
#include "kestrel/stage3d/TextureVideo3DObject.h"
#include "kestrel/stage3d/tests/AgalAssembler.h"
#include "kestrel/stage3d/tests/ContextMovies.h"
#include "vm/core/CatchException.h"
#include "vm/builtins/String.h"
#include "vm/core/ExceptionFrame.h"

namespace stage3dscript {

using kestrel_api_test::Movie;

// Main's members for the video texture cases: the texture and the stream it shows (made by
// VideoTextureRow, or the camera of CameraTextureRow), listeners that trace the render states
// (keeping the last one's codec) and the ready pictures, and methods the case calls: again (the same stream once more),
// attachCam (the camera), detach (null), present (a cleared frame) and disposeContext.
inline const std::string kVideoTextureMembers = R"(    var ctx
    var tex
    var stream
    var cam
    var codec
    method onState(e:*) : void {
        getlocal0
        pushscope
        getlocal0
        getlocal1
        getproperty codecInfo
        setproperty codec
        findpropstrict trace
        pushstring "renderState "
        getlocal1
        getproperty status
        add
        pushstring " "
        add
        getlocal1
        getproperty colorSpace
        add
        callpropvoid trace, 1
        returnvoid
    }
    method onReady(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "textureReady "
        getlocal1
        getproperty target
        getproperty videoWidth
        add
        pushstring "x"
        add
        getlocal1
        getproperty target
        getproperty videoHeight
        add
        callpropvoid trace, 1
        returnvoid
    }
    method again() : void {
        getlocal0
        pushscope
        getlocal0
        getproperty tex
        getlocal0
        getproperty stream
        callpropvoid attachNetStream, 1
        returnvoid
    }
    method detach() : void {
        getlocal0
        pushscope
        getlocal0
        getproperty tex
        pushnull
        callpropvoid attachNetStream, 1
        returnvoid
    }
    method attachCam() : void {
        getlocal0
        pushscope
        getlocal0
        getproperty tex
        getlocal0
        getproperty cam
        callpropvoid attachCamera, 1
        returnvoid
    }
    method present() : void {
        getlocal0
        pushscope
        getlocal0
        getproperty ctx
        pushbyte 32
        pushbyte 32
        pushbyte 0
        pushfalse
        callpropvoid configureBackBuffer, 4
        getlocal0
        getproperty ctx
        callpropvoid clear, 0
        getlocal0
        getproperty ctx
        callpropvoid present, 0
        returnvoid
    }
    method disposeContext() : void {
        getlocal0
        pushscope
        getlocal0
        getproperty ctx
        pushfalse
        callpropvoid dispose, 1
        returnvoid
    }
)";

// The start of a row that makes the texture with both listeners.
inline std::string MakeVideoTexture()
{
    return Line("getlocal0") + Ctx() + Line("setproperty ctx") + Line("getlocal0") + Ctx() +
           Line("callproperty createVideoTexture, 0") + Line("setproperty tex") + Line("getlocal0") +
           Line("getproperty tex") + Str("renderState") + Line("getlocal0") + Line("getproperty onState") +
           Line("callpropvoid addEventListener, 2") + Line("getlocal0") + Line("getproperty tex") +
           Str("textureReady") + Line("getlocal0") + Line("getproperty onReady") +
           Line("callpropvoid addEventListener, 2");
}

// The row that makes the texture and a stream on a connection to nothing, attaches the stream
// and leaves the texture's videoWidth.
inline std::string VideoTextureRow()
{
    return MakeVideoTexture() + Line("findpropstrict \"kestrel.net\"::NetConnection") +
           Line("constructprop \"kestrel.net\"::NetConnection, 0") + Line("coerce_a") + Line("setlocal2") +
           Line("getlocal2") + Line("pushnull") + Line("callpropvoid connect, 1") + Line("getlocal0") +
           Line("findpropstrict \"kestrel.net\"::NetStream") + Line("getlocal2") +
           Line("constructprop \"kestrel.net\"::NetStream, 1") + Line("setproperty stream") + Line("getlocal0") +
           Line("getproperty tex") + Line("getlocal0") + Line("getproperty stream") +
           Line("callpropvoid attachNetStream, 1") + Line("getlocal0") + Line("getproperty tex") +
           Line("getproperty videoWidth");
}

// The same with the default camera (Main's cam), attached twice.
inline std::string CameraTextureRow()
{
    return MakeVideoTexture() + Line("getlocal0") + Line("getlex \"kestrel.media\"::Camera") +
           Line("callproperty getCamera, 0") + Line("setproperty cam") + Line("getlocal0") +
           Line("callpropvoid attachCam, 0") + Line("getlocal0") + Line("callpropvoid attachCam, 0") +
           Line("getlocal0") + Line("getproperty tex") + Line("getproperty videoWidth");
}

// Main's draw(): a back buffer of that size cleared black, a quad over all of it whose fragments
// sample the video texture at sampler 0 (the texture's first row at the top).
inline std::string DrawQuadMember(int32_t width, int32_t height)
{
    agaltest::Program vertex(0);
    vertex.Op(0, agaltest::Dst(agaltest::op, 0), agaltest::Src(agaltest::va, 0))
        .Op(0, agaltest::Dst(agaltest::v, 0), agaltest::Src(agaltest::va, 1));
    const std::string body =
        Line("getlocal0") + Line("getproperty ctx") + Line("coerce_a") + Line("setlocal1") + Ctx() +
        Line("pushtrue") + Line("setproperty enableErrorChecking") + Ctx() + Int(width) + Int(height) +
        Int(0) + Line("pushfalse") + Line("callpropvoid configureBackBuffer, 4") +
        // local 2: x, y, u, v of the four corners; local 3: two triangles; local 4: the program
        Ctx() + Int(4) + Int(4) + Line("callproperty createVertexBuffer, 2") + Line("coerce_a") + Line("setlocal2") +
        Line("getlocal2") + Vector("Number", {-1, -1, 0, 1, 1, -1, 1, 1, 1, 1, 1, 0, -1, 1, 0, 0}) + Int(0) +
        Int(4) + Line("callpropvoid uploadFromVector, 3") + Ctx() + Int(6) + Line("callproperty createIndexBuffer, 1") +
        Line("coerce_a") + Line("setlocal3") + Line("getlocal3") + Vector("uint", {0, 1, 2, 0, 2, 3}) + Int(0) +
        Int(6) + Line("callpropvoid uploadFromVector, 3") + Ctx() + Line("callproperty createProgram, 0") +
        Line("coerce_a") + Line("setlocal 4") + Line("getlocal 4") + Bytes(vertex.bytes) +
        Bytes(agaltest::TexturedFragment().bytes) + Line("callpropvoid upload, 2") + Ctx() + Int(0) +
        Line("getlocal2") + Int(0) + Str("float2") + Line("callpropvoid setVertexBufferAt, 4") + Ctx() + Int(1) +
        Line("getlocal2") + Int(2) + Str("float2") + Line("callpropvoid setVertexBufferAt, 4") + Ctx() +
        Line("getlocal 4") + Line("callpropvoid setProgram, 1") + Ctx() + Int(0) + Line("getlocal0") +
        Line("getproperty tex") + Line("callpropvoid setTextureAt, 2") + Ctx() + Int(0) + Int(0) + Int(0) + Int(1) +
        Line("callpropvoid clear, 4") + Ctx() + Line("getlocal3") + Line("callpropvoid drawTriangles, 1");
    return "    method draw() : void {\n" + Line("getlocal0") + Line("pushscope") + body + Line("returnvoid") +
           "    }\n";
}

// The movie's script objects and calls into it.
struct VideoTextureCase {
    explicit VideoTextureCase(Movie& movie) : m(movie) {}
    PlayerAvmCore* core() const { return m.host.core(); }
    corvex::Atom Get(corvex::Atom o, const char* name)
    {
        return core()->playerToplevel()->getpublicproperty(o, core()->internStringLatin1(name));
    }
    corvex::Atom Main() { return m.host.RootClip()->toAtom(); }
    // The codec the last render state named; "null" for none.
    std::string Codec()
    {
        corvex::StringUTF8Buffer text(core()->string(Get(Main(), "codec")));
        return text.c_str();
    }
    kestrel_stage3d::TextureVideo3DObject* Texture()
    {
        return static_cast<kestrel_stage3d::TextureVideo3DObject*>(corvex::atomPtr(Get(Main(), "tex")));
    }
    StreamVideoOutput* Output()
    {
        return static_cast<kestrel_api::NetStreamObject*>(corvex::atomPtr(Get(Main(), "stream")))->VideoOutput().get();
    }
    // Calls Main's method; "" when it threw nothing, else the error's id.
    std::string Call(const char* method)
    {
        std::string what;
        core()->callIntoScript([&] {
            corvex::Exception* e = corvex::catchException(core(), [&] {
                corvex::Atom self[1] = {Main()};
                static_cast<corvex::ScriptObject*>(corvex::atomPtr(Get(Main(), method)))->call(0, self);
            });
            if (e)
                what = std::to_string(corvex::AvmCore::integer(Get(e->atom, "errorID")));
        });
        return what;
    }
    // A picture the stream's decoder converted: opaque pixels of one colour (0xRRGGBB).
    bool ShowConverted(uint32_t rgb, int32_t width, int32_t height)
    {
        const std::vector<uint32_t> pixels(size_t(width) * size_t(height), 0xFF000000 | rgb);
        return Output()->ShowConvertedFrame(pixels.data(), width * 4, width, height, 7);
    }
    // A YUV picture the stream's decoder made, of mid grey, in the colour standard and range.
    bool ShowDecoded(uint32_t matrix, bool fullRange, int32_t width, int32_t height)
    {
        std::vector<uint8_t> planes(size_t(width) * size_t(height) * 3 / 2, 128);
        KestrelVideo::YUVFrameBuffer buffer;
        buffer.format = KestrelVideo::YUVFrameBuffer::kPlanar;
        buffer.width = uint32_t(width);
        buffer.height = uint32_t(height);
        uint8_t* y = planes.data();
        uint8_t* u = y + size_t(width) * size_t(height);
        uint8_t* v = u + size_t(width / 2) * size_t(height / 2);
        buffer.planes = {y, u, v, nullptr, width, width / 2, width / 2, 0};
        buffer.colourMatrix = matrix;
        buffer.fullRange = fullRange;
        KestrelVideo::VideoFrame frame{};
        frame.cpuBuffer = &buffer;
        const bool shown = Output()->ShowDecodedFrame(frame, 7);
        buffer.planes = {};
        return shown;
    }
    std::vector<std::string> Take()
    {
        std::vector<std::string> lines = std::move(m.lines);
        m.lines.clear();
        return lines;
    }
    Movie& m;
};

// The first pixel the back end's texture was last handed, as B, G, R, A bytes.
inline uint32_t FirstTexel(kestrel_stage3d::Context3DVideoTexture* t)
{
    uint32_t texel = 0;
    t->RetakeFrame();
    t->TakeFrame([&](const uint8_t* pixels, int32_t, int32_t) { std::memcpy(&texel, pixels, 4); });
    return texel;
}

}  // namespace stage3dscript
