#include "kestrel/platform/mac/WindowedRun.h"

#include <cairo.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "kestrel/api/PlayerComponentFactory.h"
#include "kestrel/net/storage/StorageQuestion.h"
#include "host/PlatformSystem.h"
#include "kestrel/platform/host/HostDisplay.h"
#include "kestrel/platform/host/PlayerWindow.h"
#include "kestrel/platform/host/RunLoopSource.h"
#include "kestrel/platform/host/UserDefaults.h"
#include "kestrel/platform/mac/AboutPanel.h"
#include "kestrel/platform/mac/CameraPrivacy.h"
#include "kestrel/platform/mac/ConfiguredGlobals.h"
#include "kestrel/platform/mac/DisplayListScreen.h"
#include "kestrel/platform/mac/EmptyPlayerWindow.h"
#include "kestrel/platform/mac/FSCommands.h"
#include "kestrel/platform/mac/HostAddressWatcher.h"
#include "kestrel/platform/mac/LoadProgressWindow.h"
#include "kestrel/platform/mac/MacURLStreamProvider.h"
#include "kestrel/platform/mac/MacViewClientWindowed.h"
#include "kestrel/platform/mac/MacWindowController.h"
#include "kestrel/platform/mac/WorkerWindowController.h"
#include "kestrel/platform/mac/ModalDialogs.h"
#include "kestrel/platform/mac/OverlayNotice.h"
#include "kestrel/platform/mac/MovieControls.h"
#include "kestrel/platform/mac/MovieFile.h"
#include "kestrel/platform/mac/MoviePlayback.h"
#include "kestrel/platform/mac/PlatformMenu.h"
#include "kestrel/platform/mac/PlatformPlayer.h"
#include "kestrel/platform/mac/PlayerCommands.h"
#include "kestrel/platform/mac/PrintDialog.h"
#include "kestrel/platform/mac/PrintJobView.h"
#include "kestrel/platform/mac/SystemPrintDialog.h"
#include "kestrel/platform/mac/QZWindow.h"
#include "kestrel/platform/mac/RecentDocuments.h"
#include "kestrel/platform/mac/ScriptImeInput.h"
#include "kestrel/platform/mac/ScriptInput.h"
#include "kestrel/platform/mac/ScriptedDisplayList.h"
#include "kestrel/avm1/ActionRunner.h"
#include "kestrel/platform/mac/View.h"
#include "kestrel/platform/mac/ViewScriptLinks.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/player/SettingsDialogManager.h"
#include "kestrel/render/video/VideoDecompressor.h"
#include "kestrel/swf/LoadUrl.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/URLStream.h"
#include "kestrel/text/field/EditText.h"

namespace {

using coreplayer::ViewClient;

const char kAppName[] = "Kestrel Player";

// The type shared-mime-info gives .swf files, under which the desktop lists them.
const char kMovieMimeType[] = "application/vnd.adobe.flash.movie";
bool gDesktopRecentsChanged = false;

// The desktop's recent files (GtkRecentManager): opened movies go in with this program as the
// one that opened them; Clear Menu takes out those no other program opened.
RecentDocuments::DesktopList DesktopRecentFiles() {
    return {[](const std::string& uri) {
                GtkRecentData data{};
                data.mime_type = const_cast<gchar*>(kMovieMimeType);
                data.app_name = const_cast<gchar*>(kAppName);
                data.app_exec = const_cast<gchar*>("kestrel-player %u");
                gtk_recent_manager_add_full(gtk_recent_manager_get_default(), uri.c_str(), &data);
                gDesktopRecentsChanged = true;
            },
            [](const std::string& uri) {
                GtkRecentManager* manager = gtk_recent_manager_get_default();
                GtkRecentInfo* info = gtk_recent_manager_lookup_item(manager, uri.c_str(), nullptr);
                if (!info) return;
                gsize count = 0;
                gchar** apps = gtk_recent_info_get_applications(info, &count);
                const bool ours = count == 1 && g_strcmp0(apps[0], kAppName) == 0;
                g_strfreev(apps);
                gtk_recent_info_unref(info);
                if (ours) gtk_recent_manager_remove_item(manager, uri.c_str(), nullptr);
                gDesktopRecentsChanged = true;
            }};
}

// The desktop's recent files are written a moment after a change: at the end, now.
void SaveDesktopRecentFiles() {
    if (gDesktopRecentsChanged) g_signal_emit_by_name(gtk_recent_manager_get_default(), "changed");
    gDesktopRecentsChanged = false;
}

// One line per delivered input event.
void TraceInput(FILE* out, const char* what, const coreplayer::View& view)
{
    if (std::strncmp(what, "key", 3) == 0) {
        const KestrelKey& k = view.currentKey;
        std::fprintf(out, "%s char=%d code=%d location=%d special=%d shift=%d control=%d command=%d\n", what,
                     k.charCode, k.keyCode, k.keyLocation, k.special, k.shift, k.control, k.command);
    } else {
        const coreplayer::PlayerMouseState& m = view.mouse;
        std::fprintf(out, "%s x=%d y=%d state=%d left=%d right=%d middle=%d wheel=%d\n", what, m.x, m.y,
                     m.buttonState, m.leftDown, m.rightDown, m.middleDown, m.lastWheelDelta);
    }
    std::fflush(out);
}

// The Edit menu: each command's special key and its bit of the field's edit-menu state.
struct EditMenuCommand {
    const char* label;
    int32_t key;
    int32_t bit;
};
// How long the notice that full screen began stays.
constexpr uint32_t kNoticeMillis = 4000;

constexpr EditMenuCommand kEditMenuCommands[] = {{"Cu_t", kEditCut, EditText::kMenuCut},
                                                 {"_Copy", kEditCopy, EditText::kMenuCopy},
                                                 {"_Paste", kEditPaste, EditText::kMenuPaste},
                                                 {"_Delete", kEditClear, EditText::kMenuClear},
                                                 {"Select _All", kEditSelectAll, EditText::kMenuSelectAll}};

// The menu-bar item labelled `label` below `widget`; null when there is none.
GtkWidget* MenuItemLabelled(GtkWidget* widget, const std::string& label)
{
    if (GTK_IS_MENU_ITEM(widget)) {
        const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
        if (text && label == text) return widget;
        GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget));
        return sub ? MenuItemLabelled(sub, label) : nullptr;
    }
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* l = children; l && !found; l = l->next) found = MenuItemLabelled(GTK_WIDGET(l->data), label);
    g_list_free(children);
    return found;
}

// The title of a menu-bar item follows the state: it is asked now and each time its menu opens.
void FollowTitle(GtkWidget* window, const std::string& label, std::function<std::string()> title)
{
    GtkWidget* item = MenuItemLabelled(window, label);
    GtkWidget* menu = item ? gtk_widget_get_parent(item) : nullptr;
    if (!menu) return;
    struct Followed {
        GtkWidget* item;
        std::function<std::string()> title;
        void Update() const { gtk_menu_item_set_label(GTK_MENU_ITEM(item), title().c_str()); }
    };
    auto* followed = new Followed{item, std::move(title)};
    followed->Update();
    g_signal_connect_data(menu, "show", G_CALLBACK(+[](GtkWidget*, void* f) { static_cast<Followed*>(f)->Update(); }),
                          followed, +[](void* f, GClosure*) { delete static_cast<Followed*>(f); }, GConnectFlags(0));
}

class MovieDocument;
struct DocumentNotices;

// The application: its open documents, the commands of their menus, and the open panel.
class ShellApplication {
public:
    ShellApplication(const WindowedOptions& options, FILE* out, FILE* err) : options_(options), out_(out), err_(err)
    {
        ApplyProcessConfiguration(globals_);
        globals_.FixLocalSandbox(!options_.projectorBundle.empty());
    }
    ~ShellApplication();

