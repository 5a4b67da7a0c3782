#pragma once
// Inflater of a compressed movie body: zlib for "CWS", raw LZMA1 with the known
// uncompressed size for "ZWS". Output goes straight into the movie's image.
#include <cstdint>
#include <memory>

class MovieDecoder {
public:
    enum Mode { kZlib = 0, kLzma = 1 };
    // Bytes ahead of the raw LZMA stream in a "ZWS" body: u32 compressed length, 5 property bytes.
    static constexpr int kLzmaHeaderSize = 9;

    struct Step {
        bool ok = true;       // false: the data is corrupt
        int32_t consumed = 0; // input bytes taken
        int32_t produced = 0; // output bytes written
    };

    // `outputSize` is the size of the whole uncompressed body (the file length minus the header).
    static std::unique_ptr<MovieDecoder> Create(Mode mode, int64_t outputSize);
    ~MovieDecoder();
    MovieDecoder(const MovieDecoder&) = delete;
    MovieDecoder& operator=(const MovieDecoder&) = delete;

    Mode mode() const { return mode_; }
    bool ended() const { return ended_; }
    // One decoding step; a step with room left stops only when all input is taken or the stream ended.
    Step Decode(const uint8_t* input, int32_t inputLength, uint8_t* output, int32_t room);

private:
    explicit MovieDecoder(Mode mode, int64_t outputSize);
    bool StartLzma();

    struct State;
    Mode mode_;
    int64_t outputSize_;
    bool ended_ = false;
    uint8_t lzmaHeader_[kLzmaHeaderSize] = {};
    int lzmaHeaderCount_ = 0;
    std::unique_ptr<State> state_;
};
