#include "mediaengine/engine/Loader.h"

#include <cstring>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/kernel/Atomic.h"
#include "mediaengine/net/NetContext.h"

namespace {

SharedRef<FileEntry> EntryFromService() {
    FileSystem* fs = FileSystem::Get();
    SharedRef<FileEntry> entry = fs->NewEntry();
    fs->Release();
    return entry;
}

}  // namespace

bool IByteSource::Attach(IDataInput* sink) {
    if (sink_) sink_->SetSource(nullptr);
    sink_ = sink;
    if (sink_) sink_->SetSource(this);
    return true;
}

void IByteSource::Detach(IDataInput* sink) {
    if (sink_ == sink) sink_ = nullptr;
}

LoaderComponent::~LoaderComponent() {
    if (engine) engine->UnregisterComponent(this);
}

// ---- LocalFileLoader ----

LocalFileLoader::LocalFileLoader(IEngine* owner) : entry_(EntryFromService()) {
    lock_.Init();
    pool_ = owner ? owner->GetBufferPool() : nullptr;
}

LocalFileLoader::~LocalFileLoader() {
    Close();
    lock_.Destroy();
}

void LocalFileLoader::DropCurrent() {
    if (current_) current_->Release();
    current_ = nullptr;
}

void LocalFileLoader::SetNetworkContext(INet* net) {
    net::IOLimiter* next = net ? net->GetIOLimiter() : nullptr;
    if (next == limiter_.get()) return;
    // The open transfer's id is the old limiter's: it ends there, and the next limiter
    // hears from the next Open on.
    EndTransfer(0);
    limiter_ = RefCountPtr<net::IOLimiter>(next);
}

void LocalFileLoader::EndTransfer(int32_t code) {
    if (limiter_ && transferId_ != 0) limiter_->EndTransfer(transferId_, code);
    transferId_ = 0;
}

void LocalFileLoader::CountBytes(int64_t count) {
    if (limiter_ && transferId_ != 0 && count > 0) limiter_->OnTransferBytes(transferId_, static_cast<int32_t>(count));
}

void LocalFileLoader::Close(bool aborted) {
    // The file closes, then its transfer ends.
    if (file_) {
        file_.Release();
        EndTransfer(aborted ? kTransferAborted : 0);
    }
    DropCurrent();
    if (view_) view_->Release();
    view_ = nullptr;
}

void LocalFileLoader::Abort() {
    MutexLocker l(&lock_);
    if (reading_ && reader_ != std::this_thread::get_id()) {
        abortAsked_ = true;
        return;
    }
    Close(true);
}

bool LocalFileLoader::BeginRead() {
    MutexLocker l(&lock_);
    if (abortAsked_) {
        abortAsked_ = false;
        Close(true);
        return false;
    }
    reading_ = true;
    reader_ = std::this_thread::get_id();
    return true;
}

void LocalFileLoader::EndRead() {
    MutexLocker l(&lock_);
    reading_ = false;
    if (abortAsked_) {
        abortAsked_ = false;
        Close(true);
    }
}

bool LocalFileLoader::TakeAbort() {
    MutexLocker l(&lock_);
    if (!abortAsked_) return false;
    abortAsked_ = false;
    Close(true);
    return true;
}

EngineStatus LocalFileLoader::Open(const LoadRequest& request, NetworkingParams*) {
    url_ = request.url;
    wholeFile_ = request.wholeFile != 0;
    rangeStart_ = request.rangeStart;
    rangeRemaining_ = request.rangeLength;
    rangeEnd_ = request.rangeLength != INT64_MAX && request.rangeStart >= 0 && request.rangeStart <= INT64_MAX - request.rangeLength
                    ? request.rangeStart + request.rangeLength
                    : INT64_MAX;
    window_.Set(request);
    base_ = 0;
    readPos_ = 0;
    cachedSize_ = 0;
    DropCurrent();
    if (file_) EndTransfer(0);
    file_.Release();
    if (limiter_) transferId_ = limiter_->BeginTransfer(url_.data ? url_.data : "");
    // An empty path would leave the entry at the file opened before.
    if (entry_ && url_.length > 0 && entry_->SetPath(url_) == kFsOk) file_ = entry_->Open(kOpenRecordOnly);
    if (limiter_ && transferId_ != 0) limiter_->OnTransferResponse(transferId_);
    if (!file_) {
        // The transfer the limiter was told of ends here, failed.
        EndTransfer(kTransferFailed);
        return kFileNotFound;
    }
    if (rangeStart_ != 0) {
        if (rangeStart_ < 0 || file_->Seek(rangeStart_, 1) != kFsOk) {
            Close();
            return kRangeError;
        }
        base_ = rangeStart_;
    }
    if (sink_) sink_->OnSourceOpened();
    return kSuccess;
}

