#include "kestrel/platform/mac/ScriptedDisplayList.h"

#include <cairo.h>

#include <algorithm>
#include <memory>

#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "kestrel/avm1/ActionRunner.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/avm1/natives/SharedObjectNatives.h"
#include "kestrel/api/StageObject.h"
#include "kestrel/api/StageVideoObject.h"
#include "kestrel/api/StageVideoPlacement.h"
#include "kestrel/render/video/CanvasVideoPlane.h"
#include "kestrel/render/video/VideoDecompressor.h"
#include "kestrel/render/video/VideoNodeFrames.h"
#include "kestrel/platform/generic/PolicySocket.h"
#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/platform/mac/AssetCachePlatform.h"
#include "kestrel/platform/mac/CPUVideoPlane.h"
#include "kestrel/platform/mac/MacFileManager.h"
#include "kestrel/platform/mac/MacSystemInfo.h"
#include "kestrel/platform/mac/MacURLStreamProvider.h"
#include "kestrel/platform/mac/MovieFile.h"
#include "kestrel/platform/mac/MacCorePlayer.h"
#include "kestrel/platform/mac/PlayerAsyncJobQueue.h"
#include "kestrel/platform/mac/ScriptFileChooser.h"
#include "kestrel/platform/mac/ScriptFileTransfers.h"
#include "kestrel/platform/mac/OpenGLDisplayContext.h"
#include "kestrel/platform/mac/SoftwareDisplayContext.h"
#include "kestrel/platform/mac/StageVideoGpuPlane.h"
#include "kestrel/platform/mac/VDAStageVideoCodec.h"
#include "kestrel/platform/mac/XMLSocketConnection.h"
#include "kestrel/player/Capabilities.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/MicrophoneInstanceManager.h"
#include "kestrel/player/DeviceSensors.h"
#include "kestrel/player/LogPrintf.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/player/StreamVideoOutput.h"
#include "kestrel/net/storage/AssetCache.h"
#include "kestrel/net/storage/SharedObjectHome.h"
#include "kestrel/render/bitmapdata/LoadedImageDecode.h"
#include "kestrel/swf/RequestHeaders.h"

namespace {

corvex::GCHeap* Heap()
{
    if (!corvex::GCHeap::instance())
        corvex::GCHeap::createInstance(ApplicationHeapSettings());
    return corvex::GCHeap::instance();
}

} // namespace

PlayerAvmCore::TraceOutput TraceTo(FILE* out, const PlatformGlobals* globals)
{
    return [out, globals](const std::string& line) {
        // A trace the profiler takes goes nowhere else.
        if (CoreProfiler::TakeTrace(line.c_str())) return;
        if (LogFileWriter* log = LogChannels::writer.load(); log && globals && globals->TracesToFile()) {
            log->WriteTrace((line + "\n").c_str());
            return;
        }
        std::fwrite(line.data(), 1, line.size(), out);
        std::fputc('\n', out);
        std::fflush(out);
    };
}

ScriptedDisplayList::ScriptedDisplayList(PlayerAvmCore::TraceOutput trace, const corvex::GCConfig& collector,
                                         RasterGlobals* raster)
    : gc_(std::make_unique<corvex::GC>(Heap(), collector)),
      host_(std::make_unique<PlayerScriptHost>(gc_.get(), trace, raster))
{
    // The desktop player's movies start in gesture input, which a touch device that offers
    // gestures then delivers.
    host_->SetInitialInputMode(PlayerAvmCore::kGestures);
    // The player the loads are linked to hears every traced line as well.
    auto traced = [this, trace](const std::string& line) {
        // Nor to the debugger or telemetry.
        if (CoreProfiler::TakeTrace(line.c_str())) return;
        if (trace) trace(line);
        // A player that went before the list hears nothing.
        if (CorePlayer* player = tracePlayer_.load(); player && isPlayerAlive(player)) player->ScriptTrace(line);
    };
    actions_ = std::make_unique<avm1::ActionRunner>(*host_, nullptr, std::move(traced), gc_.get());
    actions_->onStageLayout = [this] {
        scriptLaidOutStage_ = true;
        if (onStageLayout_)
            onStageLayout_();
    };
    // A call that arrives between frames runs as the frames' scripts do (on the debugger's
    // thread when one is attached).
    host_->serviceLocalConnections = [this, serve = host_->serviceLocalConnections] {
        if (serve) RunScript(serve);
    };
    host_->runQueuedActions = [this, run = host_->runQueuedActions] {
        if (run) RunScript(run);
    };
    stageWindow_ = std::make_unique<ShellStageServices>(*actions_, *host_);
    // The ActionScript 1 and 2 Stage asks the same window for its screen.
    actions_->screenSize = [this](int32_t* width, int32_t* height) { stageWindow_->ScreenSize(width, height); };
    actions_->renderMode = [this] { return stageWindow_->RenderMode(); };
    actions_->viewScale = [this] { return double(host_->ContentScaleFactor()); };
    host_->SetStageServices(stageWindow_.get());
    // The player has one print job, whichever language's PrintJob makes it.
    avm1::SetPrintJobHome(actions_->Interp(), host_->printJob);
    // And one list of shared objects: a stored object both languages open is one record.
    host_->sharedObjects = std::make_shared<SharedObjectHome>();
    avm1::SetSharedObjectHome(actions_->Interp(), host_->sharedObjects);
    // And one manager of microphone instances: a microphone one language made is the one the
    // other finds.
    host_->microphones = std::make_shared<MicrophoneInstanceManager>();
    avm1::SetMicrophoneInstances(actions_->Interp(), host_->microphones);
    host_->releaseAvm1Captures = [this] {
        avm1::ReleaseCameras(actions_->Interp());
        avm1::ReleaseMicrophones(actions_->Interp());
    };
}

// The view's presentation of content past this version offers stage-video planes on any
// presenter.
constexpr int32_t kPlanesOnAnyPresenterAfterVersion = 25;
constexpr int32_t kStageVideoPlanes = 8;
// The placeholder's size (320 x 240 pixels) until a picture arrives.
constexpr int32_t kPlaceholderWidthTwips = 6400, kPlaceholderHeightTwips = 4800;
// Character id of script-made videos.
constexpr uint16_t kStageVideoCharacterId = 0xFFF7;

