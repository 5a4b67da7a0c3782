#pragma once
// Builds SWF movies record by record for tests: bit-packed records, tags with short or long
// headers, and the same movie as "FWS", "CWS" (zlib) or "ZWS" (raw LZMA1 without end marker).
#include <cstdint>
#include <string>
#include <vector>

namespace swftest {

struct Rect {
    int32_t xmin = 0, xmax = 0, ymin = 0, ymax = 0;
};

struct Matrix {
    bool hasScale = false;
    int32_t scaleX = 0x10000, scaleY = 0x10000;
    bool hasRotate = false;
    int32_t rotate0 = 0, rotate1 = 0;
    int32_t tx = 0, ty = 0;
};

// Little-endian bytes and MSB-first bit fields.
class Writer {
public:
    Writer& U8(uint8_t v);
    Writer& U16(uint16_t v);
    Writer& U32(uint32_t v);
    Writer& Str(const std::string& s); // with its NUL
    Writer& Raw(const std::vector<uint8_t>& b);
    Writer& EncodedU32(uint32_t v);
    Writer& Bits(uint32_t v, int n);
    Writer& SBits(int32_t v, int n);
    Writer& Align(); // pads the open byte of bit fields with zeros
    Writer& RectRec(const Rect& r);
    Writer& MatrixRec(const Matrix& m);
    // Multiplies and adds in the order red, green, blue, alpha.
    Writer& CxformRec(const int16_t* mult, const int16_t* add, bool withAlpha);
    // Signed bit count that holds every value.
    static int SignedBits(std::initializer_list<int32_t> values);

    std::vector<uint8_t> bytes;

private:
    int bitPos_ = 0; // bits used in the last byte; 0 = byte-aligned
};

// kLzmaEndMark: LZMA whose stream ends with its end marker, as general-purpose LZMA writers end it.
enum class Compression { kNone, kZlib, kLzma, kLzmaEndMark };

// One character of a button: the states that show it (bits 0 up, 1 over, 2 down, 3 hit).
struct ButtonRecord {
    uint8_t states = 0x1;
    uint16_t id = 0;
    uint16_t depth = 1;
    Matrix matrix;
};

// Actions a DefineButton2 runs on the transitions whose bits are set.
struct ButtonCondition {
    uint16_t conditions = 0;
    std::vector<uint8_t> actions; // ends with its 0 byte
};

class SwfBuilder {
public:
    explicit SwfBuilder(uint8_t version = 10, Rect frame = {0, 11000, 0, 8000}, uint16_t rate88 = 24 << 8);

    // A tag; long header for 63 or more body bytes, or when asked.
    SwfBuilder& Tag(uint16_t code, const std::vector<uint8_t>& body, bool longHeader = false);
    SwfBuilder& Raw(const std::vector<uint8_t>& bytes); // unframed bytes into the tag stream
    SwfBuilder& ShowFrame();
    SwfBuilder& End();
    SwfBuilder& FileAttributes(uint32_t flags);
    SwfBuilder& SetBackgroundColor(uint8_t r, uint8_t g, uint8_t b);
    SwfBuilder& FrameLabel(const std::string& label);
    SwfBuilder& DefineShape(uint16_t id, const Rect& bounds, uint16_t code = 2);
    // DefineButton: `actions` (ending with its 0 byte) run on release.
    SwfBuilder& DefineButton(uint16_t id, const std::vector<ButtonRecord>& records, const std::vector<uint8_t>& actions);
    SwfBuilder& DefineButton2(uint16_t id, bool trackAsMenu, const std::vector<ButtonRecord>& records,
                              const std::vector<ButtonCondition>& conditions);
    SwfBuilder& DefineBinaryData(uint16_t id, const std::vector<uint8_t>& data);
    // DefineBitsLossless of 32-bit pixels, `argb` row by row.
    SwfBuilder& DefineBitsLossless(uint16_t id, uint16_t width, uint16_t height, const std::vector<uint32_t>& argb);
    // A sprite whose timeline holds the tags of `inner` (its ShowFrame count is the frame count).
    SwfBuilder& DefineSprite(uint16_t id, const SwfBuilder& inner);
    SwfBuilder& PlaceObject(uint16_t id, uint16_t depth, const Matrix& m = {});
    SwfBuilder& PlaceObject2(uint16_t depth, int32_t id, const Matrix* m = nullptr, const std::string* name = nullptr,
                             bool move = false, int32_t ratio = -1);
    SwfBuilder& RemoveObject2(uint16_t depth);
    SwfBuilder& DoAction(const std::vector<uint8_t>& actions);
    // Init actions of sprite `spriteId`.
    SwfBuilder& DoInitAction(uint16_t spriteId, const std::vector<uint8_t>& actions);

    int frames() const { return frames_; }
    const std::vector<uint8_t>& tags() const { return tags_; }
    // Frame count written in the header; the ShowFrame count unless set.
    void SetFrameCount(uint16_t count) { frameCount_ = count; }
    // Header length field; the real length unless set.
    void SetClaimedLength(uint32_t length) { claimedLength_ = int64_t(length); }

    std::vector<uint8_t> Build(Compression c = Compression::kNone) const;

private:
    uint8_t version_;
    Rect frame_;
    uint16_t rate_;
    int frames_ = 0;
    int frameCount_ = -1;
    int64_t claimedLength_ = -1;
    std::vector<uint8_t> tags_;
};

// The body after the 8 header bytes, compressed as a movie carries it.
// `level`: 0 to 9 for both libraries.
std::vector<uint8_t> CompressBody(const std::vector<uint8_t>& body, Compression c, int level = 6);

} // namespace swftest
