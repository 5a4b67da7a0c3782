#include "kestrel/platform/mac/View.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>

#include "core/KestrelString.h"
#include "core/KeyEvent.h"
#include "gc/Telemetry.h"
#include "kestrel/avm1/interp/ClipHost.h"
#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/platform/mac/PlatformPlayerBase.h"
#include "kestrel/platform/mac/ScriptInput.h"
#include "kestrel/net/storage/SettingsStore.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/render/CharacterPixels.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/RenderWalk.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/bitmap/BitmapCache.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"
#include "kestrel/text/field/EditText.h"

namespace coreplayer {

namespace {

// The display context's messages.
const uint16_t kDisplayLogCategory = CoreProfiler::RegisterLogCategory("DC");

constexpr const char* kModeNames[] = {"auto", "cpu", "gpu", "direct", "windowless", "transparent"};
constexpr int32_t kModeAuto = 0;
constexpr int32_t kModeGpu = 2;
constexpr int32_t kModeDirect = 3;
// Special codes the core sends that are no focus keys: a highlighted object leaves them to the
// movie.
constexpr int32_t kSpecialCodesPastTheFocus[] = {77, 81};

bool IsEmpty(const SRECT& r) { return r.xmin == 0x7FFFFFF; }

} // namespace

const char* View::ModeName(int32_t mode)
{
    return mode >= 0 && mode < int32_t(std::size(kModeNames)) ? kModeNames[mode] : "";
}

View::View(CorePlayer* p, ViewScreen* screen) : player(p), screen_(screen)
{
    SetViewClient(nullptr);
    renderMode = p ? p->GetRenderMode() : 0;
}

View::~View()
{
    // The focused field tells no one once the view is gone.
    if (fieldClient_.node && !fieldClient_.node->destroyed && fieldClient_.node->TextField() &&
        fieldClient_.node->TextField()->client == &fieldClient_)
        fieldClient_.node->TextField()->client = nullptr;
    // A view that goes tells the player's components nothing: the player may have gone first.
    player = nullptr;
    ReleaseDisplayContext();
    client_.reset();
}

void View::SetViewClient(std::unique_ptr<ViewClient> client)
{
    client_ = client ? std::move(client) : std::make_unique<ViewClient>();
    client_->view = this;
}

void ViewClient::UpdateNativeCompositionForMovie()
{
    CorePlayer* player = view ? view->player : nullptr;
    SetNativeComposition(player && player->rootMovie && player->rootMovie->Version() <= View::kOldIMEModeVersion);
}

void View::CompositionAbandoned(bool commit)
{
    if (inImeClientCall) return;
    if (client_->IsNativeComposition()) {
        client_->CompositionAbandonedNative();
        return;
    }
    if (!client_->EndComposition(commit) || textInputClient) FinishComposition(commit);
}

bool View::CaptureStage(StageCaptureRequest* request)
{
    return client_->CaptureStage(request);
}

bool View::EnsureDisplayContext(bool updateAll)
{
    // Nothing to present for a player that is gone or halted.
    if (!displayEnabled || !player || player->shuttingDown || player->halted) return false;
    // The window's size.
    SRECT rect;
    client_->GetDisplayRect(&rect);
    if (IsEmpty(rect)) rect = SRECT::Make(0, 0, 0, 0);
    DisplaySize size{rect.xmax - rect.xmin, rect.ymax - rect.ymin};
    // A context of the wrong size is resized; one that cannot be is dropped.
    if (displayContext_) {
        Canvas* canvas = displayContext_->GetCanvas();
        if (!canvas || !canvas->IsValid()) {
            ReleaseDisplayContext();
        } else if (displayContext_->NeedsNewCanvas(size)) {
            if (size.width <= 0 || size.height <= 0) return false; // a hidden or collapsed window
            corvex::TelemetrySpan span(TelemetrySession(), ".rend.display.resize");
            displayContext_->SetDisplaySize(size);
            canvas = displayContext_->GetCanvas();
            if (canvas && canvas->IsValid()) {
                displayContext_->SetCanvasFlags(false, false);
                if (screen_) {
                    screen_->SetTargetCanvas(canvas);
                    screen_->InvalidateAll();
                }
            } else {
                ReleaseDisplayContext();
            }
        }
    }
    // A new context.
    if (!displayContext_) {
        DisplayContext* context;
        {
            corvex::TelemetrySpan span(TelemetrySession(), ".rend.display.create");
            context = CreateDisplayContext(&rect);
        }
        if (!context) return false;
        Canvas* canvas = context->GetCanvas();
        if (!canvas || !canvas->IsValid()) {
            delete context;
            return false;
        }
        SetDisplayContext(context);
    }
    AccountDisplayCanvas();
    if (!client_->CanPresent()) return false;
    if (updateAll && screen_) screen_->UpdateScreen();
    return client_->PresentReady();
}

bool View::AccelerationAllowed()
{
    if (!accelerationAllowed) return false;
    const PlatformGlobals* globals = player ? player->Globals() : nullptr;
    if (globals && globals->hardwareAccelerationDisabled) return false;
    // The user's display setting turns it off.
    SettingsDialogManager* settings = player ? player->SettingsDialogsIfMade() : nullptr;
    return !settings || !settings->Store().GetBooleanSetting("safefullscreen");
}

DisplayContext* View::CreateDisplayContext(const SRECT* clientRect)
{
    int32_t width = clientRect->xmax - clientRect->xmin, height = clientRect->ymax - clientRect->ymin;
    if (width <= 0 || height <= 0) return nullptr;
    const bool fullScreen = client_->IsFullScreen();
    // The GPU's mode is presented directly, and so is the automatic one where the
    // configuration forces it.
    int32_t mode = renderMode == kModeGpu ? kModeDirect : renderMode;
    const PlatformGlobals* globals = player ? player->Globals() : nullptr;
    if (mode == kModeAuto && globals && globals->forceGpuBlend) mode = kModeDirect;
    DisplaySize size{width, height};
    DisplaySize screenSize = size;
    // Hardware presentation first when it is asked for and allowed, software after.
    int32_t kinds[2] = {kSoftwareContext, -1};
    if ((fullScreen || mode == kModeDirect) && AccelerationAllowed()) {
        kinds[0] = kHardwareContext;
        kinds[1] = kSoftwareContext;
    }
    DisplayContext* context = nullptr;
    for (int32_t kind : kinds) {
        if (kind < 0) break;
        context = client_->CreateDisplayContext(kind, mode, &size, &screenSize);
        if (context) break;
    }
    if (!context) {
        CoreProfiler::LogError(kDisplayLogCategory, -1, "FAILED to create a display context");
        return nullptr;
    }
    createdMode_ = fullScreen ? "fullscreen" : ModeName(mode);
    if (corvex::Telemetry* session = TelemetrySession(); session && session->enabled)
        session->WriteValue(".rend.display.mode", createdMode_.c_str());
    KestrelString description;
    context->GetRendererDescription(&description);
    CoreProfiler::LogMessage(kDisplayLogCategory, 1, "Created display wmode=%s context=\"%s\"", createdMode_.c_str(),
                             description.c_str() ? description.c_str() : "");
    return context;
}

void View::SetDisplayContext(DisplayContext* context)
{
    {
        CriticalSectionLock hold(lock_);
        displayContext_ = context;
    }
    if (screen_) {
        screen_->SetTargetCanvas(context ? context->GetCanvas() : nullptr);
        screen_->InvalidateAll();
    }
    if (context && player) player->mediaComponents.DisplayContextChanged();
    if (context && displayContextInstalled) displayContextInstalled();
}

void View::AccountDisplayCanvas()
{
    const Canvas* canvas = displayContext_ ? displayContext_->GetCanvas() : nullptr;
    const uint32_t bytes = canvas ? uint32_t(std::min<int64_t>(canvas->GetByteSize(), UINT32_MAX)) : 0;
    if (canvas == accountedCanvas_ && displayCanvasItem_ && displayCanvasItem_->ByteSize() == bytes)
        return;
    displayCanvasItem_.reset();
    accountedCanvas_ = canvas;
    if (!canvas)
        return;
    displayCanvasItem_ = std::make_unique<CanvasCacheItem>(&render::BitmapCacheOf(player), kCacheKindDisplay, bytes);
    displayCanvasItem_->AddToCache();
}

void View::ReleaseDisplayContext()
{
    CoreProfiler::LogText(kDisplayLogCategory, 1, "Freeing Display Context");
    DisplayContext* old;
    {
        CriticalSectionLock hold(lock_);
        old = displayContext_;
        displayContext_ = nullptr;
    }
    if (old && player) player->mediaComponents.DisplayContextReleased();
    if (screen_) {
        screen_->SetTargetCanvas(nullptr);
        screen_->InvalidateAll();
    }
    AccountDisplayCanvas();
    delete old;
}

void View::UpdateScreen()
{
    if (!screen_) return;
    SRECT rects[ViewScreen::kMaxDirtyRects];
    int count = screen_->CollectDirtyRects(rects);
    if (count > 0) UpdateDirtyScreen(count, rects);
}

void View::UpdateDirtyScreen(int count, const SRECT* rects)
{
    static const int32_t counter = CoreProfiler::NewCounterId();
    const ProfiledScope timed(counter, kUpdateDirtyScreenSection);
    client_->BeginScreenUpdate();
    if (count > 0 && displayContext_ && !displayContext_->KeepsContents() && screen_) screen_->InvalidateAll();
    bool presented = false;
    for (int i = 0; i < count; ++i) {
        if (player) player->redrawOnce = false;
        presented |= PresentRect(&rects[i], false);
    }
    if (count > 0 && displayContext_ && presented) FinishPresent();
    if (screen_) screen_->ClearDirtyRects();
}

bool View::PresentRect(const SRECT* rect, bool finishNow)
{
    if (finishNow && displayContext_ && !displayContext_->KeepsContents() && screen_) screen_->InvalidateAll();
    if (EnsureDisplayContext(true) && displayContext_) {
        Canvas* canvas = displayContext_->GetCanvas();
        const int32_t width = canvas->Width(), height = canvas->Height();
        int32_t x = 0, y = 0, w = width, h = height;
        if (rect) {
            if (IsEmpty(*rect)) return false;
            x = std::max(rect->xmin, 0);
            y = std::max(rect->ymin, 0);
            w = std::min(rect->xmax, width) - x;
            h = std::min(rect->ymax, height) - y;
            if (w <= 0 || h <= 0) {
                if (finishNow) FinishPresent();
                return false;
            }
        }
        // A presenter that shows the uploaded pixels gets them in the display's colours; the
        // canvas keeps the stage's own for the next frame's partial redraw.
        ColorCorrector* correct = displayContext_->ShowsUploadedPixels() && player && player->IsColorCorrectionActive()
                                      ? player->GetColorProfileObject()
                                      : nullptr;
        if (correct) {
            const SRECT area = SRECT::Make(x, x + w, y, y + h);
            correct->SaveAndConvert(canvas, &area, true);
            correct->Restore(canvas, &area, true);
        }
        displayContext_->Present(x, y, w, h);
    } else if (!displayContext_) {
        client_->PresentSoftware();
    }
    if (finishNow) FinishPresent();
    return true;
}

void View::FinishPresent()
{
    if (displayContext_) displayContext_->FinishPresent();
}

void View::InvalidateDirtyRects()
{
    if (!screen_ || !client_) return;
    SRECT rects[ViewScreen::kMaxDirtyRects];
    int count = screen_->CollectDirtyRects(rects);
    for (int i = 0; i < count; ++i) {
        if (player && player->paused && !player->redrawOnce) continue;
        if (player) player->redrawOnce = false;
        client_->InvalidateRect(&rects[i]);
    }
    screen_->ClearDirtyRects();
}

} // namespace coreplayer

