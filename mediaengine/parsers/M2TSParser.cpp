/*
 * Turns MPEG transport stream bytes into audio, video and ID3 payloads. Step asks the source for
 * bytes, OnData joins them into packets, and WalkPackets sorts these by PID: tables go to ReadPat
 * and ReadPmt, the rest collects in one PidBuffer per PID. The next unit start makes FlushStream
 * hand the finished PES to ReadPes, which strips the header and passes the payload on. Tables must
 * come first, since a PES is parsed only when its PID is in streams_. Open, ParseAll, ParseFor and
 * the thread started by SetRunMode all run on Step.
 */
#include "mediaengine/parsers/M2TSParser.h"

#include <cstring>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/engine/SampleSink.h"
#include "mediaengine/parsers/DemuxDispatcher.h"

namespace {

// A packet has 188 bytes, 4 of them header, which leaves at most 184 for the payload.
constexpr int32_t kTsPayloadMax = 184;
constexpr int32_t kNullPid = 0x1FFF;
constexpr int32_t kMaxSectionLength = 1021;
constexpr int32_t kStepBytes = 3760;  // 20 packets
constexpr int32_t kFirstRequestBytes = 10;

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// A 33-bit time stamp of the PES header (markers skipped).
int64_t ReadTimestamp(const uint8_t* p) {
    // The 33 bits come in groups of 3, 8, 7, 8 and 7. Bytes 21 00 05 BF 21 (hex) give 65536 +
    // 24448 + 16 = 90000, one second of the 90 kHz clock.
    return (int64_t(p[0] & 0x0E) << 29) | (int64_t(p[1]) << 22) | (int64_t(p[2] & 0xFE) << 14) |
           (int64_t(p[3]) << 7) | (int64_t(p[4]) >> 1);
}

bool StartsWith(const GrowableBuffer& b, const char* text, int32_t minLength) {
    const int32_t n = static_cast<int32_t>(strlen(text));
    return b.length >= minLength && b.length >= n && memcmp(b.data, text, static_cast<size_t>(n)) == 0;
}

int32_t AudioCodecOf(int32_t type) {
    switch (type) {
        case kTsAdtsAac:
        case kTsSampleAesAac: return kCodecAAC;
        case kTsAc3:
        case kTsSampleAesAc3: return kCodecAC3;
        case kTsEac3: return kCodecEAC3;
        default: return kCodecUnknown;
    }
}

}  // namespace

bool IsTsAudioType(int32_t t) {
    return t == kTsAdtsAac || t == kTsAc3 || t == kTsEac3 || t == kTsSampleAesAc3 || t == kTsSampleAesAac;
}

bool IsTsVideoType(int32_t t) { return t == kTsH264 || t == kTsHevc || t == kTsSampleAesH264; }

M2TSParser::M2TSParser(IEngine* e) {
    sei_.Init(e);
    thread_.Create();
    wake_.Init(true);
    Reset();
}

M2TSParser::~M2TSParser() {
    // Reset comes first because its Abort joins a parse thread still marked as running; the event
    // and the thread are destroyed only after that.
    Reset();
    DeletePidBuffers();
    ClearStreams();
    wake_.Destroy();
    thread_.Destroy();
}

bool M2TSParser::SetOutput(ISampleSink* sink) {
    sei_.sink = sink;
    return ParserComponent::SetOutput(sink);
}

// ---- Bytes and packets ----

bool M2TSParser::OnData(MediaBuffer* buffer) {
    if (!buffer || buffer->length <= 0) return false;
    const uint8_t* in = buffer->data;
    int32_t left = buffer->length;
    // 1. Whole packets already waiting.
    while (packets_.length > kTsPacketSize - 1) {
        const int32_t before = packets_.length;
        packets_.KeepTail(WalkPackets(packets_.data, packets_.length));
        // The length stays the same when an open stops at the very first packet, which WalkPackets
        // hands back whole. Going on would parse that media packet during the open.
        if (packets_.length == before) break;
    }
    // 2. Complete a partial packet from the new bytes.
    while (packets_.length > 0 && packets_.length < kTsPacketSize && left > 0 && state_ != kParserOpenReached) {
        // With 100 bytes held and 300 new ones, 88 complete the packet and 212 are left to be
        // walked in place. If the held bytes began at a false sync byte, the walk leaves a shorter
        // tail and the loop fills it up again.
        int32_t take = kTsPacketSize - packets_.length;
        if (take > left) take = left;
        packets_.Append(in, take);
        in += take;
        left -= take;
        if (packets_.length == kTsPacketSize) packets_.KeepTail(WalkPackets(packets_.data, packets_.length));
        if (packets_.length == 0) break;
    }
    // 3. The rest, in place.
    int32_t keep = left;
    // Once the open is reached, new bytes are only stored, so no media is parsed before the caller
    // starts the real parse.
    if (state_ != kParserOpenReached && left > 0) keep = WalkPackets(in, left);
    // 4. A partial packet, or everything after the program map during an open.
    if (keep > 0) packets_.Append(in + (left - keep), keep);
    return false;
}

