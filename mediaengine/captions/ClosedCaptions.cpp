/*
 * Turns calls from the presenter, the streamer and the application into Messages, which one worker
 * thread handles in the order they were posted. Handle passes caption pairs and packets to the two
 * decoders, and gives styles, clock ticks, clears and WebVTT documents to the methods at the end.
 * The clock drives more than time: each tick also looks for a new video rectangle, ends a CEA-708
 * delay and chooses WebVTT cues. queueLock_ guards the queue, attachLock_ the presenter and
 * streamer, outputLock_ the output. When the thread did not start, Post handles the message on the
 * caller's thread instead.
 */
#include "mediaengine/captions/ClosedCaptions.h"

#include <cstring>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/manifests/TrackDescriptionSet.h"
#include "mediaengine/streaming/HTTPStreamer.h"

namespace {

// Media times here are in nanoseconds.
constexpr int64_t kSecond = 1000000000;

EngineComponent* MakeClosedCaptions(IEngine* engine, int32_t* size) {
    *size = int32_t(sizeof(ClosedCaptions));
    return new ClosedCaptions(engine);
}

}  // namespace

void RegisterClosedCaptions() { RegisterComponentMaker(kClosedCaptions, MakeClosedCaptions); }

// Locks, events and the presenter side's owner are set up before the thread starts, because Run
// takes queueLock_ and may wait on wake_ at once.
ClosedCaptions::ClosedCaptions(IEngine* e) : cea608_(this), cea708_(this) {
    engine = e;
    type = kClosedCaptions;
    queueLock_.Init();
    outputLock_.Init();
    attachLock_.Init();
    presenterSide_.owner = this;
    layoutFactory_ = AcquireTextLayoutFactory(0);
    wake_.Init(true);
    idle_.Init(false);
    thread_.Create();
    threaded_ = thread_.Start("ClosedCaptionThread", ThreadBody, this);
}

// The order matters: stop and join the worker, detach from the sources, drop the output, and only
// then free what they used. Messages still queued are not handled, but their samples' references
// are given back. The pictures leave frame_ while the surfaces holding them still exist, and the
// locks go last because the detaching above takes them.
ClosedCaptions::~ClosedCaptions() {
    {
        MutexLocker l(&queueLock_);
        running_ = false;
    }
    wake_.Signal();
    // The worker ends after the message in hand; what it touches is freed below, so it is
    // waited for however long that message takes.
    if (threaded_) thread_.Join(&kWaitForever);
    AttachPresenter(nullptr);
    AttachStreamer(nullptr);
    {
        MutexLocker l(&outputLock_);
        output_ = nullptr;
    }
    for (Message* m = head_; m;) {
        Message* next = m->next;
        if (m->sample) m->sample->Release();
        delete m;
        m = next;
    }
    for (Surface& surface : surfaces_) frame_.Remove(&surface.picture);
    if (layoutFactory_) layoutFactory_->Release();
    thread_.Destroy();
    attachLock_.Destroy();
    idle_.Destroy();
    wake_.Destroy();
    outputLock_.Destroy();
    queueLock_.Destroy();
}

void ClosedCaptions::ThreadBody(Thread*, void* self) { static_cast<ClosedCaptions*>(self)->Run(); }

// Takes one message at a time and handles it outside queueLock_, so callers can go on posting
// during a long render. Put-off window renders run only once the queue is empty.
void ClosedCaptions::Run() {
    for (;;) {
        Message* m = nullptr;
        {
            MutexLocker l(&queueLock_);
            if (!running_) break;
            m = head_;
            if (m) {
                head_ = m->next;
                if (!head_) tail_ = nullptr;
                // Set under the same lock that empties the queue, so WaitForIdle cannot take an
                // empty queue for idle while a message is in hand. It stays set through the
                // put-off renders too, as the branch below clears it only when none are pending.
                busy_ = true;
            } else if (!pendingWindows_) {
                busy_ = false;
                idle_.Signal();
            }
        }
        if (!m) {
            if (pendingWindows_) {
                // The renders put off while caption data was still queued, every window's.
                const uint8_t pending = pendingWindows_;
                // Cleared before the loop, so a bit set again during rendering is kept for the
                // next pass. A mask of 5 renders windows 0 and 2.
                pendingWindows_ = 0;
                for (int w = 0; w < 8; ++w)
                    if (pending >> w & 1) RenderWindow(w, true);
                continue;
            }
            wake_.Wait(&kWaitForever);
            continue;
        }
        Handle(*m);
        if (m->sample) m->sample->Release();
        delete m;
    }
}

