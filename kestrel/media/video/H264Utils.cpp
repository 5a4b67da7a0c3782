/*
 * Splits payloads whose H.264 units carry length prefixes into Annex B pieces and passes them to a
 * sink, each behind a start code. ParseConfig reads the configuration record, can keep its
 * payload, and sends the SPS and PPS units; ParseSample sends the units of one sample. A sample
 * needs an earlier successful ParseConfig, which supplies the width of the length prefix and the
 * SPS to compare with. If the sink refuses a start code, resumeOffset holds the place, and parsing
 * the same payload again goes on from there.
 */
#include "kestrel/media/video/H264Utils.h"

#include <cstring>

#include "kestrel/media/MediaLog.h"
#include "kestrel/media/video/VideoCodec.h"

namespace KestrelVideo {

// The software adapter recognises a start code by this array's address, so the array itself must
// be passed to the sink, not a copy of its bytes.
const uint8_t kH264StartCode[4] = {0, 0, 0, 1};

namespace {

constexpr int32_t kSampleHeader = 5;  // FLV video tag header and composition time

// Profile 0 is let through as well; ParseConfig refuses a record with a value outside this list.
bool AcceptedProfile(int32_t p) {
    return p == 66 || p == 77 || p == 88 || p == 100 || p == 110 || p == 122 || p == 144 || p == 0;
}

// Big-endian: 00 1C reads as 28. The caller must have checked that two bytes are there.
int32_t Read16(const uint8_t* p) { return (p[0] << 8) | p[1]; }

// Where a 00 00 01 starts within [at - 2, at], or -1.
int32_t StartCodeNear(const uint8_t* d, int32_t at, int32_t size) {
    for (int32_t s = at - 2; s <= at; ++s)
        if (s >= 0 && s + 2 < size && d[s] == 0 && d[s + 1] == 0 && d[s + 2] == 1) return s;
    return -1;
}

// The next 00 00 01 or 00 00 00 01 at or after from; size when none.
int32_t NextStartCode(const uint8_t* d, int32_t from, int32_t size) {
    // The four-byte form is tested too, so that its leading zero goes with the start code and is
    // not left at the end of the piece before.
    for (int32_t i = from; i + 2 < size; ++i)
        if (d[i] == 0 && d[i + 1] == 0 && (d[i + 2] == 1 || (i + 3 < size && d[i + 2] == 0 && d[i + 3] == 1))) return i;
    return size;
}

}  // namespace

void H264Utils::Init() {
    // The kept payload must be released first, since the assignment would overwrite the only
    // pointer to it.
    ReleaseConfig();
    *this = H264Utils{};
}

void H264Utils::ReleaseConfig() {
    if (config) config->Release();
    config = nullptr;
}

int32_t H264Utils::PresentationTime(const Payload* payload) {
    int32_t offset = 0;
    if (payload->data && payload->length >= 5) {
        offset = (payload->data[2] << 16) | (payload->data[3] << 8) | payload->data[4];
        // The offset is a signed 24-bit number: FF FF D8 is 16777176, less 16777216 gives -40, so
        // a payload at 1000 is shown at 960. The limits below keep a damaged offset within 8000
        // either way.
        if (offset & 0x800000) offset -= 0x1000000;
    }
    if (offset < -8000) offset = -8000;
    if (offset > 8000) offset = 8000;
    return static_cast<int32_t>(payload->time) + offset;
}

bool H264Utils::SameConfig(const Payload* payload) const {
    if (!config || !payload || !payload->data) return false;
    // Only the bytes behind the headers are compared. The subtractions may wrap for a payload
    // shorter than its header, but the next line rejects that case before the lengths are used.
    const uint32_t a = config->length - config->headerLength, b = payload->length - payload->headerLength;
    if (config->length < config->headerLength || payload->length < payload->headerLength || a != b) return false;
    return std::memcmp(config->data + config->headerLength, payload->data + payload->headerLength, a) == 0;
}

bool H264Utils::HardwareCheck(const uint8_t* record, int32_t size) {
    // Each SPS is parsed from the six bytes before its length field on, so that the first one
    // reads as a whole record.
    if (size < 6) return false;
    int32_t pos = 5;
    const int32_t numSps = record[5] & 0x1F;
    ++pos;
    for (int32_t i = 0; i < numSps; ++i) {
        if (pos + 2 > size) return false;
        const int32_t len = Read16(record + pos);
        if (pos + 2 + len > size || len < 1) return false;
        H264SequenceParameterSet parsed{};
        // With an SPS of 28 bytes this passes 36: six before the length field, two for the field
        // and the unit itself.
        if (!H264ParseSPS(record + pos - 6, len + 8, &parsed) || !H264SPSSupportedByHardware(parsed)) {
            MediaLogError(MediaLogCategory::kH264, -1, "FilterSPSForHW failed. Fallback to software");
            return false;
        }
        sps = parsed;
        H264SPSDisplaySize(parsed, &hwWidth, &hwHeight);
        pos += 2 + len;
    }
    // A record that ends after its SPS units passes here, though ParseConfig refuses it later.
    if (pos >= size) return true;
    const int32_t numPps = record[pos++];
    for (int32_t i = 0; i < numPps; ++i) {
        if (pos + 2 > size) return false;
        const int32_t len = Read16(record + pos);
        if (pos + 2 + len > size) return false;
        H264PictureParameterSet parsed{};
        if (!H264ParsePPS(record + pos + 2, len, &parsed) || !H264PPSSupportedByHardware(parsed)) {
            MediaLogError(MediaLogCategory::kH264, -1, "FilterPPSForHW failed. Fallback to software");
            return false;
        }
        pps = parsed;
        pos += 2 + len;
    }
    return true;
}

bool H264Utils::ParseConfig(Payload* payload, bool keep, bool forHardware) {
    if (!payload || !payload->data || payload->length == 0) return false;
    // A position inside an earlier sample means nothing after a new configuration, and a sample
    // parsed next has to begin at its start.
    resumeOffset = 0;
    if (keep && payload != config) {
        // The new payload gets its reference before the old one is released. Without keep, the
        // stored configuration stays as it is.
        payload->AddRef();
        ReleaseConfig();
        config = payload;
    }
    if (payload->length <= payload->headerLength) return false;
    // The level fix below writes into the record, which the payload owns.
    uint8_t* record = const_cast<uint8_t*>(payload->data) + payload->headerLength;
    const int32_t size = static_cast<int32_t>(payload->length - payload->headerLength);
    // A record with another first byte counts as handled, but nothing reaches the sink and
    // configured does not change.
    if (record[0] != 1) return true;
    if (size < 2) return false;
    profile = profileAgain = record[1];
    if (!AcceptedProfile(profile)) return false;
    if (size < 4) return false;
    level = record[3];
    if (size < 5) return false;
    // The low two bits hold the prefix width less one: 0xFF gives 4 bytes.
    nalLengthSize = (record[4] & 3) + 1;
    // The check runs before anything is sent, so a refusal leaves the sink untouched and the
    // caller can try again without hardware.
    if (forHardware && !HardwareCheck(record, size)) return false;
    if (size < 6) return false;
    const int32_t numSps = record[5] & 0x1F;
    int32_t pos = 6;
    for (int32_t i = 0; i < numSps; ++i) {
        if (size - pos < 3) return false;
        const int32_t len = Read16(record + pos);
        pos += 2;
        if (len > size - pos) return false;
        // The fourth byte of an SPS is its level. It is raised to the record's level if lower, for
        // example from 30 to 31, and never reduced.
        if (len >= 4 && record[pos + 3] < level) record[pos + 3] = static_cast<uint8_t>(level);
        // Offsets count from the start of the payload, not of the record, because ParseUnits
        // compares in-band SPS units at this place. With several SPS units the last one remains.
        spsOffset = payload->headerLength + pos;
        spsLength = len;
        if (sink) {
            if (!sink->OnParameterSet(kH264StartCode, 4, forHardware, i == 0, false)) return false;
            if (!sink->OnParameterSet(record + pos, len, forHardware, false, false)) return false;
        }
        pos += len;
    }
    if (pos >= size) return false;
    const int32_t numPps = record[pos++];
    // Without a PPS the answer depends on whether an earlier record was complete.
    if (numPps == 0) return configured;
    for (int32_t i = 0; i < numPps; ++i) {
        if (size - pos < 2) return false;
        const int32_t len = Read16(record + pos);
        pos += 2;
        if (len > size - pos) return false;
        ppsOffset = payload->headerLength + pos;
        if (sink) {
            sink->OnParameterSet(kH264StartCode, 4, forHardware, false, false);
            sink->OnParameterSet(record + pos, len, forHardware, false, true);
        }
        pos += len;
    }
    // Set only after all the SPS and PPS units have been walked; until then ParseUnits refuses
    // samples.
    if (numSps != 0) configured = true;
    return configured;
}

H264Utils::ParseError H264Utils::ParseSample(Payload* payload, bool checkSPS) {
    if (!configured || !sink) return kNotConfigured;
    if (!payload->data || payload->length <= static_cast<uint32_t>(kSampleHeader)) return kDone;
    return ParseUnits(payload->data, static_cast<int32_t>(payload->length), kSampleHeader, PresentationTime(payload),
                      checkSPS);
}

H264Utils::ParseError H264Utils::ParseUnits(const uint8_t* d, int32_t end, int32_t start, int32_t pts, bool checkSPS) {
    if (!configured || !sink) return kNotConfigured;
    if (!d || end <= start) return kDone;
    bool first = true;
    int32_t pos = start;
    // A remainder no longer than a length prefix cannot hold a unit and is ignored.
    while (end - pos > nalLengthSize) {
        uint32_t length = 0;
        for (int32_t i = 0; i < nalLengthSize; ++i) length = (length << 8) | d[pos + i];
        pos += nalLengthSize;
        const int32_t left = end - pos;
        // A length beyond the payload is cut to what is left: 5000 with 1200 bytes remaining
        // becomes 1200. Comparing unsigned keeps a huge length from turning negative.
        const int32_t size = length < static_cast<uint32_t>(left) ? static_cast<int32_t>(length) : left;
        if (size < 1) return kDone;
        int32_t unit = pos;
        int32_t unitSize = size;
        pos += size;
        if (resumeOffset) {
            // Units that end at or before the resume position were delivered last time. Skipping
            // them also clears first, as the sample's time has been attached already.
            if (pos <= resumeOffset) {
                first = false;
                continue;
            }
            if (resumeOffset > unit) {
                // The resume position can lie inside a unit: with 300 and a unit of 295 bytes at
                // 205, the last 200 bytes remain to be sent.
                unitSize -= resumeOffset - unit;
                unit = resumeOffset;
            }
            resumeOffset = 0;
        }
        const uint8_t* u = d + unit;
        // A differing SPS is reported before any of its bytes are sent, so the caller can end the
        // old sequence first.
        if (checkSPS && (u[0] & 0x1F) == 7) {
            const Payload* c = config;
            if (!c || spsOffset + unitSize > static_cast<int32_t>(c->length) || unitSize != spsLength ||
                std::memcmp(c->data + spsOffset, u, static_cast<size_t>(unitSize)) != 0)
                return kNewSequence;
        }
        bool embedded = false;
        // Each probe covers the three start positions up to at, so steps of three leave no gap: 0
        // to 2, then 3 to 5, and so on.
        for (int32_t at = 2; at + 3 < unitSize && !embedded; at += 3) embedded = StartCodeNear(u, at, unitSize) >= 0;
        if (!embedded) {
            if (!sink->OnSliceData(pts, kH264StartCode, 4, first)) {
                // The start code was refused, so nothing of this unit has gone out and the next
                // attempt begins with it.
                resumeOffset = unit;
                return kRefused;
            }
            if (!sink->OnSliceData(pts, u, unitSize, false)) return kRefused;
            first = false;
            continue;
        }
        // The unit is really an Annex B fragment: each piece goes behind its own start code.
        int32_t at = 0;
        while (at < unitSize) {
            if (!sink->OnSliceData(pts, kH264StartCode, 4, first)) {
                resumeOffset = unit + at;
                return kRefused;
            }
            // The fragment's own start code is skipped, since one has just been sent. A 20-byte
            // unit with a four-byte code at 0 and a three-byte code at 12 gives pieces of 8 and 5
            // bytes.
            if (at + 3 <= unitSize && u[at] == 0 && u[at + 1] == 0 && u[at + 2] == 1)
                at += 3;
            else if (at + 4 <= unitSize && u[at] == 0 && u[at + 1] == 0 && u[at + 2] == 0 && u[at + 3] == 1)
                at += 4;
            const int32_t next = NextStartCode(u, at, unitSize);
            MediaLog(MediaLogCategory::kH264, kMediaLogDebugLevel, "Sending sliced BAD NALU len=%d", next - at);
            if (next > at && !sink->OnSliceData(pts, u + at, next - at, false)) return kRefused;
            first = false;
            at = next;
        }
    }
    return kDone;
}

}  // namespace KestrelVideo
