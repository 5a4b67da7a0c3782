/*
 * Recycles pictures through two lists under one lock: provided_ for the video output's own, kept_
 * for those in plain memory. CreatePicture takes from them or has a new picture made,
 * ReturnPicture files one back by its kind, and what leaves the pool goes through DiscardLocked.
 */
#include "mediaengine/presenter/FramePool.h"

#include "mediaengine/decode/SoftwareVideoFrame.h"

// Hands kept pictures back to the provider, which must therefore still be alive or have been unset
// through SetProvider.
FramePool::~FramePool() { Flush(); }

// The caller holds lock_. ReleaseBuffer runs under it, so a provider must not call back into the
// pool from there.
void FramePool::DiscardLocked(std::unique_ptr<VideoBuffer> picture, std::vector<std::unique_ptr<VideoBuffer>>& gone) {
    if (!picture) return;
    if (picture->GetKind() != 0 && provider_)
        provider_->ReleaseBuffer(std::move(picture));
    else
        gone.push_back(std::move(picture));  // destroyed outside the lock
}

std::unique_ptr<VideoBuffer> FramePool::CreatePicture(int32_t width, int32_t height, int32_t format, int32_t alignment,
                                                      int32_t flags) {
    // Declared outside the locked block so that the pictures in it are destroyed after the lock is
    // released, on the early returns too.
    std::vector<std::unique_ptr<VideoBuffer>> gone;
    {
        std::lock_guard<std::mutex> l(lock_);
        if (!(flags & kBypassProvider)) {
            while (!provided_.empty()) {
                std::unique_ptr<VideoBuffer> p = std::move(provided_.back());
                provided_.pop_back();
                if ((p->GetWidth() == width && p->GetHeight() == height) || p->Resize(width, height)) return p;
                DiscardLocked(std::move(p), gone);
            }
            if (provider_) {
                if (std::unique_ptr<VideoBuffer> p = provider_->AcquireBuffer(width, height, format, alignment)) {
                    providerHandedOut_ = true;
                    return p;
                }
            }
        }
        while (!kept_.empty()) {
            std::unique_ptr<VideoBuffer> p = std::move(kept_.back());
            kept_.pop_back();
            // Null for a picture of another class, which is then discarded like one that does not
            // fit.
            auto* own = dynamic_cast<SoftwareVideoFrame*>(p.get());
            // Rows laid out for the request: the same size, or one that shrinks to it in place.
            if (own && own->GetFormat() == format && own->GetAlignment() == alignment &&
                ((own->GetWidth() == width && own->GetHeight() == height) || own->Resize(width, height))) {
                own->SetDisplaySize(width, height);
                return p;
            }
            DiscardLocked(std::move(p), gone);
        }
    }
    // Allocates without holding the lock. The bypass flag is the pool's own and is masked out.
    std::unique_ptr<VideoBuffer> made =
        SoftwarePictureFactory(engine_).CreatePicture(width, height, format, alignment, flags & ~kBypassProvider);
    if (made) {
        std::lock_guard<std::mutex> l(lock_);
        ++made_;
    }
    return made;
}

void FramePool::ReturnPicture(std::unique_ptr<VideoBuffer> picture) {
    if (!picture) return;
    std::vector<std::unique_ptr<VideoBuffer>> gone;
    // Taken after gone is declared: locals are destroyed in reverse order, so the lock is released
    // before the pictures go.
    std::lock_guard<std::mutex> l(lock_);
    auto& into = picture->GetKind() != 0 ? provided_ : kept_;
    if (into.size() < kMostKept)
        into.push_back(std::move(picture));
    else
        DiscardLocked(std::move(picture), gone);
}

void FramePool::Discard(std::unique_ptr<VideoBuffer> picture) {
    std::vector<std::unique_ptr<VideoBuffer>> gone;
    std::lock_guard<std::mutex> l(lock_);
    DiscardLocked(std::move(picture), gone);
}

void FramePool::Flush() {
    std::vector<std::unique_ptr<VideoBuffer>> gone;
    std::lock_guard<std::mutex> l(lock_);
    for (auto* from : {&provided_, &kept_}) {
        for (auto& p : *from) DiscardLocked(std::move(p), gone);
        from->clear();
    }
    providerHandedOut_ = false;
}

void FramePool::SetProvider(FrameProvider* provider) {
    // Kept pictures stay where they are and later go to whichever provider is set then, so call
    // Flush before switching outputs.
    std::lock_guard<std::mutex> l(lock_);
    provider_ = provider;
}

bool FramePool::ProviderHandedOut() {
    std::lock_guard<std::mutex> l(lock_);
    return providerHandedOut_;
}

size_t FramePool::Kept() {
    std::lock_guard<std::mutex> l(lock_);
    return kept_.size() + provided_.size();
}
