#include "kestrel/net/ProgressiveByteStream.h"

#include "kestrel/net/FileSystemBase.h"

void ProgressiveByteStream::Lock(bool restore)
{
    lock_.lock();
    if (!restore)
        return;
    int64_t at = 0;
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

ProgressiveFileStream::ProgressiveFileStream(FileSystemBase* files, const KestrelFileString& path)
    : path_(path), files_(files)
{
}

ProgressiveFileStream::~ProgressiveFileStream()
{
    lock_.lock();
    delete file_;
    file_ = nullptr;
    lock_.unlock();
}

bool ProgressiveFileStream::Open()
{
    if (!file_ && files_)
        file_ = files_->OpenFileForReading(path_);
    return file_ != nullptr;
}

bool ProgressiveFileStream::Seek(int64_t offset, int32_t origin, int64_t* position)
{
    if (file_)
        return file_->Seek(offset, origin, position);
    *position = -1;
    return false;
}

bool ProgressiveFileStream::Read(void* buffer, uint32_t length, uint32_t* count)
{
    *count = 0;
    return file_ && file_->Read(buffer, length, count);
}

bool ProgressiveFileStream::Tell(int64_t* position)
{
    if (file_)
        return file_->GetPosition(position);
    *position = -1;
    return false;
}

bool ProgressiveFileStream::Size(int64_t* size)
{
    *size = 0;
    return file_ && file_->GetSize(size);
}

ProgressiveTempFileStream::~ProgressiveTempFileStream()
{
    delete file_;
    file_ = nullptr;
}

bool ProgressiveTempFileStream::Open()
{
    if (!file_ && files_)
        file_ = files_->OpenTempFile();
    return file_ != nullptr;
}

bool ProgressiveTempFileStream::Seek(int64_t offset, int32_t origin, int64_t* position)
{
    if (file_)
        return file_->Seek(offset, origin, position);
    *position = -1;
    return false;
}

bool ProgressiveTempFileStream::Read(void* buffer, uint32_t length, uint32_t* count)
{
    *count = 0;
    return file_ && file_->Read(buffer, length, count);
}

bool ProgressiveTempFileStream::Write(const void* bytes, uint32_t length)
{
    return file_ && file_->Write(bytes, length);
}

bool ProgressiveTempFileStream::Tell(int64_t* position)
{
    if (file_)
        return file_->GetPosition(position);
    *position = -1;
    return false;
}

bool ProgressiveTempFileStream::Size(int64_t* size)
{
    *size = 0;
    return file_ && file_->GetSize(size);
}
