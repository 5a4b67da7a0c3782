/*
 * Lets several users read one stream in turn: Lock(true) goes back to the single saved position
 * and Unlock(true) records it, so a user who locks and unlocks with false can move the stream
 * freely in between. The file-backed streams pass their operations to file_, which the first
 * successful Open sets and the destructor deletes under the lock.
 */
#include "kestrel/net/ProgressiveByteStream.h"

#include "kestrel/net/FileSystemBase.h"

void ProgressiveByteStream::Lock(bool restore)
{
    // The lock is held on return even when Tell or Seek fails, so a Lock needs its Unlock either
    // way.
    lock_.lock();
    if (!restore)
        return;
    int64_t at = 0;
    // A failed Tell leaves -1 here, and the next Lock(true) tries again to save a position.
    if (savedPosition_ < 0) {
        if (Tell(&at))
            savedPosition_ = at;
    } else {
        Seek(savedPosition_, kSeekFromStart, &at);
    }
}

void ProgressiveByteStream::Unlock(bool save)
{
    int64_t at = 0;
    if (save && Tell(&at))
        savedPosition_ = at;
    lock_.unlock();
}

ProgressiveFileBackedStream::~ProgressiveFileBackedStream()
{
    lock_.lock();
    delete file_;
    file_ = nullptr;
    lock_.unlock();
}

bool ProgressiveFileBackedStream::Seek(int64_t offset, int32_t origin, int64_t* position)
{
    if (file_)
        return file_->Seek(offset, origin, position);
    *position = -1;
    return false;
}

bool ProgressiveFileBackedStream::Read(void* buffer, uint32_t length, uint32_t* count)
{
    *count = 0;
    return file_ && file_->Read(buffer, length, count);
}

bool ProgressiveFileBackedStream::Tell(int64_t* position)
{
    if (file_)
        return file_->GetPosition(position);
    *position = -1;
    return false;
}

bool ProgressiveFileBackedStream::Size(int64_t* size)
{
    *size = 0;
    return file_ && file_->GetSize(size);
}

ProgressiveFileStream::ProgressiveFileStream(FileSystemBase* files, const KestrelFileString& path)
    : ProgressiveFileBackedStream(files), path_(path)
{
}

bool ProgressiveFileStream::Open()
{
    // A second Open keeps the file already open, with its position.
    if (!file_ && files_)
        file_ = files_->OpenFileForReading(path_);
    return file_ != nullptr;
}

bool ProgressiveTempFileStream::Open()
{
    if (!file_ && files_)
        file_ = files_->OpenTempFile();
    return file_ != nullptr;
}

bool ProgressiveTempFileStream::Write(const void* bytes, uint32_t length)
{
    return file_ && file_->Write(bytes, length);
}
