/*
 * The path in temporary_ is the whole state of a save: creation fills it, commit or discard
 * empties it, and the caller writes the bytes by that path in between.
 */
#include "kestrel/player/TempFileSaveTarget.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

TempFileSaveTarget::TempFileSaveTarget(std::string targetPath) : target_(std::move(targetPath)) {}

TempFileSaveTarget::~TempFileSaveTarget() { Discard(); }

bool TempFileSaveTarget::CreateTemporaryFile() {
    if (!temporary_.empty()) return true;
    const size_t slash = target_.rfind('/');
    // Keeps the slash: "/a/b.txt" gives "/a/", a bare "b.txt" gives "". Sharing the target's
    // folder matters because rename fails across file systems.
    const std::string folder = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
    for (int i = 0; i < kNameTries; ++i) {
        const std::string candidate = folder + "KestrelTmp" + std::to_string(i) + ".tmp";
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            temporary_ = candidate;
            return true;
        }
        // Only a taken name justifies trying the next number.
        if (errno != EEXIST) return false;
    }
    return false;
}

bool TempFileSaveTarget::Commit() {
    if (temporary_.empty()) return false;
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        Discard();
        return false;
    }
    // Stops the destructor from unlinking a name this object no longer owns.
    temporary_.clear();
    return true;
}

void TempFileSaveTarget::Discard() {
    if (temporary_.empty()) return;
    ::unlink(temporary_.c_str());
    temporary_.clear();
}
