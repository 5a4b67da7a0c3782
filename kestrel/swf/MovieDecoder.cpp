#include "kestrel/swf/MovieDecoder.h"

#include <lzma.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace {

// Beyond the dictionary the decoder needs its state and probability tables, well below this.
constexpr uint64_t kLzmaStateRoom = 1u << 20;

void* LzmaAlloc(void* opaque, size_t count, size_t size)
{
    // No single block may be larger than the whole output needs: a claimed size is refused.
    uint64_t limit = *static_cast<const uint64_t*>(opaque);
    if (size && count > limit / size)
        return nullptr;
    return std::malloc(count * size);
}

void LzmaFree(void*, void* block)
{
    std::free(block);
}

} // namespace

struct MovieDecoder::State {
    z_stream zs{};
    bool zsOpen = false;
    lzma_stream ls = LZMA_STREAM_INIT;
    bool lsOpen = false;
    uint64_t lzmaLimit = 0;
    lzma_allocator allocator{LzmaAlloc, LzmaFree, &lzmaLimit};
};

MovieDecoder::MovieDecoder(Mode mode, int64_t outputSize) : mode_(mode), outputSize_(outputSize), state_(new State) {}

MovieDecoder::~MovieDecoder()
{
    if (state_->zsOpen)
        inflateEnd(&state_->zs);
    if (state_->lsOpen)
        lzma_end(&state_->ls);
}

std::unique_ptr<MovieDecoder> MovieDecoder::Create(Mode mode, int64_t outputSize)
{
    std::unique_ptr<MovieDecoder> d(new MovieDecoder(mode, outputSize));
    if (mode == kZlib) {
        if (inflateInit2(&d->state_->zs, 15) != Z_OK)
            return nullptr;
        d->state_->zsOpen = true;
    }
    return d;
}

bool MovieDecoder::StartLzma()
{
    lzma_filter filters[2];
    filters[0].id = LZMA_FILTER_LZMA1;
    filters[0].options = nullptr;
    filters[1].id = LZMA_VLI_UNKNOWN;
    filters[1].options = nullptr;
    uint64_t cap = outputSize_ < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : uint64_t(outputSize_);
    state_->lzmaLimit = cap + kLzmaStateRoom;
    state_->ls.allocator = &state_->allocator;
    if (lzma_properties_decode(&filters[0], &state_->allocator, lzmaHeader_ + 4, 5) != LZMA_OK)
        return false;
    auto* opt = static_cast<lzma_options_lzma*>(filters[0].options);
    // A dictionary larger than the whole output is never used: the claimed size is not allocated.
    if (opt->dict_size > cap)
        opt->dict_size = uint32_t(cap);
    // The size is left unknown, so an end marker ends the body wherever it comes: the header's
    // file length is only a claim (writers that stream leave a placeholder there), and a decoder
    // told that size refuses a marker before it. A body without a marker is decoded until its
    // bytes run out; the caller gives room only up to the file length.
    filters[0].id = LZMA_FILTER_LZMA1EXT;
    opt->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    opt->ext_size_low = UINT32_MAX;
    opt->ext_size_high = UINT32_MAX;
    lzma_ret r = lzma_raw_decoder(&state_->ls, filters);
    LzmaFree(nullptr, filters[0].options);
    if (r != LZMA_OK)
        return false;
    state_->lsOpen = true;
    return true;
}

MovieDecoder::Step MovieDecoder::Decode(const uint8_t* input, int32_t inputLength, uint8_t* output, int32_t room)
{
    Step s;
    if (ended_) {
        s.consumed = inputLength; // bytes after the end of the stream are ignored
        return s;
    }
    if (mode_ == kLzma) {
        while (lzmaHeaderCount_ < kLzmaHeaderSize && s.consumed < inputLength)
            lzmaHeader_[lzmaHeaderCount_++] = input[s.consumed++];
        if (lzmaHeaderCount_ < kLzmaHeaderSize)
            return s;
        if (!state_->lsOpen && !StartLzma()) {
            s.ok = false;
            return s;
        }
        lzma_stream& ls = state_->ls;
        ls.next_in = input + s.consumed;
        ls.avail_in = size_t(inputLength - s.consumed);
        ls.next_out = output;
        ls.avail_out = size_t(room);
        lzma_ret r = lzma_code(&ls, LZMA_RUN);
        s.consumed = inputLength - int32_t(ls.avail_in);
        s.produced = room - int32_t(ls.avail_out);
        if (r == LZMA_STREAM_END) {
            ended_ = true;
            s.consumed = inputLength;
        } else if (r != LZMA_OK && r != LZMA_BUF_ERROR) {
            s.ok = false;
        }
        return s;
    }
    z_stream& zs = state_->zs;
    zs.next_in = const_cast<Bytef*>(input);
    zs.avail_in = uInt(inputLength);
    zs.next_out = output;
    zs.avail_out = uInt(room);
    int r = inflate(&zs, Z_NO_FLUSH);
    s.consumed = inputLength - int32_t(zs.avail_in);
    s.produced = room - int32_t(zs.avail_out);
    if (r == Z_STREAM_END) {
        ended_ = true;
        s.consumed = inputLength;
    } else if (r != Z_OK && !(r == Z_BUF_ERROR && (room == 0 || inputLength == 0))) {
        s.ok = false;
    }
    return s;
}