// Returns how many bytes at the end of b are not used up, which is what callers give to KeepTail
// or store. Zero means all were consumed, or that no sync byte was left and the rest was dropped
// as noise.
int32_t M2TSParser::WalkPackets(const uint8_t* b, int32_t n) {
    int32_t p = 0;
    while (p < n) {
        const void* sync = memchr(b + p, kTsSyncByte, static_cast<size_t>(n - p));
        if (!sync) return 0;
        const int32_t q = static_cast<int32_t>(static_cast<const uint8_t*>(sync) - b);
        if (n - q < kTsPacketSize) return n - q;
        const uint8_t* pk = b + q;
        const int32_t pid = ((pk[1] & 0x1F) << 8) | pk[2];
        const bool unitStart = pk[1] & 0x40;
        const int32_t afc = (pk[3] >> 4) & 3;
        const int32_t cc = pk[3] & 0xF;
        const uint8_t* payload = pk + 4;
        int32_t payloadLength = kTsPayloadMax;
        // Bit 1 of afc announces an adaptation field, bit 0 a payload. A field length of 7 puts
        // the payload at byte 12 with 176 bytes, which ends exactly at 188. A field that fills the
        // packet leaves no payload.
        if (afc == 2 || afc == 3) {
            const int32_t fieldLength = pk[4];
            if (afc == 2 && fieldLength == 183) {
                payloadLength = 0;
            } else if (afc == 3 && fieldLength <= 182) {
                payload = pk + 5 + fieldLength;
                payloadLength = 183 - fieldLength;
            } else if (afc == 3 && fieldLength == 183) {
                p = q + kTsPacketSize;
                continue;
            } else {
                p = q + 5;  // the field does not fit: find the next sync byte
                continue;
            }
        }
        p = q + kTsPacketSize;
        if (pid == kNullPid) continue;
        uint32_t streamIndex = 0;
        // Low PIDs are taken as tables unless the program map lists one as a stream; then it is
        // collected like the others.
        if (pid <= 31 && !FindStream(pid, &streamIndex)) {
            if (unitStart) ReadSection(pid, payload, payloadLength);
            continue;
        }
        // Before a program association has named the map's PID, media cannot be assigned to a
        // stream, so it is skipped.
        if (pmtPid_ < 0) continue;
        programFound_ = true;
        if (pid == pmtPid_) {
            if (unitStart) ReadSection(pid, payload, payloadLength);
            // During an open the walk ends behind the program map and returns the packets after
            // it, so they wait in packets_ for the parse.
            if (state_ == kParserOpening) {
                state_ = kParserOpenReached;
                return n - p;
            }
            continue;
        }
        // Packets without payload do not advance the continuity counter, so they must not reach
        // the counter check below.
        if (afc == 0 || afc == 2) continue;
        // A stream that starts before its map arrives also ends the open. Here the count starts at
        // q, not p, so the packet itself is kept and parsed later.
        if (unitStart && state_ == kParserOpening) {
            state_ = kParserOpenReached;
            return n - q;
        }
        PidBuffer* pb = FindPidBuffer(pid, false);
        const bool existed = pb != nullptr;
        if (!pb && !(pb = FindPidBuffer(pid, true))) continue;
        // This test has to come before the flush: a repeated unit start would otherwise close a
        // PES that has only its first packet.
        if (existed && IsRepeatedPacket(*pb, cc, payload, payloadLength)) {
            pb->repeated = true;
            continue;
        }
        pb->repeated = false;
        // A unit start is the sign that the previous PES has ended, so it is parsed now. The clear
        // also drops a PES that ReadPes refused, or the new one would be appended behind it.
        if (existed && unitStart) {
            FlushStream(pid);
            pb->data.Clear();
        }
        // A unit start is accepted whatever its counter says, which is how a headless stream
        // recovers. Other packets must follow the last counter modulo 16, so 0 comes after 15.
        if (unitStart) {
            pb->headless = false;
            pb->data.Append(payload, payloadLength);
        } else if (pb->lastContinuity >= 0 && cc == ((pb->lastContinuity + 1) & 0xF)) {
            if (!pb->headless) pb->data.Append(payload, payloadLength);
        } else {
            // A break (a counter repeated more than once too): the PES being built is lost, and so
            // is the partial frame or access unit of its stream.
            pb->data.Clear();
            pb->headless = true;
            if (existed) OnContinuityBreak(pid);
        }
        pb->lastContinuity = cc;
    }
    return 0;
}

