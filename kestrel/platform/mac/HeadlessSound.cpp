/*
 * Produces the movie's sound without a device by pulling mixed stereo samples from a capture sink
 * as movie time advances. Both advance calls end in PullTo, which hands buffers to Write and
 * counts them in frames_, the clock as well as the source of the file's final length. WriteTo puts
 * down a header of length zero that Finish rewrites, so WriteTo belongs before the first pull and
 * Finish after the last.
 */
#include "kestrel/platform/mac/HeadlessSound.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "kestrel/media/sound/CaptureSoundOutput.h"
#include "kestrel/player/PlatformGlobals.h"

namespace {

constexpr int32_t kMixRate = 44100;
constexpr int32_t kMixFrames = 1024;  // stereo frames of one pulled buffer

void PutLittleEndian(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = uint8_t(value >> (8 * i));
}

// The 44-byte header of a 16-bit stereo PCM file of `dataBytes` bytes.
void WaveHeader(uint8_t* h, uint32_t dataBytes) {
    std::memcpy(h, "RIFF", 4);
    PutLittleEndian(h + 4, 36 + dataBytes, 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    PutLittleEndian(h + 16, 16, 4);
    PutLittleEndian(h + 20, 1, 2);  // PCM
    PutLittleEndian(h + 22, 2, 2);
    PutLittleEndian(h + 24, kMixRate, 4);
    PutLittleEndian(h + 28, kMixRate * 4, 4);
    PutLittleEndian(h + 32, 4, 2);
    PutLittleEndian(h + 34, 16, 2);
    std::memcpy(h + 36, "data", 4);
    PutLittleEndian(h + 40, dataBytes, 4);
}

}  // namespace

HeadlessSound::HeadlessSound(PlatformGlobals& globals) {
    // out_ stays null then, so PullTo returns at once and frames_ stays 0.
    if (globals.soundMixer) return;  // the process has its output already
    out_ = new CaptureSoundOutput;
    out_->Init();
    globals.soundMixer = out_;
}

HeadlessSound::~HeadlessSound() {
    if (file_) std::fclose(file_);
}

bool HeadlessSound::WriteTo(const std::string& path, std::string* why) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        *why = std::strerror(errno);
        return false;
    }
    uint8_t header[44];
    WaveHeader(header, 0);
    writeFailed_ = std::fwrite(header, 1, sizeof header, file_) != sizeof header;
    return true;
}

void HeadlessSound::Write(const int16_t* samples, size_t count) {
    // After a failed write the samples are dropped while PullTo goes on pulling, so the mixer
    // keeps its pace and Finish reports the failure.
    if (!file_ || writeFailed_) return;
    std::vector<uint8_t> bytes(count * 2);
    for (size_t i = 0; i < count; ++i) PutLittleEndian(&bytes[i * 2], uint16_t(samples[i]), 2);
    writeFailed_ = std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size();
}

// Rounds up to whole buffers: 100 ms owes 4410 stereo frames and pulls 5120, then 200 ms owes 8820
// and stops at 9216. A time already covered pulls nothing.
void HeadlessSound::AdvanceTo(double ms) { PullTo(int64_t(ms * kMixRate / 1000)); }

void HeadlessSound::AdvanceOneBuffer() { PullTo(frames_ + 1); }

void HeadlessSound::PullTo(int64_t due) {
    if (!out_) return;
    std::vector<int16_t> mixed;
    while (frames_ < due) {
        mixed.clear();
        if (!out_->Pull(mixed) || mixed.size() != size_t(kMixFrames) * 2)
            mixed.assign(size_t(kMixFrames) * 2, 0);  // the output is closed: nothing sounds
        Write(mixed.data(), mixed.size());
        frames_ += kMixFrames;
    }
}

bool HeadlessSound::Finish() {
    if (!file_) return true;
    const int64_t bytes = frames_ * 4;
    uint8_t header[44];
    // The cap leaves room for the 36 that WaveHeader adds: 0xFFFFFFD0 + 36 still fits in 32 bits.
    WaveHeader(header, uint32_t(bytes > 0xFFFFFFD0LL ? 0xFFFFFFD0LL : bytes));
    if (!writeFailed_ && std::fseek(file_, 0, SEEK_SET) == 0)
        writeFailed_ = std::fwrite(header, 1, sizeof header, file_) != sizeof header;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return closed && !writeFailed_;
}