struct ShellStageServices::StageVideoSlot final : StreamStagePlanes {
    // The window may be going too: it is told nothing more.
    ~StageVideoSlot() override
    {
        window = nullptr;
        LetGoOfStream();
    }
    // A plane the stream's pictures are uploaded into and converted in, which the slot's
    // canvas plane paints; where the OpenGL presenter draws the planes it keeps their YUV too,
    // which goes on into the presenter's plane (PresentPlanes). A stream can start before the
    // window has its presenter: its plane keeps the YUV until a presenter shows whether it
    // draws planes.
    coreplayer::BufferedVideoPlane* CreatePlane() override
    {
        if (!window) return nullptr;
        auto* made = new coreplayer::CPUVideoPlane(nullptr);
        made->keepYUV = window->StreamPlanesKeepYUV();
        return made;
    }
    bool ShowPlane(coreplayer::BufferedVideoPlane* shown) override
    {
        auto* cpu = dynamic_cast<coreplayer::CPUVideoPlane*>(shown);
        if (!cpu || !video) return false;
        if (cpu != streamPlane) {
            streamPlane = cpu;
            plane->SetFrameSource(cpu);
            if (window) window->InvalidateVideoPlanes();
        }
        return true;
    }
    void PlaneGoing(coreplayer::BufferedVideoPlane* gone) override
    {
        if (gone != streamPlane) return;
        ForgetPlane();
        if (window) window->InvalidateVideoPlanes();
    }
    void Superseded() override
    {
        servedOutput.reset();
        ForgetPlane();
        DropDecoder();
    }
    // On the OpenGL presenter, while hardware decoding is allowed: a decoder whose pictures
    // the presenter draws from the decoder's own plane. The slot keeps a reference, and lets
    // go of the plane (out of the presenter's slots) when the stage video stops using it.
    KestrelVideo::VideoCodec* CreateDecoder(int32_t codec) override
    {
        DropDecoder();
        OpenGLDisplayContext* presenter = window ? window->PlanePresenter() : nullptr;
        if (codec != int32_t(KestrelVideo::kCodecH264) || !presenter || !window->HardwareDecodingAllowed())
            return nullptr;
        auto* withContext = dynamic_cast<NSOpenGLDisplayContext*>(presenter);
        hardware = presenter->CreateStageVideoPlane(&hardwareScreen,
                                                    withContext ? withContext->GetContextHooks() : nullptr);
        if (!hardware) return nullptr;
        hardware->AddRef();
        return hardware;
    }
    bool ShowDecoderPlane(coreplayer::VideoPlane* shown) override
    {
        if (!hardware || shown != &hardware->Plane() || !video || !window ||
            !hardware->Presenter() || hardware->Presenter() != window->PlanePresenter())
            return false;
        // The canvas plane takes the picture's size and crop, so that it is placed as the
        // picture is, and leaves its place open for the presenter.
        const coreplayer::VideoPlane& from = hardware->Plane();
        if (plane->width != from.width || plane->height != from.height || plane->cropLeft != from.cropLeft ||
            plane->cropTop != from.cropTop || plane->cropRight != from.cropRight ||
            plane->cropBottom != from.cropBottom) {
            plane->width = from.width;
            plane->height = from.height;
            plane->SetCrop(from.cropLeft, from.cropTop, from.cropRight, from.cropBottom);
            plane->UpdatePosition(false, true);
        }
        plane->presenterPicture = true;
        if (!hardwareShown) {
            hardwareShown = true;
            renderStatePending = true;
        }
        window->InvalidateVideoPlanes();
        return true;
    }
    void DropDecoder()
    {
        if (!hardware) return;
        hardware->Detach();
        hardware->Release();
        hardware = nullptr;
        hardwareShown = false;
        if (plane) plane->presenterPicture = false;
        if (window) window->InvalidateVideoPlanes();
    }
    // The stream's output is served by the slot's plane from now on.
    void ServeStream(StreamVideoOutput* output)
    {
        LetGoOfStream();
        if (!output) return;
        output->SetStagePlanes(this);
        servedOutput = output->weak_from_this();
    }
    // The stream's plane is no longer shown here; the stream frees it when it sees the stage
    // video gone from its targets.
    void LetGoOfStream()
    {
        if (std::shared_ptr<StreamVideoOutput> output = servedOutput.lock())
            if (output->StagePlanes() == this) output->SetStagePlanes(nullptr);
        servedOutput.reset();
        ForgetPlane();
        DropDecoder();
    }
    void ForgetPlane()
    {
        if (plane) plane->SetFrameSource(nullptr);
        // What the presenter's plane uploaded from it counts for no plane made later.
        if (streamPlane && gpu) gpu->ShowPicture(nullptr, 0, 0, nullptr, 0);
        streamPlane = nullptr;
    }

    ShellStageServices* window = nullptr;
    std::weak_ptr<StreamVideoOutput> servedOutput;
    // The stream's plane shown through `plane` (the stream's host owns it); null while the
    // pictures come from the node.
    coreplayer::CPUVideoPlane* streamPlane = nullptr;
    kestrel_api::StageVideoObject* video = nullptr;
    CharacterDef character;
    SObject node;
    std::unique_ptr<render::CanvasVideoPlane> plane;
    // On an OpenGL presenter, the plane it draws the pictures on (it follows `plane`, and
    // goes first).
    std::unique_ptr<StageVideoGpuPlane> gpu;
    // The hardware decoder of the stream served here (counted), and whether its plane shows
    // the stream's pictures; the plane is placed on the presenter's drawable.
    VDAStageVideoCodec* hardware = nullptr;
    bool hardwareShown = false;
    render::CanvasPlaneOwner hardwareScreen;
    // A source was attached: its render state is told once its first picture is there.
    bool renderStatePending = false;
    // What the last render state told of a stream: a new picture size or another decoder
    // (the stream changed codec) is told again.
    int32_t reportedWidth = 0, reportedHeight = 0;
    std::string reportedDecoder;
};

ShellStageServices::ShellStageServices(avm1::ActionRunner& actions, PlayerScriptHost& list)
    : actions_(actions), list_(list), planeOwner_(std::make_unique<render::CanvasPlaneOwner>())
{
    list_.placeVideoPlanes = [this](const SMATRIX& camera, int32_t factor, const SRECT& canvas) {
        PlacePlanes(camera, factor, canvas);
    };
    list_.presentVideoPlanes = [this] { PresentPlanes(); };
}

