#pragma once
// The reference-counted base of the RTMFP layer's objects. A new object holds one reference,
// its maker's; the last Release deletes it. Objects made on the stack are never released.
// Counts are plain integers: the library runs on one thread and shares nothing across threads.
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

    // Retains and hands the object on, so it can be stored in the same expression.
    template <class T>
    static T* Retain(T* object)
    {
        object->Retain();
        return object;
    }
    static void RetainIfNotNull(RtmfpRefObject* object)
    {
        if (object) object->Retain();
    }
    static void Release(RtmfpRefObject* object)
    {
        if (object) object->Release();
    }
    // Drops one reference; the object while it lives on, null once this was the last.
    static RtmfpRefObject* ReleaseRef(RtmfpRefObject* object)
    {
        if (!object) return nullptr;
        if (object->refCount_ == 1) {
            object->Release();
            return nullptr;
        }
        --object->refCount_;
        return object;
    }

private:
    int32_t refCount_ = 1;
};

// Replaces a retained field: retains the new object, releases the old one.
template <class T>
inline void RtmfpAssign(T*& field, T* object)
{
    RtmfpRefObject::RetainIfNotNull(object);
    RtmfpRefObject::Release(field);
    field = object;
}

// Releases a field and clears it.
template <class T>
inline void RtmfpDrop(T*& field)
{
    RtmfpRefObject::Release(field);
    field = nullptr;
}
