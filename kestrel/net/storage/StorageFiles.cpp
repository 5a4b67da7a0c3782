/*
 * Does the whole-file reads and writes of the storage code directly on descriptors, and builds the
 * folders and paths they need. Each open descriptor sits in a StorageDescriptor, so early returns
 * close it too. ReadTextFile builds on ReadEntireFile and hands text without a UTF-8 mark to the
 * converter. WriteLogFile chains the folder helpers, the path joining and WriteWholeFile.
 */
#include "kestrel/net/storage/StorageFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/KestrelString.h"
#include "core/TextEncoding.h"
#include "kestrel/net/FileSystemBase.h"

namespace {

constexpr int64_t kLargestFile = 0xFFFFFFFFll;

// Closes a descriptor when the scope ends.
struct StorageDescriptor {
    int fd = -1;
    ~StorageDescriptor() {
        // 0 is a valid descriptor; only the negative result of a failed open is skipped.
        if (fd >= 0) close(fd);
    }
};

// One read may return fewer bytes than asked, so it loops until the length is reached. A file that
// ends sooner gives false; a length of 0 gives true without reading.
bool ReadAll(int fd, uint8_t* out, size_t length) {
    size_t got = 0;
    while (got < length) {
        const ssize_t n = read(fd, out + got, length - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += size_t(n);
    }
    return true;
}

// Takes over the converter's block: the text is copied before the block is freed, and null becomes
// an empty string.
std::string TakeConverted(char* text) {
    std::string out = text ? text : "";
    StrFree(text);
    return out;
}

}  // namespace

bool ClampToInt32(int64_t value, int32_t* out) {
    if (value < 0) {
        *out = 0;
        return true;
    }
    // The maximum itself is in range: 2147483647 is stored with false, 2147483648 becomes
    // 2147483647 with true.
    if (value > 0x7FFFFFFF) {
        *out = 0x7FFFFFFF;
        return true;
    }
    *out = int32_t(value);
    return false;
}

bool ClampToUInt32(int64_t value, uint32_t* out) {
    if (value < 0) {
        *out = 0;
        return true;
    }
    if (value > kLargestFile) {
        *out = 0xFFFFFFFFu;
        return true;
    }
    *out = uint32_t(value);
    return false;
}

// With kWriteReplace the old content goes when the file is opened, so a write that fails later
// leaves a shortened file, not the former one. A length of 0 still creates or empties the file and
// succeeds.
bool WriteWholeFile(const std::string& path, const void* bytes, size_t length, int32_t mode) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == kWriteReplace ? O_TRUNC : O_APPEND);
    StorageDescriptor f{open(path.c_str(), flags, 0644)};
    if (f.fd < 0) return false;
    const auto* p = static_cast<const uint8_t*>(bytes);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = write(f.fd, p + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

bool ReadFileInto(const std::string& path, void* buffer, size_t length) {
    StorageDescriptor f{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return false;
    return ReadAll(f.fd, static_cast<uint8_t*>(buffer), length);
}

bool ReadEntireFile(const std::string& path, std::vector<uint8_t>* out) {
    out->clear();
    StorageDescriptor f{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return false;
    struct stat info {};
    // A folder can also be opened for reading, so the type is checked as well. Only for a regular
    // file is the size used as the number of bytes to read.
    if (fstat(f.fd, &info) != 0 || !S_ISREG(info.st_mode) || int64_t(info.st_size) > kLargestFile) return false;
    out->resize(size_t(info.st_size));
    if (!ReadAll(f.fd, out->data(), out->size())) {
        out->clear();
        return false;
    }
    return true;
}

bool ReadTextFile(const std::string& path, std::string* utf8, size_t* rawLength) {
    utf8->clear();
    std::vector<uint8_t> bytes;
    if (!ReadEntireFile(path, &bytes)) return false;
    // Counts the raw bytes, mark included, and is set before any terminator is added. When the
    // file cannot be read it keeps its former value.
    if (rawLength) *rawLength = bytes.size();
    const size_t n = bytes.size();
    if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        utf8->assign(reinterpret_cast<const char*>(bytes.data()) + 3, n - 3);
        return true;
    }
    if (n >= 2 && ((bytes[0] == 0xFE && bytes[1] == 0xFF) || (bytes[0] == 0xFF && bytes[1] == 0xFE))) {
        const bool big = bytes[0] == 0xFE;
        // The converter reads zero-terminated text: two zero bytes after the whole units. A
        // file cut inside its last unit loses that half unit; left in, it would pair with the
        // first terminating byte and leave the text unterminated.
        std::vector<uint8_t> units(bytes.begin() + 2, bytes.end());
        // Five bytes after the mark become four here, then six with the terminator.
        units.resize(units.size() & ~size_t(1));
        units.resize(units.size() + 2, 0);
        *utf8 = TakeConverted(ConvertTextToUTF8(reinterpret_cast<const char*>(units.data()),
                                                big ? kEncodingUTF16BE : kEncodingUTF16LE, false));
        return true;
    }
    bytes.push_back(0);
    *utf8 = TakeConverted(ConvertTextToUTF8(reinterpret_cast<const char*>(bytes.data()), kEncodingSystem, false));
    return true;
}

bool CreateDirectories(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // The answer comes from looking at the path, because create_directories also returns false
    // when the folder was already there.
    return std::filesystem::is_directory(path, ec);
}

bool EnsureParentDirectory(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    // The only slash is the leading one, so the parent is the root folder, which needs no making.
    if (slash == 0) return true;
    return CreateDirectories(path.substr(0, slash));
}

bool GetLogsDirectory(const std::string& storageFolder, std::string* out) {
    out->clear();
    if (storageFolder.empty()) return false;
    std::string logs = storageFolder;
    AppendPathComponent(&logs, "Logs");
    if (!CreateDirectories(logs)) return false;
    *out = logs;
    return true;
}

bool WriteLogFile(const std::string& storageFolder, const std::string& fileName, const std::string& text,
                  int32_t mode) {
    std::string file;
    if (!GetLogsDirectory(storageFolder, &file)) return false;
    AppendPathComponent(&file, fileName);
    // Checked after the log folder was made, so the folder exists even when an empty text is
    // turned down.
    if (mode != kWriteReplace && text.empty()) return false;
    return WriteWholeFile(file, text.data(), text.size(), mode);
}

bool SeekFile(FileStream& file, int64_t offset, int32_t origin) {
    int64_t position = 0;
    return file.Seek(offset, origin, &position);
}

void AppendPathComponent(std::string* path, std::string_view component) {
    // An empty path also gets the slash, so "" and "a" give "/a".
    if (path->empty() || path->back() != '/') path->push_back('/');
    // A third leading slash stays: "logs" and "///a" give "logs//a".
    for (int i = 0; i < 2 && !component.empty() && component.front() == '/'; ++i) component.remove_prefix(1);
    path->append(component);
}