// The list may be gone by now: ReleaseStageVideos ran while it was there.
ShellStageServices::~ShellStageServices() = default;

void ShellStageServices::ReleaseStageVideos()
{
    list_.placeVideoPlanes = nullptr;
    list_.presentVideoPlanes = nullptr;
    list_.videoPlanes.fill(nullptr);
    released_ = true;
    for (const std::unique_ptr<StageVideoSlot>& slot : stageVideos_) {
        slot->LetGoOfStream();
        slot->window = nullptr;
        if (!slot->video) continue;
        slot->video->SetDisplayNode(nullptr);
        slot->video->PlaceOnStage(nullptr);
        slot->video = nullptr;
    }
    stageVideos_.clear();
}

bool ShellStageServices::HardwarePlanesDisabled() const
{
    const CorePlayer* player = actions_.Loads() ? actions_.Loads()->streamPlayer : nullptr;
    const PlatformGlobals* globals = player ? player->Globals() : nullptr;
    return globals && globals->hwVideoPlanesDisabled;
}

bool ShellStageServices::HardwareDecodingAllowed() const
{
    const CorePlayer* player = actions_.Loads() ? actions_.Loads()->streamPlayer : nullptr;
    const PlatformGlobals* globals = player ? player->Globals() : nullptr;
    return !globals || (!globals->hwVideoPlanesDisabled && !globals->hardwareAccelerationDisabled);
}

int32_t ShellStageServices::VideoPlaneCount() const
{
    // The administrator's setting keeps the planes on the processor, which offers them anywhere.
    if (DisplayContextHardware() || HardwarePlanesDisabled()) return kStageVideoPlanes;
    const ScriptPlayer* root = list_.core() ? list_.core()->rootMovie() : nullptr;
    return root && root->GetMovieVersion() > kPlanesOnAnyPresenterAfterVersion ? kStageVideoPlanes : 0;
}

bool ShellStageServices::VideoColourSpace(int32_t index, int32_t* code) const
{
    // Every plane here takes the codes a plane enumerates.
    const render::CanvasVideoPlane probe(planeOwner_.get(), nullptr);
    return probe.GetColourSpace(code, index);
}

void ShellStageServices::InvalidateVideoPlanes()
{
    list_.videoPlanesChanged = true;
    list_.SetDirty();
}

ShellStageServices::StageVideoSlot* ShellStageServices::SlotOf(const kestrel_api::StageVideoObject* video)
{
    for (const std::unique_ptr<StageVideoSlot>& slot : stageVideos_)
        if (slot->video == video) return slot.get();
    return nullptr;
}

void ShellStageServices::StageVideoPlaced(kestrel_api::StageVideoObject* video)
{
    if (!video || SlotOf(video)) return;
    auto slot = std::make_unique<StageVideoSlot>();
    slot->video = video;
    slot->window = this;
    // A video character of its own that no timeline shows: the decoders of its sources draw
    // onto the node, and the plane paints what they drew.
    CharacterDef& c = slot->character;
    c.type = kCharVideo;
    c.id = kStageVideoCharacterId;
    c.bounds = SRECT::Make(0, kPlaceholderWidthTwips, 0, kPlaceholderHeightTwips);
    c.edgeBounds = c.bounds;
    c.video.flags = CharacterDef::Video::kStageVideo | CharacterDef::Video::kSmoothing;
    slot->node.SetCharacter(&c);
    slot->node.flags &= ~uint32_t(SObject::kVisible);
    slot->plane = std::make_unique<render::CanvasVideoPlane>(planeOwner_.get(), &slot->node);
    StageVideoSlot* placed = slot.get();
    stageVideos_.push_back(std::move(slot));
    video->SetDisplayNode(&placed->node);
}

bool ShellStageServices::ShowsStreamPlane(size_t index, int32_t* width, int32_t* height) const
{
    const coreplayer::CPUVideoPlane* shown = index < stageVideos_.size() ? stageVideos_[index]->streamPlane : nullptr;
    if (width) *width = shown ? shown->GetWidth() : 0;
    if (height) *height = shown ? shown->GetHeight() : 0;
    return shown != nullptr;
}

void ShellStageServices::StageVideoSourceChanged(kestrel_api::StageVideoObject* video, bool attached)
{
    StageVideoSlot* slot = SlotOf(video);
    if (!slot) return;
    if (!attached) {
        slot->LetGoOfStream();
        video->SetActive(false);
        return;
    }
    slot->ServeStream(video->StreamOutput());
    // The window is the producer here: the node's pictures are composited in software.
    if (video->Plane() != slot->plane.get()) video->SetPlane(slot->plane.get());
    video->SetActive(true);
    slot->renderStatePending = true;
    if (!pumping_) {
        pumping_ = true;
        list_.AddFramePump([this] { return ReportRenderStates(); });
    }
}

bool ShellStageServices::ReportRenderStates()
{
    if (released_) return false;
    for (const std::unique_ptr<StageVideoSlot>& slot : stageVideos_) {
        if (!slot->video || (!slot->plane->CurrentFrame() && !slot->hardwareShown)) continue;
        std::string described;
        StreamVideoOutput* stream = slot->video->StreamOutput();
        if (stream && !stream->DescribeDecoder(&described)) described.clear();
        const int32_t width = stream ? stream->FrameWidth() : 0, height = stream ? stream->FrameHeight() : 0;
        if (stream && (width != slot->reportedWidth || height != slot->reportedHeight ||
                       described != slot->reportedDecoder))
            slot->renderStatePending = true;
        if (!slot->renderStatePending) continue;
        slot->renderStatePending = false;
        slot->reportedWidth = width;
        slot->reportedHeight = height;
        slot->reportedDecoder = described;
        // The colour the pictures were converted with: the stream's plane's, else the node's
        // decoder's.
        int32_t index = 0;
        bool fullRange = false;
        if (slot->hardwareShown) {
            index = std::max(slot->hardware->Plane().colourIndex, 0);
            fullRange = slot->hardware->Plane().lumaOffset == 0;
        } else if (slot->streamPlane) {
            index = std::max(slot->streamPlane->colourIndex, 0);
            fullRange = slot->streamPlane->lumaOffset == 0;
        } else if (const VideoDecompressor* decoder = NodeVideoDecompressor(&slot->node)) {
            index = int32_t(decoder->MatrixIndex());
            fullRange = decoder->FullRange();
        }
        slot->plane->SetColour(index, fullRange);
        slot->video->DispatchRenderState(slot->hardwareShown ? kestrel_api::kRenderAccelerated
                                                             : kestrel_api::kRenderSoftware,
                                         index + (fullRange ? coreplayer::VideoPlane::kFullRangeCode : 0));
    }
    return true;
}

