#include "core/DownloadCallback.h"

#include <atomic>

#include "gc/FixedMalloc.h"

namespace {
std::atomic<AddInPackageSteps*> sSteps{nullptr};
}

void* DownloadCallback::operator new(size_t size)
{
    return corvex::FixedMalloc::allocInPartition(size, corvex::FixedMalloc::kZero, corvex::FixedMalloc::kDefault);
}

void DownloadCallback::operator delete(void* p) { corvex::FixedMalloc::freeInPartition(p, corvex::FixedMalloc::kDefault); }

DownloadCallback::~DownloadCallback() { FreeData(); }

void DownloadCallback::FreeData()
{
    if (data_) corvex::FixedMalloc::freeData(data_);
    data_ = nullptr;
}

void DownloadCallback::Attach(uint8_t* buffer, int32_t value)
{
    // A buffer attached before would otherwise be lost: the object owns what it holds.
    if (buffer != data_) FreeData();
    data_ = buffer;
    counter_ = dataLength_ = value;
}

bool DownloadCallback::Request(const char* url, uint16_t method)
{
    FreeData();
    counter_ = dataLength_ = 0;
    if (owner_) owner_->RequestURLWithNewObject(url, method);
    return true;
}

bool DownloadCallback::Get(int32_t* counter, int32_t* dataLength) const
{
    if (counter) *counter = counter_;
    if (dataLength) *dataLength = dataLength_;
    return true;
}

int32_t DownloadCallback::Install(void* target)
{
    AddInPackageSteps* steps = sSteps.load(std::memory_order_acquire);
    return steps ? steps->InstallPackage(target, data_, uint32_t(dataLength_), owner_) : kNoPackageSteps;
}

int32_t DownloadCallback::Verify(void* target)
{
    AddInPackageSteps* steps = sSteps.load(std::memory_order_acquire);
    return steps ? steps->VerifyPackageSignature(target, data_, uint32_t(dataLength_), owner_) : kNoPackageSteps;
}

void DownloadCallback::SetPackageSteps(AddInPackageSteps* steps) { sSteps.store(steps, std::memory_order_release); }
