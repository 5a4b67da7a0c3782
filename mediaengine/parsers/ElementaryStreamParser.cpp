/*
 * Cuts ADTS AAC, AC-3 and E-AC-3 frames out of chunks that may end anywhere and passes them on as
 * samples. A framer appends its chunk to framing_ through BeginFraming, scans for sync words,
 * emits whole frames and has EndFraming drop what was used; an unfinished frame waits there, with
 * framingTime_ as its time. The framers share that buffer, so bytes left by one stream are scanned
 * with the next unless ClearFraming runs between them. ID3 tags go through QueueID3, which sends,
 * queues or holds them.
 */
#include "mediaengine/parsers/ElementaryStreamParser.h"

#include <cstdlib>
#include <cstring>

#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/engine/MediaUtilities.h"
#include "mediaengine/engine/SampleSink.h"

namespace {

constexpr int32_t kAdtsHeader = 7;
constexpr int32_t kAdtsHeaderWithCrc = 9;
constexpr int32_t kAdtsMinScan = 10;     // bytes an ADTS or ID3 header test looks at
constexpr int32_t kAc3MinScan = 7;       // bytes an AC-3 header test looks at
constexpr int32_t kEncryptedLead = 16;   // clear bytes at the start of a SAMPLE-AES frame
constexpr int64_t kAdtsNsPerSecond = 1000000000;

bool IsID3Header(const uint8_t* p) { return p[0] == 'I' && p[1] == 'D' && p[2] == '3'; }

}  // namespace

int32_t AdtsSampleRate(int32_t index) {
    static const int32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                       22050, 16000, 12000, 11025, 8000, 7350};
    return index >= 0 && index < 13 ? kRates[index] : 0;
}

int64_t Ac3FrameDuration(int32_t fscod) {
    // 1536 samples; the 44.1 kHz value is the rounded constant the stream timing uses.
    switch (fscod) {
        case 0: return 32000000;
        case 1: return 34830000;
        case 2: return 48000000;
        default: return 0;
    }
}

// The four bytes carry seven bits each, so a set top bit means a damaged size. 00 00 02 01 gives
// (2 << 7) | 1 = 257. The ten header bytes are not counted, which is why callers add 10.
int32_t SynchsafeSize(const uint8_t* b) {
    if ((b[6] | b[7] | b[8] | b[9]) & 0x80) return -1;
    return (b[6] << 21) | (b[7] << 14) | (b[8] << 7) | b[9];
}

ElementaryStreamParser::ElementaryStreamParser() : queued_(8), listed_(8) {}

ElementaryStreamParser::~ElementaryStreamParser() { DropQueued(); }

void ElementaryStreamParser::ResetFormat(int32_t codec) {
    audioCodec = codec;
    videoCodec = kCodecNone;
    channels = 2;
    sampleRate = 44100;
    bytesPerSample = 2;
}

// A null context clears decryption_, and MarkEncrypted then leaves frames unmarked. No reference
// is taken, so the decryption context has to stay valid while frames are parsed.
void ElementaryStreamParser::SetDecryptionContext(ParserContext* context, int32_t index) {
    decryption_ = context ? context->GetDecryptionContext(index) : nullptr;
}

void ElementaryStreamParser::Abort() {
    aborted_ = true;
    if (source_) source_->Abort();
}

void ElementaryStreamParser::Deliver(MediaSample* sample) {
    if (!sample) return;
    if (output_) output_->OnSample(sample, 0);
    else sample->Release();
}

// Describes 16 clear bytes followed by whole 16-byte blocks. For a 100-byte frame, (100 - 16) &
// ~15 gives 80 protected bytes from offset 16, and the last 4 stay outside the range. Below 32
// bytes no full block follows the lead, so the sample goes out unmarked.
void ElementaryStreamParser::MarkEncrypted(MediaSample* s, bool encrypted) {
    if (!encrypted || !decryption_ || s->size < 2 * kEncryptedLead) return;
    s->flags |= kSampleFlagEncrypted;
    const uint32_t protectedBytes = static_cast<uint32_t>((s->size - kEncryptedLead) & ~15);
    s->ranges.Append({kEncryptedLead, protectedBytes, 0, 0});
    if (MediaRefCounted* key = decryption_->GetKeyObject()) {
        key->AddRef();
        s->keyObject = key;
    }
    int32_t ivLength = 0;
    const uint8_t* iv = decryption_->GetIV(ivLength);
    if (iv && ivLength > 0) {
        s->ivBytes = static_cast<uint8_t*>(malloc(static_cast<size_t>(ivLength)));
        if (s->ivBytes) {
            memcpy(s->ivBytes, iv, static_cast<size_t>(ivLength));
            s->ivLength = ivLength;
        }
    }
}