void ShellStageServices::RemoveStageVideo(kestrel_api::StageVideoObject* video)
{
    StageVideoSlot* slot = SlotOf(video);
    if (!slot) return;
    slot->LetGoOfStream();
    for (render::CanvasVideoPlane*& placed : list_.videoPlanes)
        if (placed == slot->plane.get()) placed = nullptr;
    slot->plane->SetLayer(-1);
    slot->gpu.reset();
    InvalidateVideoPlanes();
}

OpenGLDisplayContext* ShellStageServices::PlanePresenter() const
{
    return HardwarePlanesDisabled() ? nullptr : dynamic_cast<OpenGLDisplayContext*>(CurrentContext());
}

bool ShellStageServices::PresenterDrawsPlanes() const
{
    const OpenGLDisplayContext* presenter = PlanePresenter();
    return presenter && presenter->hardwarePresentationAllowed;
}

bool ShellStageServices::StreamPlanesKeepYUV() const
{
    // Without a presenter yet, one that comes may draw the planes.
    return PresenterDrawsPlanes() || (!CurrentContext() && !HardwarePlanesDisabled());
}

void ShellStageServices::PresentPlanes()
{
    OpenGLDisplayContext* presenter = PlanePresenter();
    const bool keepYUV = StreamPlanesKeepYUV();
    for (const std::unique_ptr<StageVideoSlot>& slot : stageVideos_) {
        // The presenter that came after the stream's plane draws its next pictures.
        if (slot->streamPlane) slot->streamPlane->keepYUV = keepYUV;
        int32_t layer = -1;
        for (size_t i = 0; i < list_.videoPlanes.size(); ++i)
            if (list_.videoPlanes[i] == slot->plane.get()) layer = int32_t(i);
        // A plane of a presenter that went, or that the window no longer shows through, goes.
        if (slot->gpu && slot->gpu->Presenter() != presenter) slot->gpu.reset();
        // So does a hardware decoder's: its stream goes on with a decoder of the processor.
        if (slot->hardware && (!presenter || slot->hardware->Presenter() != presenter)) slot->DropDecoder();
        if (slot->hardwareShown) {
            slot->gpu.reset();
            PlaceHardwarePlane(*slot, presenter, slot->video ? layer : -1);
            continue;
        }
        if (!slot->video || layer < 0 || !presenter || !presenter->hardwarePresentationAllowed ||
            !slot->plane->CurrentFrame()) {
            if (slot->gpu) {
                slot->gpu->SetSlot(-1);
                slot->gpu->TakeBack();
            }
            slot->plane->drawnByPresenter = false;
            continue;
        }
        if (!slot->gpu) slot->gpu = StageVideoGpuPlane::Make(presenter, slot->plane.get());
        // Pictures the presenter cannot take are painted into the canvas instead.
        if (!slot->gpu) continue;
        bool shown;
        if (const coreplayer::CPUVideoPlane* frames = slot->streamPlane) {
            // The stream's plane: the YUV of its current picture (a plane made before the
            // presenter keeps none, and the canvas paints its pixels).
            slot->gpu->TakeBack();
            coreplayer::CPUVideoFrame picture;
            int32_t width = 0, height = 0;
            uint32_t count = 0;
            const bool kept = frames->CurrentYUV(&picture, &width, &height, &count);
            shown = slot->gpu->ShowPicture(kept ? &picture : nullptr, width, height, frames, count);
        } else {
            shown = slot->gpu->Show(NodeVideoDecompressor(&slot->node));
        }
        slot->gpu->SetSlot(shown ? layer : -1);
    }
}

void ShellStageServices::PlaceHardwarePlane(StageVideoSlot& slot, OpenGLDisplayContext* presenter, int32_t layer)
{
    coreplayer::VideoPlane& placed = slot.hardware->Plane();
    render::CanvasVideoPlane& follows = *slot.plane;
    DisplayPlane* display = slot.hardware->Display();
    const bool shown = layer >= 0 && layer < OpenGLDisplayContext::kVideoPlaneSlots && follows.placed &&
                       !follows.destRect.IsEmpty();
    follows.drawnByPresenter = shown;
    if (!shown) {
        for (int32_t i = 0; i < OpenGLDisplayContext::kVideoPlaneSlots; ++i)
            if (presenter->videoPlanes[size_t(i)] == display) presenter->SetVideoPlane(nullptr, i);
        placed.SetLayer(-1);
        placed.UpdatePosition(false, true);
        return;
    }
    // Where the canvas plane is, on the drawable as the presenter shows the canvas; the same
    // part of the picture, which has the same size, crop, zoom and pan.
    SRECT canvasRect, drawable;
    DisplaySize screen;
    presenter->GetPresentationRects(&canvasRect, &drawable, nullptr, &screen);
    slot.hardwareScreen.canvas = drawable;
    placed.SetClipRect(presenter->CanvasToDrawable(follows.clipRect));
    const double zoom[2] = {follows.zoomX, follows.zoomY}, pan[2] = {follows.panX, follows.panY};
    placed.SetPanZoom(zoom, pan);
    placed.SetLayer(layer);
    placed.UpdatePosition(false, true);
    if (presenter->videoPlanes[size_t(layer)] != display) {
        for (int32_t i = 0; i < OpenGLDisplayContext::kVideoPlaneSlots; ++i)
            if (presenter->videoPlanes[size_t(i)] == display) presenter->SetVideoPlane(nullptr, i);
        presenter->SetVideoPlane(display, layer);
    }
}