// A multiplexer may send a packet twice in a row with the same counter; the copy
// carries nothing new, and taking it for a break would lose the PES. One copy
// only: a third packet with that counter is a break.
bool M2TSParser::IsRepeatedPacket(const PidBuffer& pb, int32_t cc, const uint8_t* payload, int32_t length) {
    // A headless buffer holds no payload to compare with. Otherwise the last packet's payload is
    // the tail of the buffer, so comparing that tail is enough.
    if (pb.repeated || pb.headless || cc != pb.lastContinuity) return false;
    const GrowableBuffer& d = pb.data;
    return d.length >= length && memcmp(d.data + (d.length - length), payload, static_cast<size_t>(length)) == 0;
}

void M2TSParser::OnContinuityBreak(int32_t pid) {
    uint32_t i = 0;
    if (!FindStream(pid, &i)) return;
    const int32_t type = streams_.data[i]->streamType;
    // Framing state exists once, for the selected audio stream, so a break on another audio PID
    // must leave it alone.
    if (IsTsAudioType(type) && pid == selectedAudioPid_) {
        ClearFraming();
    } else if (IsTsVideoType(type)) {
        ClearVideo();
    }
}

PidBuffer* M2TSParser::FindPidBuffer(int32_t pid, bool create) {
    for (uint32_t i = 0; i < pidBuffers_.count; ++i) {
        if (pidBuffers_.data[i]->pid == pid) return pidBuffers_.data[i];
    }
    if (!create) return nullptr;
    auto* pb = new PidBuffer;
    pb->pid = pid;
    if (!pidBuffers_.Append(pb)) {
        delete pb;
        return nullptr;
    }
    return pb;
}

void M2TSParser::DeletePidBuffers() {
    for (uint32_t i = 0; i < pidBuffers_.count; ++i) delete pidBuffers_.data[i];
    pidBuffers_.Clear();
}

void M2TSParser::ClearStreams() {
    for (uint32_t i = 0; i < streams_.count; ++i) delete streams_.data[i];
    streams_.Clear();
}

bool M2TSParser::FindStream(int32_t pid, uint32_t* index) {
    for (uint32_t i = 0; i < streams_.count; ++i) {
        if (streams_.data[i]->pid == pid) {
            *index = i;
            return true;
        }
    }
    return false;
}

bool M2TSParser::HasPendingData() {
    for (uint32_t i = 0; i < pidBuffers_.count; ++i)
        if (pidBuffers_.data[i]->data.length > 0) return true;
    return false;
}

// ---- Program tables ----

void M2TSParser::ReadSection(int32_t pid, const uint8_t* payload, int32_t length) {
    if (length < 1) return;
    // A section must fit in the packet that starts it.
    const int32_t pointer = payload[0];
    if (1 + pointer >= length) return;
    const uint8_t* section = payload + 1 + pointer;
    const int32_t available = length - 1 - pointer;
    if (available < 3) return;
    const int32_t tableId = section[0];
    const int32_t sectionLength = ((section[1] & 0x0F) << 8) | section[2];
    if (sectionLength > kMaxSectionLength) return;
    const int32_t total = 3 + sectionLength < available ? 3 + sectionLength : available;
    if (pid == 0 && tableId == 0) ReadPat(section, total);
    else if (pid == pmtPid_ && tableId == 2) ReadPmt(section, total);
}

void M2TSParser::ReadPat(const uint8_t* s, int32_t total) {
    // Entries from byte 8 up to the CRC; the last program of the table wins.
    for (int32_t at = 8; at + 4 <= total - 4; at += 4) {
        // A table with one program has a section length of 13, so total is 16: the entry at 8 ends
        // at 12, where the 4 CRC bytes begin.
        const int32_t program = Be16(s + at);
        if (program == 0) continue;  // the network PID
        programNumber_ = program;
        pmtPid_ = Be16(s + at + 2) & 0x1FFF;
        programFound_ = true;
    }
}

