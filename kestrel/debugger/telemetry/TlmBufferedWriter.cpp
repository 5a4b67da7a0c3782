#include "kestrel/debugger/telemetry/TlmBufferedWriter.h"

#include <algorithm>
#include <cstring>

#include "kestrel/debugger/telemetry/TlmContext.h"
#include "kestrel/debugger/telemetry/TlmWriterTables.h"

TlmBufferedWriter::TlmBufferedWriter(TlmContext* context, TlmSink* sink, uint32_t capacity)
    : TlmWriter(context), buffer_(capacity), sink_(sink), requested_(capacity) {}

void TlmBufferedWriter::Write(const uint8_t* bytes, uint32_t count) {
    uint32_t capacity = Capacity();
    if (capacity - fill_ >= count) {
        std::memcpy(buffer_.data() + fill_, bytes, count);
        fill_ += count;
        return;
    }
    if (fill_ > 0) {
        sink_->Send(buffer_.data(), fill_);
        fill_ = 0;
    }
    if (count > capacity) {
        sink_->Send(bytes, count);
    } else {
        std::memcpy(buffer_.data(), bytes, count);
        fill_ = count;
    }
}

void TlmBufferedWriter::EndValue() {
    if (Context() && Context()->writerTables) Context()->writerTables->ClearObjects();
}

void TlmBufferedWriter::SetBufferLength(uint32_t requested) {
    requested_ = requested;
    uint32_t capacity = std::clamp(requested, kMinBufferLength, kMaxBufferLength);
    if (capacity == Capacity()) return;
    if (capacity < Capacity() && fill_ >= capacity && fill_ > 0) {
        sink_->Send(buffer_.data(), fill_);
        fill_ = 0;
    }
    std::vector<uint8_t> grown(capacity);
    std::memcpy(grown.data(), buffer_.data(), fill_);
    buffer_.swap(grown);
}
