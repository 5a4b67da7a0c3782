#pragma once
// The player's account of rebuildable pixel memory: every block that can be
// rebuilt on demand is an item in least-recently-used order; items unused for
// a while, or as many as needed to make room, lose their pixels and get them
// back from their source on the next use.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "kestrel/render/bitmap/BitmapBuild.h"
#include "kestrel/render/bitmap/PixelBuffer.h"

class BitmapCache;

// Kinds of cached memory (bitmap characters, half-size levels, bitmap data,
// filters, ...); 0 is the total.
constexpr uint32_t kBitmapCacheKinds = 19;
constexpr uint32_t kCacheKindCharacter = 1;
constexpr uint32_t kCacheKindHalfLevel = 2;
constexpr uint32_t kCacheKindDisplay = 11;  // the window's display canvas
constexpr uint32_t kCacheKindDeviceText = 13;  // canvases device-font text is drawn into

// The name the memory of a kind is reported under ("" for kinds not reported).
const char* BitmapCacheKindName(uint32_t kind);

// Receives the cache's memory reports. A cache without one reports to the memory telemetry
// of the calling thread's collector, while it records.
class BitmapMemoryRecorder {
public:
    virtual ~BitmapMemoryRecorder() = default;
    virtual void Allocated(const void* item, const char* name, uint32_t bytes) = 0;
    virtual void Released(const void* item, uint32_t bytes) = 0;
};

// One rebuildable (or only accounted) block. The defaults suit items that are
// accounted but never rebuilt: not purgeable, nothing to purge or build.
class BitmapCacheItem : public BitsProvider {
public:
    // An item holds its cache: one released after its player still leaves the cache cleanly.
    BitmapCacheItem(BitmapCache* cache, uint32_t kind);
    ~BitmapCacheItem() override;
    BitmapCacheItem(const BitmapCacheItem&) = delete;
    BitmapCacheItem& operator=(const BitmapCacheItem&) = delete;

    virtual uint32_t Kind() { return kind_; }
    uint32_t ByteSize() override { return 0; }
    virtual bool IsPurgeable() { return false; }
    virtual void Purge() {}
    void Build() override {}
    void AddToCache();
    void RemoveFromCache() override;
    void PurgeForSpace(uint32_t bytes) override;

    BitmapCache* Cache() const { return cache_; }
    uint32_t lastUse = 0;
    BitmapCacheItem* newer = nullptr;
    BitmapCacheItem* older = nullptr;

protected:
    BitmapCache* cache_;
    uint32_t kind_;
    bool inBuild_ = false;
};

// The pixels of a bitmap character, rebuilt from its tag.
class CharacterBitsItem : public BitmapCacheItem {
public:
    CharacterBitsItem(BitmapCache* cache, PixelBuffer* buffer, int32_t movieVersion = kLatestMovieVersion)
        : BitmapCacheItem(cache, kCacheKindCharacter), buffer_(buffer), movieVersion_(movieVersion) {}
    uint32_t Kind() override { return kCacheKindCharacter; }
    uint32_t ByteSize() override;
    bool IsPurgeable() override;
    void Purge() override { buffer_->FreeBits(false); }
    void Build() override;
    // The version the pixels were last built for: decoders whose output depends on it (PNG
    // gamma, size limits) must give a rebuild after a purge the same pixels.
    void SetMovieVersion(int32_t version) { movieVersion_ = version; }
    int32_t MovieVersion() const { return movieVersion_; }

private:
    PixelBuffer* buffer_;
    int32_t movieVersion_;
};

// A canvas of fixed size that is only accounted, never purged: the canvases of bitmap data
// and the window's display canvas. Once added it counts until it goes.
class CanvasCacheItem : public BitmapCacheItem {
public:
    CanvasCacheItem(BitmapCache* cache, uint32_t kind, uint32_t bytes) : BitmapCacheItem(cache, kind), bytes_(bytes) {}
    // Leaves the cache while its size still reads right (the base's destructor reads 0).
    ~CanvasCacheItem() override { RemoveFromCache(); }
    uint32_t ByteSize() override { return bytes_; }

private:
    uint32_t bytes_;
};

class BitmapCache {
public:
    static constexpr uint32_t kDefaultMaxAge = 300;  // frames