void ShellStageServices::PlacePlanes(const SMATRIX& camera, int32_t factor, const SRECT& canvas)
{
    planeOwner_->canvas = canvas;
    list_.videoPlanes.fill(nullptr);
    std::vector<kestrel_api::StageVideoObject*> videos;
    for (const std::unique_ptr<StageVideoSlot>& slot : stageVideos_)
        if (slot->video) videos.push_back(slot->video);
    // Stage pixels are 20 twips; the camera gives sub-pixels of the canvas.
    const double f = factor > 0 ? factor : 1;
    kestrel_api::StageToScreen map;
    map.scaleX = camera.GetA() * 20 / f;
    map.scaleY = camera.GetD() * 20 / f;
    map.offsetX = camera.tx / f;
    map.offsetY = camera.ty / f;
    kestrel_api::PlaceStageVideoPlanes(videos, map, [this](coreplayer::VideoPlane* plane, int32_t layer) {
        for (const std::unique_ptr<StageVideoSlot>& slot : stageVideos_) {
            if (slot->plane.get() != plane) continue;
            if (!slot->video || !slot->video->Active() || layer >= int32_t(list_.videoPlanes.size())) return false;
            list_.videoPlanes[size_t(layer)] = slot->plane.get();
            return true;
        }
        return false;
    });
    // The viewports' clips as placed, and a stream its own engine shows told its part.
    for (const std::unique_ptr<StageVideoSlot>& slot : stageVideos_) {
        if (!slot->video || !slot->video->Plane()) continue;
        slot->video->clipRect = slot->video->Plane()->clipRect;
        slot->video->UpdateStreamPlane(&canvas);
    }
}

bool ShellStageServices::FullScreenAllowed() const { return actions_.fullScreenRequest != nullptr; }

void ShellStageServices::RequestFullScreen(bool on) { actions_.RequestFullScreen(on); }

bool ShellStageServices::SettingsDialogVisible() const { return actions_.SettingsDialogVisible(); }

void ShellStageServices::ScreenSize(int32_t* width, int32_t* height) const
{
    *width = *height = 0;
    if (screenSize) screenSize(width, height);
}

bool ShellStageServices::DisplayContextDescription(std::string* out) const
{
    DisplayContext* context = CurrentContext();
    KestrelString text;
    if (!context || !context->GetRendererDescription(&text)) return false;
    *out = text.c_str() ? text.c_str() : "";
    return true;
}

bool ShellStageServices::DisplayContextHardware() const
{
    DisplayContext* context = CurrentContext();
    return context && !dynamic_cast<SoftwareDisplayContext*>(context);
}

ScriptedDisplayList::~ScriptedDisplayList()
{
    alive_.reset();
    stageWindow_->ReleaseStageVideos();
    host_->SetStageServices(nullptr);
    host_->SetSoundHost(nullptr);
    imageDecodes_.clear();
    host_->releaseAvm1Captures = nullptr;
    // The cameras draw into the list's nodes: their instances go first.
    if (cameras_)
        cameras_->Reset();
    actions_.reset();
    host_.reset();
}

bool ScriptedDisplayList::ScriptWaits() const
{
    return linkedPlayer_ && linkedPlayer_->PausedOnActionThread();
}

void ScriptedDisplayList::RunScript(std::function<void()> work)
{
    if (linkedPlayer_)
        linkedPlayer_->DoActions(std::move(work));
    else
        work();
}

void ScriptedDisplayList::RunActions()
{
    RunScript([this] {
        // What the sockets received is told with the other events of the blocks' run.
        DeliverXMLSocketEvents();
        actionBlocksRun_ += actions_->RunQueued();
    });
}

void ScriptedDisplayList::RunFrameActions()
{
    RunScript([this] {
        DeliverXMLSocketEvents();
        actionBlocksRun_ += actions_->RunQueuedBlocks();
    });
    host_->AfterFrame();
    // The older language's frame services (storage answers, devices) follow both languages'
    // frame scripts.
    RunScript([this] { actions_->RunFrameServices(); });
}

void ScriptedDisplayList::SetKeyState(bool down, int32_t keyCode, int32_t ascii)
{
    actions_->SetKeyState(down, keyCode, ascii);
}

void ScriptedDisplayList::DeliverKey(bool down, int32_t keyCode, int32_t ascii, int32_t version)
{
    // By value: a stop at a breakpoint hands the run back before it ends.
    RunScript([this, down, keyCode, ascii, version] {
        actions_->DeliverKey(down, keyCode, ascii, version);
        // What the listeners queued (a clip's goto, say) runs with the key.
        RunActions();
    });
}

avm1::ContextMenuModel ScriptedDisplayList::PrepareContextMenu(bool fromKeyboard)
{
    // A script waits at a breakpoint: no other script runs, so the menu has no script items.
    if (ScriptWaits())
        return {};
    avm1::ContextMenuModel model =
        fromKeyboard ? actions_->PrepareContextMenuFromKeyboard() : actions_->PrepareContextMenuAtPointer();
    RunActions();
    return model;
}

void ScriptedDisplayList::ChooseContextMenuItem(size_t index, bool actionScript3)
{
    if (!actionScript3 && ScriptWaits())
        return;
    ChosenFromMenu([&] {
        const bool chosen =
            actionScript3 ? host_->ChooseContextMenuItem(index) : actions_->ChooseContextMenuItem(index);
        if (chosen && !actionScript3)
            RunActions();
        return chosen;
    });
}

void ScriptedDisplayList::ChooseContextMenuClipboardCommand(int32_t command)
{
    ChosenFromMenu([&] { return host_->ChooseContextMenuClipboardCommand(command); });
}

void ScriptedDisplayList::OpenContextMenuLink()
{
    ChosenFromMenu([&] { return host_->OpenContextMenuLink(); });
}

void ScriptedDisplayList::ChosenFromMenu(const std::function<bool()>& run)
{
    // The user chose it: what it asks for (a page, full screen) is asked for by the user, as
    // from a click, until its requests are served, right after it rather than with the next
    // frame.
    CorePlayer* player = linkedPlayer_;
    const bool before = player && player->menuUserGesture;
    if (player)
        player->menuUserGesture = true;
    if (run() && linkedPlayer_)
        linkedPlayer_->ProcessURLQueue(false);
    if (player && linkedPlayer_ == player)
        player->menuUserGesture = before;
}

void ScriptedDisplayList::TextFieldScrolled(SObject* node)
{
    host_->TextScrolled(node);
    RunActions();
}

void ScriptedDisplayList::TextFieldEdited(SObject* node)
{
    host_->TextChanged(node);
    // An edit may have scrolled the field too.
    host_->TextScrolled(node);
    RunScript([this, node] {
        actions_->TextFieldEdited(node, true);
        // What the handlers queued runs with the key.
        RunActions();
    });
}

