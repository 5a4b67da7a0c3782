// Measuring and listing the signed-library cache's folder on real files of a scratch folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/testing/ScratchFolder.h"
#include "kestrel/platform/mac/LibraryCacheFolder.h"

using kestrel::testing::ScratchFolder;

namespace {

void Write(const std::string& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

std::string Index(const char* flag, const char* time, const char* size, const std::string& name)
{
    return std::string(flag) + '\0' + time + '\0' + size + '\0' + name;
}

TEST(LibraryCacheFolder, UsedBytesCountTheLibrariesBlocksOrTheSizeFile)
{
    ScratchFolder dir;
    EXPECT_EQ(CacheBlockSize(), 4096u);
    // The libraries the cache stores: counted, where a walk of files ending in another letter
    // found none and the cache's limit was never kept.
    Write(dir / "a.swz", std::string(5000, 'x'));  // one block and two more
    Write(dir / "b.swz", "");                      // two blocks
    Write(dir / "b.heu", "not counted");
    Write(dir / "c.swzn", "not a library");
    std::filesystem::create_directory(dir / "dir.swz");
    uint32_t written = 0;
    LibraryCache cache{dir.path(), dir / "size", [&](uint32_t bytes) {
                           written = bytes;
                           return bytes;
                       }};
    EXPECT_EQ(CacheUsedBytes(cache), 5u * 4096);
    EXPECT_EQ(written, 5u * 4096);
    // With a size file its number is the answer and nothing is written.
    Write(dir / "size", "12345678901234");
    written = 0;
    EXPECT_EQ(CacheUsedBytes(cache), 1234567890u);
    EXPECT_EQ(written, 0u);
    LibraryCache missing{dir / "missing", "", nullptr};
    EXPECT_EQ(CacheUsedBytes(missing), 0u);
}

TEST(LibraryCacheFolder, ListingsReadTheIndexEntries)
{
    ScratchFolder dir;
    LibraryCache cache{dir.path(), "", nullptr};
    EXPECT_EQ(CacheListEntries(cache, true).size(), 1u);
    const std::string longName(50, 'n');
    Write(dir / "one.heu", Index("0", "1700000000.25", "300", "library-one"));
    Write(dir / "two.heu", Index("257", "5", "7", longName));  // low byte 1: listed only with `all`
    Write(dir / "cut.heu", std::string("0\0" "12", 4));          // cut short
    // A flag longer than any integer (a damaged file): its low byte is that of the number, 0 here.
    Write(dir / "huge.heu", Index("1000000000000000000000000", "9", "9", "huge-flag"));
    Write(dir / "other.swz", Index("0", "1", "1", "not an index"));
    auto listed = CacheListEntries(cache, false);
    ASSERT_EQ(listed.size(), 3u);
    const LibraryCacheItem& one = listed[1].size == 300 ? listed[1] : listed[2];
    EXPECT_EQ(one.time, 1700000000.0);
    EXPECT_STREQ(one.name, "library-one");
    EXPECT_STREQ((listed[1].size == 300 ? listed[2] : listed[1]).name, "huge-flag");
    auto everything = CacheListEntries(cache, true);
    ASSERT_EQ(everything.size(), 4u);
    const LibraryCacheItem* two = nullptr;
    for (const LibraryCacheItem& item : everything)
        if (item.size == 7) two = &item;
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(std::string(two->name), longName.substr(0, 40));
}

}  // namespace
