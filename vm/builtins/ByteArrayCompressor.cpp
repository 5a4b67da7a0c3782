/*
 * Turns one plain byte buffer into another through zlib or liblzma. compress and uncompress each
 * set up a local Sink, pass it to the routine for the algorithm and move its block to the caller's
 * Output when the status is kOk; otherwise the Sink's destructor frees what was built and Output
 * stays untouched. The routines size their output differently: deflate reserves an upper bound
 * once, inflate appends through a stack buffer, LZMA encoding retries with a larger block, and
 * LZMA decoding writes straight into the sink and grows it.
 */
#include "vm/builtins/ByteArrayCompressor.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vm/builtins/ByteArray.h"

namespace corvex {

namespace {

using Status = ByteArrayCompressor::Status;

constexpr uint32_t kScratchSize = 8192;
constexpr uint32_t kLzmaDictionarySize = 0x100000;

// A growing block of the byte-array partition; freed unless released.
class Sink {
public:
    Sink() = default;
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;
    ~Sink() {
        if (m_block) ByteArray::releaseBlock(m_block);
    }

    // Room for n bytes in all; false when memory cannot be had.
    bool reserve(uint64_t n) {
        if (n <= m_capacity) return true;
        // The test is made on the 64-bit value, ahead of the narrowing casts below.
        if (n >= ByteArray::kMaxSize) return false;
        uint8_t* block = ByteArray::allocateBlock(uint32_t(n));
        if (!block) return false;
        // Just the first m_length bytes move to the new block, so code that writes through block()
        // must call setLength before the sink grows, or its bytes are lost.
        if (m_length) std::memcpy(block, m_block, m_length);
        if (m_block) ByteArray::releaseBlock(m_block);
        m_block = block;
        m_capacity = uint32_t(n);
        return true;
    }
    // Doubled room (at least the floor), capped at limit.
    bool grow(uint64_t limit) {
        // With no block yet the doubled capacity is 0 and the floor applies; limit wins over the
        // floor.
        uint64_t n = std::max<uint64_t>(uint64_t(m_capacity) * 2, ByteArray::kMinCapacity);
        return reserve(std::min(n, limit));
    }
    bool append(const uint8_t* bytes, uint32_t count) {
        uint64_t end = uint64_t(m_length) + count;
        while (end > m_capacity) {
            // With capacity 10000 and end 18192 the limit is 20000, and one pass reserves exactly
            // that. An end beyond twice the capacity can take several passes.
            if (!grow(std::max<uint64_t>(end, uint64_t(m_capacity) * 2))) return false;
        }
        std::memcpy(m_block + m_length, bytes, count);
        m_length = uint32_t(end);
        return true;
    }

    uint8_t* block() const { return m_block; }
    uint32_t capacity() const { return m_capacity; }
    uint32_t length() const { return m_length; }
    void setLength(uint32_t n) { m_length = n; }