// Takes ownership of m: it is deleted after handling, here or in Run, or by the destructor if it
// is never reached. Its sample reference is released at the same point.
void ClosedCaptions::Post(Message* m) {
    if (!threaded_) {
        // Without a kernel no thread runs: the caller's thread does the work.
        MutexLocker l(&queueLock_);
        Handle(*m);
        if (m->sample) m->sample->Release();
        delete m;
        return;
    }
    MutexLocker l(&queueLock_);
    if (tail_) tail_->next = m;
    else head_ = m;
    tail_ = m;
    // Reset under the lock together with the append, so an idle signal from before this message
    // does not outlast it.
    idle_.Reset();
    wake_.Signal();
}

void ClosedCaptions::PostSimple(int32_t kind) {
    auto* m = new Message;
    m->kind = kind;
    Post(m);
}

// The queue state decides, and the event only shortens the wait between checks. Time is counted in
// 10 ms steps, not measured: a timeout of 25 ms checks at 0, 10 and 20 ms, and a wait ended early
// still counts as a full step.
bool ClosedCaptions::WaitForIdle(int64_t timeoutNs) {
    const int64_t step = 10000000;
    for (int64_t waited = 0; waited <= timeoutNs; waited += step) {
        {
            MutexLocker l(&queueLock_);
            if (!head_ && !busy_) return true;
        }
        idle_.Wait(&step);
    }
    return false;
}

// The flag changes at once on the caller's thread, and Handle copies it to a decoder before each
// pair or packet. Only disabling posts a clear, to take away what is on the screen.
void ClosedCaptions::SetEnabled(bool enabled) {
    enabled_ = enabled;
    if (!enabled) PostSimple(kClear);
}

// The strings are copied into the message, so the caller's arrays need not outlive the call. A
// null key or value becomes an empty string, since std::string cannot be built from null.
void ClosedCaptions::SetStyle(const char* const* keys, const char* const* values, int32_t count) {
    auto* m = new Message;
    m->kind = kStyle;
    for (int32_t i = 0; i < count; ++i) {
        m->keys.push_back(keys[i] ? keys[i] : "");
        m->values.push_back(values[i] ? values[i] : "");
    }
    Post(m);
}

void ClosedCaptions::AttachPresenter(PresenterLink* presenter) {
    MutexLocker l(&attachLock_);
    if (presenter_) presenter_->RemoveListener(&presenterSide_);
    presenter_ = presenter;
    if (presenter_) presenter_->AddListener(&presenterSide_);
}

void ClosedCaptions::AttachStreamer(HTTPStreamer* streamer) {
    MutexLocker l(&attachLock_);
    if (streamer_) streamer_->RemoveListener(&streamerSide_);
    streamer_ = streamer;
    if (streamer_) streamer_->SetListener(&streamerSide_);
}

void ClosedCaptions::SetListener(CaptionOutput* output) {
    MutexLocker l(&outputLock_);
    output_ = output;
}

void ClosedCaptions::GetTracks(TrackDescriptionSet* tracks) {
    static const char* const kNames[] = {"CC1", "CC2", "CC3", "CC4", "CS1", "CS2", "CS3", "CS4", "CS5", "CS6"};
    for (int i = 0; i < 10; ++i) {
        TrackEntry e;
        e.name = kNames[i];
        // The kind has the same values as the mode SelectTrack takes: 0 for the CEA-608 channels,
        // 1 for the CEA-708 services.
        e.kind = i < 4 ? 0 : 1;
        tracks->AddText(e);
    }
}

// Pairs and packets already queued are decoded with the new selection, because Handle reads it
// when their turn comes. The clear posted after them wipes whatever they and the old track left.
void ClosedCaptions::SelectTrack(int32_t mode, int32_t index) {
    mode_ = uint8_t(mode);
    service_ = uint8_t(index);
    PostSimple(kClear);
}

