#include "kestrel/render/bitmap/JpegXrContainer.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

constexpr size_t kHeaderBytes = 8;      // byte order, identifier, first directory's offset
constexpr size_t kCountBytes = 2;       // a directory's entry count
constexpr size_t kEntryBytes = 12;      // tag, type, count, value or offset
constexpr size_t kValueAt = 8;          // where an entry keeps a value of four bytes or fewer
constexpr uint32_t kInlineBytes = 4;

// Field types and the bytes of one value of each.
enum FieldType : uint16_t { kByte = 1, kAscii = 2, kShort = 3, kUndefined = 7 };
constexpr uint8_t kTypeBytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

// The tags jxrlib reads as descriptive metadata, the orientation, and the links to other
// directories that it follows to size them.
enum Tag : uint16_t {
    kDocumentName = 0x010D,
    kImageDescription = 0x010E,
    kCameraMake = 0x010F,
    kCameraModel = 0x0110,
    kPageName = 0x011D,
    kPageNumber = 0x0129,
    kSoftware = 0x0131,
    kDateTime = 0x0132,
    kArtist = 0x013B,
    kHostComputer = 0x013C,
    kRatingStars = 0x4746,
    kRatingValue = 0x4749,
    kCopyright = 0x8298,
    kExifDirectory = 0x8769,
    kGpsDirectory = 0x8825,
    kCaption = 0x9C9B,
    kInteropDirectory = 0xA005,
    kTransformation = 0xBC02,
};
constexpr uint32_t kOrientations = 8;

// Every tag jxrlib reads in the first directory: the image's own and the metadata it keeps.
// It skips the others, but reports each one on stderr.
constexpr uint16_t kTagsRead[] = {
    kDocumentName, kImageDescription, kCameraMake, kCameraModel, kPageName, kPageNumber, kSoftware, kDateTime,
    kArtist, kHostComputer,
    0x02BC,  // XMP packet
    kRatingStars, kRatingValue, kCopyright,
    0x83BB,  // IPTC data
    0x8649,  // image resources
    kExifDirectory,
    0x8773,  // colour profile
    kGpsDirectory, kCaption,
    0xBC01,  // pixel format
    kTransformation,
    0xBC03, 0xBC04,  // compression, image type
    0xBC80, 0xBC81, 0xBC82, 0xBC83,  // width, height and their resolutions
    0xBCC0, 0xBCC1, 0xBCC2, 0xBCC3,  // offsets and sizes of the image and alpha planes
    0xBCC4, 0xBCC5,  // the bands of each plane present
};
// Real files link a metadata directory from the first and one more from that (interoperability
// data inside the camera's), and hold a few at most.
constexpr int kMaxLinkDepth = 3;
constexpr int kMaxLinkedDirectories = 8;

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;
    const uint8_t* bytes;  // the entry's own twelve
};

Entry ReadEntry(const uint8_t* p) { return {U16(p), U16(p + 2), U32(p + 4), U32(p + 8), p}; }

bool IsLink(uint16_t tag) { return tag == kExifDirectory || tag == kGpsDirectory || tag == kInteropDirectory; }

// The entry's values: in the entry when they fit in four bytes, else where it points; null when
// they reach past the data.
const uint8_t* Values(const uint8_t* data, size_t length, const Entry& e)
{
    const uint64_t bytes = uint64_t(e.type < sizeof kTypeBytes ? kTypeBytes[e.type] : 0) * e.count;
    if (bytes <= kInlineBytes)
        return e.bytes + kValueAt;
    if (e.value > length || bytes > length - e.value)
        return nullptr;
    return data + e.value;
}

// jxrlib sizes a linked directory by following the links in it, to any depth: a directory linking
// to itself would recurse until the stack is gone. It stops where a read falls outside the data.
bool LinksBounded(const uint8_t* data, size_t length, uint32_t at, int depth, int* directoriesLeft)
{
    if (depth > kMaxLinkDepth || --*directoriesLeft < 0)
        return false;
    if (at > length || length - at < kCountBytes)
        return true;
    const uint32_t count = U16(data + at);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t p = uint64_t(at) + kCountBytes + uint64_t(i) * kEntryBytes;
        if (p + kEntryBytes > length)
            return true;
        const Entry e = ReadEntry(data + p);
        if (IsLink(e.tag) && !LinksBounded(data, length, e.value, depth + 1, directoriesLeft))
            return false;
    }
    return true;
}

