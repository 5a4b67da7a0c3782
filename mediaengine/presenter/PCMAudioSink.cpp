#include "mediaengine/presenter/PCMAudioSink.h"

#include <algorithm>

#include "mediaengine/presenter/Presenter.h"

PCMAudioSink::PCMAudioSink(IEngine* e) {
    engine = e;
    type = kPCMAudioSink;
}

void PCMAudioSink::SetPlaybackRate(float rate) {
    rate_ = rate == rate ? std::clamp(rate, kLeastRate, kMostRate) : 1.0f;
    if (presenter_) presenter_->SetPlaybackRate(rate_);
}
