// The descriptive boxes: 3GPP user-data strings, the item list, chapters and
// progressive-download information. Their faults count toward a file's validity.
#include <cstring>
#include <string>
#include <vector>

#include "mediaengine/mp4/MP4BoxParser.h"

namespace {

// One cap for the whole metadata list, shared by ReadUserString and ReadIlst.
constexpr size_t kMaxItems = 256;
constexpr int64_t kMaxText = 65535;
constexpr int64_t kMaxImage = 4194304;
constexpr size_t kMaxIntegers = 64;
constexpr int64_t kMaxDownloadRates = 2097151;
constexpr int64_t kMaxSphericalInfo = 0x3FFFFFF;
// FFCC8263-F855-4A93-8814-587A02521FDD: the spherical-video description of a track.
constexpr uint8_t kSphericalVideoId[16] = {0xFF, 0xCC, 0x82, 0x63, 0xF8, 0x55, 0x4A, 0x93,
                                           0x88, 0x14, 0x58, 0x7A, 0x02, 0x52, 0x1F, 0xDD};

// A text value ends at its first NUL, as the stored C text does.
void CutAtNul(std::string* text) {
    const size_t nul = text->find('\0');
    if (nul != std::string::npos) text->resize(nul);
}

}  // namespace

// payload: the box's bytes after its header, whether that header is 8 or 16 bytes long.
MP4BoxParser::Verdict MP4BoxParser::ReadUserString(MP4InputStream* s, uint32_t type, int64_t payload) {
    // A full list is no fault: the box is passed over and the walk goes on.
    if (metadata.size() >= kMaxItems) return Verdict::kContinue;
    if (ReadUInt(s, 1) != 0) return Verdict::kContinue;
    ReadUInt(s, 3);
    MP4MetadataItem item;
    item.valueType = 1;
    item.tag = type;
    // A payload too short for the language is a fault of the file, whatever the
    // reader finds behind the box.
    if (payload <= 5) return Verdict::kInvalid;
    item.language = static_cast<uint16_t>(ReadUInt(s, 2));
    if (shortRead_) return Verdict::kContinue;
    std::vector<uint8_t> bytes;
    // Six bytes precede the text, 4 of version and flags and 2 of language, so a payload of 20
    // leaves 14. Longer text is cut to kMaxText.
    if (!ReadPayload(s, payload - 6 > kMaxText ? kMaxText : payload - 6, &bytes)) {
        // When the text cannot be read, the item is still kept with its tag and language, but
        // without text.
        metadata.push_back(std::move(item));
        return Verdict::kStop;
    }
    item.text.assign(bytes.begin(), bytes.end());
    CutAtNul(&item.text);
    metadata.push_back(std::move(item));
    return Verdict::kContinue;
}