    BitmapCache() = default;
    BitmapCache(const BitmapCache&) = delete;
    BitmapCache& operator=(const BitmapCache&) = delete;

    // A player's cache: it goes when the last hold on it does (its player's, its display
    // list's and one per item made on it), so items that outlive the player stay sound.
    static BitmapCache* MakeCounted();
    void Retain();
    void Release();

    void Add(BitmapCacheItem* item);
    void Remove(BitmapCacheItem* item);
    // Moves the item to the newest end and stamps it with the clock.
    void Touch(BitmapCacheItem* item);
    // Purges, oldest first, every purgeable item last used before `stamp`;
    // returns the bytes purged.
    uint32_t PurgeOlderThan(uint32_t stamp);
    // Purges, oldest first, purgeable items until `bytes` are released.
    uint32_t PurgeForSpace(uint32_t bytes);
    // Once per frame: advances the clock and purges what was not used for
    // `maxAge` frames.
    void Tick();

    void SetRecorder(BitmapMemoryRecorder* r) { recorder_ = r; }
    // The player whose pixels the cache holds, for the builds that have no movie at hand (a
    // rebuild after a purge) and for the version rules of every build: its active movie
    // version and its telemetry session. The player unsets them before it goes (the cache
    // may outlive it); a cache no player set answers neither. Main thread.
    void SetPlayerHooks(std::function<int32_t()> activeMovieVersion, std::function<corvex::Telemetry*()> telemetry);
    bool HasActiveMovieVersion() const { return bool(activeMovieVersion_); }
    int32_t ActiveMovieVersion() const { return activeMovieVersion_ ? activeMovieVersion_() : kLatestMovieVersion; }
    corvex::Telemetry* TelemetrySession() const { return telemetry_ ? telemetry_() : nullptr; }
    uint32_t Clock() const { return useClock_; }
    // Frames an item may go unused before its pixels are purged.
    uint32_t MaxAge() const { return maxAge_; }
    void SetClockForTest(uint32_t c) { useClock_ = c; }
    uint32_t Bytes(uint32_t kind) const { return kind < kBitmapCacheKinds ? bytesByKind_[kind] : 0; }
    uint32_t Count(uint32_t kind) const { return kind < kBitmapCacheKinds ? countByKind_[kind] : 0; }
    // Adds the bytes of the first `count` kinds into bytesByKind, read together under the lock.
    void AddBytesTo(uint64_t* bytesByKind, int count) const;
    BitmapCacheItem* Newest() const { return newest_; }
    BitmapCacheItem* Oldest() const { return oldest_; }
    bool Listed(const BitmapCacheItem* item) const { return item->newer || item->older || item == newest_; }

private:
    // The oldest-first walk shared by both purges.
    template <typename Stop>
    uint32_t PurgeWalk(Stop stop);

    uint32_t useClock_ = 0;
    uint32_t maxAge_ = kDefaultMaxAge;
    uint32_t bytesByKind_[kBitmapCacheKinds] = {};
    uint32_t countByKind_[kBitmapCacheKinds] = {};
    BitmapCacheItem* newest_ = nullptr;
    BitmapCacheItem* oldest_ = nullptr;
    BitmapCacheItem* purgeCursor_ = nullptr;
    mutable std::recursive_mutex lock_;
    bool suppressReport_ = false;
    BitmapMemoryRecorder* recorder_ = nullptr;
    std::function<int32_t()> activeMovieVersion_;
    std::function<corvex::Telemetry*()> telemetry_;
    std::atomic<uint32_t> holds_{0};
    bool counted_ = false;
};

// One counted hold on a cache (none while empty).
class BitmapCacheHold {
public:
    BitmapCacheHold() = default;
    explicit BitmapCacheHold(BitmapCache* cache) { Set(cache); }
    ~BitmapCacheHold() { Set(nullptr); }
    BitmapCacheHold(const BitmapCacheHold&) = delete;
    BitmapCacheHold& operator=(const BitmapCacheHold&) = delete;
    void Set(BitmapCache* cache);
    BitmapCache* Get() const { return cache_; }

private:
    BitmapCache* cache_ = nullptr;
};

// Marks the pixels of a buffer as just used when a cache accounts for them (the buffer's
// provider is a cache item); buffers of no cache are left alone. The item of the buffer, or null.
BitmapCacheItem* TouchCachedBuffer(const PixelBuffer* buffer);