void M2TSParser::ReadPmt(const uint8_t* s, int32_t total) {
    if (total < 12) return;
    // Each program map replaces the whole list and deletes the old entries, so a PmtStreamEntry
    // pointer must not be held across a call to this method.
    ClearStreams();
    trackList_.Clear();
    const char* preferredName = "";
    const char* preferredLanguage = "";
    int32_t preferredPid = -1;
    if (trackListener_) {
        preferredName = trackListener_->GetPreferredTrackName();
        preferredLanguage = trackListener_->GetPreferredLanguage();
        preferredPid = trackListener_->GetPreferredPid();
        if (!preferredName) preferredName = "";
        if (!preferredLanguage) preferredLanguage = "";
    }
    bool chosen = false;
    // The first match wins and later ones are ignored. Streams are tried in table order, so a
    // language match on an early stream beats a PID match on a later one.
    auto choose = [&](PmtStreamEntry* e) {
        selectedAudioPid_ = e->pid;
        audioCodec = AudioCodecOf(e->streamType);
        chosen = true;
    };
    const int32_t end = total - 4;  // the CRC
    // The stream entries follow 12 fixed bytes and the program descriptors, whose 12-bit length is
    // in bytes 10 and 11. Without descriptors the first entry is at 12.
    int32_t at = 12 + (((s[10] & 0x0F) << 8) | s[11]);
    while (at + 5 <= end) {
        const int32_t type = s[at];
        const int32_t pid = Be16(s + at + 1) & 0x1FFF;
        int32_t infoLength = Be16(s + at + 3) & 0x0FFF;
        const uint8_t* info = s + at + 5;
        if (infoLength > end - (at + 5)) infoLength = end - (at + 5);
        // The position moves on before the entry is handled, so the continue statements below
        // cannot repeat it. The length was cut to the table's end first, which keeps info
        // readable.
        at += 5 + infoLength;
        auto* e = new PmtStreamEntry;
        e->streamType = type;
        e->pid = pid;
        if (!streams_.Append(e)) {
            delete e;
            continue;
        }
        // The descriptor that says how a SAMPLE-AES stream is set up.
        if (type == kTsSampleAesAc3 || type == kTsSampleAesAac || type == kTsSampleAesH264) {
            // Only the first matching descriptor is stored. DispatchAudio and ReadPes compare its
            // content later and drop the stream's payload if it does not fit.
            for (int32_t d = 0; d + 2 <= infoLength;) {
                const int32_t tag = info[d];
                int32_t dl = info[d + 1];
                if (dl > infoLength - d - 2) dl = infoLength - d - 2;
                if (tag == 0x0F || (tag == 0x05 && type != kTsSampleAesH264)) {
                    e->descriptorTag = static_cast<uint8_t>(tag);
                    e->descriptor.Append(info + d + 2, dl);
                    break;
                }
                d += 2 + dl;
            }
        }
        // A preferred PID of 0 counts as no preference, and the -1 used without a listener can
        // never equal a 13-bit PID.
        if (!chosen && preferredPid != 0 && pid == preferredPid) {
            selectedAudioPid_ = pid;
            audioCodec = AudioCodecOf(type);
            chosen = true;
        }
        if (type == kTsH264 || type == kTsSampleAesH264) videoCodec = kCodecH264;
        if (type == kTsHevc) videoCodec = kCodecHEVC;
        // An audio stream without descriptors is not announced to the listener, but the lowest-PID
        // choice below can still pick it.
        if (!IsTsAudioType(type) || infoLength <= 0) continue;
        const char* language = nullptr;
        const char* name = nullptr;
        int32_t nameLength = 0;
        if (infoLength >= 3) {
            for (int32_t d = 0; d + 2 < infoLength;) {
                const int32_t tag = info[d];
                const int32_t dl = info[d + 1];
                if (tag == 0x0A && d + 5 <= infoLength) {
                    // The three letters are not terminated and lie in the packet bytes, as the
                    // name does. The check for d + 5 makes sure all three are present.
                    language = reinterpret_cast<const char*>(info + d + 2);
                    if (!chosen && strncmp(language, preferredLanguage, 3) == 0) choose(e);
                } else if (tag == 0xA3 && d + 10 < infoLength) {
                    int32_t len = info[d + 9];
                    if (len > infoLength - (d + 10)) len = infoLength - (d + 10);
                    name = reinterpret_cast<const char*>(info + d + 10);
                    nameLength = len;
                    const int32_t want = static_cast<int32_t>(strlen(preferredName));
                    if (!chosen && want > 0 && want == len && memcmp(name, preferredName, static_cast<size_t>(len)) == 0)
                        choose(e);
                }
                d += 2 + dl;
            }
        }
        // Both texts may be null, and they point into a buffer that is reused after the walk, so
        // they hold good only during this call.
        if (trackListener_) trackListener_->OnAudioTrack(pid, language, nameLength, name);
    }
    if (!chosen) {
        // Without a match the audio stream with the lowest PID is taken, wherever it stands in the
        // table.
        PmtStreamEntry* lowest = nullptr;
        for (uint32_t i = 0; i < streams_.count; ++i) {
            PmtStreamEntry* e = streams_.data[i];
            if (IsTsAudioType(e->streamType) && (!lowest || e->pid < lowest->pid)) lowest = e;
        }
        if (lowest) choose(lowest);
    }
}