// Builds the two-byte AudioSpecificConfig: five bits of object type (profile + 1), four of
// frequency index, four of channel configuration. Profile 1, index 4 and two channels give 0x12
// 0x10. The config goes out ahead of every frame, with the same time.
void ElementaryStreamParser::EmitAACFrame(const AdtsFrame& f) {
    if (aborted_) return;
    aacConfig[0] = static_cast<uint8_t>(((f.profile + 1) << 3) | (f.frequencyIndex >> 1));
    aacConfig[1] = static_cast<uint8_t>(((f.frequencyIndex & 1) << 7) | (f.channelConfiguration << 3));
    hasAacConfig = true;
    MediaSample* config = CreateMediaSample(Pool(), kMediaAudio, kSampleAACConfig, f.time, aacConfig, 2);
    config->audioCodec = kCodecAAC;
    config->decodeTime = f.time;
    Deliver(config);
    MediaSample* frame = CreateMediaSample(Pool(), kMediaAudio, kSampleAudioFrame, f.time, f.payload, f.payloadSize);
    frame->audioCodec = kCodecAAC;
    frame->decodeTime = f.time;
    MarkEncrypted(frame, f.encrypted);
    Deliver(frame);
}

void ElementaryStreamParser::EmitAC3Frame(const Ac3Frame& f, int32_t codec) {
    MediaSample* frame = CreateMediaSample(Pool(), kMediaAudio, kSampleAudioFrame, f.time, f.sync, f.frameSize);
    frame->audioCodec = codec;
    frame->decodeTime = f.time;
    MarkEncrypted(frame, f.encrypted);
    Deliver(frame);
}

bool ElementaryStreamParser::BeginFraming(int64_t& runningTime, const uint8_t* bytes, int32_t length) {
    // The caller's time belongs to the data behind a waiting tail.
    if (framing_.length > 0) runningTime = framingTime_;
    return framing_.Append(bytes, length);
}

// stop is the offset of the first unused byte and runningTime the time that belongs to it; the
// next BeginFraming hands that time back if bytes are left.
void ElementaryStreamParser::EndFraming(int64_t runningTime, int32_t stop) {
    framing_.Consume(stop);
    framingTime_ = runningTime;
}

// A frame is held in listed_ until what follows it has been looked at: a sync word, an ID3 tag or
// too few bytes to judge emits it, and any other byte discards it as a false sync. The list is
// emptied before each append, so it holds at most one frame.
void ElementaryStreamParser::ParseADTS(int64_t& runningTime, const uint8_t* bytes, int32_t length, bool encrypted) {
    if (!BeginFraming(runningTime, bytes, length)) return;
    const uint8_t* b = framing_.data;
    const int32_t n = framing_.length;
    if (n < kAdtsMinScan) {
        framingTime_ = runningTime;
        return;
    }
    auto emitListed = [this]() {
        for (uint32_t i = 0; i < listed_.count; ++i) EmitAACFrame(listed_.data[i]);
        listed_.Clear();
    };
    int32_t p = 0;
    bool afterFrame = false;
    while (n - p >= kAdtsMinScan) {
        if (IsID3Header(b + p) && (b[p + 3] == 3 || b[p + 3] == 4)) {
            // Emitting the listed frame first keeps it ahead of the tag in the output.
            emitListed();
            afterFrame = false;
            int32_t size = SynchsafeSize(b + p);
            if (size >= 0 && int64_t(n - p) >= 10 + int64_t(size)) {
                QueueID3(runningTime, b + p, 10 + size, true);
                p += 10 + size;
            } else {
                ++p;  // the tag bytes are then scanned like audio data
            }
            continue;
        }
        if (b[p] == 0xFF && b[p + 1] >= 0xF0) {
            emitListed();
            afterFrame = false;
            if (aborted_) break;
            const bool protectionAbsent = b[p + 1] & 1;
            const int32_t profile = b[p + 2] >> 6;
            const int32_t index = (b[p + 2] >> 2) & 0xF;
            const int32_t channelConfiguration = ((b[p + 2] & 1) << 2) | (b[p + 3] >> 6);
            // The 13-bit length counts the header. With the low bits of byte 3 clear, bytes 0x2E
            // and 0x60 give (46 << 3) | 3 = 371, which is 364 bytes of payload after a 7-byte
            // header.
            const int32_t frameLength = ((b[p + 3] & 3) << 11) | (b[p + 4] << 3) | (b[p + 5] >> 5);
            const int32_t blocks = (b[p + 6] & 3) + 1;
            const int32_t header = protectionAbsent ? kAdtsHeader : kAdtsHeaderWithCrc;
            if (frameLength <= header) {
                ++p;
                continue;
            }
            if (frameLength > n - p) break;  // waits for the rest of the frame
            sampleRate = AdtsSampleRate(index);
            channels = static_cast<uint8_t>(channelConfiguration);
            AdtsFrame f{runningTime, profile, index, channelConfiguration, b + p + header, frameLength - header,
                        encrypted};
            listed_.Append(f);
            // A frame of several raw data blocks is passed on whole and lasts as many frames.
            const int64_t duration = sampleRate ? 1024 * kAdtsNsPerSecond / sampleRate : 0;
            // At 48000 Hz 1024 samples last 21333333 ns, so a frame with two blocks moves the time
            // by 42666666.
            lastFrameTime_ = runningTime;
            lastFrameDuration_ = duration * blocks;
            runningTime += duration * blocks;
            p += frameLength;
            afterFrame = true;
            continue;
        }
        // A frame counts only when a frame, a tag or the end of the data follows it.
        if (afterFrame) listed_.Clear();
        afterFrame = false;
        ++p;
    }
    // Every way out of the scan has emitted the frames it listed.
    emitListed();
    // The listed frames point into framing_, so they must be emitted before its bytes are
    // consumed.
    EndFraming(runningTime, p);
}

