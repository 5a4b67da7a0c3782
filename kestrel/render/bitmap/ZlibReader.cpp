/*
 * Inflates zlib data held in memory into blocks of the caller's size; Begin must succeed before
 * Read, and the input must stay alive until End, since zlib keeps only a pointer to it.
 */
#include "kestrel/render/bitmap/ZlibReader.h"

#include <climits>
#include <cstring>

bool ZlibReader::Begin(const uint8_t* data, size_t length) {
    End();
    z_ = z_stream{};
    z_.next_in = const_cast<Bytef*>(data);
    z_.avail_in = uInt(length > UINT_MAX ? UINT_MAX : length);
    active_ = inflateInit(&z_) == Z_OK;
    ended_ = false;
    return active_;
}

ZlibReader::Result ZlibReader::Read(uint8_t* out, size_t n, size_t* produced) {
    if (produced) *produced = 0;
    if (!active_) return kError;
    size_t done = 0;
    while (!ended_ && done < n) {
        size_t step = n - done > UINT_MAX ? UINT_MAX : n - done;
        z_.next_out = out + done;
        z_.avail_out = uInt(step);
        int r = inflate(&z_, Z_NO_FLUSH);
        done += step - z_.avail_out;
        if (r == Z_STREAM_END) {
            ended_ = true;
        } else if (r != Z_OK) {
            // Input that runs out before the stream's end arrives here too, because inflate can
            // then make no progress and returns Z_BUF_ERROR.
            if (produced) *produced = done;
            return kError;
        }
    }
    if (produced) *produced = done;
    if (done < n) {
        std::memset(out + done, 0, n - done);
        return kEnded;
    }
    return kFilled;
}

void ZlibReader::End() {
    if (active_) inflateEnd(&z_);
    active_ = false;
}