void ScriptedDisplayList::FollowTextFieldLink(SObject* node, const std::string& url, const std::string& window)
{
    // A script's own link goes to the field's script instead.
    if (host_->TextLink(node, url)) {
        RunActions();
        return;
    }
    RunScript([this, node, url, window] {
        actions_->FollowTextFieldLink(node, url, window);
        RunActions();
    });
}

bool ScriptedDisplayList::CallExternalCallback(const std::string& name, const std::string& request,
                                               std::string* reply)
{
    CorePlayer* player = actions_->Loads() ? actions_->Loads()->streamPlayer : nullptr;
    // The page's call would run beside a script waiting at a breakpoint: refused.
    if (!player || ScriptWaits() || !ExternalInterface::CallIn(player, name, request, reply))
        return false;
    RunActions();
    return true;
}

void ScriptedDisplayList::DeliverMouse(avm1::MouseEvent event, double stageX, double stageY, int32_t delta,
                                       int32_t version)
{
    RunScript([this, event, stageX, stageY, delta, version] {
        actions_->DeliverMouse(event, stageX, stageY, delta, version);
        RunActions();
    });
}

void ScriptedDisplayList::SetRedrawRegionsHandler(std::function<void(bool show, uint32_t colour)> handler)
{
    host_->redrawRegions = handler;
    actions_->onRedrawRegions = std::move(handler);
}

void ScriptedDisplayList::SetSettingsPanelHandler(std::function<bool(int32_t panel)> handler)
{
    actions_->onShowSettings = std::move(handler);
}

void ScriptedDisplayList::SetSettingsHelpHandler(
    std::function<bool(const std::string& panel, const std::string& language)> handler)
{
    actions_->onSettingsHelp = std::move(handler);
}

void ScriptedDisplayList::SetFSCommandHandler(
    std::function<void(const std::string& url, const std::string& argument)> handler)
{
    host_->fsCommand = handler;
    actions_->fsCommand = std::move(handler);
}

void ScriptedDisplayList::SetPrintDialog(avm1::PrintDialog dialog)
{
    // Print URLs ask the same dialog for the document their pages go to.
    actions_->beginPrint = [dialog](avm1::PrintJobInfo*) -> std::unique_ptr<avm1::PrintPageRenderer> {
        avm1::PrintSettings settings;
        if (!dialog || !dialog(&settings))
            return nullptr;
        return avm1::OpenPrintDocument(settings);
    };
    host_->printDialog = dialog;
    avm1::SetPrintDialog(actions_->Interp(), std::move(dialog));
}

void ScriptedDisplayList::SetCameraManager(std::shared_ptr<CameraInstanceManager> cameras)
{
    cameras_ = cameras;
    host_->cameraManager = cameras;
    avm1::SetCameraManager(actions_->Interp(), std::move(cameras));
}

void ScriptedDisplayList::SetCameraServices(avm1::CameraServices services)
{
    if (!cameras_)
        SetCameraManager(std::make_shared<CameraInstanceManager>());
    cameras_->SetServices(std::move(services));
}

void ScriptedDisplayList::SetMicrophoneServices(avm1::MicrophoneServices services)
{
    host_->microphones->SetServices(std::move(services));
}

int32_t ScriptedDisplayList::PrintFrames(const avm1::PrintSettings& settings)
{
    const int32_t pages = actions_->PrintFrames(nullptr, avm1::kPrintCurrentFrame,
                                                [&settings](avm1::PrintJobInfo*) { return avm1::OpenPrintDocument(settings); });
    RunActions();
    return pages;
}

bool ScriptedDisplayList::Printable()
{
    ScriptThread* root = actions_->Root();
    return root && root->FindFrameLabel("!#p", 0, false) < 0;
}

void ScriptedDisplayList::FirstFrameDone()
{
    host_->AfterFrame();
    RunActions();
}

void ScriptedDisplayList::Hook(FrameLink& link)
{
    link.frameEvents = [this] { host_->FrameAdvanced(); };
    link.afterFrame = [this] { RunFrameActions(); };
}

namespace {

// A level or clip target as a getURL names it: the queue compares targets by this text.
std::string TargetText(const LoadTarget& target)
{
    return target.kind == LoadTarget::kLevel ? "_level" + std::to_string(target.level) : target.path;
}

} // namespace

std::shared_ptr<SecurityContext> ScriptedDisplayList::CallerContextOf(ScriptPlayer* requester)
{
    const std::shared_ptr<const SecurityContext>& code = actions_->Interp().CurrentSecurityContextRef();
    if (!code || (requester && requester->securityContext.get() == code.get())) return nullptr;
    return std::const_pointer_cast<SecurityContext>(code);
}