// TsTicksToNs returns INT64_MAX for a damaged time stamp, and adding a frame duration to that
// would overflow, so time starts at 0 instead. The test is repeated after BeginFraming, which may
// have put framingTime_ in its place.
void ElementaryStreamParser::ParseAC3(int64_t& runningTime, const uint8_t* bytes, int32_t length, bool encrypted) {
    if (runningTime == INT64_MAX) runningTime = 0;
    if (!BeginFraming(runningTime, bytes, length)) return;
    if (runningTime == INT64_MAX) runningTime = 0;
    const uint8_t* b = framing_.data;
    const int32_t n = framing_.length;
    if (n < kAc3MinScan) {
        framingTime_ = runningTime;
        return;
    }
    static const uint8_t kChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};  // by acmod, without the LFE
    int32_t p = 0;
    bool synced = false;
    while (n - p >= 4) {
        if (b[p] != 0x0B || b[p + 1] != 0x77) {
            ++p;
            continue;
        }
        synced = true;
        // The fields read below reach byte 6. p stays on the sync word, so the frame is picked up
        // there when more data comes.
        if (n - p < kAc3MinScan) break;
        const int32_t fscod = b[p + 4] >> 6;
        static const int32_t kRates[3] = {48000, 44100, 32000};
        if (fscod < 3) sampleRate = kRates[fscod];
        channels = kChannels[b[p + 6] >> 5];
        const int32_t frameSize = AC3FrameBytes(b[p + 4] & 0x3F, sampleRate);
        if (frameSize <= 0) {
            ++p;  // no size for this code and rate: not a frame to wait for
            continue;
        }
        if (frameSize > n - p) break;
        EmitAC3Frame({runningTime, b + p, frameSize, fscod, encrypted}, kCodecAC3);
        lastFrameTime_ = runningTime;
        lastFrameDuration_ = Ac3FrameDuration(fscod);
        runningTime += lastFrameDuration_;
        p += frameSize;
        if (n - p < kAc3MinScan) break;
    }
    // Without any sync word only the last bytes, which may begin one, are kept.
    if (!synced && p > 0) p = n > 3 ? n - 3 : 0;
    EndFraming(runningTime, p);
}

