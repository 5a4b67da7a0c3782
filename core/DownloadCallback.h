#pragma once
// The object the add-in product manager hands out for one download: it holds the downloaded
// bytes, asks the player to fetch a URL, and passes the bytes to the package install and
// signature steps. The object lives in FixedMalloc partition 0, its data in partition 1.
#include <cstddef>
#include <cstdint>

// The player that asked for the download. The object model of scripts lives above this
// layer, so the player makes the new empty script object its URL request entry is given.
class DownloadCallbackOwner {
public:
    virtual ~DownloadCallbackOwner() = default;
    virtual void RequestURLWithNewObject(const char* url, uint16_t method) = 0;
};

// The product manager's install step and signature check for downloaded package data; each
// returns the manager's own result code.
class AddInPackageSteps {
public:
    virtual ~AddInPackageSteps() = default;
    virtual int32_t InstallPackage(void* target, const uint8_t* data, uint32_t length, DownloadCallbackOwner* owner) = 0;
    virtual int32_t VerifyPackageSignature(void* target, const uint8_t* data, uint32_t length,
                                           DownloadCallbackOwner* owner) = 0;
};

class DownloadCallback {
public:
    // What Install and Verify answer while no product manager has installed its steps.
    static constexpr int32_t kNoPackageSteps = -1;

    explicit DownloadCallback(DownloadCallbackOwner* owner) : owner_(owner) {}
    virtual ~DownloadCallback();
    DownloadCallback(const DownloadCallback&) = delete;
    DownloadCallback& operator=(const DownloadCallback&) = delete;

    static void* operator new(size_t size);
    static void operator delete(void* p);

    virtual void SetDataLength(int32_t length) { dataLength_ = length; }
    virtual void SetCounter(int32_t counter) { counter_ = counter; }
    // Takes ownership of `buffer` (a FixedMalloc partition 1 block); counter and length
    // become `value`.
    virtual void Attach(uint8_t* buffer, int32_t value);
    // Drops the data and asks the owner to request `url`; always true.
    virtual bool Request(const char* url, uint16_t method);
    virtual bool Get(int32_t* counter, int32_t* dataLength) const;
    virtual int32_t Install(void* target);
    virtual int32_t Verify(void* target);

    // The product manager installs its steps once; null takes them away.
    static void SetPackageSteps(AddInPackageSteps* steps);

    DownloadCallbackOwner* Owner() const { return owner_; }
    const uint8_t* Data() const { return data_; }

private:
    void FreeData();

    DownloadCallbackOwner* owner_;
    int32_t counter_ = 0;
    int32_t dataLength_ = 0;
    uint8_t* data_ = nullptr;
};
