/*
 * Tag bodies are written field by field with Writer, framed by SwfBuilder::Tag and appended to one
 * tag stream in call order. Build then puts the frame rectangle, rate and frame count before that
 * stream, compresses the result and adds the 8 header bytes. No End tag is added by itself, so a
 * caller that wants one calls End last, also on a builder passed to DefineSprite. Byte-sized
 * writes align first, so a bit record and the bytes after it never share a byte.
 */
#include "kestrel/swf/tests/support/SwfBuilder.h"

#include <lzma.h>
#include <zlib.h>

#include <stdexcept>

namespace swftest {

Writer& Writer::U8(uint8_t v)
{
    Align();
    bytes.push_back(v);
    return *this;
}

Writer& Writer::U16(uint16_t v)
{
    return U8(uint8_t(v)).U8(uint8_t(v >> 8));
}

Writer& Writer::U32(uint32_t v)
{
    return U16(uint16_t(v)).U16(uint16_t(v >> 16));
}

Writer& Writer::Str(const std::string& s)
{
    Align();
    bytes.insert(bytes.end(), s.begin(), s.end());
    bytes.push_back(0);
    return *this;
}

Writer& Writer::Raw(const std::vector<uint8_t>& b)
{
    Align();
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
}

// Seven bits a byte, lowest first, with the top bit set while more follow: 300 becomes 0xAC 0x02.
// The loop tests at its end so that 0 still writes one byte.
Writer& Writer::EncodedU32(uint32_t v)
{
    do {
        uint8_t b = v & 0x7F;
        v >>= 7;
        U8(v ? uint8_t(b | 0x80) : b);
    } while (v);
    return *this;
}

// A byte is opened only when its first bit is written, so a field that ends on a byte boundary
// leaves no empty byte behind, and n = 0 writes nothing. From an aligned start, Bits(5, 3) gives
// 0xA0.
Writer& Writer::Bits(uint32_t v, int n)
{
    for (int i = n - 1; i >= 0; --i) {
        if (bitPos_ == 0)
            bytes.push_back(0);
        if (i < 32 && (v >> i & 1)) // wider fields are zero-extended
            bytes.back() |= uint8_t(0x80 >> bitPos_);
        bitPos_ = (bitPos_ + 1) & 7;
    }
    return *this;
}

Writer& Writer::SBits(int32_t v, int n)
{
    return Bits(uint32_t(v), n);
}

Writer& Writer::Align()
{
    bitPos_ = 0;
    return *this;
}

// The smallest two's-complement width that fits the widest value: 400 needs 10 bits, since 9 reach
// only 255. Zeros are skipped, so a list of zeros yields 0 and its fields take no space. The
// limits are computed in 64 bits to keep the shifts in range at 32 bits.
int Writer::SignedBits(std::initializer_list<int32_t> values)
{
    int n = 0;
    for (int32_t v : values) {
        int bits = 1;
        while (bits < 32 && (v < -(int64_t(1) << (bits - 1)) || v >= (int64_t(1) << (bits - 1))))
            ++bits;
        if (v != 0 && bits > n)
            n = bits;
    }
    return n;
}

// All four sides share one width: {0, 400, 0, 400} takes 5 + 4 x 10 = 45 bits, padded to 6 bytes.
Writer& Writer::RectRec(const Rect& r)
{
    Align();
    int n = SignedBits({r.xmin, r.xmax, r.ymin, r.ymax});
    Bits(uint32_t(n), 5).SBits(r.xmin, n).SBits(r.xmax, n).SBits(r.ymin, n).SBits(r.ymax, n);
    return Align();
}

// Scale and rotation are left out unless their flags are set, but the translation's width is
// always written. A default Matrix is therefore 1 + 1 + 5 zero bits, a single 0 byte.
Writer& Writer::MatrixRec(const Matrix& m)
{
    Align();
    Bits(m.hasScale, 1);
    if (m.hasScale) {
        int n = SignedBits({m.scaleX, m.scaleY});
        Bits(uint32_t(n), 5).SBits(m.scaleX, n).SBits(m.scaleY, n);
    }
    Bits(m.hasRotate, 1);
    if (m.hasRotate) {
        int n = SignedBits({m.rotate0, m.rotate1});
        Bits(uint32_t(n), 5).SBits(m.rotate0, n).SBits(m.rotate1, n);
    }
    int n = SignedBits({m.tx, m.ty});
    Bits(uint32_t(n), 5).SBits(m.tx, n).SBits(m.ty, n);
    return Align();
}

// The add flag comes before the multiply flag, yet the multiply values come before the add values.
// A null array clears its flag and writes no values; with both null, the record is the one byte
// 0x04, as the width starts at 1.
Writer& Writer::CxformRec(const int16_t* mult, const int16_t* add, bool withAlpha)
{
    Align();
    int count = withAlpha ? 4 : 3;
    int n = 1;
    for (int i = 0; i < count; ++i) {
        if (mult)
            n = std::max(n, SignedBits({mult[i]}));
        if (add)
            n = std::max(n, SignedBits({add[i]}));
    }
    Bits(add != nullptr, 1).Bits(mult != nullptr, 1).Bits(uint32_t(n), 4);
    for (int i = 0; mult && i < count; ++i)
        SBits(mult[i], n);
    for (int i = 0; add && i < count; ++i)
        SBits(add[i], n);
    return Align();
}

SwfBuilder::SwfBuilder(uint8_t version, Rect frame, uint16_t rate88) : version_(version), frame_(frame), rate_(rate88) {}

// The 16-bit header holds the code above a 6-bit length. The length value 63 announces a 32-bit
// length instead, so a body of exactly 63 bytes needs the long form. A background colour, code 9
// with 3 bytes, gets 0x0243, stored as 43 02.
SwfBuilder& SwfBuilder::Tag(uint16_t code, const std::vector<uint8_t>& body, bool longHeader)
{
    Writer w;
    if (body.size() >= 63 || longHeader)
        w.U16(uint16_t(code << 6 | 0x3F)).U32(uint32_t(body.size()));
    else
        w.U16(uint16_t(code << 6 | body.size()));
    w.Raw(body);
    tags_.insert(tags_.end(), w.bytes.begin(), w.bytes.end());
    // Only tags added here are counted; a ShowFrame inside bytes given to Raw does not raise the
    // header's frame count.
    if (code == 1)
        ++frames_;
    return *this;
}

SwfBuilder& SwfBuilder::Raw(const std::vector<uint8_t>& bytes)
{
    tags_.insert(tags_.end(), bytes.begin(), bytes.end());
    return *this;
}

SwfBuilder& SwfBuilder::ShowFrame() { return Tag(1, {}); }
SwfBuilder& SwfBuilder::End() { return Tag(0, {}); }

SwfBuilder& SwfBuilder::FileAttributes(uint32_t flags)
{
    return Tag(69, Writer().U32(flags).bytes);
}

SwfBuilder& SwfBuilder::SetBackgroundColor(uint8_t r, uint8_t g, uint8_t b)
{
    return Tag(9, Writer().U8(r).U8(g).U8(b).bytes);
}

SwfBuilder& SwfBuilder::FrameLabel(const std::string& label)
{
    return Tag(43, Writer().Str(label).bytes);
}

// The later tag codes widen the record: 83 adds a second rectangle and a flags byte, and codes
// from 32 up add an alpha byte to the fill colour.
SwfBuilder& SwfBuilder::DefineShape(uint16_t id, const Rect& bounds, uint16_t code)
{
    Writer w;
    w.U16(id).RectRec(bounds);
    if (code == 83)
        w.RectRec(bounds).U8(0);
    // SHAPEWITHSTYLE: one solid fill, no lines, a style change and the end record.
    w.U8(1).U8(0x00).U8(0xFF).U8(0x00).U8(0x00);
    if (code >= 32)
        w.U8(0xFF);
    w.U8(0).Bits(1, 4).Bits(0, 4);
    // A style change that sets only fill style 0, to index 1 in one bit, followed by six zero bits
    // as the end record. No edges are written.
    w.Bits(0, 1).Bits(0x2, 5).Bits(1, 1).Bits(0, 6).Align();
    return Tag(code, w.bytes);
}

SwfBuilder& SwfBuilder::DefineBinaryData(uint16_t id, const std::vector<uint8_t>& data)
{
    return Tag(87, Writer().U16(id).U32(0).Raw(data).bytes);
}

SwfBuilder& SwfBuilder::DefineBitsLossless(uint16_t id, uint16_t width, uint16_t height,
                                           const std::vector<uint32_t>& argb)
{
    std::vector<uint8_t> pixels;
    // Alpha goes first in each pixel, whatever the host's byte order. `argb` should hold width x
    // height entries, as nothing here pads it.
    for (uint32_t p : argb)
        pixels.insert(pixels.end(), {uint8_t(p >> 24), uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
    return Tag(20, Writer().U16(id).U8(5).U16(width).U16(height).Raw(CompressBody(pixels, Compression::kZlib, 9)).bytes);
}

// Copies the inner tags as they are at this moment; later additions to `inner` don't reach the
// sprite. The inner header settings, including SetFrameCount, are not used.
SwfBuilder& SwfBuilder::DefineSprite(uint16_t id, const SwfBuilder& inner)
{
    return Tag(39, Writer().U16(id).U16(uint16_t(inner.frames())).Raw(inner.tags()).bytes);
}

SwfBuilder& SwfBuilder::PlaceObject(uint16_t id, uint16_t depth, const Matrix& m)
{
    return Tag(4, Writer().U16(id).U16(depth).MatrixRec(m).bytes);
}

SwfBuilder& SwfBuilder::PlaceObject2(uint16_t depth, int32_t id, const Matrix* m, const std::string* name, bool move,
                                     int32_t ratio)
{
    // The flags tell a reader which optional fields follow, so they must agree with the writes
    // below, whose order is fixed. A negative id or ratio means absent, while 0 is written. Moving
    // a placed object with only a new matrix gives 0x05.
    uint8_t flags = (move ? 0x1 : 0) | (id >= 0 ? 0x2 : 0) | (m ? 0x4 : 0) | (ratio >= 0 ? 0x10 : 0)
                    | (name ? 0x20 : 0);
    Writer w;
    w.U8(flags).U16(depth);
    if (id >= 0)
        w.U16(uint16_t(id));
    if (m)
        w.MatrixRec(*m);
    if (ratio >= 0)
        w.U16(uint16_t(ratio));
    if (name)
        w.Str(*name);
    return Tag(26, w.bytes);
}

SwfBuilder& SwfBuilder::DefineButton(uint16_t id, const std::vector<ButtonRecord>& records,
                                     const std::vector<uint8_t>& actions)
{
    Writer w;
    w.U16(id);
    for (const ButtonRecord& r : records)
        w.U8(r.states).U16(r.id).U16(r.depth).MatrixRec(r.matrix);
    // A zero where the next record's states would stand ends the list, so a record needs at least
    // one state bit.
    w.U8(0).Raw(actions);
    return Tag(7, w.bytes);
}

SwfBuilder& SwfBuilder::DefineButton2(uint16_t id, bool trackAsMenu, const std::vector<ButtonRecord>& records,
                                      const std::vector<ButtonCondition>& conditions)
{
    Writer list;
    for (const ButtonRecord& r : records)
        list.U8(r.states).U16(r.id).U16(r.depth).MatrixRec(r.matrix).CxformRec(nullptr, nullptr, true);
    list.U8(0);
    Writer w;
    w.U16(id).U8(trackAsMenu ? 1 : 0);
    // The action offset counts from its own field.
    w.U16(conditions.empty() ? 0 : uint16_t(2 + list.bytes.size())).Raw(list.bytes);
    for (size_t i = 0; i < conditions.size(); ++i) {
        const ButtonCondition& c = conditions[i];
        // The distance to the next condition includes the two 16-bit fields here: 5 action bytes
        // give 9. The last condition carries 0.
        uint16_t next = i + 1 < conditions.size() ? uint16_t(4 + c.actions.size()) : 0;
        w.U16(next).U16(c.conditions).Raw(c.actions);
    }
    return Tag(34, w.bytes);
}

SwfBuilder& SwfBuilder::RemoveObject2(uint16_t depth)
{
    return Tag(28, Writer().U16(depth).bytes);
}

SwfBuilder& SwfBuilder::DoAction(const std::vector<uint8_t>& actions)
{
    return Tag(12, actions);
}

SwfBuilder& SwfBuilder::DoInitAction(uint16_t spriteId, const std::vector<uint8_t>& actions)
{
    std::vector<uint8_t> body{uint8_t(spriteId), uint8_t(spriteId >> 8)};
    body.insert(body.end(), actions.begin(), actions.end());
    return Tag(59, body);
}

std::vector<uint8_t> CompressBody(const std::vector<uint8_t>& body, Compression c, int level)
{
    if (c == Compression::kZlib) {
        uLongf size = compressBound(uLong(body.size()));
        std::vector<uint8_t> out(size);
        if (compress2(out.data(), &size, body.data(), uLong(body.size()), level) != Z_OK)
            throw std::runtime_error("zlib compression failed");
        out.resize(size);
        return out;
    }
    if (c == Compression::kLzma || c == Compression::kLzmaEndMark) {
        lzma_options_lzma opt;
        lzma_lzma_preset(&opt, uint32_t(level));
        // Movies usually carry no end marker.
        opt.ext_flags = c == Compression::kLzmaEndMark ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
        // All ones in both halves tells the encoder that the uncompressed size is unknown.
        opt.ext_size_low = opt.ext_size_high = UINT32_MAX;
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
        lzma_stream s = LZMA_STREAM_INIT;
        if (lzma_raw_encoder(&s, filters) != LZMA_OK)
            throw std::runtime_error("lzma encoder failed");
        // The buffer has a fixed size of one and a half times the body plus 1024 bytes. Output
        // that did not fit would end the loop below without LZMA_STREAM_END, and so throw.
        std::vector<uint8_t> raw(body.size() + body.size() / 2 + 1024);
        s.next_in = body.data();
        s.avail_in = body.size();
        s.next_out = raw.data();
        s.avail_out = raw.size();
        lzma_ret r;
        do {
            r = lzma_code(&s, LZMA_FINISH);
        } while (r == LZMA_OK);
        if (r != LZMA_STREAM_END)
            throw std::runtime_error("lzma compression failed");
        raw.resize(raw.size() - s.avail_out);
        lzma_end(&s);
        // The stream was encoded under the extended filter id, but its properties are those of
        // plain LZMA1. They take 5 bytes, and the length written before them counts only the raw
        // stream.
        lzma_filter props = {LZMA_FILTER_LZMA1, &opt};
        uint8_t p[5];
        if (lzma_properties_encode(&props, p) != LZMA_OK)
            throw std::runtime_error("lzma properties failed");
        Writer w;
        w.U32(uint32_t(raw.size()));
        for (uint8_t b : p)
            w.U8(b);
        w.Raw(raw);
        return w.bytes;
    }
    return body;
}

std::vector<uint8_t> SwfBuilder::Build(Compression c) const
{
    Writer body;
    body.RectRec(frame_).U16(rate_).U16(uint16_t(frameCount_ >= 0 ? frameCount_ : frames_)).Raw(tags_);
    // The length describes the uncompressed movie in each format: the body plus 8 bytes of
    // signature, version and length. Since -1 marks an unset claim, a claimed length of 0 is
    // written as 0.
    uint32_t length = claimedLength_ >= 0 ? uint32_t(claimedLength_) : uint32_t(body.bytes.size() + 8);
    Writer out;
    out.U8(c == Compression::kZlib ? 'C' : c == Compression::kNone ? 'F' : 'Z').U8('W').U8('S');
    out.U8(version_).U32(length);
    out.Raw(CompressBody(body.bytes, c));
    return out.bytes;
}

} // namespace swftest
