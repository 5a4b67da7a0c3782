#include "kestrel/platform/mac/LibraryCacheFolder.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

constexpr uint32_t kBlockSize = 4096;
// The counted library files (".swz") and the index files (".heu") end in these letters.
constexpr char kCountedSuffix = 'z';
constexpr char kIndexSuffix = 'u';
constexpr size_t kIndexBytesRead = 130;
constexpr size_t kSizeDigitsRead = 10;
constexpr size_t kNameBytes = 40;
constexpr size_t kInitialItems = 2000;

// Plain files only: folders and other kinds of entry are passed over.
template <class Visit> void ForEachFile(const std::string& folder, Visit visit)
{
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code kind;
        if (!it->is_regular_file(kind) || kind) continue;
        const std::string name = it->path().filename().string();
        if (!name.empty()) visit(it->path(), name);
    }
}

// A NUL-terminated field of the index from `at`; false when no NUL ends it.
bool Field(const std::string& bytes, size_t* at, std::string* field)
{
    const size_t end = bytes.find('\0', *at);
    if (end == std::string::npos) return false;
    *field = bytes.substr(*at, end - *at);
    *at = end + 1;
    return true;
}

double LeadingNumber(const std::string& text)
{
    double value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The low byte of a leading decimal number however many digits it has: the flag of an index
// file on disk may be any length, and a number past the integer range must not be converted.
uint32_t LeadingNumberLowByte(const std::string& text)
{
    uint32_t low = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        low = (low * 10 + uint32_t(c - '0')) & 0xFF;
    }
    return low;
}

}  // namespace

uint32_t CacheBlockSize() { return kBlockSize; }

uint32_t CacheUsedBytes(const LibraryCache& cache)
{
    std::error_code ec;
    if (!cache.sizeFile.empty() && std::filesystem::is_regular_file(cache.sizeFile, ec)) {
        std::ifstream in(cache.sizeFile, std::ios::binary);
        char digits[kSizeDigitsRead + 1] = {};
        in.read(digits, kSizeDigitsRead);
        return uint32_t(std::min(LeadingNumber(digits), double(UINT32_MAX)));
    }
    // Each counted file's blocks and two more.
    uint64_t total = 0;
    ForEachFile(cache.folder, [&](const std::filesystem::path& path, const std::string& name) {
        if (name.back() != kCountedSuffix) return;
        std::error_code sizeError;
        const uintmax_t size = std::filesystem::file_size(path, sizeError);
        if (!sizeError) total += uint64_t(kBlockSize) * (size / kBlockSize + 2);
    });
    const uint32_t clamped = uint32_t(std::min<uint64_t>(total, UINT32_MAX));
    return cache.writeSize ? cache.writeSize(clamped) : clamped;
}

std::vector<LibraryCacheItem> CacheListEntries(const LibraryCache& cache, bool all)
{
    std::vector<LibraryCacheItem> items;
    items.reserve(kInitialItems);
    items.emplace_back();  // the first usable index is 1
    ForEachFile(cache.folder, [&](const std::filesystem::path& path, const std::string& name) {
        if (name.back() != kIndexSuffix) return;
        std::ifstream in(path, std::ios::binary);
        std::string bytes(kIndexBytesRead, '\0');
        in.read(bytes.data(), std::streamsize(bytes.size()));
        bytes.resize(size_t(in.gcount()));
        size_t at = 0;
        std::string flag, time, size;
        if (!Field(bytes, &at, &flag) || !Field(bytes, &at, &time) || !Field(bytes, &at, &size)) return;
        if (LeadingNumberLowByte(flag) != 0 && !all) return;
        LibraryCacheItem item;
        item.time = LeadingNumber(time);
        item.size = int32_t(std::min(LeadingNumber(size), double(INT32_MAX)));
        std::memcpy(item.name, bytes.data() + at, std::min(kNameBytes, bytes.size() - at));
        items.push_back(item);
    });
    return items;
}