    // Opens a movie in a new window: a file's at once, one on a server once it has arrived.
    // False (after telling the user) when it cannot be played; a load that goes on answers true.
    bool OpenDocument(const std::string& argument);
    // From the open panel: a path, opened as a file URL.
    bool OpenDocumentWithPath(const std::string& path);
    // Files and URLs dropped on a window, each opened in a window of its own.
    void OpenDropped(const std::vector<std::string>& uris);
    void ShowOpenPanel(GtkWindow* parent);
    // Asks for a URL to open; whatever is typed is opened, also nothing.
    void ShowOpenLocation(GtkWindow* parent);
    std::vector<MenuCommand> RecentMenu()
    {
        return recent_.Menu([this](const std::string& document) { OpenDocument(document); });
    }
    // The File menu of a window: `close` closes it, `print` (with `printable`) prints its movie.
    std::vector<MenuCommand> FileMenu(GtkWindow* top, std::function<void()> close, std::function<void()> print,
                                      std::function<bool()> printable);
    // The window of a player without a movie, holding the application's menus.
    void ShowEmptyWindow();
    // Closes the document once the current event is handled; the last one ends the loop.
    void CloseDocument(MovieDocument* document);
    void Quit();
    bool AnyHalted() const { return anyHalted_; }
    // Nothing opened: the movies asked for could not be played and no window was left.
    bool NothingPlayed() const { return nothingPlayed_; }
    // A projector opens its own movie only.
    bool Projector() const { return !options_.projectorBundle.empty(); }

private:
    struct RemoteLoad;
    static int RemoveClosed(void* self);
    // The player and the movie of a new document, before its bytes are read.
    std::unique_ptr<MoviePlayback> NewPlayback(PlatformPlayer** player, std::shared_ptr<DocumentNotices>* notices);
    // The movie is in and started: its window opens.
    void OpenWindow(std::unique_ptr<MoviePlayback> playback, PlatformPlayer* player, const std::string& argument,
                    std::shared_ptr<DocumentNotices> notices);
    // The window without a movie goes once the event at hand (one of its own, maybe) is done.
    void CloseEmptyWindowLater();
    void LoadFailed(std::unique_ptr<MoviePlayback> playback, PlatformPlayer* player, const std::string& failure);
    bool StartRemoteLoad(const std::string& url);
    void FinishRemoteLoad(uint64_t id, const std::string& failure);
    // The first frame of a movie on a server is in: its window opens while the rest comes.
    void StartRemoteMovie(uint64_t id);
    void CancelRemoteLoad(RemoteLoad* load);
    void DropRemoteLoad(RemoteLoad* load);
    // Ends the loop when no window is left and nothing is loading.
    void QuitWhenEmpty();
    const WindowedOptions& options_;
    FILE* out_;
    FILE* err_;
    UserDefaults defaults_{UserDefaults::DefaultLocation()};
    RecentDocuments recent_{defaults_, DesktopRecentFiles()};
    PlatformGlobals globals_;  // outlives the documents
    std::vector<std::unique_ptr<MovieDocument>> documents_;
    std::vector<std::unique_ptr<RemoteLoad>> loads_;
    uint64_t lastLoadId_ = 0;
    std::unique_ptr<EmptyPlayerWindow> empty_;
    bool removalPending_ = false;
    bool anyHalted_ = false;
    bool nothingPlayed_ = false;
};

// What a document has to tell the user once its window shows: reports of uncaught script
// errors, and video it cannot show (a codec no decompressor of a video character decodes).
struct DocumentNotices {
    std::vector<std::string> reports;
    int32_t videoCodec = -1;  // the first video stream's codec id; -1 for none
    bool videoTold = false;
    bool windowShown = false;
    std::function<void()> changed;  // once the window shows: something new to tell
};

// The name of a video codec, as its DefineVideoStream id gives it.
std::string VideoCodecName(int32_t codec) {
    switch (codec) {
        case 2:
            return "Sorenson Spark";
        case 3:
            return "Screen Video";
        case 4:
            return "VP6";
        case 5:
            return "VP6 with alpha";
        case 6:
            return "Screen Video 2";
        case 7:
            return "H.264";
        default:
            return "an unknown format (" + std::to_string(codec) + ")";
    }
}

std::string UndecodableVideoNotice(const std::string& name, int32_t codec) {
    return name + " contains video (" + VideoCodecName(codec) +
           ") that Kestrel Player cannot show: the video stays empty, the rest of the movie plays.";
}

