// Which WebVTT cues are shown at a media time: the cues of every document
// active at the time mapped into the document's own time base.
#include <cmath>
#include <cstdint>

#include "mediaengine/captions/ClosedCaptions.h"
#include "mediaengine/streaming/HTTPStreamer.h"
#include "mediaengine/streaming/PeriodTimeline.h"

namespace {

// Held within int64: a cue hours past its range (or an offset that is no number) has a time
// the comparisons can still use.
int64_t CueNs(double seconds) {
    const double ns = seconds * 1e9 + 0.5;
    if (std::isnan(ns)) return 0;
    if (ns >= 9223372036854775807.0) return INT64_MAX;
    if (ns <= -9223372036854775807.0) return INT64_MIN;
    return int64_t(ns);
}

bool SameCue(const WebVTTCue& a, const WebVTTCue& b) {
    return a.identifier == b.identifier && a.vertical == b.vertical && a.snapToLines == b.snapToLines &&
           a.lineAuto == b.lineAuto && a.line == b.line && a.position == b.position && a.size == b.size &&
           a.align == b.align && a.text == b.text && a.start == b.start && a.end == b.end;
}

// The last timestamp inside the cue's text not later than t, in document
// order from the cue's start.
void WalkTimestamps(const WebVTTNode& node, int64_t t, double* state, bool* stopped) {
    for (const auto& child : node.children) {
        if (*stopped) return;
        if (child->type == kVttTimestamp) {
            if (CueNs(child->time) > t) {
                *stopped = true;
                return;
            }
            *state = child->time;
        }
        WalkTimestamps(*child, t, state, stopped);
    }
}

double TimestampState(const WebVTTCue& cue, int64_t t) {
    double state = cue.start;
    bool stopped = false;
    if (std::unique_ptr<WebVTTNode> tree = ParseCueText(cue.text)) WalkTimestamps(*tree, t, &state, &stopped);
    return state;
}

}  // namespace

void ClosedCaptions::UpdateCues(int64_t t) {
    if (!enabled_) return;
    // Only the documents of the period playing count.
    const void* tag = nullptr;
    PresenterLink* presenter = nullptr;
    {
        MutexLocker l(&attachLock_);
        presenter = presenter_;
        PeriodTimeline* timeline = nullptr;
        if (streamer_ && streamer_->GetTimeline(&timeline) == 0 && timeline) {
            int64_t local = t;
            tag = timeline->GetPeriodTag(timeline->GetPeriodIndexAt(&local));
        }
    }
    std::vector<const WebVTTCue*> active;
    std::vector<double> states;
    for (size_t i = 0; i < lists_.size(); ++i) {
        if (listTags_[i] != tag) continue;
        const WebVTTCueList& list = *lists_[i];
        int64_t d = t;
        if (presenter) {
            d = presenter->MapMediaTime(t, listDiscontinuities_[i]);
            if (d == kNoMediaTimeMapping) continue;
        }
        // The document's own time line: its X-TIMESTAMP-MAP offset, within a day.
        d += CueNs(std::fmod(list.timeOffset, 86400.0));
        if (list.cues.empty() || d < CueNs(list.cues.front()->start)) continue;
        for (const auto& cue : list.cues) {
            if (CueNs(cue->start) > d || d > CueNs(cue->end)) continue;
            bool repeated = false;
            for (const WebVTTCue* other : active) repeated |= other->owner != cue->owner && SameCue(*other, *cue);
            if (repeated) continue;
            active.push_back(cue.get());
            states.push_back(TimestampState(*cue, d));
        }
    }
    if (active == shown_ && states == shownStates_) return;
    shown_ = std::move(active);
    shownStates_ = std::move(states);
    DrawCues();
}
