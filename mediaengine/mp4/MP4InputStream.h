#pragma once
// What the MP4 box reader reads from: the component's adapter over its byte
// source, or a view of it bounded to one box.
#include <cstdint>

class MediaBuffer;
class MediaSample;

enum MP4ReadStatus : int32_t { kMP4ReadAll = 0, kMP4ReadEnded = 2 };

class MP4InputStream {
public:
    virtual ~MP4InputStream() = default;
    // absolute false: relative to the current position.
    virtual bool Seek(int64_t offset, bool absolute) = 0;
    // 0 all read, 2 the data ended first, other values stream errors.
    virtual int32_t Read(uint8_t* destination, int32_t count, int32_t* got) = 0;
    // Puts the next count bytes into the sample's payload.
    virtual bool ReadIntoSample(int32_t count, MediaSample* sample) = 0;
    virtual bool Tell(int64_t* position) = 0;
    virtual bool GetLength(int64_t* length) = 0;
    virtual bool IsLengthFinal() = 0;
    virtual bool IsReading() { return false; }
    virtual bool IsAtEnd() = 0;
    virtual bool IsBounded() { return false; }
    virtual void Resume() {}
    virtual void OnData(MediaBuffer* buffer) { (void)buffer; }
};

// A view of the inner stream that ends at a box's end: a read that would pass
// it skips forward and reports a short read.
class BoundedBoxStream final : public MP4InputStream {
public:
    BoundedBoxStream(MP4InputStream* inner, int64_t end) : inner_(Unwrap(inner)), end_(end) {}
    bool Seek(int64_t offset, bool absolute) override { return inner_->Seek(offset, absolute); }
    int32_t Read(uint8_t* destination, int32_t count, int32_t* got) override;
    bool ReadIntoSample(int32_t count, MediaSample* sample) override { return inner_->ReadIntoSample(count, sample); }
    bool Tell(int64_t* position) override { return inner_->Tell(position); }
    bool GetLength(int64_t* length) override { return inner_->GetLength(length); }
    bool IsLengthFinal() override { return inner_->IsLengthFinal(); }
    bool IsReading() override { return inner_->IsReading(); }
    bool IsAtEnd() override { return inner_->IsAtEnd(); }
    bool IsBounded() override { return true; }
    MP4InputStream* Inner() const { return inner_; }
    int64_t End() const { return end_; }

    // Views never chain: a view of a view reads the innermost stream.
    static MP4InputStream* Unwrap(MP4InputStream* s);

private:
    MP4InputStream* inner_;
    int64_t end_;
};