// One open movie: its player with its own collector, its view and its window.
class MovieDocument {
public:
    // `player` was made before the movie loaded (its first frame's sounds play through it) and
    // is the document's from now on.
    MovieDocument(ShellApplication& app, std::unique_ptr<MoviePlayback> playback, PlatformPlayer* player,
                  const WindowedOptions& options, FILE* out, std::shared_ptr<DocumentNotices> notices)
        : app_(app),
          playback_(std::move(playback)),
          options_(options),
          screen_(playback_->List(), playback_->StageRect(), playback_->Version()),
          notices_(std::move(notices)) {
        player_ = player;
        player_->onDestroy = [this] { PlayerDeleted(); };
        player_->SetRootMovie(playback_->Movie());
        player_->SetRootScriptMovie(playback_->RootScript());
        player_->AddTimeline(playback_->Timeline());
        view_ = std::make_unique<coreplayer::View>(player_, &screen_);
        // The movie's buttons follow the pointer; their actions run as they are pressed.
        view_->displayList = playback_->List();
        LinkViewToScripts(*view_, playback_->Scripts());
        view_->textFieldEdited = [this](SObject* node) { playback_->Scripts().TextFieldEdited(node); };
        view_->textFieldScrolled = [this](SObject* node) { playback_->Scripts().TextFieldScrolled(node); };
        view_->textFieldHasScript = [this](SObject* node) { return playback_->Scripts().List().HasTextFieldObject(node); };
        view_->textFieldInput = [this](SObject* node, const std::u16string& text) {
            return playback_->Scripts().List().TextInput(node, text);
        };
        view_->textFieldCopyRichText = [this](SObject* node) { return playback_->Scripts().List().CopyRichText(node); };
        view_->textFieldPasteRichText = [this](SObject* node, const std::string& richText) {
            return playback_->Scripts().List().PasteRichText(node, richText);
        };
        view_->typedIntoScriptFocus = [this](const std::u16string& text) {
            return playback_->Scripts().List().TypedIntoFocus(text);
        };
        view_->editCommandToScriptFocus = [this](const char* type) {
            return playback_->Scripts().List().EditCommandToFocus(type);
        };
        coreplayer::View::UseDesktopClipboardForTextFields();
        // Compositions for a focused object that is not a text field go to the client the
        // movie names.
        scriptIme_ = std::make_unique<ScriptImeInput>(*view_, playback_->Scripts().List());
        view_->textFieldLink = [this](SObject* node, const std::string& url, const std::string& window) {
            playback_->Scripts().FollowTextFieldLink(node, url, window);
        };
        playback_->Scripts().SetRedrawRegionsHandler([this](bool show, uint32_t colour) {
            screen_.SetRedrawRegionColour(colour);
            screen_.SetShowRedrawRegions(show);
        });
        // System.IME asks the window's input method through the view.
        avm1::ActionRunner::ImeLink& ime = playback_->Scripts().Actions().ime;
        ime.enabled = [this](bool* on) {
            ViewClient* client = view_ ? view_->Client() : nullptr;
            if (client) *on = client->IsIMEEnabled();
            return client != nullptr;
        };
        ime.setEnabled = [this](bool on) {
            ViewClient* client = view_ ? view_->Client() : nullptr;
            return client && client->SetIMEEnabled(on);
        };
        ime.conversionMode = [this](std::string* mode) {
            ViewClient* client = view_ ? view_->Client() : nullptr;
            if (client) *mode = client->GetIMEConversionMode();
            return client != nullptr;
        };
        ime.setConversionMode = [this](const std::string& mode) {
            ViewClient* client = view_ ? view_->Client() : nullptr;
            return client && client->SetIMEConversionMode(mode.c_str());
        };
        ime.setCompositionString = [this](const std::string& text) {
            ViewClient* client = view_ ? view_->Client() : nullptr;
            return client && client->SetIMECompositionString(text.c_str());
        };
        ime.doConversion = [this] {
            ViewClient* client = view_ ? view_->Client() : nullptr;
            return client && client->DoIMEConversion();
        };
        playback_->List()->scriptPointer.changed = [this] {
            if (view_) view_->ScriptPointerChanged();
        };
        playback_->Scripts().LinkKeys([this](int32_t keyCode) { return player_ && player_->IsKeyDown(keyCode); },
                                      [this](int32_t keyCode) { return LockKeyOn(keyCode); });
        // The movie's commands for the player ("FSCommand:quit", "FSCommand:fullscreen", ...).
        playback_->Scripts().SetFSCommandHandler([this](const std::string& url, const std::string& argument) {
            if (player_) player_->HandleFSCommand(url.c_str(), argument.c_str());
        });
        // PrintJob prints into the document the print dialog names.
        playback_->Scripts().SetPrintDialog(
            [this](avm1::PrintSettings* settings) {
                return player_ && player_->RequestPrintDialog([this, settings] { return AskPrintSettings(player_, settings); });
            });
        coreplayer::ConnectPrintJobToView(
            *playback_->Scripts().List().printJob, [this]() -> coreplayer::View* { return view_.get(); },
            [this] { ResizeScriptStage(); });
        player_->printing = [job = std::weak_ptr<avm1::PlayerPrintJob>(playback_->Scripts().List().printJob)] {
            const std::shared_ptr<avm1::PlayerPrintJob> held = job.lock();
            return held && held->printing;
        };
        const PlayerOf current = [this]() -> CorePlayer* { return player_; };
        playback_->Scripts().SetSettingsPanelHandler(
            [this](int32_t panel) { return player_ && player_->ShowSettings(panel); });
        playback_->Scripts().SetSettingsHelpHandler([this](const std::string& panel, const std::string& language) {
            return player_ && player_->OpenSettingsHelp(panel, language);
        });
        // A movie that asks for more local storage than its site may keep asks the user, in
        // its turn among the settings dialogs; so does a group's first use of the uplink.
        if (SettingsDialogManager* dialogs = player_->SettingsDialogs()) {
            // The dialogs are centred over the stage's view, in its points.
            dialogs->viewSize = [this](int32_t* width, int32_t* height, double* scale) {
                GtkWidget* content = controller_ ? controller_->Window()->Host()->ContentView() : nullptr;
                if (!content || !gtk_widget_get_realized(content)) return false;
                *width = gtk_widget_get_allocated_width(content);
                *height = gtk_widget_get_allocated_height(content);
                *scale = 1;
                return true;
            };
            // The content's focus waits aside while the dialogs are up; the view tells its
            // focused field.
            dialogs->saveKeyboardFocus = [this] {
                if (view_) view_->MoveFocusForSettingsDialog(true);
            };
            dialogs->restoreKeyboardFocus = [this] {
                if (view_) view_->MoveFocusForSettingsDialog(false);
            };
            dialogs->askStorage = [dialogs](const std::string& domain, int32_t kilobytes) {
                dialogs->AnswerStorage(ModalDialogsAvailable() && RunStorageDialog(domain, kilobytes));
            };
            dialogs->askPeerToPeer = [dialogs](const std::string& domain) {
                const std::string asker = domain.empty() || domain == "local" ? "This movie" : domain;
                const std::string answer =
                    ModalDialogsAvailable() &&
                            RunKillScriptDialog(asker + " asks to use your upload bandwidth for peer-assisted networking.",
                                                "Allow", "Deny")
                        ? "allow"
                        : "deny";
                dialogs->AnswerPeerToPeer(&answer);
            };
        }
        SetStorageQuestion([current, alive = std::weak_ptr<bool>(alive_)](StorageAsk ask) {
            CorePlayer* player = alive.lock() ? current() : nullptr;
            SettingsDialogManager* dialogs = player ? player->SettingsDialogs() : nullptr;
            if (!dialogs) return false;
            ScriptPlayer* root = player->RootScriptMovie();
            return dialogs->QueueStorageQuestion(std::move(ask), root ? root->securityContext : nullptr);
        });
        // Double clicks follow the desktop's interval.
        playback_->Scripts().List().doubleClickMs = PlatformGetDoubleClickMs();
        // The player's cameras serve both script languages of its movie.
        player_->Cameras().SetServices(DesktopCameraServices(current));
        playback_->Scripts().SetCameraManager(player_->CameraManager());
        playback_->Scripts().SetMicrophoneServices(DesktopMicrophoneServices(current));
        player_->SetView(view_.get());
        player_->cursorShape = [this](int type) { ShowCursorShape(type); };
        // The print command by number (the debugger's) comes inside a service: the dialog
        // waits for the loop.
        player_->onPrint = [this, alive = std::weak_ptr<bool>(alive_)] {
            RunOnceFromLoop(
                [this, alive] {
                    if (alive.lock()) PrintMovie();
                },
                G_PRIORITY_DEFAULT);
        };
        controls_ = std::make_unique<MovieControls>(*player_, *playback_, screen_, [this] {
            if (view_) view_->UpdateScreen();
        });
        player_->controls = controls_.get();
        // A window's player is the root movie's, never a worker's.
        controller_ = CreateWindowController(kestrel_api::PlayerComponentFactory::Of(nullptr), player_, view_.get(),
                                             options_.verbose ? out : nullptr);
        PlatformWindowOptions windowOptions;
        windowOptions.settings[1] = 0;
        controller_->Create(windowOptions);
        QZ_QZWindow* window = controller_->Window();
        window->destroyPlayer = [this] { app_.CloseDocument(this); };
        window->terminate = [this] { app_.Quit(); };
        window->keyObserver = [this](const HostKeyEvent& event) { Entry([&] { KeyToScripts(event); }); };
        window->mouseObserver = [this](const HostMouseEvent& event) { Entry([&] { PointerToScripts(event); }); };
        window->touchObserver = [this](const HostTouchEvent& event) { Entry([&] { TouchToScripts(event); }); };
        window->gestureObserver = [this](const HostGestureEvent& event) { Entry([&] { GestureToScripts(event); }); };
        window->touchActsAsMouse = [this] { return !ScriptsListen() || playback_->Scripts().List().TouchActsAsMouse(); };
        // Scripts are told of touches where the desktop has a touch screen, while it has one.
        playback_->Scripts().List().SetTouchCapabilities(window->Host()->TouchCapabilities());
        window->touchCapabilitiesObserver = [this](uint8_t capabilities) {
            Entry([&] { playback_->Scripts().List().SetTouchCapabilities(capabilities); });
        };
        window->focusObserver = [this](bool focused) {
            Entry([&] {
                if (!ScriptsListen()) return;
                playback_->Scripts().List().Activate(focused);
                // The keyboard focus goes with the window's activation and comes back with it.
                if (view_) view_->WindowActivated(focused);
            });
        };
        window->resizeObserver = [this](int32_t width, int32_t height) {
            // A stage that is not scaled measures the window in the desktop's units, as many
            // pixels to each of them as the screen has.
            const int32_t scale = controller_ ? controller_->Window()->Host()->Scale() : 1;
            Entry([&] {
                if (ScriptsListen()) playback_->Scripts().ViewResized(width / scale, height / scale);
            });
        };
        screen_.SetBackingScale(float(window->Host()->Scale()));
        window->scaleObserver = [this](int32_t scale) {
            Entry([&] { screen_.SetBackingScale(float(scale)); });
            if (view_) view_->UpdateScreen();
        };
        // An ActionScript 1 or 2 stage asks for full screen as the movie's command would, and
        // its scale mode decides how the stage fills the window.
        playback_->Scripts().SetFullScreenRequestHandler([this](bool enter) {
            if (player_ && player_->onFullScreen) player_->onFullScreen(false, enter);
        });
        // Neither stage takes the screen from the player's settings dialog.
        playback_->Scripts().SetSettingsDialogQuery([this] { return player_ && player_->IsSettingsPanelOpen(); });
        playback_->Scripts().SetStageLayoutHandler([this] { stageLayoutChanged_ = true; });
        // The stage's questions about the window: its screen, display context and presentation.
        ShellStageServices& stageWindow = playback_->Scripts().StageWindow();
        stageWindow.screenSize = [this](int32_t* width, int32_t* height) {
            if (controller_) controller_->GetScreenSize(width, height);
        };
        stageWindow.displayContext = [this]() -> DisplayContext* { return view_ ? view_->GetDisplayContext() : nullptr; };
        // The view's mode, which follows the player's.
        stageWindow.renderMode = [this] { return view_ ? view_->GetRenderMode() : 0; };
        stageWindow.displayContextInfoAllowed = [this] { return player_ && player_->RootUrlHasReservedDomain(); };
        // The window's switch tells the scripts through the view.
        view_->fullScreenToScripts = [this](bool on, bool interactive) {
            if (ScriptsListen()) playback_->Scripts().FullScreenChanged(on, interactive);
        };
        view_->fullScreenInteractiveAcceptedToScripts = [this] {
            if (ScriptsListen()) playback_->Scripts().List().FullScreenInteractiveAccepted();
        };
        view_->displayContextInstalled = [this] {
            if (ScriptsListen()) playback_->Scripts().List().StageDisplayContextInstalled();
        };
        // The first frame's scripts ran before the window was there.
        stageLayoutChanged_ = playback_->Scripts().ScriptScaleMode() >= 0;
        player_->onThrottleEvent = [this](const char* state, double rate) {
            if (ScriptsListen()) playback_->Scripts().List().Throttle(state, rate);
        };
        player_->afterService = [this] { AfterService(); };
        // Uncaught script errors are reported in a dialog too, until the user dismisses them all;
        // those of the first frame, which ran before the window, once it shows.
        playback_->Scripts().List().SetErrorReport([this](const std::string& report) {
            if (player_) player_->ShowScriptExceptionDialog(report.c_str());
        });
        notices_->changed = [this] { TellNotices(); };
        player_->onQuit = [this] { app_.Quit(); };
        player_->onFullScreen = [this](bool toggle, bool on) {
            ViewClient* client = view_ ? view_->Client() : nullptr;
            if (!client) return;
            const bool wanted = toggle ? !client->fullScreen : on;
            // The switch's answer tells whether the frame could be shown at once; the window
            // may have switched all the same.
            const bool switching = wanted != client->fullScreen;
            if (switching) client->SetFullScreen(wanted, false);
            if (switching && client->fullScreen == wanted) {
                if (!player_) return;
                if (wanted)
                    player_->ShowFullScreenNotice();
                else
                    player_->CloseFullScreenNotice();
            }
            // A held pointer goes with full screen.
            if (!client->fullScreen) view_->SetMouseLock(false);
        };
        if (SettingsDialogManager* settings = player_->SettingsDialogs()) {
            settings->showOverlay = [this, verbose = options_.verbose ? out : nullptr](int32_t overlay,
                                                                                       const std::string& domain) {
                int32_t width = 0, height = 0;
                if (controller_) controller_->GetScreenSize(&width, &height);
                const OverlayPlacement at = PlaceOverlay(width, height, true, 1);
                const std::string text = OverlayText(overlay, domain);
                if (verbose) std::fprintf(verbose, "notice: %s\n", text.c_str());
                notice_.Show(text, at.x, at.y, at.scale, kNoticeMillis, [this] {
                    if (SettingsDialogManager* m = player_ ? player_->SettingsDialogs() : nullptr) m->CloseOverlay();
                });
            };
            settings->hideOverlay = [this] { notice_.Hide(); };
        }
        if (options.traceInput) view_->inputObserver = [out](const char* what, const coreplayer::View& v) { TraceInput(out, what, v); };
    }