// Walks two levels, items and the children inside them. Each step seeks to a computed position, so
// a value read in part or not at all does not disturb the next one.
MP4BoxParser::Verdict MP4BoxParser::ReadIlst(MP4InputStream* s, int64_t payloadStart, int64_t end) {
    int64_t at = payloadStart;
    while (end - at >= 8 && metadata.size() < kMaxItems) {
        if (!SeekTo(s, at)) return Verdict::kContinue;
        // The size is taken as signed: 0x80000000 and above turn negative and are refused by the
        // check below. That check also demands at least 1, so the walk moves forward with every
        // item.
        const int64_t itemSize = static_cast<int32_t>(U32(s));
        const uint32_t itemType = U32(s);
        if (shortRead_ || itemSize < 1 || itemSize > end - at) return Verdict::kContinue;
        const int64_t itemEnd = at + itemSize;
        // These two tags are treated as text whatever type their data declares; see where
        // wellKnown is set to 1.
        const bool isText = itemType == FourCC("egid") || itemType == FourCC("purl");
        const bool isPair = itemType == FourCC("disk") || itemType == FourCC("trkn");
        int64_t child = at + 8;
        while (itemEnd - child >= 8 && metadata.size() < kMaxItems) {
            if (!SeekTo(s, child)) return Verdict::kContinue;
            const int64_t childSize = static_cast<int32_t>(U32(s));
            const uint32_t childType = U32(s);
            // A bad child ends only its own item; the outer loop goes on from itemEnd.
            if (shortRead_ || childSize < 0 || childSize > itemEnd - child) break;
            if (childSize == 0) {
                child += 8;  // a child of size 0 is only its header
                continue;
            }
            // 16 bytes come before the value: the 8-byte header, the type and the locale. A child
            // of 20 bytes thus holds a value of 4.
            if (childType == FourCC("data") && childSize >= 16) {
                uint32_t wellKnown = U32(s);
                if (isText) wellKnown = 1;
                ReadUInt(s, 4);  // locale
                const int64_t value = childSize - 16;
                // Types up to 21 pass here, but those without a branch below are read over and
                // store nothing.
                if (itemEnd - (child + 16) >= 9 - 8 && value >= 1 && wellKnown <= 21 && !shortRead_) {
                    MP4MetadataItem item;
                    item.tag = itemType;
                    item.valueType = static_cast<int32_t>(wellKnown);
                    // A number and its total need 6 bytes: two skipped, then two 16-bit values.
                    // The bytes 00 00 00 03 00 0C give 3 and 12.
                    if (wellKnown == 0 && isPair && value > 5) {
                        Skip(s, 2);
                        item.valueType = 2;
                        item.integers.push_back(static_cast<int32_t>(ReadUInt(s, 2)));
                        item.integers.push_back(static_cast<int32_t>(ReadUInt(s, 2)));
                        metadata.push_back(std::move(item));
                    } else if (wellKnown == 0 || wellKnown == 21) {
                        // The value is split into 4-byte integers, the last one taking what is
                        // left: 6 bytes give one of 4 bytes and one of 2. At most kMaxIntegers are
                        // kept.
                        for (int64_t left = value; left > 0 && item.integers.size() < kMaxIntegers; left -= 4)
                            item.integers.push_back(static_cast<int32_t>(ReadUInt(s, left >= 4 ? 4 : int(left))));
                        metadata.push_back(std::move(item));
                    } else if (wellKnown == 1) {
                        // Values are read as their bytes arrive: the sizes are the file's claims.
                        std::vector<uint8_t> bytes;
                        if (!ReadPayload(s, value > kMaxText ? kMaxText : value, &bytes)) return Verdict::kStop;
                        item.text.assign(bytes.begin(), bytes.end());
                        CutAtNul(&item.text);
                        metadata.push_back(std::move(item));
                    } else if (wellKnown == 13 || wellKnown == 14) {
                        // Unlike text, this value is kept as raw bytes, without a cut at a NUL and
                        // with the larger limit.
                        if (!ReadPayload(s, value > kMaxImage ? kMaxImage : value, &item.data)) return Verdict::kStop;
                        metadata.push_back(std::move(item));
                    }
                }
            }
            child += childSize;
        }
        // Continues from the item's declared end, wherever its children stopped.
        at = itemEnd;
    }
    return Verdict::kContinue;
}

