// Protection information and common encryption ("cenc"): the scheme, the
// default key, the protection system data, and the per-sample auxiliary
// information with its sample groups. Nothing is decrypted here.
#include <cstring>

#include "mediaengine/mp4/MP4BoxParser.h"

namespace {

constexpr uint32_t kMaxAuxEntries = 4194304;
constexpr uint32_t kMaxGroups = 131072;
constexpr int32_t kSchemeCenc = 4;
constexpr uint32_t kSeig = FourCC("seig");
constexpr uint32_t kFragmentDescriptions = 0x10000;

}  // namespace

MP4BoxParser::Verdict MP4BoxParser::ReadSchm(MP4InputStream* s) {
    MP4Track* t = LastTrack();
    if (!t) return Verdict::kInvalid;
    ReadUInt(s, 1);
    const uint32_t flags = static_cast<uint32_t>(ReadUInt(s, 3));
    const uint32_t scheme = U32(s);
    U32(s);
    if (shortRead_) return Verdict::kContinue;
    if (scheme == FourCC("cenc")) t->protectionScheme = kSchemeCenc;
    if (flags & 1) {
        std::string uri;
        ReadCString(s, 0x7FFFFFFF, &uri);
    }
    return Verdict::kContinue;
}

MP4BoxParser::Verdict MP4BoxParser::ReadTenc(MP4InputStream* s) {
    MP4Track* t = LastTrack();
    if (!t) return Verdict::kInvalid;
    ReadUInt(s, 4);
    t->tenc.isProtected = static_cast<uint32_t>(ReadUInt(s, 3));
    t->tenc.ivSize = static_cast<uint8_t>(ReadUInt(s, 1));
    int64_t got = 0;
    if (!ReadBytes(s, t->tenc.keyId, 16, &got) || got != 16) {
        t->tencKeyIdValid = false;
        return Verdict::kStop;
    }
    t->tencKeyIdValid = true;
    return Verdict::kContinue;
}

MP4BoxParser::Verdict MP4BoxParser::ReadPssh(MP4InputStream* s, int64_t payloadLength) {
    ReadUInt(s, 4);
    const int64_t length = payloadLength - 4;
    if (shortRead_ || length < 0) return Verdict::kEndWalkFalse;
    std::vector<uint8_t> data;
    if (!ReadPayload(s, length, &data)) return Verdict::kEndWalkFalse;
    protectionData.swap(data);
    return Verdict::kContinue;
}

MP4BoxParser::Verdict MP4BoxParser::ReadSenc(MP4InputStream* s, int64_t payloadStart, int64_t payloadLength) {
    // A plain movie keeps it in the track's sample table, where its auxiliary
    // information lies: a reader delivering from the media data never passes there.
    MP4Track* track = FragmentOrLastTrack();
    if (payloadLength <= 0 || !track) return Verdict::kContinue;
    MP4Track& t = *track;
    std::vector<uint8_t> data;
    if (!ReadPayload(s, payloadLength, &data)) {
        shortRead_ = true;
        return Verdict::kContinue;
    }
    t.senc.swap(data);
    t.sencPosition = payloadStart;
    return Verdict::kContinue;
}

MP4BoxParser::Verdict MP4BoxParser::ReadSaiz(MP4InputStream* s) {
    MP4Track* t = FragmentOrLastTrack();
    if (!t) return Verdict::kInvalid;
    ReadUInt(s, 1);
    const uint32_t flags = static_cast<uint32_t>(ReadUInt(s, 3));
    if (flags & 1) ReadUInt(s, 8);
    const uint8_t defaultSize = static_cast<uint8_t>(ReadUInt(s, 1));
    const uint32_t count = U32(s);
    if (shortRead_) return Verdict::kContinue;
    t->saiz.clear();
    t->auxSumIndex = t->auxSumFirst = 0;
    t->auxSum = 0;
    if (defaultSize != 0) {
        t->saiz.push_back(defaultSize);
        return Verdict::kContinue;
    }
    if (count > kMaxAuxEntries) return Verdict::kInvalid;
    int64_t at = 0;
    LogicalPosition(s, &at);
    const int64_t room = static_cast<BoundedBoxStream*>(s)->End() - at;
    t->saiz.reserve(static_cast<size_t>(room < count ? (room > 0 ? room : 0) : count));
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t v = static_cast<uint8_t>(ReadUInt(s, 1));
        if (shortRead_) return Verdict::kContinue;
        t->saiz.push_back(v);
    }
    return Verdict::kContinue;
}

