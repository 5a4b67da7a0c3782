#pragma once
// The closed-caption component: CEA-608 and CEA-708 data from ATSC user data
// (fed directly or found in H.264 SEI units), WebVTT documents and the
// playback clock go to one worker thread, "ClosedCaptionThread", which runs
// the decoders and chooses the WebVTT cues to show.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mediaengine/captions/CEA608Decoder.h"
#include "mediaengine/captions/CEA708Decoder.h"
#include "mediaengine/captions/CaptionFonts.h"
#include "mediaengine/captions/CaptionFrame.h"
#include "mediaengine/captions/CaptionLayout.h"
#include "mediaengine/captions/CaptionStyle.h"
#include "mediaengine/captions/CaptionTextLayout.h"
#include "mediaengine/captions/WebVTTCues.h"
#include "mediaengine/engine/EngineComponent.h"
#include "mediaengine/engine/PresenterListener.h"
#include "mediaengine/kernel/Event.h"
#include "mediaengine/kernel/Mutex.h"
#include "mediaengine/kernel/Thread.h"
#include "mediaengine/streaming/ClosedCaptionsControl.h"
#include "mediaengine/streaming/StreamerListener.h"

class HTTPStreamer;
class MediaSample;

// What shows the caption pictures over the video; the component asks it for
// the video's rectangle on the screen. Called with the component's output lock held.
class CaptionOutput {
public:
    virtual ~CaptionOutput() = default;
    virtual void GetVideoRect(int32_t* x, int32_t* y, int32_t* width, int32_t* height) = 0;
    // Shows the frame over the video (null removes it); whether it was taken.
    virtual bool ShowCaptionFrame(CaptionFrame* frame) = 0;
    virtual bool HasCaptionFrame() = 0;
    // The region of the video, in video pixels, to draw again.
    virtual void InvalidateRegion(const DirtyRegion& region) = 0;
};

enum CaptionMode : uint8_t { kCaptionsCEA608 = 0, kCaptionsCEA708 = 1, kCaptionsWebVTT = 2 };