void ElementaryStreamParser::ParseEAC3(int64_t& runningTime, const uint8_t* bytes, int32_t length, bool encrypted) {
    if (runningTime == INT64_MAX) runningTime = 0;
    if (!BeginFraming(runningTime, bytes, length)) return;
    if (runningTime == INT64_MAX) runningTime = 0;
    const uint8_t* b = framing_.data;
    const int32_t n = framing_.length;
    // Sized as if the buffer began on a frame: bytes 2 and 3 of 0x02 0xFF give (767 + 1) * 2 =
    // 1536. Eleven bits allow 4096 at most, so the wait for more data is bounded.
    const int32_t firstSize = n < 4 ? 0 : (((b[2] & 7) << 8 | b[3]) + 1) * 2;
    if (n < 4 || firstSize > n || (firstSize == n && !endOfData_)) {
        framingTime_ = runningTime;
        return;
    }
    int32_t p = 0;
    while (n - p >= 5) {
        // The mask ignores bits 7 and 3 of the second byte, so 0x7F, 0xF7 and 0xFF pass as well as
        // 0x77.
        if (b[p] != 0x0B || (b[p + 1] & 0x77) != 0x77) {
            ++p;
            continue;
        }
        const int32_t frameSize = ((((b[p + 2] & 7) << 8) | b[p + 3]) + 1) * 2;
        // A frame is taken only when at least one byte follows it, or the data ends.
        if (frameSize > n - p || (frameSize == n - p && !endOfData_)) break;
        const int32_t fscod = b[p + 4] >> 6;
        if (fscod < 3) {
            static const int32_t kRates[3] = {48000, 44100, 32000};
            sampleRate = kRates[fscod];
        } else {
            static const int32_t kHalfRates[3] = {24000, 22050, 16000};
            const int32_t fscod2 = (b[p + 4] >> 4) & 3;
            if (fscod2 < 3) sampleRate = kHalfRates[fscod2];
        }
        EmitAC3Frame({runningTime, b + p, frameSize, fscod, encrypted}, kCodecEAC3);
        lastFrameTime_ = runningTime;
        lastFrameDuration_ = Ac3FrameDuration(fscod);
        runningTime += lastFrameDuration_;
        // With 1536-byte frames and n = 3072, the first frame leaves p at 1536 and the second
        // stays buffered until one more byte or the end of the data arrives.
        p += frameSize;
        // Goes on only while a next frame of the same size would end inside the data.
        if (int64_t(p) + frameSize > n || (int64_t(p) + frameSize == n && !endOfData_)) break;
    }
    EndFraming(runningTime, p);
}

// Input that begins with "ID3" starts a new tag, so whatever was pending is delivered first. A
// whole tag goes to EmitID3; a partial one is collected in pendingID3_. Later pieces are appended
// without checking whether they complete it: it leaves when the next tag starts or
// DeliverPendingID3 is called.
void ElementaryStreamParser::QueueID3(int64_t time, const uint8_t* bytes, int32_t n, bool deliverNow) {
    if (n >= 3 && IsID3Header(bytes)) {
        DeliverPendingID3(pendingID3Time_);
        if (n < 10) return;
        const int32_t size = SynchsafeSize(bytes);
        if (size < 0) {
            if (output_) output_->OnError(kParseError);
            return;
        }
        if (int64_t(n) >= 10 + int64_t(size)) {
            EmitID3(time, bytes, n, deliverNow);
            return;
        }
    }
    // A tag not complete yet, or bytes that continue the pending one.
    pendingID3_.Append(bytes, n);
    pendingID3Time_ = time;
}

// A queued sample is owned by queued_ until DeliverQueued or DropQueued; one the list could not
// take is released here.
void ElementaryStreamParser::EmitID3(int64_t time, const uint8_t* bytes, int32_t n, bool deliverNow) {
    MediaSample* s = CreateMediaSample(Pool(), kMediaData, kSampleTimedMetadata, time, bytes, n);
    if (!s) return;
    s->decodeTime = time;
    if (deliverNow) Deliver(s);
    else if (!queued_.Append(s)) s->Release();
}

void ElementaryStreamParser::DeliverPendingID3(int64_t time) {
    if (pendingID3_.length <= 0) return;
    EmitID3(time, pendingID3_.data, pendingID3_.length, true);
    pendingID3_.Clear();
}

void ElementaryStreamParser::DeliverQueued() {
    // The output may call back into the parser: take the list first.
    uint32_t count = queued_.count;
    for (uint32_t i = 0; i < count; ++i) Deliver(queued_.data[i]);
    queued_.Clear();
}

void ElementaryStreamParser::DropQueued() {
    for (uint32_t i = 0; i < queued_.count; ++i) queued_.data[i]->Release();
    queued_.Clear();
}
