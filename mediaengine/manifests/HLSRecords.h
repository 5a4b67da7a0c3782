#pragma once
// What the HLS playlist parser fills and hands to the manifest: segments, init
// sections, variant streams, renditions and the decryption descriptions.
#include <cstdint>

#include "mediaengine/kernel/UTF8String.h"
#include "mediaengine/manifests/KernelArray.h"

class MediaBuffer;
class Metadata;

enum DecryptionMethod : int32_t {
    kDecryptNone = 0,
    kDecryptAES128 = 1,  // the whole segment
    kDecryptSampleAES = 3,
};

// A counted decryption description of a segment or init section.
class DecryptionInfo {
public:
    DecryptionInfo() = default;
    DecryptionInfo(const DecryptionInfo&) = delete;
    DecryptionInfo& operator=(const DecryptionInfo&) = delete;
    virtual ~DecryptionInfo() = default;
    virtual void Destroy() { delete this; }
    virtual int32_t GetMethod() = 0;
    virtual const uint8_t* GetIV(int32_t* length) = 0;
    // The counted buffer that holds the IV, or null when there is none to share.
    virtual MediaBuffer* GetIVBuffer() { return nullptr; }
    virtual void SetLeadingIVBlock(bool) {}
    virtual bool HasLeadingIVBlock() { return false; }
    virtual void SetTrim(int32_t, int32_t) {}
    virtual int32_t GetSkip() { return 0; }
    virtual int32_t GetPad() { return 0; }
    // The 16-byte content key, or null while it is not loaded.
    virtual const uint8_t* GetKeyBytes(int32_t* length) = 0;
    virtual void SetURI(const UTF8String&) {}
    virtual const UTF8String* GetURI() = 0;

    void AddRef();
    void Release();

protected:
    int32_t refCount_ = 1;
};

// A description that keeps the block alignment of the range being fetched.
class TrimmedDecryptionInfo : public DecryptionInfo {
public:
    void SetLeadingIVBlock(bool on) override { leadingIVBlock = on; }
    bool HasLeadingIVBlock() override { return leadingIVBlock; }
    void SetTrim(int32_t s, int32_t p) override {
        skip = s;
        pad = p;
    }
    int32_t GetSkip() override { return skip; }
    int32_t GetPad() override { return pad; }

    uint8_t leadingIVBlock = 0;
    int32_t skip = 0;
    int32_t pad = 0;
};

// One EXT-X-KEY.
class HLSKey : public TrimmedDecryptionInfo {
public:
    HLSKey();
    ~HLSKey() override;
    int32_t GetMethod() override { return method; }
    const uint8_t* GetIV(int32_t* length) override {
        *length = 16;
        return ivData;
    }
    MediaBuffer* GetIVBuffer() override { return ivBuffer; }
    const uint8_t* GetKeyBytes(int32_t* length) override;
    void SetURI(const UTF8String& u) override { uri = u; }
    const UTF8String* GetURI() override { return &uri; }
    void SetMethod(int32_t m) { method = m; }

    uint8_t* ivData;  // the 16 bytes of ivBuffer
    uint8_t keyLoaded = 0;
    uint8_t keyBytes[16] = {};
    int32_t method = kDecryptNone;
    MediaBuffer* ivBuffer;  // counted, 16 bytes, zero unless the tag gave an IV
    UTF8String uri;
};

// The key of one segment under an EXT-X-KEY without IV: the IV is the segment's
// media sequence number.
class HLSSegmentKey : public TrimmedDecryptionInfo {
public:
    HLSSegmentKey(HLSKey* key, int64_t sequenceNumber);
    ~HLSSegmentKey() override;
    int32_t GetMethod() override { return key->GetMethod(); }
    const uint8_t* GetIV(int32_t* length) override {
        *length = 16;
        return iv;
    }
    const uint8_t* GetKeyBytes(int32_t* length) override { return key->GetKeyBytes(length); }
    void SetURI(const UTF8String& u) override { key->SetURI(u); }
    const UTF8String* GetURI() override { return key->GetURI(); }

    HLSKey* key;
    uint8_t iv[16] = {};
};

// One EXT-X-MAP.
struct HLSMapInfo {
    UTF8String uri;  // as written
    int64_t offset = 0;
    int64_t length = INT64_MAX;
    DecryptionInfo* key = nullptr;
};

// One media segment; the manifest owns it.
class HLSSegment final {
public:
    HLSSegment() = default;
    HLSSegment(const HLSSegment&) = delete;
    HLSSegment& operator=(const HLSSegment&) = delete;
    ~HLSSegment();
    virtual UTF8String GetURL() const;
    virtual UTF8String GetInitSection(int64_t* offset, int64_t* length) const;
    virtual void GetByteRange(int64_t* offset, int64_t* length) const {
        *offset = byteOffset;
        *length = byteLength;
    }
    // Moves the byte range to whole cipher blocks, for AES-128 in an I-frames-only
    // playlist (the decryptor drops skip and pad again). False, with the range
    // unchanged, when the padded range would end past the int64 range.
    bool AlignToCipherBlocks();
    // Whether the cipher padding of the segment's resource lies at its end. A
    // segment fetched whole is its own resource even before the playlist says
    // what follows it (the live edge), so it always ends it.
    bool EndsItsResource() const { return endsResource != 0 || byteLength == INT64_MAX; }

    const UTF8String* playlistURL = nullptr;
    UTF8String baseURL;
    UTF8String uri;
    int64_t sequenceNumber = -1;
    DecryptionInfo* key = nullptr;
    DecryptionInfo* initKey = nullptr;
    int64_t byteOffset = 0;
    int64_t byteLength = INT64_MAX;
    KernelArray<Metadata*> tags;
    int64_t startTime = 0;
    int64_t duration = 0;
    uint8_t discontinuity = 0;
    int64_t programDateTime = 0;
    int64_t initOffset = 0;
    int32_t initLength = 0;
    HLSMapInfo* map = nullptr;
    uint8_t endsResource = 0;
    int32_t skip = 0;
    int32_t pad = 0;
    uint8_t leadingIVBlock = 0;
    uint8_t delivered = 0;
    int32_t discontinuitySequence = 0;
    uint8_t keepQuery = 0;

private:
    const UTF8String& Base() const;
};

// a + b of two media times, false when the sum leaves the int64 range: each EXTINF
// is bounded, but a hostile playlist's durations and media time can add up past it.
inline bool AddMediaTimes(int64_t a, int64_t b, int64_t* sum) { return !__builtin_add_overflow(a, b, sum); }

// Times the segments end to end from start; false, with none of them changed, when
// an end would leave the int64 range.
bool TimeSegments(const KernelArray<HLSSegment*>& segments, int64_t start);

// One EXT-X-STREAM-INF or EXT-X-I-FRAME-STREAM-INF.
struct HLSVariantInfo {
    UTF8String audio, video, subtitles;
    UTF8String uri;  // resolved against the master playlist
    int32_t bandwidth = 0;
    UTF8String programId;
    UTF8String codecs;
    int32_t width = 0, height = 0;
};

class HLSManifest;

// One EXT-X-MEDIA.
struct HLSRenditionInfo {
    UTF8String groupId, type, name, language;
    UTF8String uri;  // resolved; empty without URI
    uint8_t isDefault = 0, autoselect = 0, forced = 0;
    HLSManifest* manifest = nullptr;
    uint8_t loadPending = 1;
};