    // Ownership moves to out, whose old block pointer is overwritten and not freed. The sink is
    // left empty, so its destructor has nothing to free.
    void releaseTo(ByteArrayCompressor::Output* out) {
        out->block = m_block;
        out->capacity = m_capacity;
        out->length = m_length;
        m_block = nullptr;
        m_capacity = m_length = 0;
    }

private:
    uint8_t* m_block = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_length = 0;
};

// zlib reads the sign: 15 is a 32 KB window with the zlib header and checksum, -15 the same window
// for a raw deflate stream with neither.
int windowBits(ByteArrayCompressor::Algorithm a) { return a == ByteArrayCompressor::Algorithm::kZlib ? 15 : -15; }

Status deflateBytes(ByteArrayCompressor::Algorithm a, const uint8_t* input, uint32_t size, Sink& sink) {
    z_stream z{};
    int r = deflateInit2(&z, 9, Z_DEFLATED, windowBits(a), 8, Z_DEFAULT_STRATEGY);
    if (r != Z_OK) return r == Z_MEM_ERROR ? Status::kNoMemory : Status::kFailed;
    // deflateBound covers the worst case for these settings, so the single Z_FINISH call below has
    // room to end the stream. The zlib state exists by now and must be ended on this path too.
    if (!sink.reserve(deflateBound(&z, size))) {
        deflateEnd(&z);
        return Status::kNoMemory;
    }
    z.next_in = const_cast<Bytef*>(input);
    z.avail_in = size;
    z.next_out = sink.block();
    z.avail_out = sink.capacity();
    r = deflate(&z, Z_FINISH);
    sink.setLength(uint32_t(z.total_out));
    deflateEnd(&z);
    // Z_OK would mean that the output filled up before the stream ended, so it counts as a failure
    // here.
    if (r == Z_STREAM_END) return Status::kOk;
    return r == Z_MEM_ERROR ? Status::kNoMemory : Status::kFailed;
}

Status inflateBytes(ByteArrayCompressor::Algorithm a, const uint8_t* input, uint32_t size, uint32_t startCapacity,
                    Sink& sink) {
    if (!sink.reserve(startCapacity)) return Status::kNoMemory;
    z_stream z{};
    int r = inflateInit2(&z, windowBits(a));
    if (r != Z_OK) return r == Z_MEM_ERROR ? Status::kNoMemory : Status::kCorrupt;
    // Decoding goes through a fixed buffer, so the sink may move its block between calls while
    // zlib holds no pointer into it.
    uint8_t scratch[kScratchSize];
    z.next_in = const_cast<Bytef*>(input);
    z.avail_in = size;
    bool memoryOut = false;
    do {
        z.next_out = scratch;
        z.avail_out = kScratchSize;
        r = inflate(&z, Z_NO_FLUSH);
        uint32_t produced = kScratchSize - z.avail_out;
        // A pass can yield nothing, and a sink of capacity 0 has no block to copy to, so zero
        // bytes skip the append.
        if ((r == Z_OK || r == Z_STREAM_END) && produced && !sink.append(scratch, produced)) memoryOut = true;
    } while (r == Z_OK && !memoryOut);
    inflateEnd(&z);
    if (memoryOut || r == Z_MEM_ERROR) return Status::kNoMemory;
    // Truncated input stops the loop with Z_BUF_ERROR, since inflate can make no more progress,
    // and so ends as kCorrupt.
    return r == Z_STREAM_END ? Status::kOk : Status::kCorrupt;
}

void putLE32(uint8_t* p, uint32_t v) {
    // Lowest byte first whatever the host's byte order: 300 (0x12C) becomes 2C 01 00 00.
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

Status lzmaCompress(const uint8_t* input, uint32_t size, uint32_t startCapacity, Sink& sink) {
    lzma_options_lzma options;
    // This call returns true on failure, unlike the lzma_ret calls below.
    if (lzma_lzma_preset(&options, 9)) return Status::kFailed;
    options.dict_size = kLzmaDictionarySize;
    // No end marker: the size field says where the stream ends.
    options.ext_flags = 0;
    options.ext_size_low = 0;
    options.ext_size_high = 0;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_filter propsFilter = {LZMA_FILTER_LZMA1, &options};
    uint8_t props[ByteArrayCompressor::kLzmaPropsSize];
    if (lzma_properties_encode(&propsFilter, props) != LZMA_OK) return Status::kFailed;

    // The floor of 13 keeps the capacity at or above the header size, so the subtraction in the
    // encode call cannot wrap.
    const uint32_t step = std::max(startCapacity, ByteArrayCompressor::kLzmaHeaderSize);
    uint64_t capacity = step;
    for (;;) {
        if (!sink.reserve(capacity)) return Status::kNoMemory;
        size_t written = 0;
        lzma_ret r = lzma_raw_buffer_encode(filters, nullptr, input, size, sink.block() + ByteArrayCompressor::kLzmaHeaderSize,
                                            &written, sink.capacity() - ByteArrayCompressor::kLzmaHeaderSize);
        if (r == LZMA_BUF_ERROR) {
            // Each try encodes from the start with one more step of room: 4096, then 8192, then
            // 12288. The sink's length is still 0, so reserve copies nothing from the failed try.
            capacity += step;
            continue;
        }
        if (r == LZMA_MEM_ERROR) return Status::kNoMemory;
        if (r != LZMA_OK) return Status::kFailed;
        uint8_t* out = sink.block();
        // The encoder wrote behind a gap of 13 bytes, filled now: properties at 0 to 4, the low
        // half of the size at 5 to 8, and the high half at 9 to 12, which is zero because size has
        // 32 bits.
        std::memcpy(out, props, sizeof props);
        putLE32(out + 5, size);
        putLE32(out + 9, 0);
        sink.setLength(ByteArrayCompressor::kLzmaHeaderSize + uint32_t(written));
        return Status::kOk;
    }
}

Status lzmaUncompress(const uint8_t* input, uint32_t size, uint32_t startCapacity, Sink& sink) {
    if (size < ByteArrayCompressor::kLzmaHeaderSize) return Status::kCorrupt;
    uint64_t declared = ByteArrayCompressor::lzmaDeclaredSize(input);
    if (declared > 0xFFFFFFFFu) return Status::kNoMemory;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_ret r = lzma_properties_decode(&filters[0], nullptr, input, ByteArrayCompressor::kLzmaPropsSize);
    if (r != LZMA_OK) return r == LZMA_MEM_ERROR ? Status::kNoMemory : Status::kCorrupt;
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    // Streams with and without an end marker after the declared size are both read.
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(*options, declared);
    lzma_stream strm = LZMA_STREAM_INIT;
    r = lzma_raw_decoder(&strm, filters);
    // Given no allocator, liblzma took the options from malloc. The decoder is set up and needs
    // them no longer; freeing them ahead of the result check covers both outcomes.
    std::free(options);
    if (r != LZMA_OK) return r == LZMA_MEM_ERROR ? Status::kNoMemory : Status::kCorrupt;

    // The output grows with what the stream really yields: a short input that claims
    // a huge size costs no huge block before it is found out.
    const uint32_t streamSize = size - ByteArrayCompressor::kLzmaHeaderSize;
    uint64_t first = std::max<uint64_t>({startCapacity, ByteArray::kMinCapacity, uint64_t(streamSize) * 4});
    // A 5000-byte stream asks for at least 20000 bytes, but if it declares 1000 it gets 1000.
    Status status = sink.reserve(std::min(first, declared)) ? Status::kOk : Status::kNoMemory;
    strm.next_in = input + ByteArrayCompressor::kLzmaHeaderSize;
    strm.avail_in = streamSize;
    while (status == Status::kOk) {
        // The length must be up to date before grow runs, as its copy covers just that many bytes.
        sink.setLength(uint32_t(strm.total_out));
        if (strm.total_out == sink.capacity() && sink.capacity() < declared && !sink.grow(declared)) {
            status = Status::kNoMemory;
            break;
        }
        uint8_t none = 0;
        // Taken anew on each pass, because grow may have moved the block. A declared size of 0
        // leaves no block at all, and liblzma then gets a valid pointer with no room behind it.
        strm.next_out = sink.block() ? sink.block() + strm.total_out : &none;
        strm.avail_out = sink.capacity() - size_t(strm.total_out);
        // The call is made even when the output is full, so that the decoder can report the end. A
        // truncated stream stops making progress and gives LZMA_BUF_ERROR, which ends the loop as
        // kCorrupt.
        r = lzma_code(&strm, LZMA_FINISH);
        if (r == LZMA_STREAM_END) break;
        if (r == LZMA_MEM_ERROR) status = Status::kNoMemory;
        else if (r != LZMA_OK) status = Status::kCorrupt;
    }
    uint64_t produced = strm.total_out;
    lzma_end(&strm);
    if (status != Status::kOk) return status;
    if (produced != declared) return Status::kCorrupt;
    sink.setLength(uint32_t(produced));
    return Status::kOk;
}

}  // namespace

uint64_t ByteArrayCompressor::lzmaDeclaredSize(const uint8_t* input) {
    uint64_t n = 0;
    // Needs 13 readable bytes. It runs from the top byte at offset 12 down to offset 5, so 2C 01
    // followed by six zeros gives 300.
    for (int i = 7; i >= 0; i--) n = (n << 8) | input[kLzmaPropsSize + i];
    return n;
}

ByteArrayCompressor::Status ByteArrayCompressor::compress(Algorithm a, const uint8_t* input, uint32_t size,
                                                          uint32_t startCapacity, Output* out) {
    Sink sink;
    Status s = a == Algorithm::kLzma ? lzmaCompress(input, size, startCapacity, sink) : deflateBytes(a, input, size, sink);
    if (s == Status::kOk) sink.releaseTo(out);
    return s;
}

ByteArrayCompressor::Status ByteArrayCompressor::uncompress(Algorithm a, const uint8_t* input, uint32_t size,
                                                            uint32_t startCapacity, Output* out) {
    Sink sink;
    Status s = a == Algorithm::kLzma ? lzmaUncompress(input, size, startCapacity, sink)
                                     : inflateBytes(a, input, size, startCapacity, sink);
    if (s == Status::kOk) sink.releaseTo(out);
    return s;
}

}  // namespace corvex