EngineStatus M2TSParser::SelectAudioTrack(int32_t index) {
    int32_t n = 0;
    for (uint32_t i = 0; i < streams_.count; ++i) {
        PmtStreamEntry* e = streams_.data[i];
        if (!IsTsAudioType(e->streamType)) continue;
        // The index counts audio streams only, in table order: with video, AAC and AC-3 listed,
        // index 1 selects AC-3. A negative or too large index matches nothing and leaves the
        // selection as it was.
        if (n++ == index) {
            selectedAudioPid_ = e->pid;
            audioCodec = AudioCodecOf(e->streamType);
            return kSuccess;
        }
    }
    return kRangeError;
}

// ---- PES ----

void M2TSParser::FlushStream(int32_t pid) {
    PidBuffer* pb = FindPidBuffer(pid, false);
    uint32_t index = 0;
    if (!pb || !FindStream(pid, &index)) return;
    const int32_t type = streams_.data[index]->streamType;
    if (IsTsAudioType(type)) {
        // Audio of tracks that are not selected is collected like the rest but thrown away here,
        // so changing selectedAudioPid_ is enough to switch tracks.
        if (pid != selectedAudioPid_) {
            pb->data.Clear();
            return;
        }
    } else if (type != kTsId3 && !IsTsVideoType(type)) {
        return;
    }
    if (pb->data.length == 0) return;
    const bool ok = ReadPes(pid, type, pb->data.data, pb->data.length);
    // A PES that is not complete yet may be completed by the next segment.
    if (ok || finalFlush_) pb->data.Clear();
}

void M2TSParser::FlushAllStreams(bool final) {
    // finalFlush_ makes FlushStream drop even a PES that ReadPes refuses. It stays set on return
    // and the callers clear it, while endOfData_ lasts only for this call.
    finalFlush_ = final;
    endOfData_ = final;
    for (uint32_t i = 0; i < pidBuffers_.count; ++i) FlushStream(pidBuffers_.data[i]->pid);
    // An access unit whose PES was parsed before (by a step that was not the last)
    // still waits for the delimiter that would close it.
    if (final && (unit_.nals.count > 0 || (!delimited_ && scanOffset_ < nalBuffer_.length)))
        AddVideoData(unit_.pts, unit_.dts, nullptr, 0, nalEncrypted_, unitStreamType_);
    endOfData_ = false;
}