    ~MovieDocument() { PlayerGone(); }

    bool closed = false;
    bool Halted() const { return playback_->Halted(); }
    std::string HaltText() const { return playback_->HaltText(); }

    void Open()
    {
        PlayerWindow* host = controller_->Window()->Host();
        GtkWindow* top = GTK_WINDOW(host->Window());
        host->AddMenu("_File", app_.FileMenu(
                                   top, [this] { app_.CloseDocument(this); }, [this] { PrintMovie(); },
                                   [this] { return player_ && controls_ && controls_->Printable(); }));
        host->AcceptDrops([app = &app_](const std::vector<std::string>& uris) { app->OpenDropped(uris); });
        // The edit commands act on the focused text field; their keys reach it by themselves.
        std::vector<MenuCommand> edit;
        for (const EditMenuCommand& e : kEditMenuCommands)
            edit.push_back({e.label, "", [this, key = e.key] { Entry([this, key] { view_->PerformEditCommand(key); }); },
                            [this, bit = e.bit] { return player_ && !player_->halted && (view_->EditMenuState() & bit); }});
        host->AddMenu("_Edit", edit);
        // The player's commands, in the menu bar as in the context menu.
        // One menu, its groups apart, keeps the menu bar as narrow as small movies are.
        std::vector<MenuCommand> commands;
        std::vector<std::pair<std::string, std::function<std::string()>>> titled;
        const std::vector<PlayerCommand> player = PlayerViewCommands(player_, view_.get());
        for (size_t i = 0; i < player.size(); ++i) {
            if (i > 0 && player[i - 1].group != player[i].group) commands.push_back({});
            const PlayerCommand& c = player[i];
            const std::string label = PlayerCommandLabel(c);
            std::function<std::string()> title = MenuBarTitle(c);
            const std::vector<std::string> keys = PlayerCommandKeys(c);
            MenuCommand item{label, keys.empty() ? "" : keys.front(), [this, run = c.run] { Entry(run); }, c.enabled,
                             title ? nullptr : c.checked};
            if (keys.size() > 1) item.moreAccelerators.assign(keys.begin() + 1, keys.end());
            // The qualities are one choice.
            if (c.group == PlayerCommand::kQuality) item.radioGroup = 1;
            commands.push_back(std::move(item));
            if (title) titled.emplace_back(label, title);
        }
        // Beside the player's commands, each after a separator: the menu bar's own.
        if (!commands.empty()) {
            for (const PlayerCommand& c : MenuBarCommands(player_)) {
                const std::vector<std::string> keys = PlayerCommandKeys(c);
                commands.push_back({});
                commands.push_back({PlayerCommandLabel(c), keys.empty() ? "" : keys.front(),
                                    [this, run = c.run] { Entry(run); }, c.enabled, c.checked});
            }
        }
        if (!commands.empty()) host->AddMenu("_View", commands);
        for (const auto& [label, title] : titled) FollowTitle(host->Window(), label, title);
        host->AddMenu("_Help", {{AboutPanelTitle(), "", [this] { Entry([this] { player_->ShowAboutPanel(); }); }}});
        player_->onOpenLink = [this](const PlatformPlayerBase::ContextLink& link) {
            // Followed as a click on it would be, when the field still shows it there.
            SObject* node = nullptr;
            std::string url, target;
            if (!view_ || view_->ContextTextAt(link.x, link.y, &url, &target, &node) != coreplayer::View::kContextLink ||
                url != player_->contextLink.url || !view_->textFieldLink)
                return;
            view_->textFieldLink(node, link.url, link.target.empty() ? "_self" : link.target);
        };
        controller_->Window()->showContextMenu = [this](int32_t x, int32_t y, bool fromKeyboard) {
            // Zoom In from the menu centres on where it was opened.
            if (player_) player_->SetContextMenuPoint(x, y);
            const SPOINT at{x, y};
            // From the keyboard the menu opens where the window placed it, not at the pointer.
            const SPOINT* place = fromKeyboard ? &at : nullptr;
            // A link in a field under the pointer has its own menu.
            PlatformPlayerBase::ContextLink link;
            const int32_t text = !view_         ? 0
                                 : fromKeyboard ? view_->FocusContextText()
                                                : view_->ContextTextAt(x, y, &link.url, &link.target);
            if (text == coreplayer::View::kContextLink) {
                link.x = x;
                link.y = y;
                player_->contextLink = link;
                player_->contextLinkOfScript = false;
                contextMenu_ = BuildLinkContextMenu(player_, view_.get());
                ShowContextMenu(place);
                return;
            }
            // A movie of the older script languages may give a menu of its own.
            avm1::ContextMenuModel model;
            PlayerMovie* movie = playback_->Movie();
            const bool script3 = movie && movie->IsActionScript3();
            // A movie that listens for the right click has it instead of the menu.
            bool taken = false;
            if (script3 && !fromKeyboard)
                Entry([this, &taken] { taken = playback_->Scripts().List().TakesRightClick(); });
            if (taken) return;
            if (movie && !script3)
                Entry([this, &model, fromKeyboard] { model = playback_->Scripts().PrepareContextMenu(fromKeyboard); });
            else if (script3)
                Entry([this, &model, fromKeyboard] {
                    model = playback_->Scripts().List().PrepareContextMenu(fromKeyboard);
                });
            ContextMenuClick click;
            click.text = text;
            click.model = std::move(model);
            click.choose = [this, script3](size_t index) {
                if (script3)
                    Entry([this, index] { playback_->Scripts().ChooseContextMenuItem(index, true); });
                else
                    playback_->Scripts().ChooseContextMenuItem(index);
            };
            click.clipboard = [this](int32_t command) {
                Entry([this, command] { playback_->Scripts().ChooseContextMenuClipboardCommand(command); });
            };
            click.openScriptLink = [this] { Entry([this] { playback_->Scripts().OpenContextMenuLink(); }); };
            contextMenu_ = BuildContextMenuForClick(player_, view_.get(), click);
            ShowContextMenu(place);
        };
        controller_->SetVisible(true);
        player_->OnMovieStart();
        // The pointer may be over the window already: the movie starts knowing where.
        if (ViewClient* client = view_ ? view_->Client() : nullptr) client->SyncMousePosition();
        // What happened before the window showed is told once it is there.
        notices_->windowShown = true;
        RunOnceFromLoop(
            [notices = notices_] {
                if (notices->changed) notices->changed();
            },
            G_PRIORITY_DEFAULT_IDLE);
    }