// n may come from the data itself (a box or tag size): the buffer holds at most
// what the file still has after the bytes already read, not what was asked for.
int32_t LocalFileLoader::BufferSizeFor(int32_t n) {
    if (n <= minBufferSize_) return minBufferSize_;
    const int64_t readUpTo = base_ + (current_ ? current_->length : 0);
    const int64_t held = current_ ? current_->length - readPos_ : 0;
    const int64_t fileSize = file_->GetSize();
    if (fileSize <= 0) return n;  // not known (not a plain file)
    int64_t left = fileSize > readUpTo ? fileSize - readUpTo : 0;
    if (rangeRemaining_ != INT64_MAX && left > rangeRemaining_) left = rangeRemaining_;
    const int64_t fits = held + left;
    if (fits >= n) return n;
    return fits > minBufferSize_ ? static_cast<int32_t>(fits) : minBufferSize_;
}

EngineStatus LocalFileLoader::RequestData(int32_t n) {
    if (!BeginRead()) return kOperationAborted;
    ReadScope scope{this};
    if (!file_ || !sink_) return kWaitingForInit;
    if (wholeFile_) return kInvalidOperation;
    if (n < 0) return kInvalidParameter;
    while (n > 0) {
        if (!current_ || current_->length < readPos_ + n) {
            const int32_t size = BufferSizeFor(n);
            MediaBuffer* next = AllocateMediaBuffer(pool_, size);
            if (!next || !next->data) {
                if (next) next->Release();
                return kOutOfMemory;
            }
            int32_t tail = current_ ? current_->length - readPos_ : 0;
            if (tail > 0) std::memcpy(next->data, current_->data + readPos_, static_cast<size_t>(tail));
            base_ += readPos_;
            readPos_ = 0;
            DropCurrent();
            current_ = next;
            int64_t room = size - tail;
            if (rangeRemaining_ != INT64_MAX && room > rangeRemaining_) room = rangeRemaining_;
            int64_t got = room > 0 ? file_->Read(static_cast<uint64_t>(room), next->data + tail) : 0;
            if (rangeRemaining_ != INT64_MAX) rangeRemaining_ -= got;
            CountBytes(got);
            next->length = tail + static_cast<int32_t>(got);
            if (next->length == 0) {
                DropCurrent();
                EndTransfer(0);
                return kEof;
            }
        }
        // The sink may abort the loader from OnData; keep the buffer alive
        // until this delivery is finished.
        MediaBuffer* buffer = current_;
        buffer->AddRef();
        int32_t delivered;
        if (n < buffer->length || readPos_ != 0) {
            if (!view_) view_ = AllocateMediaBuffer(nullptr, 0);
            MediaBuffer* view = view_;
            const int32_t left = buffer->length - readPos_;
            delivered = n < left ? n : left;
            view->data = buffer->data + readPos_;
            view->length = delivered;
            view->AddRef();
            sink_->OnData(view);
            const bool held = view_ == view;  // not let go by an abort in OnData
            if (view->refCount > (held ? 2 : 1)) {
                // The sink kept the view: it now keeps the bytes it points at.
                view->owner = new BufferHold(buffer);
                if (held) {
                    view_ = nullptr;
                    view->Release();
                }
            }
            view->Release();
        } else {
            delivered = buffer->length;
            sink_->OnData(buffer);
        }
        const bool aborted = TakeAbort() || current_ != buffer || !sink_;
        buffer->Release();
        if (aborted) return kOperationAborted;
        readPos_ += delivered;
        if (readPos_ >= current_->length) {
            base_ += current_->length;
            readPos_ = 0;
            DropCurrent();
        }
        n -= delivered;
    }
    return kSuccess;
}

