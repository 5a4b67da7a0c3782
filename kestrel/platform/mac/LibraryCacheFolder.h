#pragma once
// Measuring and listing the folder of the signed-library cache: the blocks its libraries take,
// and the index entries (time, size, name) of the libraries it holds. The cache's own store
// (its size file and how that is written) belongs to the cache; it is handed in here.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct LibraryCache {
    std::string folder;
    // The file that keeps the cache's measured size as decimal text.
    std::string sizeFile;
    // Stores a newly measured size and answers what the cache then reports.
    std::function<uint32_t(uint32_t bytes)> writeSize;
};

struct LibraryCacheItem {
    double time = 0;
    int32_t size = 0;
    char name[41] = {};  // 40 bytes of the library's name, then a zero byte
};

uint32_t CacheBlockSize();
// The size file's number when there is one; otherwise the blocks of the counted files, stored
// through the cache's size writer.
uint32_t CacheUsedBytes(const LibraryCache& cache);
// The libraries' index entries; entry 0 is unused, so an empty folder gives one item. Entries
// whose flag's low byte is set are listed only with `all`. Index files that cannot be read or
// are cut short are left out.
std::vector<LibraryCacheItem> CacheListEntries(const LibraryCache& cache, bool all);
