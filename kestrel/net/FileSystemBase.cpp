/*
 * Checks open flags, turns errno values into the file error codes, and prepares where log output
 * goes. The two log functions are independent steps: one makes the folder, the other points
 * standard error at a file and does not create missing folders.
 */
#include "kestrel/net/FileSystemBase.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

constexpr uint32_t kKnownOpenBits = 0xF3;
constexpr uint32_t kWriteOnlyBits = kFileOpenCreate | kFileOpenTruncate | kFileOpenAtEnd | kFileOpenTempPath;
constexpr char kLogsFolder[] = "Logs";

}  // namespace

bool IsValidOpenFlags(uint32_t flags)
{
    if (!(flags & (kFileOpenRead | kFileOpenWrite))) return false;
    if (flags & ~kKnownOpenBits) return false;
    // Create, truncate, at-end and temp-path make sense only when writing, so any of them without
    // the write bit is refused.
    return !(flags & kWriteOnlyBits) || (flags & kFileOpenWrite);
}

int32_t FileErrorFromErrno(int error)
{
    switch (error) {
    case EINVAL:
    case ELOOP:
    case ENAMETOOLONG: return kFileErrorInvalidPath;
    case EACCES: return kFileErrorAccessDenied;
    case ENOENT: return kFileErrorNotFound;
    case ENOSPC:
    case EDQUOT: return kFileErrorNoSpace;
    case EPERM: return kFileErrorNotPermitted;
    case ENOTDIR: return kFileErrorNotDirectory;
    case EROFS: return kFileErrorReadOnly;
    case ENOTEMPTY: return kFileErrorNotEmpty;
    case EEXIST: return kFileErrorExists;
    case EBUSY: return kFileErrorBusy;
    default: return kFileErrorIO;
    }
}

bool FileSystemBase::GetLogsFolder(KestrelFileString& base, KestrelFileString* logs)
{
    *logs = base;
    logs->AppendPathUTF8(kLogsFolder);
    // Writers of log files open them straight in the folder: it has to be there.
    const char* path = logs->GetUTF8();
    if (!path || !*path) return false;
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // Asked separately because create_directories returns false for a folder that already exists.
    // The error code keeps both calls from throwing.
    return std::filesystem::is_directory(path, ec);
}

bool FileSystemBase::RedirectStandardError(KestrelFileString& logFile, bool append)
{
    const char* path = logFile.GetUTF8();
    if (!path || !*path) return false;
    // Opened before the stream is touched, so a file that cannot be opened leaves it working.
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
    if (fd < 0) return false;
    // Text still buffered belongs to the old target, so it is written out before the descriptor
    // changes.
    std::fflush(stderr);
    const bool moved = dup2(fd, STDERR_FILENO) >= 0;
    close(fd);
    return moved;
}
