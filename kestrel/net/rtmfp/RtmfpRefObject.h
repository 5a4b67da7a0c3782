#pragma once
// The reference-counted base of the RTMFP layer's objects. A new object holds one reference,
// its maker's; the last Release deletes it. Objects made on the stack are never released.
#include <cstdint>

class RtmfpRefObject {
public:
    RtmfpRefObject() = default;
    virtual ~RtmfpRefObject() = default;
    RtmfpRefObject(const RtmfpRefObject&) = delete;
    RtmfpRefObject& operator=(const RtmfpRefObject&) = delete;

    void Retain() { ++refCount_; }
    void Release()
    {
        if (--refCount_ == 0) delete this;
    }
    int32_t RefCount() const { return refCount_; }

private:
    int32_t refCount_ = 1;
};