    void SetTitle(const std::string& title) { controller_->Window()->Host()->SetTitle(title); }

private:
    // The reports of errors that came before the window, then the notice of video the player
    // cannot show, once per document.
    void TellNotices() {
        if (!player_ || !notices_->windowShown) return;
        std::vector<std::string> reports = std::move(notices_->reports);
        notices_->reports.clear();
        for (const std::string& report : reports) {
            Entry([this, &report] { player_->ShowScriptExceptionDialog(report.c_str()); });
            if (!player_) return;
        }
        if (notices_->videoCodec < 0 || notices_->videoTold) return;
        notices_->videoTold = true;
        const std::string name = MacWindowController::DocumentName(playback_->Movie() ? playback_->Movie()->Url() : "");
        GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(controller_->Window()->Host()->Window()),
                                                   GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO, GTK_BUTTONS_OK,
                                                   "%s", UndecodableVideoNotice(name, notices_->videoCodec).c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), "Kestrel Player");
        // The movie goes on playing behind it.
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkWidget* d, int, void*) { gtk_widget_destroy(d); }),
                         nullptr);
        gtk_widget_show(dialog);
    }

    // Every call from the window into the player goes through the player's guarded entry.
    template <class F> void Entry(const F& work)
    {
        if (player_) player_->WindowEntry(work);
    }

    // The print command: the movie's printable frames into the document the dialog names.
    void PrintMovie()
    {
        avm1::PrintSettings settings;
        if (!player_ || !AskPrintSettings(player_, &settings)) return;
        Entry([this, &settings] { playback_->Scripts().PrintFrames(settings); });
        if (view_) view_->UpdateScreen();
    }

    // The context menu just built, over the content view at the pointer or at a point of the
    // view; the view keeps the pointer shown for it while it is up.
    void ShowContextMenu(const SPOINT* at = nullptr)
    {
        if (!contextMenu_ || !view_) return;
        contextMenu_->Display(
            controller_->Window()->Host()->ContentView(),
            [this] {
                if (view_) view_->ContextMenuShown(false);
            },
            at);
        if (contextMenu_->Showing()) view_->ContextMenuShown(true);
    }

    // The cursor over the content view: a PlatformPlayerBase cursor type, 0 hiding it.
    void ShowCursorShape(int type)
    {
        PlayerWindow* host = controller_ ? controller_->Window()->Host() : nullptr;
        if (!host) return;
        shownCursorFrame_ = -1;
        if (type == PlatformPlayerBase::kCursorCustom) {
            // The image of the cursor the movie's scripts chose that is due now, with its hot spot.
            const ScriptCursor* chosen = ChosenCursor();
            if (chosen && !chosen->frames.empty()) {
                const size_t at = chosen->FrameAt(g_get_monotonic_time() / 1000);
                const ScriptCursorFrame& frame = chosen->frames[at];
                host->SetContentCursorImage(frame.width, frame.height, frame.pixels.data(), chosen->hotX, chosen->hotY);
                shownCursorFrame_ = int64_t(at);
            } else {
                host->SetContentCursor(nullptr);
            }
            return;
        }
        host->SetContentCursor(PlatformPlayerBase::CursorThemeName(type));
    }

    const ScriptCursor* ChosenCursor() const {
        DisplayList* list = playback_ ? playback_->List() : nullptr;
        return list ? list->scriptPointer.custom.get() : nullptr;
    }

    // An animated cursor of the movie's moves on to its next image when that is due.
    void AnimateScriptCursor() {
        const ScriptCursor* chosen = shownCursorFrame_ >= 0 ? ChosenCursor() : nullptr;
        if (!chosen || chosen->frames.size() < 2) return;
        if (int64_t(chosen->FrameAt(g_get_monotonic_time() / 1000)) != shownCursorFrame_)
            ShowCursorShape(PlatformPlayerBase::kCursorCustom);
    }

    // Caps lock (20) and num lock (144) as the window's keyboard has them.
    bool LockKeyOn(int32_t keyCode) const
    {
        GdkDisplay* display = gdk_display_get_default();
        GdkKeymap* keymap = display ? gdk_keymap_get_for_display(display) : nullptr;
        if (!keymap) return false;
        if (keyCode == 20) return gdk_keymap_get_caps_lock_state(keymap);
        if (keyCode == 144) return gdk_keymap_get_num_lock_state(keymap);
        return false;
    }

    // The movie's scripts hear of the window while its player runs.
    bool ScriptsListen() const { return player_ && !player_->halted && !player_->shuttingDown; }

    void KeyToScripts(const HostKeyEvent& event)
    {
        if (!player_) return;
        KestrelKey key;
        uint32_t modifiers = 0;
        if (KestrelKeyOfEvent(event, event.down, player_->rootMovie ? player_->rootMovie->Version() : 0, &key, &modifiers))
            ToScripts(ScriptKeyOf(key, event.down, modifiers));
    }

    void PointerToScripts(const HostMouseEvent& event)
    {
        double stageX = 0, stageY = 0;
        kestrel_api::PointerInput pointer;
        if (screen_.WindowToStage(event.x, event.y, &stageX, &stageY) &&
            ScriptPointerOf(event, stageX, stageY, uint64_t(g_get_monotonic_time() / 1000), &pointer))
            ToScripts(pointer);
    }

    void TouchToScripts(const HostTouchEvent& event)
    {
        kestrel_api::TouchInput touch;
        if (ScriptTouchOf(event, StagePoint(), &touch)) ToScripts(touch);
    }

    void GestureToScripts(const HostGestureEvent& event)
    {
        kestrel_api::GestureInput gesture;
        if (ScriptGestureOf(event, StagePoint(), &gesture)) ToScripts(gesture);
    }

    WindowToStagePoint StagePoint() const
    {
        return [this](double x, double y, double* stageX, double* stageY) {
            return screen_.WindowToStage(x, y, stageX, stageY);
        };
    }

    // The movie's scripts get the input the view took, while the player runs.
    template <class Input> void ToScripts(const Input& input)
    {
        if (!player_ || player_->halted || player_->paused || player_->shuttingDown) return;
        ScriptedDisplayList& scripts = playback_->Scripts();
        bool render = false;
        if constexpr (std::is_same_v<Input, kestrel_api::KeyInput>)
            render = scripts.List().DeliverKey(input);
        else if constexpr (std::is_same_v<Input, kestrel_api::TouchInput>)
            render = scripts.List().DeliverTouch(input);
        else if constexpr (std::is_same_v<Input, kestrel_api::GestureInput>)
            render = scripts.List().DeliverGesture(input);
        else
            render = scripts.List().DeliverPointer(input);
        // A listener's updateAfterEvent draws the stage now rather than at the next frame.
        if (render && view_) view_->UpdateScreen();
    }

    void AfterService()
    {
        FollowScriptScaleMode();
        FollowFullScreenSource();
        AnimateScriptCursor();
        // The movie's scale mode (its allowscale command) decides how the stage fills the window.
        if (player_ && player_->StageLayout() != screen_.ScaleMode()) {
            screen_.SetScaleMode(player_->StageLayout());
            view_->UpdateScreen();
        }
        if (controls_ && controls_->FollowQuality()) view_->UpdateScreen();
        if (captured_ || options_.capture.empty() || playback_->FramesPlayed() < options_.frames) return;
        cairo_surface_t* surface = FrameSurface();
        if (!surface) return; // the window is not shown yet
        SRECT dirty[coreplayer::ViewScreen::kMaxDirtyRects];
        if (screen_.CollectDirtyRects(dirty) > 0) return;
        captured_ = true;
        cairo_surface_mark_dirty(surface);
        std::string partial = options_.capture + ".part";
        // Written whole, then renamed, so a reader never sees half a picture.
        if (cairo_surface_write_to_png(surface, partial.c_str()) == CAIRO_STATUS_SUCCESS)
            std::rename(partial.c_str(), options_.capture.c_str());
    }

    // A stage whose script chose a scale mode fills the window so; one that stopped scaling
    // takes the window's size at once.
    void FollowScriptScaleMode()
    {
        if (stageLayoutChanged_ && ScriptsListen()) {
            stageLayoutChanged_ = false;
            const int32_t layout = playback_->Scripts().ScriptStageLayout();
            if (layout >= 0 && uint32_t(layout) != (uint32_t(player_->scaleMode) | player_->stageAlign)) {
                FollowStageLayout(uint32_t(layout));
                ResizeScriptStage();
            }
        }
        PlayerAvmCore* core = ScriptsListen() ? playback_->Scripts().List().core() : nullptr;
        if (!core || !core->stage() || core->stageLayout() == scriptStageLayout_) return;
        scriptStageLayout_ = core->stageLayout();
        FollowStageLayout(scriptStageLayout_);
        ResizeScriptStage();
    }

    // In full screen the part of the stage a script asked for fills the screen.
    void FollowFullScreenSource()
    {
        ViewClient* client = view_ ? view_->Client() : nullptr;
        SRECT source;
        if (!client || !client->fullScreen || !ScriptsListen() || !playback_->Scripts().FullScreenSourceRect(&source))
            source.SetEmpty();
        if (screen_.SetFullScreenSource(source)) view_->UpdateScreen();
    }

    // The player takes the scale mode and the alignment of a StageRenderer layout word.
    void FollowStageLayout(uint32_t layout)
    {
        player_->scaleMode = int32_t(layout & StageRenderer::kScaleModeMask);
        player_->stageAlign = layout & (StageRenderer::kAlignLeft | StageRenderer::kAlignRight |
                                        StageRenderer::kAlignTop | StageRenderer::kAlignBottom);
    }

    // The stage takes the window's size at once. A view not yet laid out has no size: its
    // first allocation tells the stage.
    void ResizeScriptStage()
    {
        GtkWidget* content = controller_ ? controller_->Window()->Host()->ContentView() : nullptr;
        if (content && gtk_widget_get_realized(content))
            playback_->Scripts().ViewResized(gtk_widget_get_allocated_width(content),
                                             gtk_widget_get_allocated_height(content));
    }

    // The memory canvas the frame is rendered into, whichever presenter shows it.
    cairo_surface_t* FrameSurface() const
    {
        auto* canvas = view_ ? dynamic_cast<CGBitmapCanvas*>(view_->GetDisplayContext() ? view_->GetDisplayContext()->GetCanvas() : nullptr) : nullptr;
        return canvas ? canvas->Surface() : nullptr;
    }

    // The player deleted itself (its heap aborted): nothing is left to show.
    // The stage asks nothing more of a window that goes.
    void ForgetStageWindow()
    {
        ShellStageServices& stageWindow = playback_->Scripts().StageWindow();
        stageWindow.screenSize = nullptr;
        stageWindow.displayContext = nullptr;
        stageWindow.renderMode = nullptr;
        stageWindow.displayContextInfoAllowed = nullptr;
    }

    void PlayerDeleted()
    {
        notices_->changed = nullptr;
        ForgetStageWindow();
        playback_->Scripts().UnlinkLoads();
        playback_->List()->scriptPointer.changed = nullptr;
        playback_->Scripts().LinkKeys(nullptr, nullptr);
        playback_->Scripts().UnlinkSound();
        player_ = nullptr;
        controls_.reset();
        contextMenu_.reset();
        if (controller_) controller_->Close();
        scriptIme_.reset();
        view_.reset();
        controller_.reset();
        app_.CloseDocument(this);
    }

    void PlayerGone()
    {
        if (!player_) return;
        notices_->changed = nullptr;
        if (SettingsDialogManager* settings = player_->SettingsDialogs()) {
            settings->showOverlay = nullptr;
            settings->hideOverlay = nullptr;
            settings->viewSize = nullptr;
            settings->saveKeyboardFocus = nullptr;
            settings->restoreKeyboardFocus = nullptr;
        }
        notice_.Hide();
        PlatformPlayer* player = player_;
        player_ = nullptr;
        playback_->Scripts().UnlinkLoads();
        playback_->List()->scriptPointer.changed = nullptr;
        playback_->Scripts().LinkKeys(nullptr, nullptr);
        playback_->Scripts().UnlinkSound();
        playback_->Scripts().SetFullScreenRequestHandler(nullptr);
        playback_->Scripts().SetSettingsDialogQuery(nullptr);
        playback_->Scripts().SetStageLayoutHandler(nullptr);
        ForgetStageWindow();
        player->onDestroy = nullptr;
        player->afterService = nullptr;
        // A movie still arriving is not told of its closed transfer.
        player->rootMovieEnded = nullptr;
        player->rootMovieProgress = nullptr;
        player->cursorShape = nullptr;
        player->onPrint = nullptr;
        playback_->Scripts().SetFSCommandHandler(nullptr);
        playback_->Scripts().SetPrintDialog(nullptr);
        // A job ended with the movie's objects finds no view.
        coreplayer::DisconnectPrintJobFromView(*playback_->Scripts().List().printJob);
        player->SetView(nullptr);
        player->controls = nullptr;
        controls_.reset();
        contextMenu_.reset();
        controller_->Close();
        scriptIme_.reset();
        view_.reset();
        controller_.reset();
        player->Shutdown();
        delete player;
    }

    ShellApplication& app_;
    std::unique_ptr<MoviePlayback> playback_;
    const WindowedOptions& options_;
    DisplayListScreen screen_;
    PlatformPlayer* player_ = nullptr;
    // The image of the movie's own cursor the window shows; -1 while it shows another cursor.
    int64_t shownCursorFrame_ = -1;
    std::unique_ptr<coreplayer::View> view_;
    std::unique_ptr<ScriptImeInput> scriptIme_;  // goes before the view
    std::unique_ptr<MovieControls> controls_;
    std::unique_ptr<MacWindowController> controller_;
    // The notice that full screen began.
    OverlayNotice notice_;
    std::shared_ptr<DocumentNotices> notices_;
    // Work left for the loop checks that the document is still there.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::shared_ptr<MacPlatformMenu> contextMenu_;  // the last one shown
    bool captured_ = false;
    uint32_t scriptStageLayout_ = PlayerAvmCore::kShowAll;
    bool stageLayoutChanged_ = false;
};