class ClosedCaptions : public EngineComponent,
                       public ClosedCaptionsControl,
                       private CEA608Output,
                       private CEA708Output {
public:
    explicit ClosedCaptions(IEngine* engine);
    ~ClosedCaptions() override;
    ClosedCaptions(const ClosedCaptions&) = delete;
    ClosedCaptions& operator=(const ClosedCaptions&) = delete;

    // An ITU-T T.35 payload: only ATSC A/53 ("GA94") caption data is read.
    void FeedUserData(const uint8_t* bytes, int32_t length);
    void SetEnabled(bool enabled) override;
    bool IsEnabled() override { return enabled_; }
    // Copies the settings and applies them on the worker.
    void SetStyle(const char* const* keys, const char* const* values, int32_t count);
    // Listens to the presenter's samples, times and state (null only detaches).
    void AttachPresenter(PresenterLink* presenter);
    void AttachStreamer(HTTPStreamer* streamer);
    void SetListener(CaptionOutput* output);
    void GetTracks(TrackDescriptionSet* tracks) override;
    // mode: 0 CEA-608 (index the channel CC1-CC4 as 0-3), 1 CEA-708 (the
    // service number minus 1), 2 WebVTT.
    void SelectTrack(int32_t mode, int32_t index) override;
    void FeedWebVTTSample(MediaSample* sample);
    // Drops every WebVTT cue.
    void Flush() override;
    void SetLanguage(const char* code) override;
    // A whole WebVTT document or one H.264 SEI unit; other samples are ignored.
    void OnSample(MediaSample* sample);
    void OnTime(int64_t mediaTimeNs);
    void OnStateChange(int32_t state);
    void Reset();

    // Until the worker has handled everything posted before; false on timeout.
    bool WaitForIdle(int64_t timeoutNs);
    // What the worker holds; read only while it is idle.
    const CaptionStyle& Style() const { return style_; }
    const CEA608Decoder& Cea608() const { return cea608_; }
    const CEA708Decoder& Cea708() const { return cea708_; }
    const std::vector<const WebVTTCue*>& ShownCues() const { return shown_; }
    size_t CueListCount() const { return lists_.size(); }
    bool RightToLeft() const { return rightToLeft_; }
    double LineAdjustment() const { return lineAdjustment_; }
    int64_t CurrentTime() const { return currentTime_; }
    void GetVideoRect(int32_t rect[4]) const;
    // The layout for the video size last reported: insets and each window's grid.
    const CaptionInsets& Insets() const { return insets_; }
    const CaptionGrid& Grid(int window) const { return grids_[window & 7]; }
    // A window's pixels (premultiplied ARGB, width x height) and where it is on the video.
    struct Surface {
        int32_t width = 0, height = 0;
        std::vector<uint32_t> pixels;
        DirtyRegion dirty;
        VideoPicture picture;
        int32_t x = 0, y = 0;  // video pixels, once placed
    };
    const Surface& WindowSurface(int window) const { return surfaces_[window & 7]; }
    CaptionFrame& Frame() { return frame_; }
    // The fonts' cache (the worker's).
    const CaptionFonts& Fonts() const { return fonts_; }

private:
    // One piece of work for the worker, in a singly linked queue.
    struct Message {
        Message* next = nullptr;
        int32_t kind = 0;
        uint8_t bytes[256] = {};
        int32_t length = 0;
        int32_t field = 0;
        int64_t time = 0;
        MediaSample* sample = nullptr;  // referenced until handled
        std::vector<std::string> keys, values;
    };
    enum MessageKind : int32_t {
        kPair = 0,
        kPacket = 1,
        kVttSample = 2,
        kDropCues = 3,
        kStyle = 4,
        kRedraw = 5,
        kTime = 6,
        kClear = 7,
    };

    static void ThreadBody(Thread*, void* self);
    void Run();
    void Post(Message* m);
    void PostSimple(int32_t kind);
    void Handle(Message& m);
    void HandleTime(int64_t t);
    void HandleClear();
    void HandleVttDocument(MediaSample* sample);
    void DropCues();
    void ParseCcData(const uint8_t* bytes, int32_t length);
    void PostPacket();
    void ScanSei(MediaSample* sample);
    // Chooses the WebVTT cues active at t.
    void UpdateCues(int64_t t);
    // The insets and grids for the stored video size, the mode and the sizes.
    void Relayout();

    // Drawing (CaptionDrawing.cpp).
    CaptionWindow& Window(int w);
    void NewPixelBuffer(int w, bool publish);
    void ResizeKeepingContent(int w);
    void RenderWindow(int w, bool forced);
    // size: the box to place instead of the whole buffer, or null.
    void PlaceWindow(int w, const TextBox* size);
    void RemoveWindowPicture(int w);
    void PublishFrame();
    void ClearSurface(int w);
    bool CaptionDataQueued();
    void MeasureReference();
    void Redraw();
    // WebVTT drawing (WebVTTCueDrawing.cpp).
    void DrawCues();

    // The decoders' side.
    void OnChannelPresent(int channel) override;
    void OnServicePresent(int serviceIndex) override;
    void Render(int window) override { RenderWindow(window, false); }
    void RemovePicture(int window) override;
    void Place(int window) override { PlaceWindow(window, nullptr); }
    void Remove(int window) override { RemoveWindowPicture(window); }
    void Erase(int window) override { ClearSurface(window); }
    void Publish() override { PublishFrame(); }
    void Resize(int window) override { ResizeKeepingContent(window); }

    // Registered with the streamer: nothing of its notifications is needed.
    struct StreamerSide : StreamerListener {
        void OnTrackInfoChanged(int32_t) override {}
        void OnNotification(int32_t, const UTF8String&, bool) override {}
        void OnTimelineEvent(int32_t, int64_t, int32_t, int64_t) override {}
    };

    // Registered with the presenter.
    struct PresenterSide : PresenterListener {
        ClosedCaptions* owner = nullptr;
        void OnClearRequest() override { owner->Reset(); }
        void OnSample(MediaSample* sample) override { owner->OnSample(sample); }
        void OnTime(int64_t t) override { owner->OnTime(t); }
        void OnStateChange(int32_t state) override { owner->OnStateChange(state); }
    };

    Thread thread_;
    Mutex queueLock_;
    Event wake_;
    Event idle_;
    Message* head_ = nullptr;
    Message* tail_ = nullptr;
    bool busy_ = false;
    bool threaded_ = false;
    bool running_ = true;

    Mutex attachLock_;
    PresenterLink* presenter_ = nullptr;
    PresenterSide presenterSide_;
    HTTPStreamer* streamer_ = nullptr;
    StreamerSide streamerSide_;
    Mutex outputLock_;
    CaptionOutput* output_ = nullptr;

    uint8_t mode_ = kCaptionsCEA608;
    uint8_t service_ = 0;
    bool enabled_ = false;
    bool rightToLeft_ = false;
    double lineAdjustment_ = 0;

    // Caller's side of the user data: the DTVCC packet being gathered.
    uint8_t packet_[256] = {};
    int32_t packetLength_ = 0;
    int64_t rememberedSeiTime_ = INT64_MIN;

    // The worker's.
    CEA608Decoder cea608_;
    CEA708Decoder cea708_;
    CaptionStyle style_;
    int64_t currentTime_ = 0;
    bool timeSeen_ = false;
    int32_t videoRect_[4] = {};
    int32_t videoWidth_ = 0, videoHeight_ = 0;
    CaptionInsets insets_;
    CaptionGrid grids_[8];
    std::vector<std::unique_ptr<WebVTTCueList>> lists_;
    std::vector<const void*> listTags_;
    std::vector<int32_t> listDiscontinuities_;
    std::vector<const WebVTTCue*> shown_;
    std::vector<double> shownStates_;

    // Drawing: one surface per window, the frame of the visible ones, the fonts and the
    // text layout, and the reference glyph's size at 12 pixels.
    Surface surfaces_[8];
    CaptionWindow vttWindows_[8];
    CaptionAnchor vttAnchors_[8];  // WebVTT boxes are anchored in pixels
    bool vttWindowsMade_ = false;
    CaptionFrame frame_;
    CaptionFonts fonts_;
    TextLayoutFactory* layoutFactory_ = nullptr;
    bool referenceMeasured_ = false;
    double referenceWidth_ = 0, referenceHeight_ = 0;
    uint8_t pendingWindows_ = 0;  // bit w: window w's render was put off
};

// Makes the component through the engine (type 21) from now on.
void RegisterClosedCaptions();
