/*
 * Stands in for a graphics back end by keeping uploads in ordinary vectors and recording commands
 * instead of drawing. The factory methods make the in-memory resources and register each with the
 * back end, and Execute then handles one command at a time: it passes the gate, optionally fetches
 * a render target, and counts a clear or a validated draw. The gate state and the entry count
 * share one mutex and condition variable, so a test can close the gate, wait until a command is
 * held there, queue more, and open it again. Tests read the public counters and records
 * afterwards.
 */
#pragma once
// A back end for the tests that keeps what it is given in memory: buffers and textures
// hold their uploads, programs are validated like a real back end's, and every executed
// command is counted. Execute can be held at a gate to fill the worker's ring.
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "kestrel/stage3d/Context3DBackend.h"
#include "kestrel/stage3d/agal/AgalValidator.h"

namespace stage3dtest {

using namespace kestrel_stage3d;

class MemoryIndexBuffer : public Context3DIndexBuffer {
public:
    MemoryIndexBuffer(Context3DBackend* b, int32_t n, int32_t usage) : Context3DIndexBuffer(b, n, usage), data(size_t(n)) {}
    bool IsValid() const override { return backend() != nullptr; }
    bool UploadFromShorts(const uint16_t* src, int32_t start, int32_t count) override
    {
        // start counts indices, not bytes, and the copy helper's result becomes the upload's
        // result.
        return CopyIndices16(src, data.data() + start, count);
    }
    bool UploadFromInts(const uint32_t* src, int32_t start, int32_t count) override
    {
        // The storage stays 16 bits wide for 32-bit input too, so both upload paths fill the same
        // vector.
        return CopyIndices32(src, data.data() + start, count);
    }
    // The constructor has already sized the storage, so there is nothing left to allocate.
    bool Allocate(int32_t, int32_t) override { return true; }
    std::vector<uint16_t> data;
};

class MemoryVertexBuffer : public Context3DVertexBuffer {
public:
    MemoryVertexBuffer(Context3DBackend* b, int32_t n, int32_t words, int32_t usage)
        : Context3DVertexBuffer(b, n, words, usage), data(size_t(n) * size_t(words))
    {
    }
    bool IsValid() const override { return backend() != nullptr && vertexCount > 0; }
    bool UploadFromBytes(const uint8_t* src, int32_t stride, int32_t start, int32_t count) override
    {
        // Source vertices are stride bytes apart but are stored tightly packed. With 3 words per
        // vertex, stride 20, start 2 and count 2, bytes 0-11 go to data[6..8] and bytes 20-31 to
        // data[9..11]. The memcpy keeps each word's bits, so packed non-float attributes survive
        // unconverted.
        for (int32_t v = 0; v < count; ++v)
            std::memcpy(&data[size_t(start + v) * size_t(data32PerVertex)], src + size_t(v) * size_t(stride),
                        size_t(data32PerVertex) * 4);
        return true;
    }
    bool UploadFromDoubles(const double* src, int32_t start, int32_t count) override
    {
        // Here the source is already packed, and each double is narrowed to float. start is in
        // vertices, hence the multiplication by the words per vertex.
        for (size_t i = 0; i < size_t(count) * size_t(data32PerVertex); ++i)
            data[size_t(start) * size_t(data32PerVertex) + i] = float(src[i]);
        return true;
    }
    bool Allocate(int32_t, int32_t) override { return true; }
    std::vector<float> data;
};

class MemoryProgram : public Context3DProgram {
public:
    using Context3DProgram::Context3DProgram;
    bool Upload(const uint8_t* vertexCode, size_t vertexLength, const uint8_t* fragmentCode, size_t fragmentLength,
                AgalErrorSink* sink) override
    {
        // A program detached from its back end is still validated, at level 1.
        const uint32_t level = backend() ? backend()->GetAgalProfileLevel() : 1;
        // The bytecode is not kept; the validation verdict is the upload's result. The fragment
        // program is passed first, the reverse of Upload's own parameter order.
        return AnalyzeAgal(fragmentCode, fragmentLength, vertexCode, vertexLength, level, sink);
    }
};

// Shared by the 2D and cube textures. Pixels are ignored; only the upload count and the level
// bookkeeping change.
template <class Base> class MemoryTextureOf : public Base {
public:
    using Base::Base;
    bool UploadPixels(const void*, int32_t level, int32_t, int32_t, int32_t, int32_t) override
    {
        ++uploads;
        // The base depends on the template parameter, so its members are found only through
        // this->.
        this->uploadLevel = level;
        this->MarkLevelUploaded();
        return true;
    }
    bool CreateStorage(bool) override { return true; }
    int32_t uploads = 0;
};

class MemoryRectangleTexture : public Context3DRectangleTexture {
public:
    using Context3DRectangleTexture::Context3DRectangleTexture;
    bool UploadPixels(const void*, int32_t, int32_t, int32_t, int32_t, int32_t) override
    {
        notUploaded = 0;
        return true;
    }
    bool CreateStorage(bool) override { return true; }
};

// Counts what the cache does with it.
class MemoryRenderTarget : public Context3DRenderTarget {
public:
    // The counter is borrowed and must outlive the target, because the destructor increments it.
    explicit MemoryRenderTarget(int32_t* destroyed) : destroyed_(destroyed) {}
    ~MemoryRenderTarget() override { ++*destroyed_; }
    bool Matches(int32_t w, int32_t h, int32_t aa, bool ds, int32_t f, bool o, int32_t*, int32_t*) override
    {
        // A target that was never configured matches nothing, even a request whose values equal
        // the zero defaults. The two output pointers are left untouched.
        return configured && w == width && h == height && aa == antiAlias && ds == depthAndStencil && f == format &&
               o == optimize;
    }
    bool Configure(int32_t w, int32_t h, int32_t aa, bool ds, int32_t f, bool o, bool) override
    {
        configured = true;
        width = w, height = h, antiAlias = aa, depthAndStencil = ds, format = f, optimize = o;
        // Lets a test tell a reused target, whose count stays put, from one configured again.
        ++configures;
        return true;
    }
    bool SetColorTexture(Context3DTextureBase* t, int32_t) override
    {
        attached = t;
        return true;
    }
    void UnsetColorTexture(Context3DTextureBase*, int32_t) override { attached = nullptr; }
    // Indexed attachments are accepted but not recorded; attached follows SetColorTexture alone.
    bool SetColorTextureAt(Context3DTextureBase*, int32_t, int32_t) override { return true; }
    void UnsetColorTextureAt(Context3DTextureBase*, int32_t, int32_t) override {}