void ShowLoadFailure(const std::string& failure)
{
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                               "The movie could not be played.");
    gchar* detail = g_utf8_make_valid(failure.c_str(), gssize(failure.size()));
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail);
    g_free(detail);
    gtk_window_set_title(GTK_WINDOW(dialog), kAppName);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

// A movie on its way from a server: the player and movie its window will have, and the window
// that shows how much has come.
struct ShellApplication::RemoteLoad {
    uint64_t id = 0;
    std::string url;
    std::unique_ptr<MoviePlayback> playback;
    PlatformPlayer* player = nullptr;
    std::shared_ptr<DocumentNotices> notices;
    std::unique_ptr<LoadProgressWindow> progress;
    bool ended = false;
    bool starting = false;
};

ShellApplication::~ShellApplication()
{
    // Players first, then their collectors, each with its document.
    documents_.clear();
    while (!loads_.empty()) DropRemoteLoad(loads_.back().get());
    empty_.reset();
}

std::unique_ptr<MoviePlayback> ShellApplication::NewPlayback(PlatformPlayer** player,
                                                             std::shared_ptr<DocumentNotices>* notices) {
    auto playback = std::make_unique<MoviePlayback>(TraceTo(out_, &globals_), globals_.CollectorConfig(), globals_.Raster());
    // The player shares the collector of the movie's scripts, and is there before the movie's
    // first frame, whose sounds play through it.
    *player = new PlatformPlayer(&globals_, playback->Collector(), nullptr);
    // Its streaming connections follow the machine's addresses on the window's loop.
    (*player)->addressWatcherFactory = &HostAddressWatcher::Create;
    playback->Scripts().LinkSound(**player);
    // The movie's sandbox and what its scripts load are the player's from its first frame on.
    (*player)->SetDisplayHost(playback->List());
    playback->Scripts().LinkLoads(**player);
    playback->SetPageVariables(options_.pageVariables);
    // What the first frame has to tell waits for the window.
    *notices = std::make_shared<DocumentNotices>();
    std::weak_ptr<DocumentNotices> told = *notices;
    playback->Scripts().List().SetErrorReport([told](const std::string& report) {
        if (auto n = told.lock()) n->reports.push_back(report);
    });
    auto video = [told](ScriptPlayer*, int32_t codec) {
        auto n = told.lock();
        if (!n || n->videoCodec >= 0 || VideoCodecHasDecompressor(codec)) return;
        n->videoCodec = codec;
        if (!n->changed) return;  // told once the window shows
        // Out of the tag being read: the notice opens from the loop.
        RunOnceFromLoop(
            [weak = std::weak_ptr<DocumentNotices>(n)] {
                auto notices = weak.lock();
                if (notices && notices->changed) notices->changed();
            },
            G_PRIORITY_DEFAULT_IDLE);
    };
    playback->List()->videoStreamDefined = video;
    (*player)->videoStreamDefined = video;
    return playback;
}

