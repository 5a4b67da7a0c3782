#include "kestrel/platform/mac/PlatformPlayerBase.h"

#include <strings.h>

#include "gc/Telemetry.h"
#include "kestrel/platform/host/Clipboard.h"
#include "kestrel/platform/host/KeySymbols.h"

#include "kestrel/platform/host/MeasureTextHashTable.h"
#include "kestrel/platform/host/RunLoopSource.h"
#include "kestrel/platform/mac/FSCommands.h"
#include "kestrel/platform/mac/KestrelKey.h"
#include "kestrel/platform/mac/MovieControls.h"
#include "kestrel/platform/mac/View.h"
#include "kestrel/player/SettingsDialogManager.h"

PlatformPlayerBase::PlatformPlayerBase(PlatformGlobals* globals, corvex::GC* gc, CorePlayer* parent)
    : MacCorePlayer(globals, gc, parent)
{
    source_ = std::make_unique<RunLoopSource>([this] { RunLoopSourcePerform(); });
    measureText_ = std::make_unique<MeasureTextHashTable>(MeasureTextHashTable::kPlayerCapacity);
    InitBasePath();
}

void PlatformPlayerBase::InitBasePath() { basePath = "."; }

PlatformPlayerBase::~PlatformPlayerBase()
{
    // The CoreLoop thread signals the source: it stops before the source goes.
    if (!shuttingDown) PlatformPlayerBase::Shutdown();
    source_.reset();
}

void PlatformPlayerBase::RequestFrameService(TThreadWait* serviceWait)
{
    (void)serviceWait;
    if (source_) source_->Signal();
}

void PlatformPlayerBase::RunLoopSourcePerform()
{
    GuardedEntry([this] { ServiceFrame(); });
}

void PlatformPlayerBase::ClearViewsForReset()
{
    if (view_) view_->ClearVideoPlanes();
}

DisplayContext* PlatformPlayerBase::EntryDisplayContext() const { return view_ ? view_->GetDisplayContext() : nullptr; }

void PlatformPlayerBase::RenderModeChanged()
{
    if (!view_ || view_->GetRenderMode() == GetRenderMode()) return;
    view_->SetRenderMode(GetRenderMode());
    view_->RebuildDisplayContext();
}

void PlatformPlayerBase::ServiceFrame()
{
    if (shuttingDown) return;
    // The core's frame enters the player itself and releases the waiting CoreLoop thread.
    DoPlay(true);
    ++framesServed_;
    if (view_ && !shuttingDown) view_->BlinkCaret();
    ProcessIdle();
    if (afterService && !shuttingDown) afterService();
}

void PlatformPlayerBase::RedrawAllViews()
{
    if (view_ && !shuttingDown) view_->UpdateScreen();
}

void PlatformPlayerBase::TrackButtonsAfterFrames()
{
    if (!view_ || shuttingDown) return;
    corvex::TelemetrySpan span(telemetry, ".player.buttons");
    view_->TrackButtonsAfterFrames();
}

int32_t PlatformPlayerBase::EffectiveCursor(int32_t requested, bool mouseHidden) const
{
    if (mouseHidden) return mouseOutsideWindow ? kCursorArrow : kCursorHidden;
    if (mouseOutsideWindow) return kCursorArrow;
    return requested == kCursorDefault ? -1 : requested;
}

const char* PlatformPlayerBase::CursorThemeName(int32_t type) {
    switch (type) {
        case kCursorDefault:
        case kCursorHidden:
            return "none";
        case kCursorHand:
            return "pointer";
        case kCursorOpenHand:
            return "grab";
        case kCursorIBeam:
            return "text";
        default:
            return nullptr;
    }
}

bool PlatformPlayerBase::SetCursor(int32_t type, bool mouseHidden)
{
    int32_t effective = EffectiveCursor(type, mouseHidden);
    if (effective < 0) {
        RestoreArrowCursor();
        return true;
    }
    if (effective == RecordedCursor() && effective != kCursorCustom) return true;
    RecordCursor(effective);
    if (effective == kCursorCustom) {
        // The movie's own cursor, made from the bitmaps its scripts registered.
        customCursorActive = !mouseOutsideWindow;
        ShowNativeCursor(kCursorCustom);
        UnhideCursor();
        return true;
    }
    customCursorActive = false;
    switch (effective) {
    case kCursorHidden: HideCursor(); break;
    case kCursorHand:
    case kCursorOpenHand:
    case kCursorIBeam:
        ShowNativeCursor(effective);
        UnhideCursor();
        break;
    default: RestoreArrowCursor(); break;
    }
    return true;
}