    bool configured = false;
    int32_t width = 0, height = 0, antiAlias = 0, format = 0, configures = 0;
    bool depthAndStencil = false, optimize = false;
    Context3DTextureBase* attached = nullptr;

private:
    int32_t* destroyed_;
};

class MemoryContext3DBackend : public Context3DBackend {
public:
    explicit MemoryContext3DBackend(int32_t profile = kProfileBaseline, bool worker = false)
        : Context3DBackend(profile), worker_(worker)
    {
    }
    ~MemoryContext3DBackend() override
    {
        // An Execute still held at the gate must be released before shutting down. Shutdown is
        // called here, while the mutex, the counters and this class's overrides still exist.
        OpenGate();
        Shutdown();
    }
    bool Init() override { return worker_ ? StartWorker() : true; }
    bool Execute() override
    {
        {
            std::unique_lock<std::mutex> hold(mutex);
            // Counted before the wait, so WaitEntered can return while this command is still held.
            // The lock ends with this block; the recording below runs without it.
            entered++;
            changed.notify_all();
            // Gate and entry waiters share one condition variable, so each wait rechecks its own
            // condition after a wake-up.
            changed.wait(hold, [this] { return !gateClosed; });
        }
        const Context3DDrawState& r = *executing();
        if (useTargets) {
            lastTarget = GetRenderTarget(&lastChanged);
            // Recorded before validation, so a draw that is then refused still leaves an entry,
            // and repeated targets appear repeatedly.
            targetsSeen.push_back(lastTarget);
        }
        if (r.commandKind == kCommandClear) {
            MarkCleared(r);
            clears++;
            lastClearRed = r.clearRed;
            lastClearStencil = r.clearStencil;
            lastClearDepth = r.clearDepth;
        } else {
            const bool valid = ValidateDraw(const_cast<Context3DDrawState&>(r), nullptr);
            (valid ? draws : refusedDraws)++;
            if (!valid)
                return false;
        }
        // Reached by clears and accepted draws only. A clear, a valid draw with firstIndex 3 and a
        // refused draw with firstIndex 6 leave two entries, the last being 3, with draws and
        // refusedDraws both 1.
        order.push_back(r.firstIndex);
        return true;
    }
    Context3DTexture* CreateTexture(int32_t w, int32_t h, int32_t f, bool o, int32_t s) override
    {
        auto* t = new MemoryTextureOf<Context3DTexture>(this, w, h, f, o, s);
        RegisterResource(t);
        return t;
    }
    Context3DCubeTexture* CreateCubeTexture(int32_t size, int32_t f, bool o, int32_t s) override
    {
        auto* t = new MemoryTextureOf<Context3DCubeTexture>(this, size, f, o, s);
        RegisterResource(t);
        return t;
    }
    Context3DRectangleTexture* CreateRectangleTexture(int32_t w, int32_t h, int32_t f, bool o) override
    {
        auto* t = new MemoryRectangleTexture(this, w, h, f, o);
        RegisterResource(t);
        return t;
    }
    // The core's video texture as it is; none when `refuseVideoTextures`.
    Context3DVideoTexture* CreateVideoTexture() override
    {
        if (refuseVideoTextures)
            return nullptr;
        auto* t = new Context3DVideoTexture(this);
        RegisterResource(t);
        lastVideoTexture = t;
        return t;
    }
    Context3DProgram* CreateProgram() override
    {
        auto* p = new MemoryProgram(this);
        RegisterResource(p);
        return p;
    }
    Context3DIndexBuffer* CreateIndexBuffer(int32_t n, int32_t usage) override
    {
        auto* b = new MemoryIndexBuffer(this, n, usage);
        RegisterResource(b);
        return b;
    }
    Context3DVertexBuffer* CreateVertexBuffer(int32_t n, int32_t words, int32_t usage) override
    {
        auto* b = new MemoryVertexBuffer(this, n, words, usage);
        RegisterResource(b);
        return b;
    }
    Context3DRenderTarget* CreateRenderTarget(bool backBuffer) override
    {
        // There is no back-buffer object, so that request yields null; other targets report their
        // destruction to this back end's counter.
        return backBuffer ? nullptr : new MemoryRenderTarget(&targetsDestroyed);
    }
    bool PresentToStage(void*, bool) override { return false; }
    bool DrawToBitmap(uint32_t* pixels, int32_t width, int32_t height, int32_t stride) override
    {
        // stride is in bytes and may exceed the row's pixels. With width 2 and stride 12, row 1
        // starts at byte 12 and bytes 8-11 stay as they were.
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + size_t(y) * size_t(stride))[x] =
                    readbackColour;
        return true;
    }
    int32_t GetBackendKind() const override { return kBackendNull; }
    void GetDriverInfo(std::string* out) const override { out->append("Memory"); }
    bool IsContextLost(bool) override { return lost; }
    uint32_t GetCompressionSupport() const override { return compression; }
    void Present() override
    {
        // The base class does its part first, so presents goes up only after that call returns.
        Context3DBackend::Present();
        presents++;
    }

