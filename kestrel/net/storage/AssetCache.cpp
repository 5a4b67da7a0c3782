/*
 * Keeps a size-limited folder of library files, each with an index record that decides its turn
 * for deletion. An empty directory_ is the off state, and most operations check it before touching
 * the disk. Limit() refreshes limit_, which the eviction steps compare with the running total in
 * the size file. Store adds a library and its record to that total, then evicts if needed; Lookup
 * rewrites the record so that the entry counts as recently used. Evict and RemoveForeignFiles
 * delete the size file, so the Total() call that ends them has to count afresh.
 */
#include "kestrel/net/storage/AssetCache.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/KestrelString.h"
#include "kestrel/net/storage/ConfigFiles.h"
#include "kestrel/net/storage/SettingsStore.h"

namespace {

namespace fs = std::filesystem;

// Exactly 32 characters, so that the low five bits of a random byte pick one, each equally likely.
constexpr char kNameAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr size_t kFolderNameLength = 8;
// File names carry only the first 20 of the 32 digest bytes, giving 40 hex digits; the index
// record holds the whole digest.
constexpr size_t kStemDigestBytes = 20;
// 40 hex digits plus a four-character extension, ".swz" or ".heu".
constexpr size_t kCacheFileNameLength = 44;
// A whole record: the last requester's digest ends past the 130 bytes the listing reads, and a
// record read short would never tell one site from another.
constexpr size_t kIndexBytesRead = 256;
// The largest 64-bit unsigned number has 20 decimal digits.
constexpr size_t kTotalDigitsRead = 20;
constexpr uint64_t kDefaultLimit = 20971520;
// Seconds from 1970 to 2001, the epoch of the records' last-use times.
constexpr double kSecondsTo2001 = 978307200.0;

std::string Hex(const uint8_t* bytes, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += HexDigitChar(bytes[i] >> 4);
        text += HexDigitChar(bytes[i] & 15);
    }
    return text;
}

// The leading decimal digits of a text.
uint64_t LeadingNumber(const std::string& text) {
    // Stops at the first other character, so "4096" followed by a NUL gives 4096, "12.5" gives 12,
    // and an empty or negative text gives 0.
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + uint64_t(c - '0');
    }
    return value;
}

std::string ReadBytes(const std::string& path, size_t most) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(most, '\0');
    in.read(bytes.data(), std::streamsize(most));
    // Cut to what was really read; a file that cannot be opened gives an empty string.
    bytes.resize(size_t(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

bool WriteBytes(const std::string& path, const void* bytes, size_t count) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(bytes), std::streamsize(count));
    // Flushed before the answer, so that a failure held back by buffering is reported too.
    return bool(out.flush());
}

// The NUL-terminated fields of an index record.
std::vector<std::string> Fields(const std::string& bytes) {
    // Bytes after the last NUL are dropped, so a field cut short is never taken for a whole one.
    // Empty fields are kept, which keeps the later positions right.
    std::vector<std::string> fields;
    size_t at = 0;
    for (size_t end; (end = bytes.find('\0', at)) != std::string::npos; at = end + 1)
        fields.push_back(bytes.substr(at, end - at));
    return fields;
}

// A byte count as the configuration computes it: modulo 2^32 as a signed 32-bit number, widened
// with its sign (so an overflow reads as an enormous limit).
uint64_t SignedByteCount(int64_t product) { return uint64_t(int64_t(int32_t(uint32_t(uint64_t(product))))); }


}  // namespace

// Without a settings store, settingKilobytes stays -1, which Limit() turns into the default.
AssetCacheLimits AssetCacheLimitsFrom(const ConfigurationValues& configuration, SettingsStore* settings) {
    AssetCacheLimits limits;
    limits.localFileReadDisabled = configuration.Flag("LocalFileReadDisable", false);
    if (configuration.IsSet("AssetCacheSize")) limits.configuredMegabytes = configuration.Integer("AssetCacheSize", 0);
    if (settings) limits.settingKilobytes = settings->GetGlobalInt("secureCrossDomainCacheSize");
    return limits;
}

std::string TextDigestHex(const std::string& text) {
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    // A result is thus either empty or 64 characters long, and WriteIndex tests for 64 before it
    // compares or stores a host.
    return digest[0] == 0 ? std::string() : Hex(digest, sizeof digest);
}

