/*
 * Implements the lock with its saved position, the file-backed stores and the chunked memory
 * store. Each store has one current position that Seek, Read and Write move, and these calls do
 * not take the lock themselves; users sharing a store bracket them with Lock and Unlock. Passing
 * true to both lets a user resume where it stopped, whatever others did in between.
 */
#include "kestrel/net/MediaDataStore.h"

#include "kestrel/net/FileSystemBase.h"

#include <algorithm>
#include <cstring>
#include <new>

void MediaDataStore::Lock(bool restore)
{
    lock_.lock();
    // An abort that unwinds the caller's heap frame lets the stream go.
    lock_.registerHold();
    if (!restore)
        return;
    int64_t at = 0;
    // A negative value means nothing is saved yet, so the first Lock(true) records the position
    // instead of moving it.
    if (savedPosition_ < 0) {
        if (Tell(&at))
            savedPosition_ = at;
    } else {
        Seek(savedPosition_, kSeekFromStart, &at);
    }
}

void MediaDataStore::Unlock(bool save)
{
    int64_t at = 0;
    // Tell has to run before the lock goes, or another user could move the position first. If it
    // fails, the earlier saved position stays.
    if (save && Tell(&at))
        savedPosition_ = at;
    lock_.unregisterHold();
    lock_.unlock();
}

FileBackedDataStore::~FileBackedDataStore()
{
    // Taking the lock makes the deletion wait for a user that still holds it.
    lock_.lock();
    delete file_;
    file_ = nullptr;
    lock_.unlock();
}

bool FileBackedDataStore::Seek(int64_t offset, int32_t origin, int64_t* position)
{
    if (file_)
        return file_->Seek(offset, origin, position);
    *position = -1;
    return false;
}

bool FileBackedDataStore::Read(void* buffer, uint32_t length, uint32_t* count)
{
    *count = 0;
    return file_ && file_->Read(buffer, length, count);
}

bool FileBackedDataStore::Tell(int64_t* position)
{
    if (file_)
        return file_->GetPosition(position);
    *position = -1;
    return false;
}

bool FileBackedDataStore::GetSize(int64_t* size)
{
    *size = 0;
    return file_ && file_->GetSize(size);
}

LocalFileDataStore::LocalFileDataStore(FileSystemBase* files, const KestrelFileString& path)
    : FileBackedDataStore(files), path_(path)
{
}

bool LocalFileDataStore::Open()
{
    CriticalSectionLock hold(lock_);
    if (!file_ && files_)
        file_ = files_->OpenFileForReading(path_);
    return file_ != nullptr;
}

bool TempFileDataStore::Open()
{
    CriticalSectionLock hold(lock_);
    if (!file_ && files_)
        file_ = files_->OpenTempFile();
    return file_ != nullptr;
}

bool TempFileDataStore::Reset()
{
    CriticalSectionLock hold(lock_);
    if (!file_)
        return true;
    delete file_;
    file_ = nullptr;
    // Open enters lock_ again while this method holds it, so the lock has to allow nested entry by
    // its owner.
    return Open();
}

bool TempFileDataStore::Write(const void* bytes, uint32_t length)
{
    return file_ && file_->Write(bytes, length);
}

MemoryDataStore::MemoryDataStore() : chunks_(new uint8_t*[kChunkCount]())
{
}

MemoryDataStore::~MemoryDataStore()
{
    // Stopping at the first null entry frees everything because chunks fill from the front without
    // gaps: Seek never leaves the position past size_, so a write starts inside or right at the
    // end of the stored bytes.
    for (int64_t i = 0; i < kChunkCount && chunks_[i]; i++)
        delete[] chunks_[i];
}

bool MemoryDataStore::Seek(int64_t offset, int32_t origin, int64_t* position)
{
    if (origin == kSeekFromCurrent)
        position_ += offset;
    else if (origin == kSeekFromStart)
        position_ = offset;
    else if (origin == kSeekFromEnd)
        position_ = size_ + offset;
    // Clamped at the end only. An offset before the start leaves a negative position, for which
    // Tell returns false.
    position_ = std::min(position_, size_);
    *position = position_;
    return true;
}

bool MemoryDataStore::Read(void* buffer, uint32_t length, uint32_t* count)
{
    *count = 0;
    if (length == 0 || position_ < 0)
        return true;
    int64_t end = std::min(position_ + static_cast<int64_t>(length), size_);
    auto* out = static_cast<uint8_t*>(buffer);
    // Copies up to each chunk border in turn: 100 bytes from position 262100 are 44 from the first
    // chunk and 56 from the second.
    for (int64_t at = position_; at < end;) {
        int64_t inChunk = at % kChunkSize;
        int64_t take = std::min(kChunkSize - inChunk, end - at);
        std::memcpy(out, chunks_[at / kChunkSize] + inChunk, static_cast<size_t>(take));
        out += take;
        at += take;
    }
    if (end > position_) {
        *count = static_cast<uint32_t>(end - position_);
        position_ = end;
    }
    return true;
}

bool MemoryDataStore::Write(const void* bytes, uint32_t length)
{
    if (length == 0 || position_ < 0)
        return true;
    int64_t end = position_ + length;
    if (end > kChunkSize * kChunkCount)
        return false;
    // Allocates every chunk before copying, so a failure leaves bytes, size and position as they
    // were; chunks already obtained stay for later writes. With end - 1, a write ending exactly at
    // 262144 does not claim a second chunk.
    for (int64_t c = position_ / kChunkSize; c <= (end - 1) / kChunkSize; c++) {
        if (!chunks_[c]) {
            chunks_[c] = new (std::nothrow) uint8_t[kChunkSize];
            if (!chunks_[c])
                return false;
        }
    }
    const auto* in = static_cast<const uint8_t*>(bytes);
    for (int64_t at = position_; at < end;) {
        int64_t inChunk = at % kChunkSize;
        int64_t take = std::min(kChunkSize - inChunk, end - at);
        std::memcpy(chunks_[at / kChunkSize] + inChunk, in, static_cast<size_t>(take));
        in += take;
        at += take;
    }
    position_ = end;
    size_ = std::max(size_, end);
    return true;
}

bool MemoryDataStore::Tell(int64_t* position)
{
    *position = position_;
    return position_ >= 0;
}

bool MemoryDataStore::GetSize(int64_t* size)
{
    *size = size_;
    return size_ >= 0;
}