bool M2TSParser::ReadPes(int32_t pid, int32_t type, const uint8_t* b, int32_t n) {
    int32_t s = 0;
    while (s + 2 < n && !(b[s] == 0 && b[s + 1] == 0 && b[s + 2] == 1)) ++s;
    // Six bytes must follow the start code, up to the header length byte. When no start code was
    // found, s has run to the end and this test fails as well.
    if (n - (s + 3) < 6) return false;
    const uint8_t* pes = b + s;
    const int32_t available = n - s;
    const uint8_t streamId = pes[3];
    switch (streamId) {
        case 0xBC: case 0xBE: case 0xBF: case 0xF0: case 0xF1: case 0xF2: case 0xF8: case 0xFF:
            // True tells FlushStream that the data is dealt with, so it is dropped; false means
            // that it may still be incomplete.
            return true;  // no header extension
        default: break;
    }
    const int32_t pesLength = Be16(pes + 4);
    if ((pes[6] & 0xC0) != 0x80) return false;
    const int32_t ptsDtsFlags = pes[7] >> 6;
    const int32_t headerLength = pes[8];
    const int32_t afterHeaderByte = available - 9;
    int64_t pts = 0, dts = 0;
    bool hasPts = false, hasDts = false;
    int32_t at = 9;
    if (ptsDtsFlags == 3) {
        // Both stamps take 10 bytes and the first must carry the prefix 0011. A PTS alone takes 5.
        if (afterHeaderByte < 10 || (pes[9] & 0xF0) != 0x30) return false;
        pts = ReadTimestamp(pes + 9);
        dts = ReadTimestamp(pes + 14);
        hasPts = hasDts = true;
        at += 10;
    } else if (ptsDtsFlags == 2) {
        if (afterHeaderByte < 5) return false;
        pts = ReadTimestamp(pes + 9);
        hasPts = true;
        at += 5;
    }
    if (hasPts) {
        lastPts_ = TsTicksToNs(static_cast<uint64_t>(pts));
        // The first PTS after a flush becomes the start from which ParseLoop measures its
        // duration.
        if (firstPtsPending_) {
            firstPts_ = lastPts_;
            firstPtsPending_ = false;
        }
    }
    // ESCR, ES rate, DSM trick mode, additional copy info, PES CRC.
    static const struct {
        uint8_t bit;
        int32_t bytes;
    } kOptional[] = {{0x20, 6}, {0x10, 3}, {0x08, 1}, {0x04, 1}, {0x02, 2}};
    // The fields announced by the flags must fit in the header; what remains is stuffing. A PTS
    // alone uses 5 bytes, so a header length of 8 leaves 3 spare and the payload starts at 9 + 8 =
    // 17.
    int32_t used = at - 9;
    for (const auto& f : kOptional) {
        if (pes[7] & f.bit) used += f.bytes;
    }
    if (headerLength - used < 0) return false;
    const int32_t payloadStart = 9 + headerLength;
    if (IsTsAudioType(type)) audioSeen_ = true;
    if (IsTsVideoType(type)) videoSeen_ = true;
    if (payloadStart > available) return false;
    // The length field counts what follows it, so 1000 needs exactly 1006 bytes from the start
    // code. Zero means the length is not given, and only the next unit start or a flush ends such
    // a PES.
    if (type != kTsId3 && pesLength != 0 && 6 + pesLength != available) return false;
    const uint8_t* payload = pes + payloadStart;
    const int32_t payloadLength = available - payloadStart;
    const int64_t ptsNs = TsTicksToNs(static_cast<uint64_t>(pts));
    const int64_t dtsNs = hasDts ? TsTicksToNs(static_cast<uint64_t>(dts)) : 0;
    uint32_t index = 0;
    PmtStreamEntry* entry = FindStream(pid, &index) ? streams_.data[index] : nullptr;
    switch (type) {
        case kTsAdtsAac:
        case kTsAc3:
        case kTsEac3:
        case kTsSampleAesAc3:
        case kTsSampleAesAac:
            if (entry) DispatchAudio(entry, payload, payloadLength, hasPts, ptsNs);
            break;
        case kTsId3:
            QueueID3(ptsNs, payload, payloadLength, true);
            break;
        case kTsH264:
        case kTsHevc:
            videoCodec = type == kTsH264 ? kCodecH264 : kCodecHEVC;
            AddVideoData(ptsNs, dtsNs, payload, payloadLength, false, type, hasPts);
            break;
        case kTsSampleAesH264:
            // The encrypted stream is accepted only with this descriptor. It is passed on as plain
            // H.264 type with the encrypted flag set, so the video code needs no third type.
            if (entry && entry->descriptorTag == 0x0F && entry->descriptor.length == 4 &&
                memcmp(entry->descriptor.data, "zavc", 4) == 0) {
                videoCodec = kCodecH264;
                AddVideoData(ptsNs, dtsNs, payload, payloadLength, true, kTsH264, hasPts);
            }
            break;
        default: break;
    }
    return true;
}

