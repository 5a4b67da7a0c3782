#include "kestrel/platform/generic/RevocationCache.h"

#include <openssl/asn1.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <mutex>

namespace {

// Engines judging certificates on different threads never write the file at once.
std::mutex gCacheLock;

struct File {
    FILE* f = nullptr;
    File(const std::string& path, const char* mode) : f(path.empty() ? nullptr : std::fopen(path.c_str(), mode)) {}
    ~File() {
        if (f) std::fclose(f);
    }
    uint64_t Size() const {
        if (std::fseek(f, 0, SEEK_END) != 0) return 0;
        long n = std::ftell(f);
        return n < 0 ? 0 : uint64_t(n);
    }
    bool ReadAt(uint64_t at, void* out, size_t n) const {
        return std::fseek(f, long(at), SEEK_SET) == 0 && std::fread(out, 1, n, f) == n;
    }
    bool WriteAt(uint64_t at, const void* bytes, size_t n) const {
        return std::fseek(f, long(at), SEEK_SET) == 0 && std::fwrite(bytes, 1, n, f) == n;
    }
};

uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// An offset a bucket or record may hold: past the table, on a record's start, inside the file.
bool ValidRecord(uint64_t offset, uint64_t size) {
    return offset >= RevocationCache::kTableSize && RevocationCache::ValidSize(offset) &&
           offset + RevocationCache::kRecordSize <= size;
}

// Walks the digest's bucket: the record's offset (0 when absent) and where the link to it, or
// to the end of the chain, lies. A chain visits each record at most once; one that runs longer
// loops (a damaged file) and ends where the walk stopped, so a store there cuts the loop.
uint64_t FindRecord(const File& file, uint64_t size, const uint8_t* digest, uint8_t* record, uint64_t* linkAt) {
    *linkAt = 4u * digest[0];
    uint8_t link[4];
    if (!file.ReadAt(*linkAt, link, 4)) return 0;
    uint64_t at = U32(link);
    for (uint64_t left = (size - RevocationCache::kTableSize) / RevocationCache::kRecordSize; at != 0; --left) {
        if (left == 0) return 0;
        if (!ValidRecord(at, size) || !file.ReadAt(at, record, RevocationCache::kRecordSize)) return 0;
        if (std::memcmp(record + 4, digest, RevocationCache::kDigestSize) == 0) return at;
        *linkAt = at;
        at = U32(record);
    }
    return 0;
}

}  // namespace

bool RevocationCache::Lookup(const uint8_t digest[kDigestSize], bool* revoked, const std::string& now) const {
    std::lock_guard<std::mutex> hold(gCacheLock);
    File file(path_, "rb");
    if (!file.f) return false;
    const uint64_t size = file.Size();
    if (!ValidSize(size)) return false;
    uint8_t record[kRecordSize];
    uint64_t linkAt = 0;
    if (FindRecord(file, size, digest, record, &linkAt) == 0) return false;
    if (record[44]) {
        *revoked = true;
        return true;
    }
    char text[kTimeTextSize + 1] = {};
    std::memcpy(text, record + 24, kTimeTextSize);
    ASN1_TIME* next = ASN1_TIME_new();
    ASN1_TIME* current = ASN1_TIME_new();
    bool fresh = next && current && ASN1_UTCTIME_set_string(next, text) == 1 &&
                 (now.empty() ? ASN1_TIME_set(current, std::time(nullptr)) != nullptr
                              : ASN1_TIME_set_string(current, now.c_str()) == 1) &&
                 ASN1_TIME_compare(next, current) >= 0;
    ASN1_TIME_free(next);
    ASN1_TIME_free(current);
    if (!fresh) return false;
    *revoked = false;
    return true;
}

bool RevocationCache::Ensure() {
    {
        File file(path_, "rb");
        if (file.f && ValidSize(file.Size())) return true;
    }
    // The folders exist only once there is an answer to keep.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
    File file(path_, "wb");
    if (!file.f) return false;
    static const uint8_t kEmpty[kTableSize] = {};
    return std::fwrite(kEmpty, 1, kTableSize, file.f) == kTableSize;
}

bool RevocationCache::Store(const uint8_t digest[kDigestSize], const std::string& nextUpdate, bool revoked) {
    std::lock_guard<std::mutex> hold(gCacheLock);
    if (path_.empty() || !Ensure()) return false;
    File file(path_, "r+b");
    if (!file.f) return false;
    const uint64_t size = file.Size();
    if (!ValidSize(size)) return false;
    uint8_t record[kRecordSize] = {};
    uint64_t linkAt = 0;
    uint64_t at = FindRecord(file, size, digest, record, &linkAt);
    if (at == 0) {
        // A new record at the end of the file, linked from the end of its bucket's chain.
        std::memset(record, 0, sizeof record);
        at = size;
        uint8_t link[4];
        PutU32(link, uint32_t(at));
        if (!file.WriteAt(linkAt, link, 4)) return false;
    }
    std::memcpy(record + 4, digest, kDigestSize);
    // A GeneralizedTime loses its century, leaving the UTCTime form.
    std::string text = nextUpdate.size() >= 15 ? nextUpdate.substr(2) : nextUpdate;
    if (text.size() > kTimeTextSize - 1) text.resize(kTimeTextSize - 1);
    std::memset(record + 24, 0, kTimeTextSize);
    std::memcpy(record + 24, text.data(), text.size());
    record[44] = revoked ? 1 : 0;
    std::memset(record + 45, 0, 3);
    return file.WriteAt(at, record, kRecordSize) && std::fflush(file.f) == 0;
}