void ClosedCaptions::FeedWebVTTSample(MediaSample* sample) {
    if (!sample) return;
    // The queue holds its own reference, so the caller may release the sample as soon as this
    // returns.
    sample->AddRef();
    auto* m = new Message;
    m->kind = kVttSample;
    m->sample = sample;
    Post(m);
}

void ClosedCaptions::Flush() { PostSimple(kDropCues); }

// Only the first two letters count, so "ar-EG" is right to left as well. A null code keeps the
// present direction. DrawCues uses the adjustment to narrow and flatten the text.
void ClosedCaptions::SetLanguage(const char* code) {
    if (!code) return;
    const bool rtl = strncmp(code, "ar", 2) == 0 || strncmp(code, "he", 2) == 0;
    rightToLeft_ = rtl;
    lineAdjustment_ = rtl ? 0.22 : 0;
}

void ClosedCaptions::OnSample(MediaSample* sample) {
    if (!sample) return;
    if (sample->sampleType == kSampleWebVTTDocument) FeedWebVTTSample(sample);
    else if (sample->sampleType == kSampleCaptionData) ScanSei(sample);
}

void ClosedCaptions::OnTime(int64_t t) {
    auto* m = new Message;
    m->kind = kTime;
    m->time = t;
    Post(m);
}

void ClosedCaptions::OnStateChange(int32_t state) {
    if (state == 1) PostSimple(kClear);
}

void ClosedCaptions::Reset() { PostSimple(kClear); }

void ClosedCaptions::GetVideoRect(int32_t rect[4]) const { memcpy(rect, videoRect_, sizeof videoRect_); }

// Told from the worker while the playback link may detach the streamer: under the lock that
// detaching takes, so a streamer being let go is never reached.
void ClosedCaptions::OnChannelPresent(int channel) {
    MutexLocker l(&attachLock_);
    if (streamer_) streamer_->OnCaptionServiceSeen(0, channel);
}

// The 1 marks a CEA-708 service, as the 0 above marks a CEA-608 channel.
void ClosedCaptions::OnServicePresent(int serviceIndex) {
    MutexLocker l(&attachLock_);
    if (streamer_) streamer_->OnCaptionServiceSeen(1, serviceIndex);
}

void ClosedCaptions::Handle(Message& m) {
    switch (m.kind) {
        case kPair:
            cea608_.enabled = enabled_;
            cea608_.mode608 = mode_ == kCaptionsCEA608;
            cea608_.selectedChannel = service_;
            cea608_.OnPair(m.bytes[0], m.bytes[1], m.field);
            break;
        case kPacket:
            cea708_.enabled = enabled_;
            cea708_.mode708 = mode_ == kCaptionsCEA708;
            cea708_.selectedService = service_;
            cea708_.OnPacket(m.bytes, m.length, currentTime_);
            break;
        case kVttSample: HandleVttDocument(m.sample); break;
        case kDropCues: DropCues(); break;
        case kStyle: {
            // Kept from before the loop, since any of the keys may change the font.
            const uint8_t kind = style_.fontKind;
            for (size_t i = 0; i < m.keys.size(); ++i)
                if (ApplyCaptionStyle(style_, m.keys[i].c_str(), m.values[i].c_str()) == kStyleRelayout) Relayout();
            // Another font measures its own reference glyph, or its text would not fill the cells.
            if (style_.fontKind != kind) referenceMeasured_ = false;
            PostSimple(kRedraw);
            break;
        }
        case kRedraw: Redraw(); break;
        case kTime: HandleTime(m.time); break;
        case kClear: HandleClear(); break;
        default: break;
    }
}

