#include "mediaengine/presenter/FramePool.h"

#include "mediaengine/decode/SoftwareVideoFrame.h"

std::unique_ptr<VideoBuffer> FramePool::CreatePicture(int32_t width, int32_t height, int32_t format, int32_t alignment,
                                                      int32_t flags) {
    std::vector<std::unique_ptr<VideoBuffer>> unfit;  // destroyed outside the lock
    {
        std::lock_guard<std::mutex> l(lock_);
        while (!kept_.empty()) {
            std::unique_ptr<VideoBuffer> p = std::move(kept_.back());
            kept_.pop_back();
            auto* own = dynamic_cast<SoftwareVideoFrame*>(p.get());
            if (own && own->GetWidth() == width && own->GetHeight() == height && own->GetFormat() == format &&
                own->GetAlignment() == alignment) {
                own->SetDisplaySize(width, height);
                return p;
            }
            unfit.push_back(std::move(p));
        }
    }
    std::unique_ptr<VideoBuffer> made =
        SoftwarePictureFactory(engine_).CreatePicture(width, height, format, alignment, flags);
    if (made) {
        std::lock_guard<std::mutex> l(lock_);
        ++made_;
    }
    return made;
}

void FramePool::ReturnPicture(std::unique_ptr<VideoBuffer> picture) {
    if (!picture) return;
    std::lock_guard<std::mutex> l(lock_);
    if (kept_.size() < kMostKept) kept_.push_back(std::move(picture));
}

void FramePool::Flush() {
    std::vector<std::unique_ptr<VideoBuffer>> gone;
    std::lock_guard<std::mutex> l(lock_);
    gone.swap(kept_);
}

size_t FramePool::Kept() {
    std::lock_guard<std::mutex> l(lock_);
    return kept_.size();
}
