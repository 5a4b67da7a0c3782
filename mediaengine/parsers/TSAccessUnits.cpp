// The video half of the transport stream parser: PES payloads of H.264 and HEVC
// split at Annex B start codes into NAL units, grouped into access units that
// begin at an access unit delimiter, and delivered as samples of length-prefixed
// units (after a decoder configuration when the unit carries parameter sets).
#include <cstdlib>
#include <cstring>

#include "mediaengine/decode/ConfigRecordBuilder.h"
#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/engine/SampleSink.h"
#include "mediaengine/parsers/M2TSParser.h"

namespace {

constexpr int32_t kH264Delimiter = 9;
constexpr int32_t kHevcDelimiter = 35;
constexpr int32_t kEncryptedMinimum = 49;  // shorter SAMPLE-AES slices stay clear
constexpr int32_t kEncryptedLead = 32;     // clear bytes before the first encrypted block
constexpr int32_t kEncryptedStride = 160;  // one encrypted block in ten

bool IsHevc(int32_t streamType) { return streamType == kTsHevc; }

int32_t NalType(const uint8_t* nal, bool hevc) { return hevc ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F; }

bool IsKeySlice(int32_t type, bool hevc) { return hevc ? (type >= 19 && type <= 21) : type == 5; }

// Offset of the next 00 00 01 at or after from, or -1.
int32_t FindStartCode(const uint8_t* b, int32_t from, int32_t n) {
    for (int32_t i = from; i + 2 < n;) {
        if (b[i + 2] > 1) {
            i += 3;
        } else if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            return i;
        } else {
            ++i;
        }
    }
    return -1;
}

// Offset of the next 00 00 00 or 00 00 01 at or after from, or -1.
int32_t FindUnitEnd(const uint8_t* b, int32_t from, int32_t n) {
    for (int32_t i = from; i + 2 < n;) {
        if (b[i + 2] > 1) {
            i += 3;
        } else if (b[i] == 0 && b[i + 1] == 0) {
            return i;
        } else {
            ++i;
        }
    }
    return -1;
}

// Copies a unit with each 00 00 03 turned into 00 00; the bytes written.
int32_t CopyUnescaped(uint8_t* out, const uint8_t* in, int32_t n) {
    int32_t w = 0, zeros = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (zeros >= 2 && in[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = in[i] == 0 ? zeros + 1 : 0;
        out[w++] = in[i];
    }
    return w;
}

}  // namespace

void M2TSParser::ClearVideo() {
    nalBuffer_.Clear();
    scanOffset_ = 0;
    endSearchFrom_ = 0;
    unit_.nals.Clear();
    unit_.key = false;
    delimited_ = false;
    nalEncrypted_ = false;
}

void M2TSParser::DropAccessUnitBytes() {
    // The bytes up to the scan position belong to the unit just emitted.
    nalBuffer_.Consume(scanOffset_);
    endSearchFrom_ = endSearchFrom_ > scanOffset_ ? endSearchFrom_ - scanOffset_ : 0;
    scanOffset_ = 0;
    unit_.nals.Clear();
}

void M2TSParser::AddVideoData(int64_t pts, int64_t dts, const uint8_t* bytes, int32_t length, bool encrypted,
                              int32_t streamType, bool timed) {
    if (timed && length > 0 && !delimited_) {
        // Without delimiters nothing else closes a unit before the end of the stream:
        // what the earlier PES left, its last unit included, is one access unit.
        if (unit_.nals.count > 0 || scanOffset_ < nalBuffer_.length) {
            const bool final = finalFlush_;
            finalFlush_ = true;
            AddVideoData(nextUnitPts_, nextUnitDts_, nullptr, 0, encrypted, streamType);
            finalFlush_ = final;
        }
        nextUnitPts_ = pts;
        nextUnitDts_ = dts;
    }
    if (length > 0 && !nalBuffer_.Append(bytes, length)) return;
    if (length > 0) nalEncrypted_ = encrypted;
    const bool hevc = IsHevc(streamType);
    unitStreamType_ = streamType;
    for (;;) {
        const uint8_t* b = nalBuffer_.data;
        const int32_t n = nalBuffer_.length;
        if (n - scanOffset_ < 3) break;
        const int32_t code = FindStartCode(b, scanOffset_, n);
        if (code < 0) break;
        const int32_t start = code + 3;
        int32_t from = endSearchFrom_ > start ? endSearchFrom_ : start;
        int32_t end = FindUnitEnd(b, from, n);
        if (end < 0) {
            if (!finalFlush_) {
                // Incomplete: the search resumes where it stopped once more bytes arrive.
                scanOffset_ = code;
                endSearchFrom_ = n > start + 2 ? n - 2 : start;
                return;
            }
            end = n;
        }
        endSearchFrom_ = 0;
        if (end <= start) {
            scanOffset_ = end > code + 3 ? end : code + 3;
            continue;
        }
        const int32_t type = NalType(b + start, hevc);
        NalEntry entry{type, start, end - start, encrypted && !hevc && (type == 1 || type == 5)};
        if (type == (hevc ? kHevcDelimiter : kH264Delimiter)) {
            delimited_ = true;
            if (unit_.nals.count > 0) {
                scanOffset_ = code;
                EmitAccessUnit(streamType);
                DropAccessUnitBytes();
                continue;  // the delimiter is split again from the front
            }
            unit_.pts = pts;
            unit_.dts = dts;
            unit_.key = false;
        } else if (!delimited_ && unit_.nals.count == 0) {
            unit_.pts = nextUnitPts_;
            unit_.dts = nextUnitDts_;
            unit_.key = false;
        }
        if (IsKeySlice(type, hevc)) unit_.key = true;
        unit_.nals.Append(entry);
        scanOffset_ = end;
        if (end == n) break;
    }
    if (finalFlush_ && unit_.nals.count > 0) {
        scanOffset_ = nalBuffer_.length;
        EmitAccessUnit(streamType);
        DropAccessUnitBytes();
    }
}

