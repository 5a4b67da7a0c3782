#pragma once
// A byte source over bytes in memory, for tests and fuzz targets: each request is
// delivered in one buffer (or in pieces of at most chunk bytes), and a consumer
// that keeps a buffer keeps its own copy of the bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mediaengine/engine/Loader.h"
#include "mediaengine/engine/MediaBuffer.h"

class MemorySource : public IByteSource {
public:
    explicit MemorySource(std::vector<uint8_t> bytes, int32_t chunk = INT32_MAX)
        : bytes_(std::move(bytes)), chunk_(chunk) {}
    ~MemorySource() override {
        if (sink_) sink_->SetSource(nullptr);
    }
    EngineStatus RequestData(int32_t n) override {
        if (aborted_) return kOperationAborted;
        if (!sink_) return kWaitingForInit;
        if (position_ >= static_cast<int64_t>(bytes_.size())) return kEof;
        while (n > 0 && position_ < static_cast<int64_t>(bytes_.size())) {
            int32_t take =
                static_cast<int32_t>(std::min<int64_t>({n, chunk_, static_cast<int64_t>(bytes_.size()) - position_}));
            MediaBuffer* b = AllocateMediaBuffer(nullptr, take);
            memcpy(b->data, bytes_.data() + position_, static_cast<size_t>(take));
            b->length = take;
            position_ += take;
            n -= take;
            sink_->OnData(b);
            b->Release();
            if (aborted_) return kOperationAborted;
        }
        return kSuccess;
    }
    bool Seek(int64_t position) override {
        if (position < 0 || position > static_cast<int64_t>(bytes_.size())) return false;
        position_ = position;
        return true;
    }
    EngineStatus GetSize(int64_t* size) override {
        *size = static_cast<int64_t>(bytes_.size());
        return kSuccess;
    }
    EngineStatus GetPosition(int64_t* position) override {
        *position = position_;
        return kSuccess;
    }
    void Abort() override { aborted_ = true; }
    bool CanSeek() override { return true; }
    uint16_t QueryCapabilities() override { return 0xFFFF; }

private:
    std::vector<uint8_t> bytes_;
    int32_t chunk_;
    int64_t position_ = 0;
    bool aborted_ = false;
};

// Keeps a memory source attached to a consumer for a test's scope.
class MemorySourceHolder {
public:
    MemorySourceHolder(std::vector<uint8_t> bytes, IDataInput* consumer) : source_(new MemorySource(std::move(bytes))) {
        source_->Attach(consumer);
    }
    ~MemorySourceHolder() { Release(); }
    void Release() {
        delete source_;
        source_ = nullptr;
    }
    MemorySource* Source() const { return source_; }

private:
    MemorySource* source_;
};
