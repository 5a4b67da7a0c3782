// The platform's hardware H.264 decoder as the hardware codec sees it: sessions made from an
// AVC configuration, access units of length-prefixed NAL units sent with a frame-information
// record that comes back with the decoded picture, on the decoder's own thread. The host layer
// installs the functions at start-up; without them the hardware codec cannot start and the
// codec table goes on with its next row.
#pragma once
#include <cstdint>
#include <vector>

namespace KestrelVideo {

constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint8_t(d);
}
// Planar 4:2:0, and packed 4:2:2 in the byte order U Y0 V Y1.
constexpr uint32_t kPixelFormatPlanar420 = FourCC('y', '4', '2', '0');
constexpr uint32_t kPixelFormatPacked422 = FourCC('2', 'v', 'u', 'y');
constexpr uint32_t kFormatAvc1 = FourCC('a', 'v', 'c', '1');

// A decoded picture, reference counted; its pixels are read between a lock and an unlock.
class VDAImage {
public:
    virtual void Retain() = 0;
    virtual void Release() = 0;
    virtual uint32_t PixelFormat() const = 0;
    virtual int32_t Width() const = 0;
    virtual int32_t Height() const = 0;
    virtual bool LockBaseAddress(bool readOnly) = 0;
    virtual void UnlockBaseAddress(bool readOnly) = 0;
    // Packed pictures have one plane at the base address, planar ones one per component.
    virtual uint8_t* BaseAddress() = 0;
    virtual int32_t BytesPerRow() const = 0;
    virtual uint8_t* BaseAddressOfPlane(int32_t plane) = 0;
    virtual int32_t BytesPerRowOfPlane(int32_t plane) const = 0;
    // The shared surface behind the picture; none for pictures in plain memory.
    virtual void* Surface() { return nullptr; }

protected:
    ~VDAImage() = default;
};

// Sent with every access unit and handed back unchanged with its picture.
struct VDAFrameInfo {
    bool hasDisplayTime = false;
    int64_t displayTime = 0;
    // The media engine's adapter finds a picture's record by this rather than by its time.
    bool hasFrameId = false;
    int64_t frameId = 0;
    bool hasSar = false;
    int32_t sar[2] = {1, 1};
    bool hasCrop = false;
    int32_t crop[4] = {};  // left, right, top, bottom
    bool hasColorSpace = false;
    uint8_t colorSpace = 0;
    bool fullColor = false;
};

struct VDADecoderConfiguration {
    int32_t height = 0;
    int32_t width = 0;
    uint32_t format = kFormatAvc1;
    std::vector<uint8_t> avcC;  // the AVC configuration record
};

struct VDAImageAttributes {
    uint32_t pixelFormat = kPixelFormatPlanar420;
    bool surfaceBacked = true;
};

struct VDADecoderSession;
// status 0 with an image: a picture; otherwise the frame could not be decoded.
using VDADecoderOutputCallback = void (*)(void* context, const VDAFrameInfo* info, int32_t status, uint32_t flags,
                                          VDAImage* image);

enum : uint32_t { kVDAFlushDiscard = 0, kVDAFlushEmit = 1 };

struct VDAFunctions {
    int32_t (*create)(const VDADecoderConfiguration* configuration, const VDAImageAttributes* attributes,
                      VDADecoderOutputCallback callback, void* context, VDADecoderSession** session);
    int32_t (*decode)(VDADecoderSession* session, uint32_t flags, const uint8_t* data, int32_t length,
                      const VDAFrameInfo* info);
    int32_t (*flush)(VDADecoderSession* session, uint32_t flags);
    int32_t (*destroy)(VDADecoderSession* session);
};

// One decoder session over the installed functions, as a codec holds it.
class VDASession {
public:
    VDASession() = default;
    ~VDASession() { Destroy(); }
    VDASession(const VDASession&) = delete;
    VDASession& operator=(const VDASession&) = delete;

    // Takes the installed functions; false when the platform has none (or only some).
    bool Load();
    bool Loaded() const { return functions_ != nullptr; }
    bool Open() const { return session_ != nullptr; }
    // A new session in place of the open one; the platform's status (0: made).
    int32_t Create(const VDADecoderConfiguration& configuration, const VDAImageAttributes& attributes,
                   VDADecoderOutputCallback callback, void* context);
    // The platform's status; -1 without a session.
    int32_t Decode(const uint8_t* data, int32_t length, const VDAFrameInfo& info);
    // Pictures still in the decoder come out (kVDAFlushEmit) or are dropped.
    void Flush(uint32_t flags);
    void Destroy();
    // Every picture out, then the session ends.
    void EndOfStream();

private:
    const VDAFunctions* functions_ = nullptr;
    VDADecoderSession* session_ = nullptr;
};

// Null takes the functions away again.
void InstallVDAFunctions(const VDAFunctions* functions);
// The installed functions; null when the platform has no hardware decoder.
const VDAFunctions* InstalledVDAFunctions();

}  // namespace KestrelVideo