MP4BoxParser::Verdict MP4BoxParser::ReadChpl(MP4InputStream* s) {
    // Chapters need a track read before them; without one the box makes the file invalid.
    if (tracks.empty()) return Verdict::kInvalid;
    // The first chapter list wins. The version is tested before hasChapters is set, so a box of
    // another version does not block a later one.
    if (hasChapters) return Verdict::kContinue;
    if (ReadUInt(s, 1) != 0) return Verdict::kContinue;
    ReadUInt(s, 3);
    hasChapters = true;
    const uint32_t count = static_cast<uint32_t>(ReadUInt(s, 1));
    for (uint32_t i = 0; i < count && !shortRead_; ++i) {
        MP4Chapter c;
        c.startTime = static_cast<int64_t>(ReadUInt(s, 8));
        if (shortRead_) break;
        // A start time with its top bit set comes out negative and is refused.
        if (c.startTime < 0) return Verdict::kInvalid;
        const uint32_t length = static_cast<uint32_t>(ReadUInt(s, 1));
        if (shortRead_) break;
        // The length is a single byte, so a title needs at most 255 bytes.
        c.title.resize(length);
        int64_t got = 0;
        // A title cut short makes the file invalid, whereas a short read in the start time or the
        // length just ends the list with the chapters gathered so far.
        if (!ReadBytes(s, reinterpret_cast<uint8_t*>(c.title.data()), length, &got) || got != length)
            return Verdict::kInvalid;
        chapters.push_back(std::move(c));
    }
    return Verdict::kContinue;
}

MP4BoxParser::Verdict MP4BoxParser::ReadPdin(MP4InputStream* s, int64_t payload) {
    // A second box is a fault once one has been accepted; a box passed over for its version or its
    // uneven size does not count.
    if (hasDownloadRates) return Verdict::kInvalid;
    if (ReadUInt(s, 1) != 0) return Verdict::kContinue;
    ReadUInt(s, 3);
    if (payload <= 3) return Verdict::kInvalid;
    // After 4 bytes of version and flags come pairs of 8 bytes: a payload of 20 holds two pairs,
    // and one of 21 is passed over.
    if ((payload - 4) % 8 != 0) return Verdict::kContinue;
    const int64_t count = (payload - 4) / 8;
    // A payload of exactly 4 bytes passes the checks above with no pairs and is refused here.
    if (count < 1 || count > kMaxDownloadRates) return Verdict::kInvalid;
    hasDownloadRates = true;
    for (int64_t i = 0; i < count; ++i) {
        MP4DownloadRate r;
        r.rate = U32(s);
        r.initialDelay = U32(s);
        // A short read keeps the pairs already complete.
        if (shortRead_) break;
        downloadRates.push_back(r);
    }
    return Verdict::kContinue;
}

MP4BoxParser::Verdict MP4BoxParser::ReadUuid(MP4InputStream* s, int64_t end, int64_t searchLimit) {
    // Only a box that has arrived whole is read: its payload is one string.
    int64_t length = 0;
    if (!s->GetLength(&length) || length < end) {
        // A box that ends beyond the search limit is refused; otherwise the parse stops because
        // the box has not fully arrived.
        if (searchLimit >= 0 && searchLimit < end) return Verdict::kInvalid;
        return Verdict::kStop;
    }
    uint8_t id[16];
    int64_t got = 0;
    if (!ReadBytes(s, id, sizeof id, &got) || got != sizeof id) {
        shortRead_ = true;
        return Verdict::kContinue;
    }
    int64_t at = 0;
    if (!LogicalPosition(s, &at)) return Verdict::kContinue;
    // Measured from the position after the 16-byte identifier, so the header's length does not
    // matter.
    const int64_t payload = end - at;
    // An unknown identifier or an oversized payload is skipped without a fault, before any memory
    // is taken for the string.
    if (memcmp(id, kSphericalVideoId, sizeof id) != 0 || payload > kMaxSphericalInfo) return Verdict::kContinue;
    MP4Track* t = LastTrack();
    if (!t) return Verdict::kInvalid;
    std::string info(static_cast<size_t>(payload), '\0');
    if (!ReadBytes(s, reinterpret_cast<uint8_t*>(info.data()), payload, &got) || got != payload) {
        shortRead_ = true;
        return Verdict::kContinue;
    }
    // The string ends at its first NUL; strnlen keeps the search within the payload when there is
    // none.
    info.resize(strnlen(info.c_str(), info.size()));
    t->sphericalInfo = std::move(info);
    return Verdict::kContinue;
}
