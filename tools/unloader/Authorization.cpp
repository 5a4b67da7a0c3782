#include "tools/unloader/Authorization.h"

#include "tools/unloader/EffectiveUser.h"

#include <cerrno>
#include <charconv>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kMaxRecordSize = 4096;
constexpr char kRecordMagic[] = "kestrel-authorization 1";

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool OnlyRootCanWrite(const struct stat& st)
{
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The hex form keeps any byte of the external form from reaching the path as itself.
std::string RecordName(const unsigned char* externalForm)
{
    static const char digits[] = "0123456789abcdef";
    std::string name;
    name.reserve(kAuthorizationExternalFormSize * 2);
    for (std::size_t i = 0; i < kAuthorizationExternalFormSize; ++i) {
        name += digits[externalForm[i] >> 4];
        name += digits[externalForm[i] & 0xf];
    }
    return name;
}

bool ReadRecordText(int fd, std::string& text)
{
    char buffer[kMaxRecordSize + 1];
    std::size_t total = 0;
    while (total < sizeof buffer) {
        ssize_t n = read(fd, buffer + total, sizeof buffer - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        total += static_cast<std::size_t>(n);
    }
    if (total > kMaxRecordSize)
        return false;
    text.assign(buffer, total);
    return true;
}

} // namespace

AuthorizationStatus Authorization::CreateFromExternalForm(const char* directory,
                                                          const unsigned char* externalForm,
                                                          Authorization& out)
{
    // The records belong to root; only the lookup itself runs with root's rights.
    EffectiveUserScope asRoot(0);

    FileDescriptor dir(open(directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (dir.get() < 0 || fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode) || !OnlyRootCanWrite(st))
        return kAuthorizationStoreUnavailable;

    const std::string name = RecordName(externalForm);
    FileDescriptor record(openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (record.get() < 0)
        return errno == ENOENT ? kAuthorizationUnknown : kAuthorizationUntrusted;
    if (fstat(record.get(), &st) != 0 || !S_ISREG(st.st_mode) || !OnlyRootCanWrite(st) || st.st_nlink != 1)
        return kAuthorizationUntrusted;

    // Removing the name is what uses the authorization up: of two runs with the same
    // external form only one can remove it, and a link count of 0 afterwards shows the
    // name removed was the very record read here.
    if (unlinkat(dir.get(), name.c_str(), 0) != 0 || fstat(record.get(), &st) != 0 || st.st_nlink != 0)
        return kAuthorizationUnknown;

    std::string text;
    if (!ReadRecordText(record.get(), text))
        return kAuthorizationMalformed;
    std::vector<std::string> rights;
    AuthorizationStatus status = ParseRecord(text, static_cast<long long>(std::time(nullptr)), rights);
    if (status == kAuthorizationSuccess)
        out.rights_ = std::move(rights);
    return status;
}

AuthorizationStatus Authorization::CopyRight(const char* right) const
{
    for (const std::string& granted : rights_) {
        if (granted == right)
            return kAuthorizationSuccess;
    }
    return kAuthorizationDenied;
}

AuthorizationStatus Authorization::ParseRecord(const std::string& text, long long now,
                                               std::vector<std::string>& rights)
{
    bool sawMagic = false;
    bool sawExpiry = false;
    long long expires = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;

        if (!sawMagic) {
            if (line != kRecordMagic)
                return kAuthorizationMalformed;
            sawMagic = true;
        } else if (line.starts_with("expires ")) {
            const char* first = line.data() + 8;
            const char* last = line.data() + line.size();
            auto [ptr, ec] = std::from_chars(first, last, expires);
            if (sawExpiry || first == last || ec != std::errc() || ptr != last)
                return kAuthorizationMalformed;
            sawExpiry = true;
        } else if (line.starts_with("right ")) {
            std::string right = line.substr(6);
            if (right.empty() || right.find_first_of(" \t\r") != std::string::npos)
                return kAuthorizationMalformed;
            rights.push_back(std::move(right));
        } else if (!line.empty()) {
            return kAuthorizationMalformed;
        }
    }
    if (!sawMagic || !sawExpiry)
        return kAuthorizationMalformed;
    if (now >= expires)
        return kAuthorizationExpired;
    return kAuthorizationSuccess;
}
