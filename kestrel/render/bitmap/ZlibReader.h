#pragma once
// Reads a zlib stream a block of bytes at a time, for the bitmap tags whose
// colour tables, pixels and alpha are compressed.
#include <cstddef>
#include <cstdint>

#include <zlib.h>

class ZlibReader {
public:
    enum Result { kFilled, kEnded, kError };

    ZlibReader() = default;
    ZlibReader(const ZlibReader&) = delete;
    ZlibReader& operator=(const ZlibReader&) = delete;
    ~ZlibReader() { End(); }

    bool Begin(const uint8_t* data, size_t length);
    // Fills `n` bytes; at the end of the stream the rest is zeroed (kEnded,
    // and every later read is zeros too). kError for a damaged or cut-off stream.
    Result Read(uint8_t* out, size_t n, size_t* produced = nullptr);
    void End();

private:
    z_stream z_{};
    bool active_ = false;
    bool ended_ = false;
};
