#include "kestrel/media/video/EncoderOutputFifo.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace KestrelVideo {

EncoderOutputFifo* EncoderOutputFifo::Create(uint32_t ringSize, uint32_t reserve, uint32_t elementSize) {
    if (reserve == 0 || ringSize < reserve || ringSize == 0) return nullptr;
    auto* fifo = new (std::nothrow) EncoderOutputFifo;
    if (!fifo) return nullptr;
    fifo->reserve_ = reserve - 1;
    fifo->end_ = ringSize + fifo->reserve_;
    fifo->buffer_ = static_cast<uint8_t*>(std::malloc(fifo->end_));
    if (!fifo->buffer_) {
        delete fifo;
        return nullptr;
    }
    fifo->total_ = fifo->end_;
    fifo->elementSize_ = elementSize ? elementSize : 1;
    fifo->readPos_ = fifo->writePos_ = fifo->pendingWrite_ = fifo->reserve_;
    return fifo;
}

EncoderOutputFifo::~EncoderOutputFifo() { std::free(buffer_); }

void EncoderOutputFifo::Destroy() { delete this; }

// One byte always stays free: a ring written full would read as empty and lose its data.
uint32_t EncoderOutputFifo::FreeSpace() const {
    if (writePos_ < readPos_) return readPos_ - writePos_ - 1;
    const uint32_t below = readPos_ > reserve_ ? readPos_ - reserve_ : 0;
    const uint32_t room = end_ - writePos_ + below;
    return room ? room - 1 : 0;
}

uint8_t* EncoderOutputFifo::RequestWrite(uint32_t n) {
    if (n == 0 || n > FreeSpace()) return nullptr;
    if (writePos_ < readPos_) {
        pendingWrite_ = writePos_;
        return buffer_ + writePos_;
    }
    const uint32_t tail = end_ - writePos_;
    // Filling the tail exactly is only safe when the read position has left the ring's start.
    if (n < tail || (n == tail && readPos_ > reserve_)) {
        pendingWrite_ = writePos_;
        return buffer_ + writePos_;
    }
    // The area starts in the mirror zone and ends in the ring's start.
    if (tail < reserve_) {
        pendingWrite_ = reserve_ - tail;
        return buffer_ + pendingWrite_;
    }
    return nullptr;
}

uint32_t EncoderOutputFifo::ConfirmWrite(uint32_t n) {
    // Never more than the ring holds: a confirmation past it would overrun the unread bytes.
    const uint32_t free = FreeSpace();
    if (n > free) n = free;
    if (pendingWrite_ < reserve_) {
        const uint32_t tail = reserve_ - pendingWrite_;
        std::memmove(buffer_ + writePos_, buffer_ + pendingWrite_, n < tail ? n : tail);
        if (n < tail) {
            writePos_ += n;
        } else {
            writePos_ = pendingWrite_ + n;
        }
    } else {
        writePos_ += n;
        if (writePos_ >= end_) writePos_ -= end_ - reserve_;
    }
    pendingWrite_ = writePos_;
    return n;
}

uint32_t EncoderOutputFifo::Write(const uint8_t* data, uint32_t n) {
    const uint32_t free = FreeSpace();
    if (n > free) n = free;
    uint32_t done = 0;
    while (done < n) {
        uint32_t piece = n - done;
        if (piece > end_ - writePos_) piece = end_ - writePos_;
        std::memcpy(buffer_ + writePos_, data + done, piece);
        done += piece;
        writePos_ += piece;
        if (writePos_ >= end_) writePos_ = reserve_;
    }
    pendingWrite_ = writePos_;
    return n;
}

uint32_t EncoderOutputFifo::Readable() const {
    if (writePos_ < readPos_) return writePos_ + end_ - readPos_ - reserve_;
    return writePos_ - readPos_;
}

const uint8_t* EncoderOutputFifo::RequestRead(uint32_t n) {
    if (n == 0 || n > Readable()) return nullptr;
    if (writePos_ < readPos_) {
        const uint32_t tail = end_ - readPos_;
        if (tail < n) {
            // The tail goes just below the ring's start, where the wrapped part follows it.
            if (tail > reserve_) return nullptr;
            std::memmove(buffer_ + reserve_ - tail, buffer_ + readPos_, tail);
            readPos_ = reserve_ - tail;
        }
    }
    return buffer_ + readPos_;
}

uint32_t EncoderOutputFifo::Consume(uint32_t n) {
    const uint32_t readable = Readable();
    if (n > readable) n = readable;
    readPos_ += n;
    if (readPos_ >= end_) readPos_ -= end_ - reserve_;
    return n;
}

uint32_t EncoderOutputFifo::Read(uint8_t* data, uint32_t n) {
    const uint8_t* from = RequestRead(n);
    if (!from) return 0;
    std::memcpy(data, from, n);
    return Consume(n);
}

}  // namespace KestrelVideo