EngineStatus LocalFileLoader::RequestAll() {
    if (!BeginRead()) return kOperationAborted;
    ReadScope scope{this};
    if (!file_ || !sink_) return kWaitingForInit;
    int64_t size = 0;
    EngineStatus status = GetSize(&size);
    if (status != kSuccess) return status;
    // Bytes read ahead for earlier requests but not delivered are read again.
    if (current_) {
        const int64_t undelivered = current_->length - readPos_;
        if (file_->Seek(base_ + readPos_, 1) != kFsOk) return kSeekFailed;
        if (rangeRemaining_ != INT64_MAX) rangeRemaining_ += undelivered;
        base_ += readPos_;
        readPos_ = 0;
        DropCurrent();
    }
    // What is left of the file from where it is read now; a range read as a
    // resource of its own is then held to its length below.
    size = cachedSize_ - file_->Tell();
    if (size < 0) size = 0;
    if (rangeRemaining_ != INT64_MAX) {
        if (size > rangeRemaining_) size = rangeRemaining_;
        rangeRemaining_ -= size;
    }
    int64_t chunk = 4096;
    if (wholeFile_) {
        if (size > kMaxWholeFile) return kOverflow;
        chunk = size;
    }
    MediaBuffer* buffer = AllocateMediaBuffer(pool_, static_cast<int32_t>(chunk > minBufferSize_ ? chunk : minBufferSize_));
    if (!buffer || !buffer->data) {
        if (buffer) buffer->Release();
        return kOutOfMemory;
    }
    int64_t remaining = size;
    status = kSuccess;
    do {
        int64_t want = remaining < chunk ? remaining : chunk;
        int64_t got = file_->Read(static_cast<uint64_t>(want), buffer->data);
        // A file that ends before its size said (it shrank) ends the read.
        if (got <= 0 && want > 0) {
            status = kFileReadError;
            break;
        }
        buffer->length = static_cast<int32_t>(got);
        remaining -= got;
        CountBytes(got);
        sink_->OnData(buffer);
        if (TakeAbort() || !file_ || !sink_) {
            status = kOperationAborted;
            break;
        }
    } while (remaining > 0);
    buffer->Release();
    if (status == kSuccess) EndTransfer(0);
    return status;
}

bool LocalFileLoader::Seek(int64_t position) {
    if (!BeginRead()) return false;
    ReadScope scope{this};
    if (!file_) return false;
    position += window_.start;
    if (current_ && position >= base_ && position < base_ + current_->length) {
        readPos_ = static_cast<int32_t>(position - base_);
        return true;
    }
    if (file_->Seek(position, 1) != kFsOk) return false;
    base_ = position;
    readPos_ = 0;
    DropCurrent();
    // What the range still allows counts from where the file is now read,
    // or a seek back in the range read nothing and one ahead read past it.
    if (rangeEnd_ != INT64_MAX) rangeRemaining_ = rangeEnd_ > position ? rangeEnd_ - position : 0;
    return true;
}

EngineStatus LocalFileLoader::GetSize(int64_t* size) {
    if (!file_) return kWaitingForInit;
    if (cachedSize_ == 0) cachedSize_ = file_->GetSize();
    *size = window_.Size(cachedSize_);
    return kSuccess;
}

EngineStatus LocalFileLoader::GetPosition(int64_t* position) {
    *position = base_ + readPos_ - window_.start;
    return kSuccess;
}

// ---- LocalFileStream ----

LocalFileStream::LocalFileStream(IEngine*) : entry_(EntryFromService()) {}

LocalFileStream::~LocalFileStream() {
    file_.Release();
    entry_.Release();
}

EngineStatus LocalFileStream::Open(const UTF8String& path) {
    file_.Release();
    // An empty path would leave the entry at (and truncate) the file opened before.
    if (!entry_ || path.length == 0 || entry_->SetPath(path) != kFsOk) return kFileOpenError;
    file_ = entry_->Open(kOpenWrite | kOpenTruncate | kOpenCreate);
    writeFailed_ = false;
    return file_ ? kSuccess : kFileOpenError;
}

EngineStatus LocalFileStream::Run() {
    if (!source_) return kWaitingForInit;
    EngineStatus status;
    while ((status = source_->RequestData(requestSize_)) == kSuccess) {
    }
    file_.Release();
    // A write that fell short lost data: the copy failed.
    if (status == kEof && !writeFailed_) return kSuccess;
    return kFileWriteError;
}

bool LocalFileStream::OnData(MediaBuffer* buffer) {
    if (!file_ || !buffer || buffer->length <= 0) return false;
    int64_t written = file_->Write(static_cast<uint64_t>(buffer->length), buffer->data);
    if (written != buffer->length) writeFailed_ = true;
    return written > 0;
}
