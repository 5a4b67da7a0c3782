/*
 * Keeps the list of pictures that make up the caption frame and draws them in the order they were
 * added. Each public method takes the frame's lock, and the joint region is rebuilt whenever a
 * picture is added or removed.
 */
#include "mediaengine/captions/CaptionFrame.h"

#include <algorithm>

CaptionFrame::CaptionFrame() { lock_.Init(); }

CaptionFrame::~CaptionFrame() { lock_.Destroy(); }

bool CaptionFrame::DrawInto(const VideoFrameBuffer& target) {
    MutexLocker l(&lock_);
    bool drew = false;
    for (VideoPicture* p : pictures_) drew |= p->DrawInto(target);
    return drew;
}

void CaptionFrame::SetSize(int32_t width, int32_t height) {
    MutexLocker l(&lock_);
    VideoBuffer::SetSize(width, height);
}

// The caller must hold lock_. Regions are copied in here, so a picture whose region changes later
// must be added again to be counted.
void CaptionFrame::Recompute() {
    region_ = DirtyRegion();
    for (VideoPicture* p : pictures_) Union(region_, p->region);
}

void CaptionFrame::Add(VideoPicture* picture) {
    MutexLocker l(&lock_);
    if (std::find(pictures_.begin(), pictures_.end(), picture) == pictures_.end()) pictures_.push_back(picture);
    Recompute();
}

// Removing a picture that is not held changes nothing.
void CaptionFrame::Remove(VideoPicture* picture) {
    MutexLocker l(&lock_);
    pictures_.erase(std::remove(pictures_.begin(), pictures_.end(), picture), pictures_.end());
    Recompute();
}

bool CaptionFrame::Holds(const VideoPicture* picture) {
    MutexLocker l(&lock_);
    return std::find(pictures_.begin(), pictures_.end(), picture) != pictures_.end();
}

size_t CaptionFrame::Count() {
    MutexLocker l(&lock_);
    return pictures_.size();
}

DirtyRect CaptionFrame::OthersBounds(const VideoPicture* except) {
    MutexLocker l(&lock_);
    DirtyRegion others;
    for (VideoPicture* p : pictures_)
        if (p != except) Union(others, p->region);
    return others.bounds;
}

DirtyRegion CaptionFrame::Region() {
    MutexLocker l(&lock_);
    return region_;
}
