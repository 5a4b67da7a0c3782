#include "kestrel/media/mp4/MP4StoreStream.h"

#include "kestrel/net/FileSystemBase.h"
#include "kestrel/net/MediaDataStore.h"

namespace {
// What Read answers when the store itself fails (any code other than all read or ended).
constexpr int32_t kMP4ReadFailed = 1;
}  // namespace

bool MP4StoreStream::Seek(int64_t offset, bool absolute) {
    int64_t position = 0;
    if (absolute && offset < 0) return false;
    return store_->Seek(offset, absolute ? kSeekFromStart : kSeekFromCurrent, &position);
}

int32_t MP4StoreStream::Read(uint8_t* destination, int32_t count, int32_t* got) {
    *got = 0;
    if (count <= 0) return kMP4ReadAll;
    uint32_t n = 0;
    if (!store_->Read(destination, static_cast<uint32_t>(count), &n)) return kMP4ReadFailed;
    *got = static_cast<int32_t>(n);
    return n == static_cast<uint32_t>(count) ? kMP4ReadAll : kMP4ReadEnded;
}

bool MP4StoreStream::Tell(int64_t* position) { return store_->Tell(position) && *position >= 0; }

bool MP4StoreStream::GetLength(int64_t* length) { return store_->GetSize(length); }

bool MP4StoreStream::IsAtEnd() {
    int64_t position = 0, length = 0;
    return !Tell(&position) || !GetLength(&length) || position >= length;
}
