#pragma once
// The box reader's input over a progressive download's store: its length is what has arrived so
// far, and that length is final for the pass (a box that runs past it is not yet readable).
#include "mediaengine/mp4/MP4InputStream.h"

class MediaDataStore;

class MP4StoreStream final : public MP4InputStream {
public:
    explicit MP4StoreStream(MediaDataStore* store) : store_(store) {}
    bool Seek(int64_t offset, bool absolute) override;
    int32_t Read(uint8_t* destination, int32_t count, int32_t* got) override;
    bool ReadIntoSample(int32_t, MediaSample*) override { return false; }
    bool Tell(int64_t* position) override;
    bool GetLength(int64_t* length) override;
    bool IsLengthFinal() override { return true; }
    bool IsAtEnd() override;

private:
    MediaDataStore* store_;
};
