// A small writer of compressed-texture containers for the tests and the fuzz seeds: it
// writes exactly the bytes it is told, lengths included, so tests can also make files
// that lie about their sizes.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <string>
#include <vector>

namespace atftest {

using Bytes = std::vector<uint8_t>;

class AtfWriter {
public:
    // extended: the 0xFF marker header with its version byte; else the plain header,
    // whose lengths the reader reads as UI24 when it was given version 0.
    AtfWriter(uint8_t formatByte, uint8_t log2Width, uint8_t log2Height, uint8_t levels, bool extended = true,
              uint8_t version = 3)
        : formatByte_(formatByte), log2Width_(log2Width), log2Height_(log2Height), levels_(levels),
          extended_(extended), version_(extended ? version : 0)
    {
    }

    // A length field of the container's width.
    AtfWriter& Length(uint32_t n)
    {
        if (version_ != 0) body_.push_back(uint8_t(n >> 24));
        body_.push_back(uint8_t(n >> 16));
        body_.push_back(uint8_t(n >> 8));
        body_.push_back(uint8_t(n));
        return *this;
    }
    AtfWriter& Sub(const Bytes& bytes)
    {
        Length(uint32_t(bytes.size()));
        body_.insert(body_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    AtfWriter& Absent(int count = 1)
    {
        for (int i = 0; i < count; ++i) Length(0);
        return *this;
    }
    AtfWriter& Raw(const Bytes& bytes)
    {
        body_.insert(body_.end(), bytes.begin(), bytes.end());
        return *this;
    }

    // lengthOverride replaces the header's length field (a lying header).
    Bytes Finish(int64_t lengthOverride = -1) const
    {
        Bytes tail = {formatByte_, log2Width_, log2Height_, levels_};
        tail.insert(tail.end(), body_.begin(), body_.end());
        const uint32_t length = lengthOverride >= 0 ? uint32_t(lengthOverride) : uint32_t(tail.size());
        Bytes out = {'A', 'T', 'F'};
        if (extended_) {
            out.insert(out.end(), {0, 0, 0, 0xFF, version_});
        }
        if (version_ != 0) out.push_back(uint8_t(length >> 24));
        out.push_back(uint8_t(length >> 16));
        out.push_back(uint8_t(length >> 8));
        out.push_back(uint8_t(length));
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    }

private:
    uint8_t formatByte_, log2Width_, log2Height_, levels_;
    bool extended_;
    uint8_t version_;
    Bytes body_;
};

// An LZMA plane as the container stores it: 5 property bytes, then the raw stream.
inline Bytes LzmaPlane(const Bytes& plain)
{
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 1);
    options.dict_size = 1 << 16;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    uint8_t props[5] = {};
    lzma_properties_encode(&filters[0], props);
    Bytes out(props, props + 5);
    Bytes stream(plain.size() * 2 + 256);
    size_t pos = 0;
    if (lzma_raw_buffer_encode(filters, nullptr, plain.data(), plain.size(), stream.data(), &pos, stream.size()) !=
        LZMA_OK)
        return {};
    out.insert(out.end(), stream.begin(), stream.begin() + long(pos));
    return out;
}

inline Bytes Fill(size_t n, uint8_t first, uint8_t step = 1)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(first + i * step);
    return b;
}

}  // namespace atftest