MP4BoxParser::Verdict MP4BoxParser::ReadSaio(MP4InputStream* s) {
    MP4Track* t = FragmentOrLastTrack();
    if (!t) return Verdict::kInvalid;
    const uint64_t version = ReadUInt(s, 1);
    const uint32_t flags = static_cast<uint32_t>(ReadUInt(s, 3));
    if (flags & 1) ReadUInt(s, 8);
    const uint32_t count = U32(s);
    if (shortRead_) return Verdict::kContinue;
    if (count > kMaxAuxEntries) return Verdict::kInvalid;
    t->saio.clear();
    const int width = version == 1 ? 8 : 4;
    int64_t at = 0;
    LogicalPosition(s, &at);
    const int64_t room = (static_cast<BoundedBoxStream*>(s)->End() - at) / width;
    t->saio.reserve(static_cast<size_t>(room < count ? (room > 0 ? room : 0) : count));
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t offset = ReadUInt(s, width);
        if (shortRead_) return Verdict::kContinue;
        // An offset that lands outside what a position holds names no place (-1).
        int64_t position = -1;
        if (offset > uint64_t(INT64_MAX) ||
            __builtin_add_overflow(static_cast<int64_t>(offset), t->baseDataOffset, &position) || position < 0)
            position = -1;
        t->saio.push_back(position);
    }
    return Verdict::kContinue;
}

MP4BoxParser::Verdict MP4BoxParser::ReadSbgp(MP4InputStream* s) {
    MP4Track* t = FragmentOrLastTrack();
    if (!t) return Verdict::kInvalid;
    const uint64_t version = ReadUInt(s, 1);
    ReadUInt(s, 3);
    MP4SampleGroup g;
    g.groupingType = U32(s);
    if (shortRead_ || g.groupingType != kSeig) return Verdict::kContinue;
    if (version == 1) g.parameter = U32(s);
    const uint32_t count = U32(s);
    if (shortRead_) return Verdict::kContinue;
    int64_t at = 0;
    LogicalPosition(s, &at);
    const int64_t room = (static_cast<BoundedBoxStream*>(s)->End() - at) / 8;
    g.runs.reserve(static_cast<size_t>(room < count ? (room > 0 ? room : 0) : count));
    for (uint32_t i = 0; i < count; ++i) {
        MP4GroupRun r;
        r.sampleCount = U32(s);
        r.descriptionIndex = U32(s);
        if (shortRead_) return Verdict::kContinue;
        g.runs.push_back(r);
    }
    if (t->groups.size() < kMaxGroups) t->groups.push_back(std::move(g));
    return Verdict::kContinue;
}

MP4BoxParser::Verdict MP4BoxParser::ReadSgpd(MP4InputStream* s, int64_t end) {
    MP4Track* t = FragmentOrLastTrack();
    if (!t) return Verdict::kInvalid;
    const uint64_t version = ReadUInt(s, 1);
    ReadUInt(s, 3);
    const uint32_t type = U32(s);
    if (shortRead_ || type != kSeig) return Verdict::kContinue;
    uint32_t defaultLength = 0;
    if (version == 1) defaultLength = U32(s);
    if (version >= 2) U32(s);  // the default description index, before the count
    const uint32_t count = U32(s);
    if (shortRead_) return Verdict::kContinue;
    t->groupDescriptions.clear();
    for (uint32_t i = 0; i < count; ++i) {
        int64_t at = 0;
        LogicalPosition(s, &at);
        if (at >= end) break;
        uint32_t length = 0;
        if (version == 1 && defaultLength == 0) length = U32(s);
        if (length == 0) length = defaultLength ? defaultLength : 20;
        MP4KeyDescription d;
        d.isProtected = static_cast<uint32_t>(ReadUInt(s, 3));
        d.ivSize = static_cast<uint8_t>(ReadUInt(s, 1));
        int64_t got = 0;
        if (!ReadBytes(s, d.keyId, 16, &got) || got != 16) return Verdict::kStop;
        if (shortRead_) return Verdict::kContinue;
        if (length > 20) Skip(s, length - 20);
        t->groupDescriptions.push_back(d);
    }
    return Verdict::kContinue;
}