void PlatformPlayerBase::Shutdown()
{
    if (baseShutDown_) return;
    baseShutDown_ = true;
    measureText_.reset();
    // From now on a frame service does nothing.
    shuttingDown = true;
    // The movies' state ends as at a quit: what they stored reaches its files and the devices
    // they use go off while the scripts' objects still stand.
    ResetPlayer(true);
    if (IsRootPlayer()) RestoreArrowCursor();
    MacCorePlayer::Shutdown();
    if (IsRootPlayer()) UnhideCursor();
}

void PlatformPlayerBase::ModalSuspensionBegan() {
    // The view checks its lock again, which lets it go while the suspension lasts.
    if (view_) view_->IsMouseLocked();
}

std::string PlatformPlayerBase::ExecutableFolder() const { return ::ExecutableFolder(); }

bool PlatformPlayerBase::HandlePlatformFSCommand(const char* command, const char* argument)
{
    const FSCommandRequest r = ParseFSCommand(command, argument);
    switch (r.kind) {
    case FSCommandRequest::kNone: return false;
    case FSCommandRequest::kQuit:
        quitRequested = true;
        // The current frame finishes first: the window layer closes after it.
        if (onQuit) onQuit();
        return true;
    case FSCommandRequest::kFullScreen:
        if (onFullScreen) onFullScreen(r.toggle, r.value);
        return true;
    case FSCommandRequest::kTrapAllKeys: trapAllKeys = r.value; return true;
    case FSCommandRequest::kAllowScale:
        // The layout word is set whole: the stage's alignment goes with the old mode.
        scaleMode = r.value ? kScaleShowAll : kScaleNoScale;
        stageAlign = 0;
        return true;
    case FSCommandRequest::kExec: return LaunchFSCommandProgram(FSCommandFolder(ExecutableFolder()), r.program);
    case FSCommandRequest::kShowMenu: showFullMenu = r.value; return true;
    }
    return false;
}

void PlatformPlayerBase::SetMacKeyDown(int32_t macKey, bool down)
{
    if (macKey >= 0 && macKey < kMacKeyCount) macKeysDown_[macKey] = down;
}

void PlatformPlayerBase::SetWindowActive(bool active)
{
    windowActive = active;
    // The keys are seen only while the window has the keyboard: one let go meanwhile would
    // read as held from then on.
    if (!active)
        for (bool& down : macKeysDown_) down = false;
}

bool PlatformPlayerBase::IsKeyDown(int32_t keyCode) const
{
    if (keyCode <= 0 || !CanReceiveKeys()) return false;
    for (int32_t k = 0; k < kMacKeyCount; ++k)
        if (macKeysDown_[k] && VirtualKeyCodeOf(k) == keyCode) return true;
    return false;
}

bool PlatformPlayerBase::ModifierFlagsChanged(uint16_t flags)
{
    if (flags == modifierFlags) return false;
    // Refused changes are not stored, so the movie hears all of them at the next one it may hear.
    if (!CanReceiveKeys()) return false;
    UserInputScope byUser(this);
    struct ModifierKey {
        uint16_t bit;
        int32_t macKey;  // the key whose special code the movie hears
        bool toggles;    // the bit is a lock's: every change is a press of its key
    };
    // Control's key, not Command's: movies of every version hear the control key (102).
    static constexpr ModifierKey kModifierKeys[] = {
        {kModifierFlagCommand, 59, false},
        {kModifierFlagShift, 56, false},
        {kModifierFlagCapsLock, 57, true},
    };
    // Movies read the key's script code and the modifiers held after the change, as for any key.
    uint32_t held = 0;
    if (flags & kModifierFlagCommand) held |= kModifierCommand;
    if (flags & kModifierFlagShift) held |= kModifierShift;
    if (flags & kModifierFlagCapsLock) held |= kModifierCapsLock;
    const int32_t version = rootMovie ? rootMovie->Version() : 0;
    for (const ModifierKey& m : kModifierKeys) {
        if (!((flags ^ modifierFlags) & m.bit) || !view_) continue;
        KestrelKey key;
        KestrelKeyFromValues(&key, 0, m.macKey, held, version);
        key.numpad = true;
        key.translated = false;
        key.down = true;
        key.keyLocation = 0;
        const bool set = (flags & m.bit) != 0;
        if (m.toggles || set) {
            bool suppressPress = false;
            view_->HandleKeyDown(&key, &suppressPress);
        }
        if (m.toggles || !set) view_->HandleKeyUp(&key);
    }
    modifierFlags = flags;
    return true;
}