AssetCache::AssetCache(AssetCachePlatform platform, std::function<AssetCacheLimits()> limits,
                       const std::string& directoryName)
    : platform_(std::move(platform)), limits_(std::move(limits)) {
    // Blocks() divides by the block size, so zero must stop here.
    if (platform_.blockSize == 0 || platform_.cachesBase.empty()) return;
    std::error_code ec;
    const fs::path base = fs::path(platform_.cachesBase) / directoryName;
    fs::create_directories(base, ec);
    if (ec || !fs::is_directory(base, ec)) return;
    // The folder of an earlier run, else a new one with a name nobody can guess.
    std::string folder;
    for (fs::directory_iterator it(base, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code kind;
        if (it->is_directory(kind) && it->path().filename().string().size() == kFolderNameLength) {
            folder = it->path().string();
            break;
        }
    }
    if (folder.empty()) {
        uint8_t random[kFolderNameLength];
        if (!platform_.randomBytes || !platform_.randomBytes(random, sizeof random)) return;
        std::string name;
        for (uint8_t b : random) name += kNameAlphabet[b & 31];
        folder = (base / name).string();
        // create_directory also answers false when the folder already exists, hence the second
        // test.
        if (!fs::create_directory(folder, ec) && !fs::is_directory(folder, ec)) return;
    }
    // Set only once the folder exists: every earlier return leaves the cache off.
    directory_ = folder;
    sizeFilePath_ = directory_ + "/cacheSize.txt";
}

// The first source that applies wins: the disabling flag, the configured megabytes, then the user
// setting. Only the low 12 bits of the megabytes count, so 4097 means 1 MB and 4096 means 0, which
// turns caching off. 2048 MB is 2^31 bytes, which turns negative as a signed 32-bit number and
// widens to an enormous limit.
uint64_t AssetCache::Limit() {
    const AssetCacheLimits l = limits_ ? limits_() : AssetCacheLimits();
    if (l.localFileReadDisabled)
        limit_ = 0;
    else if (l.configuredMegabytes)
        limit_ = SignedByteCount(int64_t(*l.configuredMegabytes & 0xFFF) * 1048576);
    else if (l.settingKilobytes == -1)
        limit_ = kDefaultLimit;
    else
        limit_ = SignedByteCount(int64_t(l.settingKilobytes) * 1024);
    return limit_;
}

std::string AssetCache::LibraryPath(const uint8_t* digest) const {
    return directory_ + "/" + Hex(digest, kStemDigestBytes) + ".swz";
}

std::string AssetCache::IndexPath(const uint8_t* digest) const {
    return directory_ + "/" + Hex(digest, kStemDigestBytes) + ".heu";
}

uint64_t AssetCache::AddToTotal(uint64_t bytes) {
    std::error_code ec;
    const uint64_t now = fs::exists(sizeFilePath_, ec) ? LeadingNumber(ReadBytes(sizeFilePath_, kTotalDigitsRead)) : 0;
    const std::string text = std::to_string(now + bytes);
    // The extra byte is the terminating NUL.
    WriteBytes(sizeFilePath_, text.c_str(), text.size() + 1);
    return now + bytes;
}

uint64_t AssetCache::Total() {
    if (directory_.empty() || !platform_.total) return 0;
    return platform_.total(directory_, sizeFilePath_, [this](uint64_t bytes) { return AddToTotal(bytes); });
}

// A shared flag once set is never cleared here. The requester's digest replaces the stored one, so
// each use is compared with the use just before it.
void AssetCache::WriteIndex(const std::string& path, int32_t shared, int32_t count, const uint8_t* digest, bool isNew,
                            const std::string& hostDigest, const std::string& storedHostDigest) {
    // Used by a second site right after the first: the library is shared from then on.
    if (shared == 0 && !isNew && hostDigest.size() == 64 && storedHostDigest.size() == 64)
        shared = hostDigest != storedHostDigest ? 1 : 0;
    const double now =
        platform_.absoluteTime
            ? platform_.absoluteTime()
            : std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
                  kSecondsTo2001;
    // Written as scripts write numbers: the listing reads the whole seconds from its leading
    // digits, so a time must never come out in exponent form.
    std::string record = std::to_string(shared) + '\0' + SettingText(AMFValue::Number(now)) + '\0' +
                         std::to_string(count) + '\0' +
                         Hex(digest, kDigestBytes) + '\0';
    if (hostDigest.size() == 64) record += hostDigest + '\0';
    WriteBytes(path, record.data(), record.size());
    // Only a new record adds its block to the total; rewriting one takes no further space.
    if (isNew) AddToTotal(platform_.blockSize);
}

void AssetCache::TouchIndex(const std::string& path, const uint8_t* digest, const std::string& hostDigest) {
    int32_t shared = 0, count = 1;
    std::string stored;
    std::error_code ec;
    if (fs::exists(path, ec)) {
        const std::vector<std::string> fields = Fields(ReadBytes(path, kIndexBytesRead));
        if (!fields.empty()) shared = int32_t(std::min<uint64_t>(LeadingNumber(fields[0]), INT32_MAX));
        // Clamped one below the maximum so that adding this use cannot overflow.
        if (fields.size() > 2) count = int32_t(std::min<uint64_t>(LeadingNumber(fields[2]), INT32_MAX - 1)) + 1;
        if (fields.size() > 4) stored = fields[4];
    }
    WriteIndex(path, shared, count, digest, false, hostDigest, stored);
}

void AssetCache::Store(const uint8_t* digest, const uint8_t* bytes, size_t length, const std::string& requesterHost) {
    if (directory_.empty() || Limit() == 0) return;
    // Taken before anything is written: a recount made after the write would include the new
    // library, and the additions below would count it twice.
    uint64_t total = Total();
    if (!digest || !bytes || length == 0) return;
    std::error_code ec;
    const std::string library = LibraryPath(digest);
    if (!fs::exists(library, ec)) {
        fs::create_directories(directory_, ec);
        // No single library takes more than a tenth of the limit (judged as the platform did, in
        // single precision).
        if (float(Blocks(length)) > float(limit_) * kMaxEntryFraction) return;
        if (!WriteBytes(library, bytes, length)) {
            // A partly written file must go, since Lookup goes by existence alone.
            fs::remove(library, ec);
            return;
        }
        WriteIndex(IndexPath(digest), 0, 1, digest, true, TextDigestHex(requesterHost), std::string());
        // With 4096-byte blocks, a 10000-byte library adds 12288, on top of the 4096 WriteIndex
        // added for the record. An exact multiple still gets one block more: 8192 also adds 12288.
        total = AddToTotal(Blocks(length));
    }
    // Gentlest step first: unshared libraries, then files the cache did not name, and shared
    // libraries only if that was not enough.
    if (total > limit_) total = Evict(false, Total());
    if (total > limit_) total = RemoveForeignFiles();
    if (total > limit_) Evict(true, Total());
}

std::optional<std::string> AssetCache::Lookup(const uint8_t* digest, const std::string& requesterHost) {
    if (directory_.empty() || !digest || Limit() == 0) return std::nullopt;
    std::error_code ec;
    const std::string library = LibraryPath(digest);
    if (!fs::exists(library, ec)) return std::nullopt;
    // Touched before the path is returned, which moves the library to the end of the eviction
    // order.
    TouchIndex(IndexPath(digest), digest, TextDigestHex(requesterHost));
    return library;
}

uint64_t AssetCache::Evict(bool includeShared, uint64_t total) {
    if (directory_.empty()) return total;
    std::vector<AssetIndexRecord> records =
        platform_.indexRecords ? platform_.indexRecords(directory_, includeShared) : std::vector<AssetIndexRecord>();
    // The first entry is a placeholder, so one entry means nothing to evict; the sort and the loop
    // skip it as well.
    if (records.size() > 1) {
        Limit();
        // For a total of 25000000 and a limit of 20971520, the target is 12582912, leaving
        // 12417088 to free. Signed, because the last deletion may take it below zero.
        int64_t toFree = int64_t(double(total) - 0.6 * double(limit_));
        std::sort(records.begin() + 1, records.end(),
                  [](const AssetIndexRecord& a, const AssetIndexRecord& b) { return a.lastUse < b.lastUse; });
        for (size_t i = 1; i < records.size() && toFree > 0; ++i) {
            // Only names the cache makes: a record cannot point the deletion elsewhere.
            const std::string& stem = records[i].stem;
            if (stem.size() != 2 * kStemDigestBytes ||
                !std::all_of(stem.begin(), stem.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
                continue;
            std::error_code ec;
            const std::string library = directory_ + "/" + stem + ".swz";
            // The size must be read before the file goes. If the library is already missing,
            // nothing is credited for it, but its record is still removed.
            const uintmax_t size = fs::file_size(library, ec);
            if (!ec && fs::remove(library, ec)) toFree -= int64_t(Blocks(size));
            if (fs::remove(directory_ + "/" + stem + ".heu", ec)) toFree -= int64_t(platform_.blockSize);
        }
    }
    std::error_code ec;
    // Removed even when nothing was evicted, so that the total comes from a recount and not from
    // the estimates above.
    fs::remove(sizeFilePath_, ec);
    return Total();
}

uint64_t AssetCache::RemoveForeignFiles() {
    if (directory_.empty()) return 0;
    std::error_code ec;
    // Gathered first, so that the folder does not change while it is being walked.
    std::vector<fs::path> foreign;
    for (fs::directory_iterator it(directory_, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->path().filename().string().size() != kCacheFileNameLength) foreign.push_back(it->path());
    // The size file's name has 13 characters, so it goes too, and subfolders go with their
    // contents.
    for (const fs::path& p : foreign) fs::remove_all(p, ec);
    return Total();
}

// Unlike Store, this does not stop at a limit of 0: the target is then 0 as well, and Evict goes
// on through all the records it is given until the whole total is freed.
uint64_t AssetCache::EnforceLimit() {
    Limit();
    uint64_t total = Total();
    if (total <= limit_) return total;
    total = Evict(false, total);
    if (total > limit_) total = RemoveForeignFiles();
    if (total > limit_) total = Evict(true, Total());
    return total;
}
