// The reader of compressed-texture containers ("ATF" files): parses a file held in memory,
// picks the block variant a transcode mode asks for and builds one upload buffer, a 52-byte
// PVR texture header followed by every level of every face. The file is outside input:
// every length is checked against the bytes present, and a bad file fails the transcode.
#pragma once

#include <cstddef>
#include <cstdint>

class CorePlayer;

namespace kestrel_stage3d {

class AtfReader {
public:
    // Transcode modes.
    enum Mode : int32_t {
        kModeDxt = 0,
        kModePvrtc = 1,
        kModeEtc1 = 2,
        kModeEtc2 = 3,
        kModeDecodeFirst = 4,
        kModeDecodeDxt = 5,
        kModeDecodePvrtc = 6,
        kModeDecodeEtc1 = 7,
    };
    static constexpr uint32_t kPvrHeaderSize = 52;
    static constexpr int32_t kMaxLevels = 13;

    // The file is not copied and must outlive the reader.
    AtfReader(CorePlayer* player, const uint8_t* data, int64_t length, bool allowCompressedAlpha, uint8_t version);
    ~AtfReader();
    AtfReader(const AtfReader&) = delete;
    AtfReader& operator=(const AtfReader&) = delete;

    static void* operator new(size_t size);
    static void operator delete(void* p);

    // Starts afresh on every call; false for a malformed file or an unsupported mode. The
    // output of a failed call stays allocated until ReleaseOutput.
    bool Transcode(int32_t mode);
    // That level of that face in the output; null past the last level or face.
    uint8_t* GetLevelData(int32_t level, int32_t face) const;
    void ReleaseOutput();

    bool IsCube() const { return (formatByte & 0x80) != 0; }
    int32_t FormatCode() const { return formatByte & 0x7F; }
    int32_t FaceCount() const { return IsCube() ? 6 : 1; }
    // Bytes one level of the current mode takes in the output.
    uint64_t LevelOutputSize(int32_t level) const;

    bool hasAlpha = false;
    bool lossy = false;
    CorePlayer* player = nullptr;
    int32_t mode = 0;
    int64_t outputSize = 0;
    uint8_t* output = nullptr;
    uint8_t formatByte = 0;
    int32_t levelCount = 0;
    int32_t log2Width = 0;
    int32_t log2Height = 0;
    const uint8_t* cursor = nullptr;
    uint8_t* writeCursor = nullptr;
    uint8_t* scratch = nullptr;
    int64_t scratchSize = 0;
    const uint8_t* data = nullptr;
    int64_t dataLength = 0;
    uint32_t bodyLength = 0;
    uint8_t version = 0;
    uint8_t levelEmpty[16] = {};
    bool allowCompressedAlpha = false;

    // Sub-image kinds: what the colour image of a planar variant carries.
    enum SubImageKind : int32_t {
        kKindLevel = 0,
        kKindDxt1 = 1,
        kKindDxt5 = 2,
        kKindEtc1 = 3,
        kKindPvrtcOpaque = 5,
        kKindPvrtcAlpha = 6,
        kKindEtc2 = 8,
        kKindEtc2Eac = 9,
    };
    // The JPEG XR sub-image being placed: its kind, its size and channel count, and the
    // destination its pixels go to.
    struct JxrTarget {
        int32_t kind = kKindLevel;
        int32_t width = 0;
        int32_t height = 0;
        int32_t channels = 0;
        uint8_t* base = nullptr;
        uint64_t size = 0;
    };
    JxrTarget jxr;

    // The JPEG XR decoder's block output: one 16 x 16 macroblock at column mx, row my, as
    // jxr.channels 32-bit samples a pixel, rows of 16 pixels.
    static void PutJpegXrBlock(void* reader, int32_t mx, int32_t my, const int32_t* samples);

private:
    void PlacePixel(int32_t x, int32_t y, const int32_t* c);
    void PlaceBlockColour(int32_t x, int32_t y, const int32_t* c);
    // One sub-block of the file: its bytes (null when absent, length 0).
    struct SubBlock {
        const uint8_t* bytes = nullptr;
        uint32_t length = 0;
    };
    // Where one level's chosen variant goes, and which blocks it holds.
    struct Destination {
        uint8_t* base = nullptr;
        uint64_t size = 0;
    };

    bool ReadHeader();
    bool ComputeOutput();
    void WritePvrHeader();
    bool ReadFace();
    bool ReadLevelFormatLevel(int32_t w, int32_t h, bool& empty);
    bool ReadBlockLevel(int32_t level, int32_t w, int32_t h, bool& empty);
    // Modes 4 to 7: the level's chosen variant decoded to 32-bit pixels at the write cursor.
    bool DecodeBlockLevel(int32_t w, int32_t h, bool& empty);
    void DecodeVariantPixels(int32_t variant, int32_t w, int32_t h);
    bool ReadRawVariant(int32_t variant, int32_t w, int32_t h, bool wanted, const Destination& dest, bool& present);
    bool ReadPlanarVariant(int32_t variant, int32_t w, int32_t h, bool wanted, const Destination& dest, bool& present);

    uint8_t ReadByte();
    uint32_t ReadLength();
    // Reads a length field and the bytes it counts; false when they run past the data.
    bool ReadSubBlock(SubBlock& out);
    bool IsBlockFormat() const;
    bool IsRawBlockFormat() const;
    bool WantedVariant(int32_t variant) const;
    bool HasEtc2() const { return version >= 3; }
    uint32_t VariantBlockSize(int32_t variant) const;
    uint64_t VariantBlockCount(int32_t variant, int32_t w, int32_t h) const;

    int32_t SubImageKindOf(int32_t variant) const;
    bool DecodeJpegXrSubImage(const SubBlock& sub, int32_t pixelFormat, int32_t width, int32_t height,
                              const Destination& dest);
};

}  // namespace kestrel_stage3d