void M2TSParser::DispatchAudio(PmtStreamEntry* e, const uint8_t* payload, int32_t length, bool hasPts, int64_t pts) {
    // A PES without a PTS goes on with the time already in audioTime_, not with the 0 that ReadPes
    // passes for it.
    if (hasPts) audioTime_ = pts;
    switch (e->streamType) {
        case kTsAdtsAac:
            audioCodec = kCodecAAC;
            ParseADTS(audioTime_, payload, length, false);
            break;
        case kTsAc3:
            audioCodec = kCodecAC3;
            ParseAC3(audioTime_, payload, length, false);
            break;
        case kTsEac3:
            audioCodec = kCodecEAC3;
            ParseEAC3(audioTime_, payload, length, false);
            break;
        case kTsSampleAesAc3: {
            // Either descriptor form will do: the private one starts with its code, the
            // registration one has "apad" first and the codec's code at byte 8, hence the 12 bytes
            // needed.
            const bool accepted = (e->descriptorTag == 0x0F && StartsWith(e->descriptor, "ac3d", 4)) ||
                                  (e->descriptorTag == 0x05 && e->descriptor.length >= 12 &&
                                   memcmp(e->descriptor.data, "apad", 4) == 0 &&
                                   memcmp(e->descriptor.data + 8, "zac3", 4) == 0);
            if (!accepted) break;
            if (audioCodec == kCodecUnknown) audioCodec = ScanAudioSync(payload, length);
            if (audioCodec == kCodecAC3) ParseAC3(audioTime_, payload, length, true);
            break;
        }
        case kTsSampleAesAac: {
            bool accepted = e->descriptorTag == 0x0F && StartsWith(e->descriptor, "aacd", 4);
            if (e->descriptorTag == 0x05 && e->descriptor.length >= 12 && memcmp(e->descriptor.data, "apad", 4) == 0) {
                static const char* const kTypes[] = {"zaac", "zach", "zacp", "vaac"};
                for (const char* t : kTypes) accepted |= memcmp(e->descriptor.data + 8, t, 4) == 0;
            }
            if (!accepted) break;
            audioCodec = kCodecAAC;
            ParseADTS(audioTime_, payload, length, true);
            break;
        }
        default: break;
    }
}

// ---- Parse loops ----

EngineStatus M2TSParser::Step(bool resetAtEnd) {
    // Packets left over from an open are used up before new bytes are requested.
    while (packets_.length > kTsPacketSize - 1) {
        const int32_t before = packets_.length;
        packets_.KeepTail(WalkPackets(packets_.data, packets_.length));
        if (packets_.length == before) break;
    }
    if (!source_) {
        state_ = kParserFailed;
        if (output_) output_->OnError(kParseError);
        return kParseError;
    }
    // Asking for less by what is held keeps the total at 20 whole packets: with 100 bytes waiting
    // the request is for 3660.
    EngineStatus status = source_->RequestData(kStepBytes - packets_.length);
    // A source at its end may leave whole packets waiting; reporting success gives the next step
    // the chance to walk them.
    if (status == kEof && packets_.length > kTsPacketSize - 1) status = kSuccess;
    if (status == kSuccess) return status;
    if (status == kOperationAborted) {
        if (output_) output_->OnError(kOperationAborted);
        state_ = kParserAborted;
        return status;
    }
    if (status != kEof) {
        state_ = kParserFailed;
        if (output_) output_->OnError(status);
        return status;
    }
    // Without resetAtEnd an unfinished PES and the bytes in packets_ survive the end, so the next
    // segment can complete them. With it, the flush must run before the PID buffers are deleted.
    FlushAllStreams(resetAtEnd);
    if (resetAtEnd) {
        packets_.Clear();
        state_ = kParserIdle;
        aborted_ = false;
        hasAacConfig = false;
        DeliverPendingID3(pendingID3Time_);
        DeletePidBuffers();
        unit_.nals.Clear();
    }
    finalFlush_ = false;
    if (output_) output_->OnEndOfStream(0);
    state_ = kParserEnded;
    return kEof;
}

EngineStatus M2TSParser::ParseLoop(bool resetAtEnd, bool timed, int64_t durationNs) {
    if (!source_) return kParseError;
    // A timed run measures from the last PTS of the run before, unless firstPtsPending_ lets the
    // next PTS set the start.
    if (timed) firstPts_ = lastPts_;
    EngineStatus status = source_->RequestData(kFirstRequestBytes);
    state_ = kParserParsing;
    // A source that is already at its end still goes through one Step, where the end of stream is
    // handled.
    if (status == kEof) status = Step(resetAtEnd);
    while (!aborted_ && status == kSuccess && state_ == kParserParsing) {
        status = Step(resetAtEnd);
        // With a start of 10 s and a duration of 2 s the run ends once a PTS lies beyond 12 s, but
        // not before a PES has been seen for audio and for video, where the codec fields call for
        // them.
        if (timed && status == kSuccess && !firstPtsPending_ && lastPts_ - firstPts_ > durationNs &&
            (audioCodec == kCodecNone || audioSeen_) && (videoCodec == kCodecUnknown || videoSeen_))
            return kSuccess;
    }
    // Success from a timed run thus means that the duration was reached; a loop that stopped for
    // another reason reports the end.
    if (timed && status == kSuccess) return kEof;
    return status;
}