    // Holds commands that reach the gate from now on; one already past it carries on. No
    // notification is needed, since closing cannot satisfy a waiter.
    void CloseGate()
    {
        std::lock_guard<std::mutex> hold(mutex);
        gateClosed = true;
    }
    void OpenGate()
    {
        std::lock_guard<std::mutex> hold(mutex);
        gateClosed = false;
        changed.notify_all();
    }
    // Blocks until n commands in total have reached the gate since construction. The count is
    // never reset, so after 3 earlier commands, waiting for the next one takes n = 4.
    void WaitEntered(int32_t n)
    {
        std::unique_lock<std::mutex> hold(mutex);
        changed.wait(hold, [&] { return entered >= n; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool gateClosed = false;
    int32_t entered = 0;
    int32_t clears = 0;
    int32_t draws = 0;
    int32_t refusedDraws = 0;
    int32_t presents = 0;
    float lastClearRed = 0;
    float lastClearDepth = 0;
    uint8_t lastClearStencil = 0;
    std::vector<int32_t> order;
    bool lost = false;
    bool refuseVideoTextures = false;
    Context3DVideoTexture* lastVideoTexture = nullptr;  // owned by its holders
    // What DrawToBitmap fills with.
    uint32_t readbackColour = 0x80402010;
    // The native compressed encodings it claims to hold.
    uint32_t compression = 0;
    // Execute asks for its render target.
    bool useTargets = false;
    // Result of the latest target lookup, and whether it reported a change; both are written only
    // while useTargets is set.
    Context3DRenderTarget* lastTarget = nullptr;
    bool lastChanged = false;
    std::vector<Context3DRenderTarget*> targetsSeen;
    int32_t targetsDestroyed = 0;

private:
    // Fixed at construction and read by Init, which starts a worker only when it is true.
    bool worker_;
};

}  // namespace stage3dtest
