/*
 * Stores incoming bytes in a ring and decodes them as whole messages. Append fills the free space
 * and asks the drain source to make room when bytes are left over; ReadMessage decodes from the
 * read position and puts position and tables back when a value is incomplete. Once broken_ is set,
 * ReadMessage decodes nothing more.
 */
#include "kestrel/debugger/telemetry/TlmRingReader.h"

#include <algorithm>
#include <cstring>

#include "kestrel/debugger/telemetry/TlmContext.h"
#include "kestrel/debugger/telemetry/TlmObject.h"
#include "kestrel/debugger/telemetry/TlmReaderTables.h"
#include "kestrel/debugger/telemetry/TlmVariant.h"

TlmRingReader::TlmRingReader(TlmContext* context, TlmDrainSource* source, uint32_t capacity)
    : TlmReader(context), buffer_(capacity), source_(source) {}

TlmRingReader::~TlmRingReader() { ClearStack(); }

uint32_t TlmRingReader::Read(uint8_t* destination, uint32_t count) {
    if (count > available_) return 0;
    uint32_t capacity = Capacity();
    // The copy is split where the ring wraps: with capacity 8, read index 6 and count 4, two bytes
    // come from the end and two from the start, and the index becomes 2.
    uint32_t first = std::min(count, capacity - readIndex_);
    std::memcpy(destination, buffer_.data() + readIndex_, first);
    std::memcpy(destination + first, buffer_.data(), count - first);
    readIndex_ = (readIndex_ + count) % capacity;
    available_ -= count;
    return count;
}

void TlmRingReader::Append(const uint8_t* bytes, uint32_t count) {
    while (true) {
        // Read anew on each pass, as ReadMessage may have replaced the buffer with a larger one
        // during Drain.
        uint32_t capacity = Capacity();
        uint32_t take = std::min(count, capacity - available_);
        uint32_t first = std::min(take, capacity - writeIndex_);
        std::memcpy(buffer_.data() + writeIndex_, bytes, first);
        std::memcpy(buffer_.data(), bytes + first, take - first);
        writeIndex_ = (writeIndex_ + take) % capacity;
        available_ += take;
        bytes += take;
        count -= take;
        if (count == 0) return;
        if (source_) source_->Drain();
        if (available_ == Capacity()) {
            broken_ = true;  // nothing could be decoded: the rest is lost
            return;
        }
    }
}

bool TlmRingReader::ReadMessage(TlmObjectValue** value) {
    *value = nullptr;
    TlmReaderTables* tables = ReaderContext()->readerTables;
    tables->Mark();
    // The state to return to if the next value is incomplete; it moves forward after each value
    // read whole.
    savedReadIndex_ = readIndex_;
    savedAvailable_ = available_;
    bool readObject = false;
    bool committed = false;
    bool ok = false;
    while (!broken_ && !readObject) {
        uint8_t m = PeekMarker();
        if (ErrorState() == kNone && m == tlm::kObject) {
            TlmObjectValue* result = ReadObject();
            readObject = true;
            ok = ErrorState() == kNone;
            if (ok && result) {
                // Taken before ReleaseObjects below, which drops the table's reference and could
                // otherwise free the result.
                TlmValue::Retain(result);
                *value = result;
            }
        } else {
            // Top-level values other than objects are decoded and dropped, and the loop goes on to
            // the next one.
            ok = ErrorState() == kNone && SkipValue();
        }
        if (ErrorState() == kBadData || ErrorState() == kNoMemory) broken_ = true;
        if (ok) {
            tables->Mark();
            savedReadIndex_ = readIndex_;
            savedAvailable_ = available_;
            committed = true;
        } else {
            if (*value) {
                TlmValue::Release(*value);
                *value = nullptr;
            }
            tables->Rollback();
            readIndex_ = savedReadIndex_;
            available_ = savedAvailable_;
            // The peeked marker belongs to the position just given up, so it must be read again
            // from the ring.
            hasPeeked_ = false;
            peeked_ = 0xFF;
        }
        // Object references do not reach across messages, while strings and descriptors stay in
        // the tables for later ones.
        tables->ReleaseObjects();
        if (!ok) break;
    }
    // 3. A message larger than the ring: room for it, within the bound.
    if (!committed && !broken_ && available_ == Capacity()) {
        if (Capacity() * 2 > kMaxCapacity) {
            broken_ = true;
        } else {
            std::vector<uint8_t> grown(Capacity() * 2);
            uint32_t moved = available_;
            // Read also straightens the wrapped bytes, so they start at 0 in the new buffer; it
            // leaves available_ at 0, hence the reset below.
            Read(grown.data(), moved);
            buffer_.swap(grown);
            readIndex_ = 0;
            writeIndex_ = moved;
            available_ = moved;
        }
    }
    // Clears the short state so that the next call can try again with more bytes; a broken reader
    // keeps its error.
    if (!broken_) ResetError();
    return readObject && ok && *value != nullptr;
}