void ScriptedDisplayList::LinkLoads(CorePlayer& player)
{
    tracePlayer_.store(&player);
    player.streamProviderFactory = &MacURLStreamProvider::Create;
    player.policySocketFactory = &OpenPolicySocket;
    host_->SetStreamHost(&player);
    actions_->Interp().intervals = player.Intervals();
    actions_->Loads()->streamPlayer = &player;
    if (PlatformGlobals* globals = player.Globals()) {
        actions_->Interp().deviceFontsHidden = &globals->deviceFontEnumerationDisabled;
        actions_->Interp().capabilitiesInternal = &globals->capabilitiesInternal;
        actions_->Interp().testAutomation = &globals->internalTestMode;
    }
    actions_->Interp().signedLibraryDiskUsage = [this] { return double(SignedLibraries().Total()); };
    actions_->Interp().purgeSignedLibraries = [this] { SignedLibraries().EnforceLimit(); };
    actions_->Interp().pageURLStatus = [&player] {
        int32_t status = 0;
        player.GetSecurityContextForURL(&status, false);
        return status;
    };
    QueryPlatformCapabilities(player);
    host_->SetIntervals(player.Intervals());
    // The interpreter's warnings are the player's console messages.
    actions_->Interp().consoleMessage = [&player](int32_t id, const std::string& text, const std::string& second) {
        player.OutputMessage(CorePlayer::kConsoleWarning, id, text.c_str(), second.c_str());
    };
    // System.security acts on the player's sandbox state.
    actions_->Interp().securityState = &player.security;
    host_->SetSecurityState(&player.security);
    player.clipFinder = [this](const std::string& path, ScriptPlayer* requester) {
        return actions_->FindClip(path, requester);
    };
    // Every load, send and navigation of movie code waits in the player's queue for the next
    // frame.
    actions_->onLoadMovie = [this, &player](ScriptPlayer* requester, const std::string& url, LoadTarget target,
                                            uint32_t flags, const std::string& data) {
        auto r = std::make_unique<URLRequest>();
        r->callerContext = CallerContextOf(requester);
        r->url = url;
        r->hasTarget = true;
        r->target = TargetText(target);
        r->kind = flags;
        r->loadTarget = std::move(target);
        r->postData.assign(data.begin(), data.end());
        // Posted variables are a form.
        if (flags & loadflags::kPost) r->headers = BuildRequestHeaderText("", {});
        r->SetRequester(requester);
        player.AddURLRequest(std::move(r));
    };
    // Other windows are the browser's. The browser is started with a URL only, so posted
    // variables go in its query, as navigateToURL's data does.
    actions_->onOpenPage = [this, &player](ScriptPlayer* requester, const std::string& url, const std::string& window,
                                           const std::string& data) {
        auto r = std::make_unique<URLRequest>();
        r->action = URLRequest::kNavigate;
        r->callerContext = CallerContextOf(requester);
        r->url = url;
        r->hasTarget = true;
        r->target = window;
        r->query = data;
        r->SetRequester(requester);
        player.AddURLRequest(std::move(r));
    };
    actions_->onScriptLink = [&player](ScriptPlayer* requester, const std::string& url,
                                       avm1::ActionRunner::LinkCall call) {
        auto r = std::make_unique<URLRequest>();
        r->action = URLRequest::kNavigate;
        r->url = url;
        r->allowAsFunction = true;
        r->callFunction = std::move(call);
        r->SetRequester(requester);
        player.AddURLRequest(std::move(r));
    };
    // Commands and print URLs are served in their turn with the loads, after the frame's code
    // ran. They name no load target: two in one frame with the same argument are both served.
    actions_->onQueuedCommand = [&player](ScriptPlayer* requester, std::function<void()> run) {
        auto r = std::make_unique<URLRequest>();
        r->action = URLRequest::kCommand;
        r->run = std::move(run);
        r->SetRequester(requester);
        player.AddURLRequest(std::move(r));
    };
    // What ActionScript 1 and 2 objects load and send goes through the same queue and streams.
    avm1::ScriptLoads* loads = actions_->Loads();
    loads->start = [this, &player](ScriptThread* requester, avm1::ScriptLoadRequest& in) {
        auto r = std::make_unique<URLRequest>();
        r->url = in.url;
        r->kind = in.flags;
        r->targetObject = in.receiver;
        r->objectContext = std::const_pointer_cast<SecurityContext>(in.receiverContext);
        r->callerContext = CallerContextOf(requester ? requester->movie : nullptr);
        if (in.target.kind == LoadTarget::kLevel || in.target.kind == LoadTarget::kPath) {
            r->hasTarget = true;
            r->target = TargetText(in.target);
        }
        r->loadTarget = std::move(in.target);
        r->record = in.record;
        in.record = nullptr;
        r->postData = std::move(in.body);
        r->headers = std::move(in.headerText);
        r->SetRequester(requester ? requester->movie : nullptr);
        return player.AddURLRequest(std::move(r));
    };
    loads->unload = [&player](ScriptThread* requester, const LoadTarget& target) {
        player.UnloadTarget(target, requester ? requester->movie : nullptr);
    };
    loads->connectSocket = [&player](const SecurityContext* requester, const std::string& host, int32_t port,
                                     std::shared_ptr<avm1::XMLSocketListener> listener, bool* refused) {
        return ConnectXMLSocket(player, requester, host, port, std::move(listener), refused);
    };
    loads->chooseFiles = [&player](ScriptThread*, const avm1::FileChooserRequest& request) {
        return StartScriptFileChooser(dynamic_cast<MacCorePlayer*>(&player), request);
    };
    loads->uploadFile = [&player](ScriptThread* requester, const avm1::FileUploadRequest& request) {
        return StartScriptUpload(player, requester ? requester->movie : nullptr, request);
    };
    loads->downloadFile = [&player](ScriptThread* requester, const avm1::FileDownloadRequest& request) {
        return StartScriptDownload(player, requester ? requester->movie : nullptr, request);
    };
    // ActionScript 3 file references use the same choosers and transfers.
    host_->chooseFiles = [&player](const avm1::FileChooserRequest& request) {
        return StartScriptFileChooser(dynamic_cast<MacCorePlayer*>(&player), request);
    };
    host_->uploadFile = [&player](ScriptPlayer* requester, const avm1::FileUploadRequest& request) {
        return StartScriptUpload(player, requester, request);
    };
    host_->downloadFile = [&player](ScriptPlayer* requester, const avm1::FileDownloadRequest& request) {
        return StartScriptDownload(player, requester, request);
    };
    // ActionScript 3 sockets go through the same connections.
    host_->connectSocket = [&player](const SecurityContext* requester, const std::string& host, int32_t port,
                                     std::shared_ptr<avm1::XMLSocketListener> listener, bool* refused) {
        return ConnectXMLSocket(player, requester, host, port, std::move(listener), refused);
    };
    host_->connectSecureSocket = [&player](const SecurityContext* requester, const std::string& host, int32_t port,
                                           const avm1::ChainCertificates& chain,
                                           std::shared_ptr<avm1::XMLSocketListener> listener, bool* refused) {
        return ConnectSecureXMLSocket(player, requester, host, port, std::move(listener), refused, &chain);
    };
    // The console's texts are the platform's table.
    player.messageTexts = [](int32_t id) { return macsysinfo::GetLocalizedUIString(macsysinfo::kConsoleMessageTable, id); };
    linkedPlayer_ = &player;
    player.clipVariables = [this](ScriptThread* clip, const std::string& name, const std::string& value) {
        actions_->SetClipVariable(clip, name, value);
    };
    jobs_ = std::make_unique<PlayerAsyncJobQueue>(&player);
    player.onContentLoaded = [this](ScriptPlayer* movie) {
        std::shared_ptr<int32_t> decoded = imagesDecoded_;
        if (auto decode = LoadedImageDecode::Start(jobs_.get(), movie, [decoded] { ++*decoded; }))
            imageDecodes_.push_back(std::move(decode));
    };
}