void PlatformPlayerBase::DoMenuCommand(int32_t command)
{
    // The special keys of the view's edit events for Cut, Copy, Paste, Delete and Select All.
    static constexpr int32_t kEditKeys[] = {9, 10, 11, 7, 12};
    // The player's own panels and the commands of a link or a field, whatever the movie's state.
    switch (command) {
    case kMenuOpenLink:
        if (contextLinkOfScript) {
            if (onOpenScriptLink) onOpenScriptLink();
        } else if (onOpenLink) {
            ContextLink link = contextLink;
            // Later content's links may carry an event for the movie rather than a page.
            if (GetActiveMovieVersion() >= 13 && link.url.size() >= 6 && !strncasecmp(link.url.c_str(), "event:", 6))
                link.url.erase(0, 6);
            onOpenLink(link);
        }
        return;
    case kMenuCopyLink:
        PlatformSetClipboardText(contextLink.url.c_str(), GetActiveMovieVersion());
        return;
    case kMenuCut:
    case kMenuCopy:
    case kMenuPaste:
    case kMenuDelete:
    case kMenuSelectAll:
        if (view_) view_->PerformEditCommand(kEditKeys[command - kMenuCut]);
        return;
    case kMenuDebugger:
        if (debugger) {
            if (debugger->IsConnected())
                debugger->Disconnect();
            else
                debugger->Connect(true);
        }
        return;
    case kMenuSettings: ShowSettings(-1); return;
    case kMenuGlobalSettings: ShowSettings(kGlobalSettingsPanel); return;
    case kMenuAbout: ShowAboutPanel(); return;
    default: break;
    }
    // A paused player keeps its stage as laid out: laying it out again tells the movie of a
    // resize, which it cannot hear now.
    if ((command == kMenuActualSize || command == kMenuShowAll) && paused) return;
    // A zoom or scale moves the stage under a pointer that stays put: a button, or a stage
    // that can be dragged, may now be under it, or no longer.
    auto cursorFollows = [this] {
        if (view_) view_->RefreshCursor();
    };
    // Without a window's timeline the player as a whole is scaled, plays and pauses.
    if (!controls) {
        if (command == kMenuActualSize) {
            scaleMode = kScaleNoScale;
            cursorFollows();
        } else if (command == kMenuShowAll) {
            scaleMode = ShowAllScaleMode(scaleMode);
            cursorFollows();
        } else if (command == kMenuTogglePlay) {
            paused = !paused;
        }
        return;
    }
    // As the menu offers them: the view once the movie is ready, the timeline when it has
    // frames to move between.
    if (!controls->Ready()) return;
    const bool usable = controls->TimelineUsable();
    switch (command) {
    case kMenuZoomIn: {
        const ContextMenuPoint at = contextMenuPoint;
        contextMenuPoint = {};
        const SPOINT centre{at.x, at.y};
        controls->Zoom(MovieControls::kZoomInFactor, at.IsSet() ? &centre : nullptr);
        cursorFollows();
        break;
    }
    case kMenuZoomOut: controls->Zoom(MovieControls::kZoomOutFactor); cursorFollows(); break;
    case kMenuActualSize: controls->ShowActualSize(); cursorFollows(); break;
    case kMenuShowAll: controls->ShowAll(); cursorFollows(); break;
    case kMenuTogglePlay: if (usable) controls->PlayPause(); break;
    case kMenuToggleLoop: if (usable) controls->ToggleLoop(); break;
    case kMenuRewind: if (usable) controls->Rewind(); break;
    case kMenuForward: if (usable) controls->StepForward(); break;
    case kMenuBack: if (usable) controls->StepBack(); break;
    case kMenuQualityHigh: controls->SetQuality(2); break;
    case kMenuQualityMedium: controls->SetQuality(1); break;
    case kMenuQualityLow: controls->SetQuality(0); break;
    case kMenuQuality16x16: controls->SetQuality(4); break;
    case kMenuQuality8x8: controls->SetQuality(3); break;
    case kMenuRedrawRegions: controls->ToggleRedrawRegions(); break;
    case kMenuPrint: if (onPrint) onPrint(); break;
    default: break;
    }
}

CorePlayer::MenuView PlatformPlayerBase::GetMenuView()
{
    MenuView view;
    if (!controls || !controls->Ready()) return view;
    view.ready = true;
    view.zoomed = controls->Zoomed();
    view.actualSize = scaleMode == kScaleNoScale;
    view.frameCount = controls->FrameCount();
    view.currentFrame = controls->CurrentFrame();
    view.playing = controls->Playing();
    view.looping = controls->Looping();
    return view;
}