void ShellApplication::LoadFailed(std::unique_ptr<MoviePlayback> playback, PlatformPlayer* player,
                                  const std::string& failure) {
    playback->List()->videoStreamDefined = nullptr;
    playback->Scripts().UnlinkLoads();
    playback->Scripts().UnlinkSound();
    player->Shutdown();
    delete player;
    playback.reset();
    std::fprintf(err_, "kestrel-player: %s\n", failure.c_str());
    ShowLoadFailure(failure);
    if (documents_.empty() && loads_.empty() && !empty_) nothingPlayed_ = true;
}

void ShellApplication::OpenWindow(std::unique_ptr<MoviePlayback> playback, PlatformPlayer* player,
                                  const std::string& argument, std::shared_ptr<DocumentNotices> notices) {
    if (!playback->LoadWarning().empty())
        std::fprintf(err_, "kestrel-player: %s\n", playback->LoadWarning().c_str());
    recent_.Add(argument);
    documents_.push_back(
        std::make_unique<MovieDocument>(*this, std::move(playback), player, options_, out_, std::move(notices)));
    documents_.back()->Open();
    if (Projector()) {
        gchar* name = g_path_get_basename(options_.projectorBundle.c_str());
        documents_.back()->SetTitle(name);
        g_free(name);
    }
    // The window without a movie has done its part.
    CloseEmptyWindowLater();
}

void ShellApplication::CloseEmptyWindowLater() {
    if (!empty_) return;
    g_idle_add(
        +[](void* self) -> gboolean {
            auto* app = static_cast<ShellApplication*>(self);
            app->empty_.reset();
            app->QuitWhenEmpty();
            return G_SOURCE_REMOVE;
        },
        this);
}

bool ShellApplication::OpenDocument(const std::string& argument) {
    const std::string scheme = loadurl::Scheme(argument);
    if (!Projector() && (scheme == "http" || scheme == "https")) return StartRemoteLoad(argument);
    PlatformPlayer* player = nullptr;
    std::shared_ptr<DocumentNotices> notices;
    std::unique_ptr<MoviePlayback> playback = NewPlayback(&player, &notices);
    // A projector's movie names the bundle that carries it as its own URL.
    std::string url;
    if (Projector()) {
        if (gchar* uri = g_filename_to_uri(options_.projectorBundle.c_str(), nullptr, nullptr)) {
            url = uri;
            g_free(uri);
        }
    }
    // The configuration's preload movies go first, then the document.
    player->WindowEntry([player, &argument] { player->BeginRootMovieLoad(argument); });
    std::string failure = playback->Load(argument, options_.chunkSize, options_.frames, url);
    if (!failure.empty()) {
        LoadFailed(std::move(playback), player, failure);
        return false;
    }
    OpenWindow(std::move(playback), player, argument, std::move(notices));
    return true;
}

bool ShellApplication::StartRemoteLoad(const std::string& url) {
    auto load = std::make_unique<RemoteLoad>();
    RemoteLoad* l = load.get();
    l->id = ++lastLoadId_;
    l->url = url;
    l->playback = NewPlayback(&l->player, &l->notices);
    PlatformPlayer* player = l->player;
    // The movie comes through the player's own streams, in the sandbox of its server.
    player->streamProviderFactory = &MacURLStreamProvider::Create;
    player->rootMovieIntake = l->playback->BeginStreamedLoad(url);
    player->rootMovieEnded = [this, l](const std::string& failure, int32_t) {
        // Out of the stream's call: the window opens (or the failure is told) from the loop.
        l->ended = true;
        RunOnceFromLoop([this, id = l->id, failure] { FinishRemoteLoad(id, failure); }, G_PRIORITY_DEFAULT);
    };
    l->progress = std::make_unique<LoadProgressWindow>(MacWindowController::DocumentName(url),
                                                       [this, l] { CancelRemoteLoad(l); });
    player->rootMovieProgress = [this, l](int64_t received, int64_t total) {
        if (l->progress) l->progress->Update(received, total);
        if (l->starting || !l->playback->RootScript()->started) return;
        // Out of the stream's call, as the end is.
        l->starting = true;
        RunOnceFromLoop([this, id = l->id] { StartRemoteMovie(id); }, G_PRIORITY_DEFAULT);
    };
    loads_.push_back(std::move(load));
    player->WindowEntry([&] {
        player->BeginRootMovieLoad(url);
        player->LoadURL(url, LoadTarget::Level(0), loadflags::kRootMovie, nullptr, nullptr, false, {}, "");
    });
    return true;
}

void ShellApplication::FinishRemoteLoad(uint64_t id, const std::string& failure) {
    // A load cancelled meanwhile is gone.
    auto it = std::find_if(loads_.begin(), loads_.end(), [id](const auto& l) { return l->id == id; });
    if (it == loads_.end()) return;
    std::unique_ptr<RemoteLoad> done = std::move(*it);
    loads_.erase(it);
    done->progress.reset();
    PlatformPlayer* player = done->player;
    // As a file's movie starts once read.
    const std::string why =
        done->playback->FinishStreamedLoad(failure.empty() ? "" : done->url + ": " + failure, options_.frames);
    if (!why.empty()) {
        LoadFailed(std::move(done->playback), player, why);
        QuitWhenEmpty();
        return;
    }
    OpenWindow(std::move(done->playback), player, done->url, std::move(done->notices));
}