void ClosedCaptions::HandleTime(int64_t t) {
    // A jump back of more than half a second, or ahead by more than ten,
    // leaves nothing of what was shown valid.
    if (timeSeen_ && (t + kSecond / 2 < currentTime_ || t > currentTime_ + 10 * kSecond)) HandleClear();
    timeSeen_ = true;
    currentTime_ = t;
    {
        MutexLocker l(&outputLock_);
        // The rectangle is asked for on each tick, and that is how a resized video is noticed. An
        // empty rectangle is ignored, so the last good layout stays in use.
        if (output_) {
            int32_t r[4] = {};
            output_->GetVideoRect(&r[0], &r[1], &r[2], &r[3]);
            if (memcmp(r, videoRect_, sizeof r) != 0 && r[2] > 0 && r[3] > 0) {
                memcpy(videoRect_, r, sizeof r);
                videoWidth_ = r[2];
                videoHeight_ = r[3];
                Relayout();
            }
        }
    }
    // The delay counts tenths of a second, 0 meaning none: a delay of 15 ends on the first tick
    // more than 1.5 s after delayStart.
    if (cea708_.delay != 0 && t - cea708_.delayStart > int64_t(cea708_.delay) * (kSecond / 10)) cea708_.EndDelay(t);
    if (mode_ == kCaptionsWebVTT) UpdateCues(t);
}

// Blanks pictures, cells and decoder state but keeps the loaded cue lists, so cues can be chosen
// again after a jump in time; only DropCues empties those.
void ClosedCaptions::HandleClear() {
    for (int i = 0; i < 8; ++i) ClearSurface(i);
    for (CaptionWindow* windows : {cea608_.windows, cea708_.windows, vttWindows_}) {
        // The arrays have become plain pointers, so the count is chosen by comparison: two windows
        // for CEA-608, eight for the others.
        const int n = windows == cea608_.windows ? 2 : 8;
        for (int i = 0; i < n; ++i)
            for (auto& row : windows[i].cells)
                for (CaptionCell& c : row) c = CaptionCell();
    }
    cea608_.current = cea608_.displayed = 0;
    cea608_.Clear();
    cea708_.current = 0;
    for (CaptionWindow& w : vttWindows_) w = CaptionWindow();
    // The WebVTT windows were just reset to undefined, so DrawCues has to define them again and
    // give them buffers.
    vttWindowsMade_ = false;
    pendingWindows_ = 0;
    Relayout();
    PublishFrame();
}

// Does nothing until a video size is known. Windows already defined get a new pixel buffer for
// their new grid, and the redraw is posted rather than run here.
void ClosedCaptions::Relayout() {
    if (videoWidth_ <= 0 || videoHeight_ <= 0) return;
    insets_ = CaptionSafeInsets(mode_, videoWidth_, videoHeight_, style_.safeAreaSet, style_.safeArea);
    cea708_.layoutKnown = true;
    frame_.SetSize(videoWidth_, videoHeight_);
    for (int i = 0; i < 8; ++i) {
        // A size the viewer chose wins over the window's pen size.
        const int32_t pen = style_.size ? style_.size - 1 : mode_ == kCaptionsCEA708 ? cea708_.windows[i].penSize : 1;
        grids_[i] = CaptionGridFor(mode_, videoWidth_, videoHeight_, insets_, pen);
        if (mode_ == kCaptionsWebVTT && i < 4) {
            vttWindows_[i].columns = uint8_t(grids_[i].gridColumns);
            vttWindows_[i].rows = uint8_t(grids_[i].gridRows);
        }
        if (Window(i).defined) NewPixelBuffer(i, false);
    }
    if (enabled_) PostSimple(kRedraw);
}

void ClosedCaptions::HandleVttDocument(MediaSample* sample) {
    if (!sample || !sample->data || sample->size <= 0) return;
    std::unique_ptr<WebVTTCueList> list =
        ParseWebVTTDocument(std::string(reinterpret_cast<const char*>(sample->data), size_t(sample->size)));
    if (!list) return;
    lists_.push_back(std::move(list));
    // The three vectors run in parallel: one index means one document, so they must grow and be
    // emptied together.
    listTags_.push_back(reinterpret_cast<const void*>(uintptr_t(sample->extra)));
    listDiscontinuities_.push_back(int32_t(sample->extra2));
}

// shown_ holds bare pointers to cues, so it is emptied along with the lists.
void ClosedCaptions::DropCues() {
    shown_.clear();
    shownStates_.clear();
    lists_.clear();
    listTags_.clear();
    listDiscontinuities_.clear();
}
