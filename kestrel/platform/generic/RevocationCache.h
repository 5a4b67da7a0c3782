#pragma once
// The revocation cache file of the TLS client: what OCSP answers and revocation lists said of a
// certificate, kept until their next expected update so that later connections need not ask
// again. A table of 256 buckets (by the first byte of the certificate's SHA-1 digest) of
// little-endian offsets, then 48-byte records: the next record of the bucket, the digest, the
// next update as UTCTime text and the revoked byte. A file of another size is taken as empty
// and rewritten as an empty table at the next store; records are never removed.
#include <cstddef>
#include <cstdint>
#include <string>

class RevocationCache {
public:
    static constexpr size_t kTableSize = 1024;
    static constexpr size_t kRecordSize = 48;
    static constexpr size_t kDigestSize = 20;
    static constexpr size_t kTimeTextSize = 20;

    // No path: nothing is found and nothing stored.
    explicit RevocationCache(std::string path) : path_(std::move(path)) {}

    // Whether the file knows the certificate: revoked always counts; a good answer counts
    // until its next update (`now` is a UTCTime or GeneralizedTime text for tests, empty for
    // the clock).
    bool Lookup(const uint8_t digest[kDigestSize], bool* revoked, const std::string& now = std::string()) const;
    // Stores or rewrites the certificate's record; `nextUpdate` is UTCTime text, or
    // GeneralizedTime text whose century is dropped. False when the file cannot be written.
    bool Store(const uint8_t digest[kDigestSize], const std::string& nextUpdate, bool revoked);
    // A file of a valid size exists, or an empty table was written.
    bool Ensure();

    // Whether a file or record offset of that size or position fits the layout.
    static bool ValidSize(uint64_t size) { return size >= kTableSize && (size - kTableSize) % kRecordSize == 0; }

    const std::string& path() const { return path_; }

private:
    std::string path_;
};