void M2TSParser::EmitAccessUnit(int32_t streamType) {
    const bool hevc = IsHevc(streamType);
    const int32_t codec = hevc ? kCodecHEVC : kCodecH264;
    const uint8_t* base = nalBuffer_.data;
    const NalEntry* vps = nullptr;
    const NalEntry* sps = nullptr;
    const NalEntry* pps = nullptr;
    int64_t total = 0;
    for (uint32_t i = 0; i < unit_.nals.count; ++i) {
        const NalEntry& e = unit_.nals.data[i];
        total += 4 + int64_t(e.size);
        if (hevc) {
            if (e.type == 32 && !vps) vps = &e;
            if (e.type == 33 && !sps) sps = &e;
            if (e.type == 34 && !pps) pps = &e;
        } else {
            if (e.type == 7 && !sps) sps = &e;
            if (e.type == 8 && !pps) pps = &e;
        }
    }
    if (sps && pps) {
        ConfigRecordBuilder builder;
        builder.Init();
        if (vps && vps->size <= 0xFFFF) builder.SetVPS(base + vps->offset, static_cast<uint16_t>(vps->size));
        if (sps->size <= 0xFFFF) builder.SetSPS(base + sps->offset, static_cast<uint16_t>(sps->size));
        if (pps->size <= 0xFFFF) builder.SetPPS(base + pps->offset, static_cast<uint16_t>(pps->size));
        const int32_t size = builder.RecordSize();
        if (size <= 0) return;
        MediaSample* config = CreateMediaSample(Pool(), kMediaVideo, hevc ? kSampleHEVCConfig : kSampleAVCConfig,
                                                unit_.pts, nullptr, size);
        builder.Write(config->data, size);
        config->videoCodec = codec;
        config->decodeTime = unit_.dts ? unit_.dts : unit_.pts;
        Deliver(config);
    }
    if (total <= 0 || total > 0x7FFFFFFF) return;
    MediaSample* s = CreateMediaSample(Pool(), kMediaVideo, unit_.key ? kSampleKeyFrame : kSampleFrame, unit_.pts,
                                       nullptr, static_cast<int32_t>(total));
    s->videoCodec = codec;
    s->decodeTime = unit_.dts ? unit_.dts : unit_.pts;
    uint8_t* out = s->data;
    int32_t w = 0;
    bool keyTaken = false;
    for (uint32_t i = 0; i < unit_.nals.count; ++i) {
        const NalEntry& e = unit_.nals.data[i];
        const uint8_t* nal = base + e.offset;
        const int32_t at = w + 4;
        int32_t size = e.size;
        const bool encrypted = e.encrypted && e.size >= kEncryptedMinimum;
        if (encrypted) size = CopyUnescaped(out + at, nal, e.size);
        else memcpy(out + at, nal, static_cast<size_t>(e.size));
        // Captions ride in the SEI units of H.264 streams.
        if (!hevc) sei_.ExtractNal(unit_.pts, out + at, size);
        out[w] = static_cast<uint8_t>(size >> 24);
        out[w + 1] = static_cast<uint8_t>(size >> 16);
        out[w + 2] = static_cast<uint8_t>(size >> 8);
        out[w + 3] = static_cast<uint8_t>(size);
        if (encrypted && decryption_) {
            s->flags |= kSampleFlagEncrypted;
            if (!keyTaken) {
                keyTaken = true;
                if (MediaRefCounted* key = decryption_->GetKeyObject()) {
                    key->AddRef();
                    s->keyObject = key;
                }
                int32_t ivLength = 0;
                const uint8_t* iv = decryption_->GetIV(ivLength);
                if (iv && ivLength > 0 && (s->ivBytes = static_cast<uint8_t*>(malloc(static_cast<size_t>(ivLength))))) {
                    memcpy(s->ivBytes, iv, static_cast<size_t>(ivLength));
                    s->ivLength = ivLength;
                }
            }
            for (int32_t r = kEncryptedLead; size - r > 16; r += kEncryptedStride)
                s->ranges.Append({static_cast<uint32_t>(at + r), 16, 0, 0});
        }
        w = at + size;
    }
    s->size = w;
    s->buffer->length = w;
    Deliver(s);
}