// A metadata string: read as ASCII and ending in its NUL.
bool StringReadable(const Entry& e, const uint8_t* values)
{
    return e.type == kAscii && e.count >= 1 && values[e.count - 1] == 0;
}

bool EntryReadable(const uint8_t* data, size_t length, const Entry& e, int* directoriesLeft)
{
    const uint8_t* values = Values(data, length, e);
    if (!values)
        return false;
    switch (e.tag) {
    case kDocumentName:
    case kImageDescription:
    case kCameraMake:
    case kCameraModel:
    case kPageName:
    case kSoftware:
    case kDateTime:
    case kArtist:
    case kHostComputer:
    case kCopyright:
        return StringReadable(e, values);
    case kPageNumber:
        return e.type == kShort && e.count == 2;
    case kRatingStars:
    case kRatingValue:
        return e.type == kShort && e.count == 1;
    case kCaption:
        // UTF-16 text kept as bytes, ending in a NUL character.
        return (e.type == kByte || e.type == kUndefined) && e.count >= 2 && e.count % 2 == 0 &&
               values[e.count - 2] == 0 && values[e.count - 1] == 0;
    case kTransformation:
        return e.count == 1 && e.value < kOrientations;
    case kExifDirectory:
    case kGpsDirectory:
        return LinksBounded(data, length, e.value, 1, directoriesLeft);
    default:
        return true;
    }
}

// Where the first directory starts and its entry count; false unless its entries lie inside
// the data.
bool FirstDirectory(const uint8_t* data, size_t length, uint32_t* at, uint32_t* count)
{
    if (!data || length < kHeaderBytes)
        return false;
    *at = U32(data + 4);
    if (*at > length || length - *at < kCountBytes)
        return false;
    *count = U16(data + *at);
    return uint64_t(*count) * kEntryBytes <= length - *at - kCountBytes;
}

} // namespace

bool JpegXrDirectoryReadable(const uint8_t* data, size_t length)
{
    uint32_t at = 0, count = 0;
    if (!FirstDirectory(data, length, &at, &count))
        return false;
    int directoriesLeft = kMaxLinkedDirectories;
    for (uint32_t i = 0; i < count; ++i)
        if (!EntryReadable(data, length, ReadEntry(data + at + kCountBytes + i * kEntryBytes), &directoriesLeft))
            return false;
    return true;
}

bool JpegXrWithoutUnreadEntries(const uint8_t* data, size_t length, std::vector<uint8_t>* out)
{
    uint32_t at = 0, count = 0;
    if (!FirstDirectory(data, length, &at, &count))
        return false;
    const uint64_t next = uint64_t(at) + kCountBytes + uint64_t(count) * kEntryBytes;
    // Rewritten only where the link to a next directory is there to keep after the entries.
    if (next + 4 > length)
        return false;
    const uint8_t* first = data + at + kCountBytes;
    auto isRead = [](const uint8_t* entry) {
        return std::find(std::begin(kTagsRead), std::end(kTagsRead), U16(entry)) != std::end(kTagsRead);
    };
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; ++i)
        kept += isRead(first + i * kEntryBytes) ? 1 : 0;
    if (kept == count)
        return false;
    out->assign(data, data + length);
    uint8_t* to = out->data() + at + kCountBytes;
    for (uint32_t i = 0; i < count; ++i)
        if (isRead(first + i * kEntryBytes)) {
            std::memcpy(to, first + i * kEntryBytes, kEntryBytes);
            to += kEntryBytes;
        }
    std::memcpy(to, data + next, 4);
    (*out)[at] = uint8_t(kept);
    (*out)[at + 1] = uint8_t(kept >> 8);
    return true;
}