EngineStatus M2TSParser::ParseAll(bool resetAtEnd) { return ParseLoop(resetAtEnd, false, 0); }

EngineStatus M2TSParser::ParseFor(bool resetAtEnd, int64_t durationNs) { return ParseLoop(resetAtEnd, true, durationNs); }

EngineStatus M2TSParser::Open(IOpenListener* listener) {
    state_ = kParserOpening;
    EngineStatus status = kSuccess;
    while (!aborted_ && status == kSuccess && state_ == kParserOpening) status = Step(false);
    // WalkPackets sets this state from inside a Step. If the source ends first, the listener gets
    // kEof as the failure.
    if (status == kSuccess && state_ == kParserOpenReached) {
        if (listener) listener->OnOpened();
        return kSuccess;
    }
    if (listener) listener->OnOpenFailed(status);
    return status;
}

void M2TSParser::SetRunMode(int32_t mode) {
    runMode_ = mode;
    if (mode == kRunModeRun && !threadRunning_) {
        // The flag is set before the start so that a second call cannot start the thread twice,
        // and taken back if the start fails.
        threadRunning_ = true;
        if (!thread_.Start("M2TSParseThread", ThreadEntry, this)) threadRunning_ = false;
    }
    wake_.Signal();
}

void M2TSParser::ThreadEntry(Thread*, void* arg) {
    auto* self = static_cast<M2TSParser*>(arg);
    self->threadRunning_ = true;
    self->state_ = kParserParsing;
    while (!self->aborted_ && self->state_ == kParserParsing) {
        if (self->runMode_ == kRunModeRun) {
            // Any result but success ends the thread, the end of the stream included; a later call
            // with the run mode can start it again.
            if (self->Step(false) != kSuccess) break;
        } else {
            self->wake_.Wait(&kWaitForever);
        }
    }
    self->threadRunning_ = false;
}

void M2TSParser::Abort() {
    // The source is stopped first because the thread may be inside RequestData, and the join below
    // waits without a limit.
    if (source_) source_->Abort();
    ClearFraming();
    if (threadRunning_) {
        // The signal wakes a thread that is paused in Wait, so it can see the flag. aborted_ stays
        // set until Flush, Reset or an end with reset clears it.
        aborted_ = true;
        wake_.Signal();
        thread_.Join(&kWaitForever);
        threadRunning_ = false;
    }
}

void M2TSParser::Flush(bool discard) {
    // Collected PES data is parsed before the state is cleared, since it needs the old times and
    // stream list. The stream list and the selected PID stay, so parsing can go on without a new
    // program map.
    FlushAllStreams(true);
    aborted_ = false;
    ClearFraming();
    ResetFormat(kCodecNone);
    decryption_ = nullptr;
    audioTime_ = 0;
    runningTime_ = 0;
    windowStart_ = -1;
    DropQueued();
    hasAacConfig = false;
    packets_.Clear();
    finalFlush_ = false;
    firstPtsPending_ = true;
    state_ = kParserIdle;
    DeliverPendingID3(0);
    if (discard) {
        DeletePidBuffers();
        ClearVideo();
    }
}

void M2TSParser::Reset() {
    // The thread must be stopped before the buffers go. Streams and PID buffers are emptied ahead
    // of Flush, so its first step finds no PES left to parse, unlike a Flush called alone.
    Abort();
    pendingID3_.Clear();
    aborted_ = false;
    ClearFraming();
    ResetFormat(kCodecNone);
    selectedAudioPid_ = 0;
    programFound_ = false;
    ClearStreams();
    DeletePidBuffers();
    ClearVideo();
    Flush(true);
    threadRunning_ = false;
    audioSeen_ = false;
    videoSeen_ = false;
    firstPts_ = 0;
    lastPts_ = 0;
    firstPtsPending_ = true;
}

EngineStatus M2TSParser::GetMediaFormat(MediaFormat& out) {
    out.audioCodec = audioCodec;
    out.videoCodec = videoCodec;
    out.sampleRate = sampleRate;
    out.channels = channels;
    out.bytesPerSample = bytesPerSample;
    return kSuccess;
}