bool MP4BoxParser::SampleEncryption(MP4Track& t, uint32_t indexInRun, MP4SampleInfo& info, bool fragment) {
    // The sample groups and auxiliary sizes of a track fragment count its own samples; those of
    // a plain movie count every sample of the track, whatever chunk it lies in.
    const uint32_t index = fragment ? indexInRun : t.sampleNumber;
    // A group run holding the sample gives its key, else the track's defaults.
    bool found = false;
    for (const MP4SampleGroup& g : t.groups) {
        uint64_t first = 0;
        for (const MP4GroupRun& r : g.runs) {
            if (index >= first && index < first + r.sampleCount) {
                // Indexes above 0x10000 name the descriptions of the track fragment itself
                // (the form key rotation takes); they are the ones read last.
                const uint32_t description =
                    r.descriptionIndex > kFragmentDescriptions ? r.descriptionIndex - kFragmentDescriptions
                                                                : r.descriptionIndex;
                if (description >= 1 && description <= t.groupDescriptions.size()) {
                    // A description that is not protected leaves its samples clear (a clear
                    // lead before the keyed part of a stream).
                    const MP4KeyDescription& d = t.groupDescriptions[description - 1];
                    info.ivSize = d.ivSize;
                    if (d.isProtected & 1) {
                        memcpy(info.keyId, d.keyId, 16);
                        info.keyIdLength = 16;
                    }
                    found = true;
                }
                break;
            }
            first += r.sampleCount;
        }
        if (found) break;
    }
    if (!found) {
        info.ivSize = t.tenc.ivSize;
        if ((t.tenc.isProtected & 1) && t.tencKeyIdValid) {
            memcpy(info.keyId, t.tenc.keyId, 16);
            info.keyIdLength = 16;
        }
    }
    // Where the sample's auxiliary information lies: after that of the earlier samples from the
    // offset, which is the track's (or fragment's) only one, or the one of the sample's chunk.
    if (t.saiz.size() == 1) info.auxSize = t.saiz[0];
    else if (index < t.saiz.size()) info.auxSize = t.saiz[index];
    // Without an offset the information has no place in the stream (-1), rather than the
    // stream's first bytes.
    if (info.auxSize) info.auxPosition = -1;
    if (!t.saio.empty()) {
        int64_t position = t.saio[0];
        uint32_t first = 0;
        if (!fragment && t.saio.size() > 1 && t.chunkIndex < t.saio.size()) {
            position = t.saio[t.chunkIndex];
            first = index - indexInRun;
        }
        int64_t before = 0;
        if (t.saiz.size() == 1) {
            before = int64_t(t.saiz[0]) * (index - first);
        } else {
            // The sizes are summed as the walk goes, never again from the start for each sample.
            if (t.auxSumFirst != first || t.auxSumIndex > index) {
                t.auxSumFirst = t.auxSumIndex = first;
                t.auxSum = 0;
            }
            while (t.auxSumIndex < index && t.auxSumIndex < t.saiz.size()) t.auxSum += t.saiz[t.auxSumIndex++];
            before = t.auxSum;
        }
        const int64_t base = fragment && !t.baseIsAbsolute ? lastMovieBoxPosition_ - 8 : 0;
        const bool placed = position >= 0 && !__builtin_add_overflow(position, before, &position) &&
                            !__builtin_add_overflow(position, base, &position) && position >= 0;
        info.auxPosition = placed ? position : -1;
    }
    if (info.auxSize && !t.senc.empty() && info.auxPosition >= t.sencPosition &&
        info.auxPosition - t.sencPosition <= static_cast<int64_t>(t.senc.size()) - info.auxSize)
        info.auxData = t.senc.data() + (info.auxPosition - t.sencPosition);
    return true;
}
