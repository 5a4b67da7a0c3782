// The back end's command worker: the player thread copies each queued clear or draw into a
// ring of 64 records, which one worker thread carries out in order. The ring keeps the
// references of its records until a slot is reused or the worker stops, so a resource a
// queued command names lives at least as long as the command.
#include <memory>

#include "core/PlatformCriticalSection.h"
#include "host/TSafeThread.h"
#include "host/TThreadWait.h"
#include "kestrel/stage3d/Context3DBackend.h"

namespace kestrel_stage3d {

namespace {
// The thread kind the player's log names the worker by.
constexpr int32_t kWorkerThreadKind = 128;
constexpr uint32_t kStopWaitMs = 2000;
}  // namespace

bool Context3DBackend::StartWorker()
{
    if (workerEnabled_)
        return true;
    stop_ = false;
    writeIndex_ = 0;
    readIndex_ = 0;
    ring_ = std::make_unique<Context3DDrawState[]>(kRingSize);
    for (int32_t i = 0; i < kRingSize; ++i)
        ring_[i].SetDefaults();
    ringLock_ = std::make_unique<PlatformCriticalSection>();
    resourceLock_ = std::make_unique<PlatformCriticalSection>();
    pinLock_ = std::make_unique<PlatformCriticalSection>();
    thread_ = std::make_unique<TSafeThread>(kWorkerThreadKind);
    workQueued_ = std::make_unique<TThreadWait>(thread_.get());
    slotFreed_ = std::make_unique<TThreadWait>(thread_.get());
    workerEnabled_ = true;
    if (!thread_->Start(&Context3DBackend::WorkerMain, this, 0, "Stage3DWorker")) {
        // Without a thread every command runs at once, as for a back end without a worker.
        workerEnabled_ = false;
        thread_.reset();
        workQueued_.reset();
        slotFreed_.reset();
        ring_.reset();
        return false;
    }
    return true;
}

bool Context3DBackend::WorkerIdle() const
{
    if (!workerEnabled_)
        return true;
    CriticalSectionLock hold(ringLock_.get());
    return readIndex_ == writeIndex_;
}

void Context3DBackend::WaitForWorker()
{
    if (!workerEnabled_)
        return;
    for (;;) {
        {
            CriticalSectionLock hold(ringLock_.get());
            if (readIndex_ == writeIndex_)
                return;
        }
        slotFreed_->Wait(TThreadWait::kForever);
    }
}

void Context3DBackend::QueueCommand()
{
    for (;;) {
        {
            CriticalSectionLock hold(ringLock_.get());
            if (readIndex_ != (writeIndex_ + 1) % kRingSize)
                break;
        }
        slotFreed_->Wait(TThreadWait::kForever);
    }
    PinStateResources(inlineState_);
    Context3DDrawState& slot = ring_[writeIndex_];
    ReleaseStateReferences(slot);
    slot = inlineState_;
    {
        CriticalSectionLock hold(ringLock_.get());
        writeIndex_ = (writeIndex_ + 1) % kRingSize;
    }
    workQueued_->Signal();
}

void Context3DBackend::WorkerMain(void* arg)
{
    auto* self = static_cast<Context3DBackend*>(arg);
    for (;;) {
        self->workQueued_->Wait(TThreadWait::kForever);
        for (;;) {
            uint32_t read;
            {
                CriticalSectionLock hold(self->ringLock_.get());
                if (self->stop_)
                    return;
                if (self->readIndex_ == self->writeIndex_)
                    break;
                read = self->readIndex_;
            }
            Context3DDrawState& slot = self->ring_[read];
            self->executing_ = &slot;
            self->Execute();
            self->UnpinStateResources(slot);
            self->executing_ = nullptr;
            {
                CriticalSectionLock hold(self->ringLock_.get());
                self->readIndex_ = (read + 1) % kRingSize;
            }
            self->slotFreed_->Signal();
        }
    }
}

namespace {
template <class F> void ForEachStateResource(Context3DDrawState& r, F f)
{
    if (r.indexBuffer)
        f(static_cast<Context3DResource*>(r.indexBuffer));
    if (r.program)
        f(static_cast<Context3DResource*>(r.program));
    for (Context3DVertexStream& s : r.vertexStreams)
        if (s.buffer)
            f(static_cast<Context3DResource*>(s.buffer));
    for (Context3DTextureBase* t : r.samplerTextures)
        if (t)
            f(static_cast<Context3DResource*>(t));
    for (Context3DColorOutput& o : r.colorOutputs)
        if (o.texture)
            f(static_cast<Context3DResource*>(o.texture));
}
}  // namespace

void Context3DBackend::PinStateResources(Context3DDrawState& record)
{
    CriticalSectionLock hold(pinLock_.get());
    ForEachStateResource(record, [](Context3DResource* r) {
        r->AddRef();
        r->queuedUses_.fetch_add(1);
    });
}

void Context3DBackend::UnpinStateResources(Context3DDrawState& record)
{
    CriticalSectionLock hold(pinLock_.get());
    ForEachStateResource(record, [](Context3DResource* r) { r->queuedUses_.fetch_sub(1); });
}

void Context3DBackend::ReleaseStateReferences(Context3DDrawState& record)
{
    ReplaceReference(record.program, static_cast<Context3DProgram*>(nullptr));
    ReplaceReference(record.indexBuffer, static_cast<Context3DIndexBuffer*>(nullptr));
    for (Context3DVertexStream& s : record.vertexStreams)
        ReplaceReference(s.buffer, static_cast<Context3DVertexBuffer*>(nullptr));
    for (Context3DTextureBase*& t : record.samplerTextures)
        ReplaceReference(t, static_cast<Context3DTextureBase*>(nullptr));
    for (Context3DColorOutput& o : record.colorOutputs)
        ReplaceReference(o.texture, static_cast<Context3DTextureBase*>(nullptr));
}

void Context3DBackend::StopWorker()
{
    if (!workerEnabled_)
        return;
    WaitForWorker();
    {
        CriticalSectionLock hold(ringLock_.get());
        stop_ = true;
    }
    workQueued_->Signal();
    // The locks and events below go with the thread: wait for it however long a loaded
    // machine takes to schedule its last pass.
    while (!thread_->StopAndWait(kStopWaitMs)) {
    }
    thread_.reset();
    workQueued_.reset();
    slotFreed_.reset();
    ringLock_.reset();
    pinLock_.reset();
    workerEnabled_ = false;
    for (int32_t i = 0; i < kRingSize; ++i)
        ReleaseStateReferences(ring_[i]);
    ring_.reset();
    resourceLock_.reset();
}

}  // namespace kestrel_stage3d