void ShellApplication::StartRemoteMovie(uint64_t id) {
    auto it = std::find_if(loads_.begin(), loads_.end(), [id](const auto& l) { return l->id == id; });
    // Gone, or all in already: the end opens the window as for a movie that came at once.
    if (it == loads_.end() || (*it)->ended) return;
    // One that cannot (a bad movie) is told by the end.
    if (!(*it)->playback->StartStreamedLoad(options_.frames)) return;
    std::unique_ptr<RemoteLoad> started = std::move(*it);
    loads_.erase(it);
    started->progress.reset();
    PlatformPlayer* player = started->player;
    player->rootMovieProgress = nullptr;
    // The movie plays on with what came when the rest does not: the user is told why.
    player->rootMovieEnded = [err = err_, playback = started->playback.get(), url = started->url](
                                 const std::string& failure, int32_t) {
        const std::string notice = playback->StreamedLoadEnded(failure.empty() ? "" : url + ": " + failure);
        if (!notice.empty()) std::fprintf(err, "kestrel-player: %s\n", notice.c_str());
    };
    OpenWindow(std::move(started->playback), player, started->url, std::move(started->notices));
}

void ShellApplication::CancelRemoteLoad(RemoteLoad* load) {
    DropRemoteLoad(load);
    QuitWhenEmpty();
}

void ShellApplication::DropRemoteLoad(RemoteLoad* load) {
    auto it = std::find_if(loads_.begin(), loads_.end(), [load](const auto& l) { return l.get() == load; });
    if (it == loads_.end()) return;
    std::unique_ptr<RemoteLoad> dropped = std::move(*it);
    loads_.erase(it);
    dropped->progress.reset();
    PlatformPlayer* player = dropped->player;
    // The player's shutdown ends its streams before the movie they fill goes.
    player->rootMovieEnded = nullptr;
    player->rootMovieProgress = nullptr;
    dropped->playback->List()->videoStreamDefined = nullptr;
    dropped->playback->Scripts().UnlinkLoads();
    dropped->playback->Scripts().UnlinkSound();
    player->Shutdown();
    delete player;
    // An ended load's idle call finds it gone.
}

void ShellApplication::OpenDropped(const std::vector<std::string>& uris) {
    if (Projector()) return;
    for (const std::string& uri : uris) {
        // Files as the desktop names them: their paths, so that names read as they are.
        if (loadurl::Scheme(uri) == "file") {
            if (gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr)) {
                const std::string p = path;
                g_free(path);
                OpenDocumentWithPath(p);
                continue;
            }
        }
        OpenDocument(uri);
    }
}

std::vector<MenuCommand> ShellApplication::FileMenu(GtkWindow* top, std::function<void()> close,
                                                    std::function<void()> print, std::function<bool()> printable) {
    MenuCommand recent{"Open _Recent", "", nullptr};
    recent.submenu = [this] { return RecentMenu(); };
    auto canOpen = [this] { return !Projector(); };
    return {{"_Open…", "<Control>o", [this, top] { ShowOpenPanel(top); }, canOpen},
            {"Open _Location…", "<Control>l", [this, top] { ShowOpenLocation(top); }, canOpen},
            recent,
            {"_Close", "<Control>w", std::move(close)},
            {"_Print…", "<Control>p", std::move(print), printable ? std::move(printable) : [] { return false; }},
            {"_Quit", "<Control>q", [this] { Quit(); }}};
}

void ShellApplication::ShowEmptyWindow() {
    empty_ = std::make_unique<EmptyPlayerWindow>([this] { CloseEmptyWindowLater(); });
    PlayerWindow& host = empty_->Host();
    GtkWindow* top = GTK_WINDOW(host.Window());
    host.AddMenu("_File", FileMenu(
                              top, [this] { CloseEmptyWindowLater(); }, [] {}, nullptr));
    host.AddMenu("_Help", {{AboutPanelTitle(), "", [] { ShowAboutPanel(); }}});
    host.AcceptDrops([this](const std::vector<std::string>& uris) { OpenDropped(uris); });
    host.Show();
}

void ShellApplication::QuitWhenEmpty() {
    if (documents_.empty() && loads_.empty() && !empty_) QuitHostMainLoop();
}

bool ShellApplication::OpenDocumentWithPath(const std::string& path)
{
    // An escaped URL: a '%' or '#' in a file name stays part of the name.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return OpenDocument(path);
    std::string url = uri;
    g_free(uri);
    return OpenDocument(url);
}

void ShellApplication::ShowOpenPanel(GtkWindow* parent)
{
    GtkWidget* panel = gtk_file_chooser_dialog_new("Open", parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                                   GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(panel), NewMovieFileFilter());
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(panel), FALSE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(panel), TRUE);
    std::string chosen;
    if (gtk_dialog_run(GTK_DIALOG(panel)) == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(panel))) {
            chosen = name;
            g_free(name);
        }
    }
    gtk_widget_destroy(panel);
    // Cancelled: nothing opens.
    if (!chosen.empty()) OpenDocumentWithPath(chosen);
}

void ShellApplication::ShowOpenLocation(GtkWindow* parent)
{
    GtkWidget* dialog = gtk_dialog_new_with_buttons("Open Location", parent, GTK_DIALOG_MODAL, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_width_chars(GTK_ENTRY(entry), 48);
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(area), 12);
    gtk_box_pack_start(GTK_BOX(area), entry, TRUE, TRUE, 0);
    gtk_widget_show_all(dialog);
    const bool open = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT;
    const std::string location = gtk_entry_get_text(GTK_ENTRY(entry));
    gtk_widget_destroy(dialog);
    if (open) OpenDocument(location);
}

void ShellApplication::CloseDocument(MovieDocument* document)
{
    if (!document || document->closed) return;
    document->closed = true;
    if (!removalPending_) {
        removalPending_ = true;
        g_idle_add_full(G_PRIORITY_HIGH, &ShellApplication::RemoveClosed, this, nullptr);
    }
}

int ShellApplication::RemoveClosed(void* self)
{
    auto* app = static_cast<ShellApplication*>(self);
    app->removalPending_ = false;
    for (auto it = app->documents_.begin(); it != app->documents_.end();) {
        if ((*it)->closed) {
            if ((*it)->Halted()) {
                app->anyHalted_ = true;
                std::fprintf(app->err_, "kestrel-player: %s\n", (*it)->HaltText().c_str());
            }
            it = app->documents_.erase(it);
        } else {
            ++it;
        }
    }
    app->QuitWhenEmpty();
    return G_SOURCE_REMOVE;
}

void ShellApplication::Quit()
{
    for (auto& d : documents_) CloseDocument(d.get());
    while (!loads_.empty()) DropRemoteLoad(loads_.back().get());
    CloseEmptyWindowLater();
    QuitWhenEmpty();
}

} // namespace

GtkFileFilter* NewMovieFileFilter()
{
    GtkFileFilter* movies = gtk_file_filter_new();
    gtk_file_filter_set_name(movies, "SWF movies");
    gtk_file_filter_add_pattern(movies, "*.[sS][wW][fF]");
    return movies;
}

int RunWindowed(const WindowedOptions& options, FILE* out, FILE* err)
{
    std::string reason;
    if (!OpenHostDisplay(&reason)) {
        std::fprintf(err, "kestrel-player: cannot open a window: %s; --headless plays without one\n", reason.c_str());
        return kExitNoDisplay;
    }
    if (!corvex::GCHeap::instance()) corvex::GCHeap::createInstance(ApplicationHeapSettings());
    UseProgramIcon(ExecutableFolder());
    PlatformPlayer::SetProjectorMode(!options.projectorBundle.empty());
    ShellApplication app(options, out, err);
    if (options.movie.empty())
        app.ShowEmptyWindow();
    else if (!app.OpenDocument(options.movie))
        return kExitMovieFailed;
    RunHostMainLoop();
    SaveDesktopRecentFiles();
    if (app.AnyHalted() || app.NothingPlayed()) return kExitMovieFailed;
    return 0;
}