AssetCache& ScriptedDisplayList::SignedLibraries()
{
    if (!signedLibraries_)
        signedLibraries_ = std::make_unique<AssetCache>(MakeAssetCachePlatform(MacFileManager()),
                                                        [this] { return PlayerAssetCacheLimits(linkedPlayer_); });
    return *signedLibraries_;
}

void ScriptedDisplayList::QueryPlatformCapabilities(CorePlayer& player)
{
    const int32_t version = player.rootMovie ? player.rootMovie->Version() : 0;
    // Kept by the interpreter for the global objects of domains whose code runs later.
    auto fill = [&player, version](CapabilitySink& sink) {
        int32_t width = 0, height = 0;
        macsysinfo::MainDisplaySize(&width, &height);
        PlatformGlobals* globals = player.Globals();
        DeviceServices* device = globals ? globals->GetDeviceServices() : nullptr;
        const CapabilitiesRecord record = CapabilitiesRecord::Make(globals, device ? device->ScreenDPI() : 0);
        WriteCapabilities(record, BuildCapabilitiesString(record, macsysinfo::GetServerStringTail(width, height)), sink);
        // The maker's name is the present one unless the movie is known to be older.
        macsysinfo::FillCapabilities(sink, version > 0 ? version : 10);
    };
    avm1::natives::QueryCapabilities(actions_->Interp(), fill);
    fill(host_->capabilities);
}

void ScriptedDisplayList::UnlinkLoads()
{
    tracePlayer_.store(nullptr);
    actions_->Interp().intervals = nullptr;
    actions_->Interp().consoleMessage = nullptr;
    host_->SetIntervals(nullptr);
    actions_->onLoadMovie = nullptr;
    actions_->onOpenPage = nullptr;
    actions_->onScriptLink = nullptr;
    actions_->onQueuedCommand = nullptr;
    actions_->Loads()->start = nullptr;
    actions_->Loads()->unload = nullptr;
    actions_->Loads()->connectSocket = nullptr;
    actions_->Loads()->chooseFiles = nullptr;
    actions_->Loads()->uploadFile = nullptr;
    actions_->Loads()->downloadFile = nullptr;
    host_->chooseFiles = nullptr;
    host_->uploadFile = nullptr;
    host_->downloadFile = nullptr;
    actions_->Loads()->streamPlayer = nullptr;
    host_->connectSocket = nullptr;
    host_->connectSecureSocket = nullptr;
    if (linkedPlayer_)
        CloseXMLSockets(*linkedPlayer_);
    linkedPlayer_ = nullptr;
    host_->SetStreamHost(nullptr);
    jobs_.reset();
}

void ScriptedDisplayList::LinkSound(CorePlayer& player)
{
    host_->SetSoundHost(&player);
    // Both languages reach the microphones through the player's manager, with the services
    // given so far.
    if (player.microphones && player.microphones != host_->microphones) {
        if (!player.microphones->HasDevices())
            player.microphones->SetServices(host_->microphones->Services());
        host_->microphones->Clear();
        host_->microphones = player.microphones;
        avm1::SetMicrophoneInstances(actions_->Interp(), host_->microphones);
    }
    // The player may outlive the list.
    player.onAudioOutputChange = [alive = std::weak_ptr<int>(alive_), host = host_.get()](const char* reason) {
        if (!alive.expired())
            host->AudioOutputChanged(reason);
    };
}

void ScriptedDisplayList::UnlinkSound() { host_->SetSoundHost(nullptr); }

void ScriptedDisplayList::LinkKeys(KeyQuery down, KeyQuery toggled)
{
    host_->keyDown = down;
    host_->keyToggled = toggled;
    actions_->Interp().platformKeyDown = std::move(down);
    actions_->Interp().platformKeyToggled = std::move(toggled);
}

void ScriptedDisplayList::ViewResized(int32_t width, int32_t height)
{
    viewWidth_ = width;
    viewHeight_ = height;
    host_->ViewResized(width, height);
    actions_->ResizeView(width, height, fullScreen_);
    // What the listeners queued runs with the resize.
    RunActions();
}

void ScriptedDisplayList::FullScreenChanged(bool fullScreen, bool interactive)
{
    // A listener that switched back from inside the switch would nest a second one in the
    // window's first.
    ++stageWindow_->changingFullScreen;
    struct Done {
        ShellStageServices& window;
        ~Done() { --window.changingFullScreen; }
    } done{*stageWindow_};
    fullScreen_ = fullScreen;
    host_->FullScreenChanged(fullScreen, interactive);
    if (viewWidth_ > 0)
        actions_->ResizeView(viewWidth_, viewHeight_, fullScreen);
    actions_->FullScreenChanged(fullScreen);
    RunActions();
}

int32_t ScriptedDisplayList::ScriptScaleMode() const
{
    const int32_t layout = ScriptStageLayout();
    return layout < 0 ? -1 : layout & 0x0F;
}

int32_t ScriptedDisplayList::ScriptStageLayout() const
{
    return scriptLaidOutStage_ ? int32_t(actions_->Stage()->layout & 0xFF) : -1;
}

bool ScriptedDisplayList::FullScreenSourceRect(SRECT* pixels) const
{
    PlayerAvmCore* core = host_->core();
    if (auto* stage = core ? dynamic_cast<kestrel_api::StageObject*>(core->stage()) : nullptr;
        stage && stage->fullScreenSource[0] != kestrel_api::StageObject::kNoRect) {
        const int32_t* r = stage->fullScreenSource;
        *pixels = SRECT::Make(r[0], r[1], r[2], r[3]);
        return true;
    }
    const avm1::StageState* s = actions_->Stage();
    if (!s->hasSourceRect) return false;
    *pixels = SRECT::Make(s->sourceXMin, s->sourceXMax, s->sourceYMin, s->sourceYMax);
    return true;
}

void ScriptedDisplayList::SetFullScreenRequestHandler(std::function<void(bool enter)> handler)
{
    actions_->fullScreenRequest = std::move(handler);
}

void ScriptedDisplayList::SetSettingsDialogQuery(std::function<bool()> query)
{
    actions_->settingsDialogVisible = std::move(query);
}

void ScriptedDisplayList::SetStageLayoutHandler(std::function<void()> handler) { onStageLayout_ = std::move(handler); }