namespace coreplayer {

bool View::Halted() const { return !player || player->shuttingDown || player->halted; }

bool View::Filtered(bool (MouseFilter::*op)(View&, int32_t, int32_t), int32_t x, int32_t y)
{
    // A filter may take itself out of the list while it runs.
    const std::vector<MouseFilter*> filters = mouseFilters;
    for (MouseFilter* f : filters)
        if ((f->*op)(*this, x, y)) return true;
    return false;
}

bool View::Accepting() const { return player && !player->shuttingDown && !player->halted && !player->paused; }

bool View::MovieRunning() const { return player && player->movieStarted(); }

int32_t View::MovieVersion() const { return player && player->rootMovie ? player->rootMovie->Version() : 0; }

// ---- buttons and the cursor

namespace {

constexpr int32_t kTwipsPerStagePixel = 20;

} // namespace

SObject* View::ButtonUnder(int32_t x, int32_t y) const
{
    SObject* root = displayList ? displayList->Root() : nullptr;
    if (!root) return nullptr;
    double stageX = x, stageY = y;
    if (screen_ && !screen_->ViewToStage(x, y, &stageX, &stageY)) return nullptr;
    // The root's parent space is the stage, in twips.
    auto twips = [](double v) {
        return int32_t(std::clamp(std::floor(v * kTwipsPerStagePixel), double(INT32_MIN), double(INT32_MAX)));
    };
    render::RenderState stage;
    SObject* target = nullptr;
    SObject::FindMouseTarget(root, &target, &stage, SPOINT{twips(stageX), twips(stageY)}, false, false);
    return target;
}

bool View::DrivesClips() const
{
    // Buttons and clips of script movies of the later language are their scripts' own.
    return displayList && player && !(player->rootMovie && player->rootMovie->IsActionScript3());
}

bool View::SendClipEvent(uint32_t event)
{
    if (!DrivesClips()) return false;
    // While the settings panel is up the user's pointer and keys belong to it: only movies of a
    // privileged domain (the panel's own) hear them.
    constexpr uint32_t kInputEvents = kClipMouseMove | kClipMouseDown | kClipMouseUp | kClipKeyDown | kClipKeyUp;
    const bool privilegedOnly = (event & kInputEvents) && player->IsSettingsPanelOpen();
    auto hears = [privilegedOnly](const ScriptThread* timeline) {
        if (!privilegedOnly) return true;
        const SecurityContext* context = timeline->movie ? timeline->movie->securityContext.get() : nullptr;
        return context && context->IsExactDomainForced();
    };
    // Dispatching only queues the handlers; the tree stays as it is while it is walked.
    bool wanted = false;
    std::vector<SObject*> pending{displayList->Root()};
    while (!pending.empty()) {
        SObject* n = pending.back();
        pending.pop_back();
        // A movie's main timeline is its root node's, which owns none.
        ScriptThread* timeline = n->ownThread ? n->ownThread : n->kind == kCharRoot ? n->thread : nullptr;
        if (timeline && !n->destroyed && hears(timeline)) wanted |= timeline->DispatchClipEvent(event);
        for (SObject* c = n->firstChild; c; c = c->nextSibling) pending.push_back(c);
    }
    if (wanted && runActions) runActions();
    return wanted;
}

bool View::PressButtonKey(int32_t key)
{
    if (!DrivesClips() || key <= 0) return false;
    // The buttons and button clips in the list's order; the first that takes the key has it.
    std::vector<SObject*> pending{displayList->Root()};
    while (!pending.empty()) {
        SObject* n = pending.back();
        pending.pop_back();
        bool taken = false;
        if (n->destroyed) continue;
        if (n->kind == kCharButton)
            taken = displayList->RunButtonKeyPress(n, key);
        else if (n->ownThread && displayList->ActsAsButton(n))
            taken = n->ownThread->DispatchClipEvent(kClipKeyPress, false, key);
        if (taken) {
            if (runActions) runActions();
            UpdateScreen();
            return true;
        }
        // Children in order: the last pushed is taken first.
        std::vector<SObject*> children;
        for (SObject* c = n->firstChild; c; c = c->nextSibling) children.push_back(c);
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return false;
}

bool View::FollowButtons(SObject* under)
{
    if (!DrivesClips()) return false;
    if (!displayList->TrackButton(under, mouse.leftDown)) return false;
    if (MovieVersion() < kRolloverKeepsHighlightVersion) displayList->HideFocusHighlight();
    if (runActions) runActions();
    return true;
}

corvex::Telemetry* View::TelemetrySession() const { return player ? player->telemetry : nullptr; }

bool View::TrackButtons(int32_t x, int32_t y, bool updateScreen)
{
    corvex::TelemetrySpan span(TelemetrySession(), ".buttonpoint");
    if (!displayList || (player && player->paused)) return false;
    SObject* under = DrivesClips() ? ButtonUnder(x, y) : nullptr;
    const bool changed = FollowButtons(under);
    textCursor_ = under ? kNoTextUnder : TextCursorAt(x, y);
    if (changed && updateScreen) UpdateScreen();
    if (!IsMouseLocked()) ApplyCursor();
    return changed;
}

bool View::TrackButtonsAfterFrames()
{
    // A pointer outside the view is over nothing the frames could move; the later language's
    // scripts look again for themselves.
    if (!Accepting() || !MovieRunning() || !DrivesClips() || mouse.buttonState < 0) return false;
    return TrackButtons(mouse.x, mouse.y, false);
}

int32_t View::TextCursorAt(int32_t x, int32_t y) const {
    SPOINT local;
    SObject* node = TextFieldAt(x, y, &local);
    EditText* field = node ? node->TextField() : nullptr;
    if (!field) return kNoTextUnder;
    if (field->LinkAtPoint(local.x, local.y, nullptr)) return kLinkUnder;
    return field->IsSelectable() ? kSelectableTextUnder : kNoTextUnder;
}

namespace {

// The cursor a shape the movie's scripts chose stands for; the default when they chose none.
int32_t ChosenCursor(const ScriptPointer& chosen) {
    switch (chosen.kind) {
        case ScriptPointer::kArrow:
            return PlatformPlayerBase::kCursorArrow;
        case ScriptPointer::kButton:
            return PlatformPlayerBase::kCursorHand;
        case ScriptPointer::kHand:
            return PlatformPlayerBase::kCursorOpenHand;
        case ScriptPointer::kIBeam:
            return PlatformPlayerBase::kCursorIBeam;
        case ScriptPointer::kCustom:
            if (chosen.custom && !chosen.custom->frames.empty()) return PlatformPlayerBase::kCursorCustom;
            return PlatformPlayerBase::kCursorDefault;
        default:
            return PlatformPlayerBase::kCursorDefault;
    }
}

}  // namespace

int32_t View::UpdateCursor() {
    using P = PlatformPlayerBase;
    const ScriptPointer* chosen = displayList ? &displayList->scriptPointer : nullptr;
    const int32_t forced = chosen ? ChosenCursor(*chosen) : P::kCursorDefault;
    int32_t type = P::kCursorArrow;
    if (IsMouseLocked()) {
        // A held pointer shows nothing of its own.
        type = P::kCursorDefault;
    } else if (forced != P::kCursorDefault) {
        // A shape the movie's scripts chose holds over the whole stage.
        type = forced;
    } else {
        const SObject* node = displayList ? displayList->mouseTrack.button : nullptr;
        if (node && node->destroyed) node = nullptr;
        const bool buttonUnder = node || (chosen && chosen->overHandButton);
        if (panning_) {
            type = P::kCursorOpenHand;
        } else if (node) {
            // The movie's answer is asked once per node the pointer comes to.
            if (node != handTarget_) {
                handTarget_ = node;
                const int32_t answer =
                    displayList->scriptBooleanProperty ? displayList->scriptBooleanProperty(node, "useHandCursor") : -1;
                handAnswer_ = answer != 0;
            }
            type = handAnswer_ ? P::kCursorHand : P::kCursorArrow;
        } else if (buttonUnder) {
            type = P::kCursorHand;
        } else if (screen_ && screen_->CanPan()) {
            // A zoomed-in stage can be dragged where no button is.
            type = P::kCursorOpenHand;
        }
        // Text under the pointer: the hand over a link, the I-beam over text that selects.
        if (!buttonUnder && textCursor_ == kLinkUnder) type = P::kCursorHand;
        // Full screen without the keyboard's use takes no typing: no I-beam promises it.
        if (!buttonUnder && textCursor_ == kSelectableTextUnder)
            type = client_->IsFullScreen() && !client_->IsFullScreenInteractive() ? P::kCursorArrow : P::kCursorIBeam;
    }
    cursorType = type;
    return type;
}

void View::ApplyCursor()
{
    const int32_t type = UpdateCursor();
    // While a settings dialog is asked for, the user needs the pointer: a script cannot hide it.
    const PlatformGlobals* globals = player ? player->Globals() : nullptr;
    const bool dialogPending = globals && globals->liveSettingsPanelRequests != 0;
    bool scriptHides = scriptHidesMouse_ || (displayList && displayList->scriptPointer.hidden);
    if (contextMenuOpen_) {
        hiddenSinceMenuOpened_ = hiddenSinceMenuOpened_ && scriptHides;
        scriptHides = hiddenSinceMenuOpened_;
    }
    const bool hidden = mouseLocked || (scriptHides && !dialogPending);
    if (auto* platform = dynamic_cast<PlatformPlayerBase*>(player)) platform->SetCursor(type, hidden);
}

bool View::MouseLockAllowed() {
    return client_ && client_->IsFullScreen() && player && player->SupportsMouseLock() && !PermissionPromptShowing() &&
           !player->ModallySuspended();
}

bool View::PermissionPromptShowing() {
    if (!player || !player->IsSettingsPanelOpen()) return false;
    // The user answers with the pointer; only a full screen whose keyboard the user has
    // already given the movie leaves the pointer to the movie.
    const bool interactive = client_ && client_->IsFullScreen() && client_->IsFullScreenInteractive();
    return !interactive || player->FullScreenKeyboardRestricted();
}

bool View::IsMouseLocked() {
    if (!mouseLocked || MouseLockAllowed()) return mouseLocked;
    // Full screen ended or a dialog came up: the pointer is let go and shown again.
    HoldPointer(false);
    ApplyCursor();
    return false;
}

void View::HoldPointer(bool locked) {
    mouseLocked = locked;
    client_->SetPointerLock(locked);
    // The scripts read the lock in force; the player hears of it.
    if (displayList) displayList->scriptPointer.locked = locked;
    if (player) player->MouseLockChanged(locked);
}

void View::SetMouseLock(bool requested) {
    const bool locked = requested && MouseLockAllowed();
    // A request that cannot hold reads as no lock.
    if (displayList) displayList->scriptPointer.locked = locked;
    if (locked == mouseLocked) return;
    HoldPointer(locked);
    ApplyCursor();
}

void View::RefreshCursor()
{
    if (!IsMouseLocked()) ApplyCursor();
}

void View::ScriptPointerChanged()
{
    SetMouseLock(displayList && displayList->scriptPointer.locked);
    if (!IsMouseLocked()) ApplyCursor();
}

void View::ContextMenuShown(bool open)
{
    if (open == contextMenuOpen_) return;
    contextMenuOpen_ = open;
    hiddenSinceMenuOpened_ = open && (scriptHidesMouse_ || (displayList && displayList->scriptPointer.hidden));
    if (!IsMouseLocked()) ApplyCursor();
}

void View::SetScriptHidesMouse(bool hidden)
{
    if (hidden == scriptHidesMouse_) return;
    scriptHidesMouse_ = hidden;
    if (!IsMouseLocked()) ApplyCursor();
}

void View::MouseToActions(avm1::MouseEvent event, int32_t x, int32_t y, int32_t delta)
{
    if (!mouseToActions || !DrivesClips()) return;
    double stageX = x, stageY = y;
    if (screen_ && !screen_->ViewToStage(x, y, &stageX, &stageY)) return;
    mouseToActions(event, stageX * kTwipsPerStagePixel, stageY * kTwipsPerStagePixel, delta, MovieVersion());
}

namespace {

// The script key code of a key record: its own, else the one derived from the key, as movies
// before key codes came with key events still read one.
int32_t ScriptKeyCodeOf(const KestrelKey& key)
{
    if (key.keyCode >= 0) return key.keyCode;
    KeyEvent e;
    e.Init(key.charCode, key.special, key.shift, key.control, key.option, key.command, key.numpad, false, false,
           false);
    return std::max(e.GetKeyCode(), 0);
}

}  // namespace

void View::KeyToActions(bool listeners)
{
    if (!(listeners ? bool(keyToActions) : bool(keyStateToActions)) || !DrivesClips()) return;
    const kestrel_api::KeyInput k = ScriptKeyOf(currentKey, currentKey.down, 0);
    const int32_t code = ScriptKeyCodeOf(currentKey);
    if (listeners)
        keyToActions(currentKey.down, code, int32_t(k.charCode), MovieVersion());
    else
        keyStateToActions(currentKey.down, code, int32_t(k.charCode));
}

bool View::HandleKeyDown(const KestrelKey* key, bool* suppressPress)
{
    // An early return suppresses the press as well.
    *suppressPress = true;
    keyPressSuppressed = false;
    ++keysDown;
    if (!Accepting()) return false;
    // The span tells which key it timed.
    const std::string keyCode = std::to_string(ScriptKeyCodeOf(*key));
    corvex::TelemetrySpan span(TelemetrySession(), ".player.key.down", keyCode.c_str());
    currentKey = *key;
    currentKey.down = true;
    lastKeyLocation = key->keyLocation;
    // The clips hear of the key before the Key object's listeners, the key already set.
    KeyToActions(false);
    const bool ran = SendClipEvent(kClipKeyDown);
    KeyToActions(true);
    Tell("key down");
    *suppressPress = keyPressSuppressed;
    return ran;
}

bool View::HandleKeyUp(const KestrelKey* key)
{
    // An up without a down (the key went down before the window had the focus) is dropped.
    if (MovieVersion() >= kKeyUpNeedsDownVersion && keysDown == 0) return false;
    corvex::TelemetrySpan span(TelemetrySession(), ".player.key.up");
    if (keysDown > 0) --keysDown;
    if (!Accepting()) return false;
    currentKey = *key;
    currentKey.down = false;
    currentKey.keyLocation = lastKeyLocation;
    KeyToActions(false);
    const bool ran = SendClipEvent(kClipKeyUp);
    KeyToActions(true);
    Tell("key up");
    return ran;
}

bool View::HandleKeyPress(const KestrelKey* key, bool force, int32_t* out)
{
    if (keyPressSuppressed) {
        keyPressSuppressed = false;
        if (!force) return false;
    }
    if (out) *out = 0;
    if (!Accepting()) return false;
    const std::string keyCode = std::to_string(ScriptKeyCodeOf(*key));
    corvex::TelemetrySpan span(TelemetrySession(), ".player.key.press", keyCode.c_str());
    currentKey = *key;
    bool taken = PressButtonKey(key->charCode);
    // An edit command no button took goes to the script object that holds the keys first; one
    // it prevented goes no further, one it heard is not the text field's or typed text.
    const int edit = taken ? -1 : EditCommandToScriptFocus(key);
    if (edit == 1) {
        UpdateScreen();
        Tell("key press");
        return true;
    }
    const bool editToScript = edit == 0;
    // Then the keys that move the focus or press the focused button.
    if (!taken) taken = HandleFocusKeys(key, out);
    // A key no button took goes to the focused text field, or as typed text to the script
    // object that holds the keys: a character without the command key, and Enter or Space.
    if (!taken && editToScript) {
        taken = true;
        UpdateScreen();
    } else if (!taken && FocusedTextFieldNode()) {
        if (!client_->KeyPressHook()) {
            taken = TextFieldKey(key);
            UpdateScreen();
        }
    } else if (!taken && typedIntoScriptFocus && ScriptMovieTypesIntoFocus()) {
        const bool enterOrSpace = key->charCode == kKeyEnter || key->charCode == kKeySpace;
        if (key->charCode > 0 && (enterOrSpace || (!key->special && !key->command))) {
            taken = typedIntoScriptFocus(std::u16string(1, char16_t(key->charCode)));
            UpdateScreen();
        }
    }
    Tell("key press");
    return taken;
}

int View::EditCommandToScriptFocus(const KestrelKey* key)
{
    if (!editCommandToScriptFocus || !ScriptMovieTypesIntoFocus()) return -1;
    const int32_t shortcut = EditCommandOfShortcut(*key);
    if (!key->special && shortcut == 0) return -1;
    const char* type = nullptr;
    switch (shortcut ? shortcut : key->charCode) {
        case kEditClear: type = "clear"; break;
        case kEditCut: type = "cut"; break;
        case kEditCopy: type = "copy"; break;
        case kEditPaste: type = "paste"; break;
        case kEditSelectAll: type = "selectAll"; break;
        default: return -1;
    }
    // Code may read the general clipboard while it handles a paste the user asked for, and for
    // no longer than a script may run.
    const bool paste = type[0] == 'p';
    if (paste && player) player->OpenClipboardForPaste(true);
    const int answer = editCommandToScriptFocus(type);
    if (paste && player) player->OpenClipboardForPaste(false);
    return answer;
}

bool View::ScriptMovieTypesIntoFocus() const
{
    const SObject* held = displayList ? displayList->keyboardFocus : nullptr;
    return held && !held->destroyed && player && player->rootMovie && player->rootMovie->IsActionScript3() &&
           MovieVersion() >= kTypedIntoFocusVersion;
}

bool View::HandleFocusKeys(const KestrelKey* key, int32_t* out)
{
    if (out) *out = 0;
    if (player && player->skipNextKey) {
        player->skipNextKey = false;
        return true;
    }
    if (!displayList || !MovieRunning()) return false;
    DisplayList& list = *displayList;
    const bool tab = key->special && key->charCode == kKeyTab;
    if (tab) {
        // With nothing focused, Tab goes on from where the focus last was.
        list.RestoreLastTabFocus();
        list.TabNext(key->shift);
        if (runActions) runActions();
        UpdateScreen();
        return list.tabFocus != nullptr;
    }
    // The other keys act on a focused object whose highlight shows, while no field has the keys.
    if (!list.tabFocus || list.focusRect.IsEmpty() || FocusedTextFieldNode()) return false;
    if (key->special && std::find(std::begin(kSpecialCodesPastTheFocus), std::end(kSpecialCodesPastTheFocus),
                                  key->charCode) != std::end(kSpecialCodesPastTheFocus))
        return false;
    int32_t direction = -1;
    if (key->special) {
        switch (key->charCode) {
            case kKeyUp: direction = DisplayList::kArrowUp; break;
            case kKeyDown: direction = DisplayList::kArrowDown; break;
            case kKeyRight: direction = DisplayList::kArrowRight; break;
            case kKeyLeft: direction = DisplayList::kArrowLeft; break;
            default: break;
        }
    }
    if (direction >= 0) {
        list.ArrowNavigate(direction);
        if (runActions) runActions();
        UpdateScreen();
        return true;
    }
    const bool press = (key->special && key->charCode == kKeyEnter) || key->charCode == kKeySpace;
    if (press && list.ActivateFocus()) {
        if (runActions) runActions();
        UpdateScreen();
        return true;
    }
    // Other keys stay with the focused object, except what is typed into a later script
    // movie's focused object: characters, and Enter or Space where it is no button.
    return !ScriptMovieTypesIntoFocus() || (key->special && !press);
}

bool View::HandleMouseDown(int32_t x, int32_t y, uint32_t modifiers)
{
    corvex::TelemetrySpan span(TelemetrySession(), ".player.mouse.down");
    (void)modifiers;
    if (Halted() || Filtered(&MouseFilter::MouseDown, x, y) || !Accepting()) return false;
    mouse.leftDown = true;
    if (!MovieRunning()) return false;
    if (IsMouseLocked()) x = y = 0;
    mouse.x = x;
    mouse.y = y;
    mouse.buttonState = 1;
    mouse.buttonHeld = true;
    // The keyboard's highlight goes once the pointer is used.
    if (displayList) displayList->HideFocusHighlight();
    // The clips hear of it before the Mouse object's listeners.
    bool changed = SendClipEvent(kClipMouseDown);
    MouseToActions(avm1::MouseEvent::kDown, x, y, 0);
    changed |= UpdateLinkHovers(x, y);
    changed |= TrackButtons(x, y, true);
    if (TextFieldPress(x, y, modifiers)) {
        changed = true;
        UpdateScreen();
    }
    // While an editable field has the keys, a drag belongs to its text, never to the stage.
    const SObject* focused = FocusedTextFieldNode();
    const bool editing = focused && focused->TextField()->IsEditable();
    if (screen_ && screen_->CanPan() && !editing && !(displayList && displayList->mouseTrack.button)) {
        panning_ = true;
        panX_ = x;
        panY_ = y;
        client_->CaptureMouse();
    }
    Tell("mouse down");
    return changed;
}

bool View::HandleMouseUp(int32_t x, int32_t y, uint32_t modifiers)
{
    corvex::TelemetrySpan span(TelemetrySession(), ".player.mouse.up");
    (void)modifiers;
    if (Halted()) return false;
    client_->ReleaseMouse();
    if (Filtered(&MouseFilter::MouseUp, x, y) || !Accepting()) return false;
    panning_ = false;
    // An up without a down is ignored.
    if (!mouse.leftDown) return false;
    mouse.leftDown = false;
    if (IsMouseLocked()) x = y = 0;
    mouse.x = x;
    mouse.y = y;
    mouse.buttonState = 0;
    mouse.buttonHeld = false;
    bool changed = SendClipEvent(kClipMouseUp);
    MouseToActions(avm1::MouseEvent::kUp, x, y, 0);
    changed |= UpdateLinkHovers(x, y);
    if (TextFieldDrag(x, y, EditText::kMouseRelease)) {
        changed = true;
        UpdateScreen();
    }
    changed |= TrackButtons(x, y, true);
    Tell("mouse up");
    return changed;
}

bool View::HandleMouseMove(int32_t x, int32_t y, bool force, bool relative)
{
    corvex::TelemetrySpan span(TelemetrySession(), ".player.mouse.move");
    if (Filtered(&MouseFilter::MouseMove, x, y) || !Accepting()) return false;
    if (IsMouseLocked() && !relative) x = y = 0;
    // A held pointer reports how far it went: the same step twice is two moves, not one.
    if (!force && !relative && x == mouse.x && y == mouse.y && mouse.buttonState >= 0) return false;
    if (!MovieRunning()) return false;
    mouse.x = x;
    mouse.y = y;
    if (mouse.buttonState < 0) mouse.buttonState = mouse.leftDown ? 1 : 0;
    // Clips hear of a move outside the view only while a button is held, and in old movies not
    // even then. A view that knows no bounds of its own has no outside.
    SRECT client;
    client_->GetClientRect(&client);
    const bool inside = client.IsEmpty() || (x >= client.xmin && x < client.xmax && y >= client.ymin && y < client.ymax);
    const bool clipsHear = inside || (MovieVersion() >= kOutsideMoveVersion && mouse.buttonState == 1);
    bool changed = clipsHear && SendClipEvent(kClipMouseMove);
    MouseToActions(avm1::MouseEvent::kMove, x, y, 0);
    changed |= UpdateLinkHovers(x, y);
    // A press in a text field drags its selection.
    if (TextFieldDrag(x, y, EditText::kMouseMove)) {
        UpdateScreen();
        Tell("mouse move");
        return true;
    }
    if (panning_ && screen_) {
        // The stage follows the pointer, as far as the stage reaches; at an edge the pointer
        // goes on alone, and the way back moves the stage at once.
        screen_->Pan(panX_ - x, panY_ - y);
        panX_ = x;
        panY_ = y;
        UpdateScreen();
        Tell("mouse move");
        return true;
    }
    // A move with the button down redraws at once, so that a dragged press shows.
    changed |= TrackButtons(x, y, mouse.leftDown);
    Tell("mouse move");
    return changed;
}

bool View::HandleRightMouseDown(int32_t x, int32_t y, uint32_t modifiers)
{
    corvex::TelemetrySpan span(TelemetrySession(), ".player.mouse.downright");
    (void)modifiers;
    if (!Accepting()) return false;
    mouse.rightDown = true;
    if (MovieVersion() >= kOtherButtonsVersion) mouse.scriptRightDown = true;
    if (!MovieRunning()) return false;
    if (IsMouseLocked()) x = y = 0;
    mouse.x = x;
    mouse.y = y;
    const bool changed = TextFieldRightPress(x, y);
    if (changed) UpdateScreen();
    client_->ReleaseMouse();
    Tell("right down");
    return changed;
}

bool View::HandleRightMouseUp(int32_t x, int32_t y, uint32_t modifiers)
{
    corvex::TelemetrySpan span(TelemetrySession(), ".player.mouse.upright");
    (void)modifiers, (void)x, (void)y;
    if (MovieVersion() < kOtherButtonsVersion || !Accepting() || !mouse.rightDown) return false;
    mouse.rightDown = mouse.scriptRightDown = false;
    client_->ReleaseMouse();
    Tell("right up");
    return false;
}

bool View::HandleMiddleMouseDown(int32_t x, int32_t y, uint32_t modifiers)
{
    corvex::TelemetrySpan span(TelemetrySession(), ".player.mouse.downmiddle");
    (void)modifiers;
    if (MovieVersion() < kOtherButtonsVersion || !Accepting()) return false;
    mouse.middleDown = mouse.scriptMiddleDown = true;
    if (!MovieRunning()) return false;
    if (IsMouseLocked()) x = y = 0;
    mouse.x = x;
    mouse.y = y;
    Tell("middle down");
    return false;
}

bool View::HandleMiddleMouseUp(int32_t x, int32_t y, uint32_t modifiers)
{
    corvex::TelemetrySpan span(TelemetrySession(), ".player.mouse.upmiddle");
    (void)modifiers, (void)x, (void)y;
    if (MovieVersion() < kOtherButtonsVersion || !Accepting() || !mouse.middleDown) return false;
    mouse.middleDown = mouse.scriptMiddleDown = false;
    client_->ReleaseMouse();
    Tell("middle up");
    return false;
}

bool View::HandleMouseWheel(int32_t delta, int32_t x, int32_t y)
{
    corvex::TelemetrySpan span(TelemetrySession(), ".player.mouse.wheel");
    if (!Accepting() || !MovieRunning()) return false;
    if (IsMouseLocked()) x = y = 0;
    mouse.x = x;
    mouse.y = y;
    mouse.lastWheelDelta = delta;
    // The first field under the pointer that takes the wheel scrolls.
    const bool scrolled = TextFieldWheel(delta, x, y);
    if (scrolled) UpdateScreen();
    MouseToActions(avm1::MouseEvent::kWheel, x, y, delta);
    Tell("mouse wheel");
    return scrolled;
}

void View::HandleMouseExit(bool exited)
{
    // A halted movie runs nothing more, not even its buttons' roll-outs.
    if (Halted() || player->paused) return;
    mouse.buttonState = exited ? -1 : 0;
    panning_ = false;
    if (exited) {
        // Nothing is under a pointer that left.
        textCursor_ = kNoTextUnder;
        if (FollowButtons(nullptr)) UpdateScreen();
    } else if (!IsMouseLocked()) {
        ApplyCursor();
    }
    Tell(exited ? "mouse leave" : "mouse enter");
}

} // namespace coreplayer

namespace coreplayer {

namespace {

// Text reaches a player that still exists and is not being torn down.
bool TakesText(const CorePlayer* player) { return player && !player->shuttingDown; }

constexpr int32_t kTwipsPerPixel = 20;
constexpr int32_t kCharBoxFromVisibleLineVersion = 13;

} // namespace

bool View::InsertText(const std::u16string& text)
{
    if (!TakesText(player)) return false;
    SObject* node = FocusedTextFieldNode();
    // A field that cannot be typed into leaves the text to the script object that takes it.
    if (node && !node->TextField()->IsReadOnly()) {
        EditText* field = InputField(node);
        if (!field->client || !field->client->HasScriptObject() || field->client->TextInput(text))
            field->ReplaceSelection(text, true, false);
        ResetCaretBlink();
        // A listener of "textInput" may have moved the keyboard away: the text went in, but a
        // field that is no longer the focus tells of no change.
        if (FocusedTextFieldNode() == node)
            TextFieldChanged(node);
        else
            node->Modify(SObject::kChanged);
        UpdateScreen();
        return true;
    }
    if (!textInputClient) return false;
    return textInputClient->InsertText(text);
}

bool View::SetMarkedText(const std::u16string& text, int32_t selectionStart, int32_t selectionEnd)
{
    if (!TakesText(player)) return false;
    markedText = std::make_unique<std::u16string>(text);
    if (SObject* node = FocusedTextFieldNode()) {
        EditText* field = InputField(node);
        // The field underlines the input method's runs itself.
        field->compositionRuns.clear();
        for (const CompositionClause& c : compositionClauses)
            field->compositionRuns.push_back({c.start, c.end, c.thick, c.isClause});
        field->SetComposition(text, selectionStart, selectionEnd);
        node->Modify(SObject::kChanged);
        UpdateScreen();
    } else if (textInputClient) {
        textInputClient->SetMarkedText(text, selectionStart, selectionEnd);
    }
    return true;
}

void View::FinishComposition(bool commit)
{
    if (!TakesText(player)) return;
    // Ending a composition that never started commits the empty text.
    const std::u16string marked = markedText ? *markedText : std::u16string();
    if (SObject* node = FocusedTextFieldNode()) {
        EditText* field = InputField(node);
        if (!commit)
            field->CancelComposition();
        else if (!field->CommitInputMethodText(marked))
            field->compositionStart = field->compositionEnd = 0;
        TextFieldChanged(node);
        UpdateScreen();
    } else if (textInputClient) {
        textInputClient->ConfirmComposition(marked, commit);
    }
    compositionClauses.clear();
    markedText.reset();
}

bool View::GetFirstRect(int32_t start, int32_t end, SRECT* out)
{
    out->SetEmpty();
    if (!TakesText(player)) return false;
    // The input method's window goes beside the focused field's text (its caret when nothing
    // is selected), where the field shows it on the stage.
    if (SObject* node = FocusedTextFieldNode()) {
        EditText* field = node->TextField();
        SRECT local;
        if (field->GetCharBoundaries(start, &local, start == end)) {
            // The box is laid out from the field's first character: the scrolling comes off
            // in the field's own space, before it is placed on the stage. Later movies count
            // the box's top from the first visible line already.
            const int32_t dx = int32_t(std::lround(field->LayoutToFieldX(field->scrollH)));
            const int32_t dy = field->GetMovieVersion() < kCharBoxFromVisibleLineVersion
                                   ? int32_t(std::lround(field->LayoutToFieldY(field->ScrollOffsetY())))
                                   : 0;
            const SMATRIX m = node->GetConcatenatedMatrix(true);
            const SPOINT a = m.TransformPoint(SPOINT{local.xmin - dx, local.ymin - dy});
            const SPOINT b = m.TransformPoint(SPOINT{local.xmax - dx, local.ymax - dy});
            *out = SRECT::Make(std::min(a.x, b.x), std::max(a.x, b.x), std::min(a.y, b.y), std::max(a.y, b.y));
            return true;
        }
    }
    if (!textInputClient) return false;
    SRECT pixels;
    if (!textInputClient->FirstRect(start, end, &pixels)) return false;
    if (!pixels.IsEmpty() && pixels.xmin <= pixels.xmax && pixels.ymin <= pixels.ymax)
        *out = SRECT::Make(pixels.xmin * kTwipsPerPixel, pixels.xmax * kTwipsPerPixel, pixels.ymin * kTwipsPerPixel,
                           pixels.ymax * kTwipsPerPixel);
    return true;
}

bool View::GetSelectedRange(int32_t* start, int32_t* end, bool* editable)
{
    if (!TakesText(player)) return false;
    if (SObject* node = FocusedTextFieldNode()) {
        EditText* field = node->TextField();
        *start = field->SelectionMin();
        *end = field->SelectionMax();
        *editable = !field->IsReadOnly();
        return true;
    }
    if (!textInputClient) return false;
    return textInputClient->SelectedRange(start, end, editable);
}

void View::SetSelectedRange(int32_t start, int32_t end)
{
    if (SObject* node = TakesText(player) ? FocusedTextFieldNode() : nullptr) {
        node->TextField()->SetSelection(start, end);
        node->Modify(SObject::kChanged);
        return;
    }
    if (TakesText(player) && textInputClient) textInputClient->SetSelectedRange(start, end);
}

bool View::GetMarkedRange(int32_t* start, int32_t* end)
{
    if (!TakesText(player)) return false;
    if (SObject* node = FocusedTextFieldNode()) {
        *start = node->TextField()->compositionStart;
        *end = node->TextField()->compositionEnd;
        return *start < *end;
    }
    if (!textInputClient) return false;
    return textInputClient->MarkedRange(start, end);
}

bool View::GetSubstring(int32_t start, int32_t end, std::u16string* out)
{
    if (!TakesText(player)) return false;
    if (SObject* node = FocusedTextFieldNode()) {
        if (end < start) return false;
        // The field's own characters start..end: soft breaks left out, line ends as line feeds.
        *out = node->TextField()->GetTextRange(start, end, 0);
        return true;
    }
    if (!textInputClient || end < start) return false;
    return textInputClient->Substring(start, end, out);
}

bool View::IsOldMovieIMEMode() const
{
    return textInputClient && textInputClient->MovieVersion() <= kOldIMEModeVersion;
}

} // namespace coreplayer
