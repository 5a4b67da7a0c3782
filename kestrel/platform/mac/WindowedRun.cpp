#include "kestrel/platform/mac/WindowedRun.h"

#include <cairo.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "kestrel/platform/host/HostDisplay.h"
#include "kestrel/platform/host/KeySymbols.h"
#include "kestrel/platform/host/PlayerWindow.h"
#include "kestrel/platform/host/UserDefaults.h"
#include "kestrel/platform/mac/MoviePlayback.h"
#include "kestrel/platform/mac/PlatformPlayer.h"
#include "kestrel/platform/mac/RecentDocuments.h"
#include "kestrel/platform/mac/OpenGLDisplayContext.h"
#include "kestrel/platform/mac/ScriptInput.h"
#include "kestrel/platform/mac/ScriptedDisplayList.h"
#include "kestrel/platform/mac/SoftwareDisplayContext.h"
#include "kestrel/platform/mac/DisplayListScreen.h"
#include "kestrel/platform/mac/View.h"
#include "kestrel/player/PlatformGlobals.h"

namespace {

using coreplayer::ViewClient;

const char kAppName[] = "Kestrel Player";

// Desktop key numbers of the modifier keys; the option keys alone make no key events.
bool IsModifierKey(int32_t macKey) { return macKey >= 54 && macKey <= 62 && macKey != 58 && macKey != 61; }
bool IsOptionKey(int32_t macKey) { return macKey == 58 || macKey == 61; }

// The modifier bit a modifier key holds (the event's state is that before the key changed).
uint32_t ModifierOfKey(int32_t macKey)
{
    switch (macKey) {
    case 56: case 60: return kModifierShift;
    case 59: case 62: return kModifierControl;
    case 54: case 55: return kModifierCommand;
    case 57: return kModifierCapsLock;
    default: return 0;
    }
}
constexpr int32_t kMacKeyZ = 6;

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

// The view's client for a player window.
class WindowViewClient : public coreplayer::ViewClient {
public:
    WindowViewClient(PlayerWindow* window, const WindowedOptions& options, FILE* out)
        : window_(window), options_(options), out_(out)
    {
    }
    bool IsWindowActive() override { return gtk_window_is_active(GTK_WINDOW(window_->Window())); }
    bool IsFullScreen() override { return fullScreen; }
    void GetClientRect(SRECT* out) override
    {
        int32_t w = 0, h = 0;
        window_->GetContentSize(&w, &h);
        *out = SRECT::Make(0, w, 0, h);
    }
    void GetDisplayRect(SRECT* out) override { GetClientRect(out); }
    void InvalidateRect(const SRECT* r) override
    {
        window_->InvalidateRect(r->xmin, r->ymin, r->xmax - r->xmin, r->ymax - r->ymin);
    }
    DisplayContext* CreateDisplayContext(int32_t kind, int32_t, DisplaySize* size, DisplaySize* screenSize) override
    {
        // A window not shown yet gets its presenter when it is: OpenGL needs its X window.
        if (!window_->CanDraw()) return nullptr;
        // OpenGL when it can be had, the memory canvas painted by the toolkit otherwise.
        DisplayContext* made = nullptr;
        if (view && view->accelerationAllowed && kind >= 0 && kind <= 2) made = CreateOpenGLContext(*size, *screenSize);
        if (!made) {
            auto context = std::make_unique<SoftwareDisplayContext>(view, window_, *size);
            if (!context->GetCanvas() || !context->GetCanvas()->IsValid()) return nullptr;
            made = context.release();
        }
        if (options_.verbose && made->Describe() != described_) {
            described_ = made->Describe();
            std::fprintf(out_, "presenter: %s\n", described_.c_str());
            std::fflush(out_);
        }
        return made;
    }
    void RefreshDisplay() override
    {
        if (view) view->EnsureDisplayContext(true);
    }

private:
    DisplayContext* CreateOpenGLContext(DisplaySize size, DisplaySize screenSize)
    {
        if (glRefused_) return nullptr;
        PlayerWindow* window = window_;
        std::string why;
        auto context = std::make_unique<NSOpenGLDisplayContext>(view, size, screenSize, [window, &why] {
            return window->CreateGLContext(&why);
        });
        if (context->InitializeGL()) return context.release();
        // Once refused, the window stays with the software presenter.
        glRefused_ = true;
        if (options_.verbose) std::fprintf(out_, "presenter: no OpenGL (%s)\n", why.c_str());
        return nullptr;
    }

    PlayerWindow* window_;
    const WindowedOptions& options_;
    FILE* out_;
    std::string described_;
    bool glRefused_ = false;
};

class MovieDocument;

// The application: its open documents, the commands of their menus, and the open panel.
class ShellApplication {
public:
    ShellApplication(const WindowedOptions& options, FILE* out, FILE* err) : options_(options), out_(out), err_(err) {}
    ~ShellApplication();

    // Opens a movie in a new window; false (after telling the user) when it cannot be played.
    bool OpenDocument(const std::string& argument);
    // From the open panel: a path, opened as a file URL.
    bool OpenDocumentWithPath(const std::string& path);
    void ShowOpenPanel(GtkWindow* parent);
    // Closes the document once the current event is handled; the last one ends the loop.
    void CloseDocument(MovieDocument* document);
    void Quit();
    bool AnyHalted() const { return anyHalted_; }

private:
    static int RemoveClosed(void* self);
    const WindowedOptions& options_;
    FILE* out_;
    FILE* err_;
    UserDefaults defaults_{UserDefaults::DefaultLocation()};
    RecentDocuments recent_{defaults_};
    PlatformGlobals globals_;  // outlives the documents
    std::vector<std::unique_ptr<MovieDocument>> documents_;
    bool removalPending_ = false;
    bool anyHalted_ = false;
};

// One open movie: its player with its own collector, its view and its window.
class MovieDocument : public PlayerWindowClient {
public:
    MovieDocument(ShellApplication& app, std::unique_ptr<MoviePlayback> playback, const WindowedOptions& options,
                  PlatformGlobals* globals, FILE* out)
        : app_(app), playback_(std::move(playback)), options_(options), screen_(playback_->List(), playback_->StageRect(), playback_->Version())
    {
        // The player shares the collector of the movie's scripts, made before the movie loaded.
        player_ = new PlatformPlayer(globals, playback_->Collector(), nullptr);
        player_->onDestroy = [this] { PlayerDeleted(); };
        player_->SetRootMovie(playback_->Movie());
        player_->AddTimeline(playback_->Timeline());
        view_ = std::make_unique<coreplayer::View>(player_, &screen_);
        player_->SetView(view_.get());
        window_ = std::make_unique<PlayerWindow>(this);
        view_->SetViewClient(std::make_unique<WindowViewClient>(window_.get(), options_, out));
        player_->afterService = [this] { AfterService(); };
        player_->onQuit = [this] { app_.Quit(); };
        player_->onFullScreen = [this](bool toggle, bool on) {
            ViewClient* client = view_ ? view_->Client() : nullptr;
            if (!client || !window_) return;
            const bool wanted = toggle ? !client->fullScreen : on;
            if (wanted == client->fullScreen) return;
            client->fullScreen = wanted;
            if (wanted)
                gtk_window_fullscreen(GTK_WINDOW(window_->Window()));
            else
                gtk_window_unfullscreen(GTK_WINDOW(window_->Window()));
        };
        if (options.traceInput) view_->inputObserver = [out](const char* what, const coreplayer::View& v) { TraceInput(out, what, v); };
    }

    ~MovieDocument() override { PlayerGone(); }

    bool closed = false;
    bool Halted() const { return playback_->Halted(); }
    std::string HaltText() const { return playback_->HaltText(); }

    void Open(const std::string& title)
    {
        window_->SetTitle(title);
        GtkWindow* top = GTK_WINDOW(window_->Window());
        window_->AddMenu("_File", {{"_Open…", "<Control>o", [this, top] { app_.ShowOpenPanel(top); }},
                                   {"_Close", "<Control>w", [this] { app_.CloseDocument(this); }},
                                   {"_Quit", "<Control>q", [this] { app_.Quit(); }}});
        window_->SetContentSize(playback_->Movie()->StageWidth(), playback_->Movie()->StageHeight());
        window_->Show();
        player_->OnMovieStart();
    }

    // PlayerWindowClient
    void DrawContent(cairo_t* cr, int32_t, int32_t) override
    {
        if (!view_) return;
        if (!view_->GetDisplayContext()) {
            // Frames played before the window was shown drew nowhere: draw the current one now.
            view_->Client()->RefreshDisplay();
            view_->UpdateScreen();
        }
        DisplayContext* context = view_->GetDisplayContext();
        if (auto* gl = dynamic_cast<OpenGLDisplayContext*>(context)) {
            gl->BltFullFrameToScreen();
            return;
        }
        cairo_surface_t* surface = FrameSurface();
        if (!surface) return;
        cairo_surface_mark_dirty(surface); // the renderer wrote the pixels behind cairo's back
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_paint(cr);
    }
    void ContentResized(int32_t, int32_t) override
    {
        if (!view_) return;
        view_->Client()->RefreshDisplay();
        view_->UpdateScreen();
    }
    void CloseRequested() override { app_.CloseDocument(this); }

    bool KeyChanged(const HostKeyEvent& event) override
    {
        if (!view_ || !player_) return false;
        int32_t macKey = MacKeyFromKeySymbol(event.baseKeysym);
        if (macKey < 0) macKey = MacKeyFromKeySymbol(event.keysym);
        if (macKey < 0) return false;
        player_->SetMacKeyDown(macKey, event.down);
        if (IsOptionKey(macKey)) return false;
        const int32_t version = player_->rootMovie ? player_->rootMovie->Version() : 0;
        const uint32_t own = ModifierOfKey(macKey);
        const uint32_t modifiers = event.down ? event.modifiers | own : event.modifiers & ~own;
        KestrelKey key;
        KestrelKeyFromValues(&key, int32_t(event.character), macKey, modifiers, version);
        if (!event.down) {
            view_->HandleKeyUp(&key);
            ToScripts(ScriptKeyOf(key, false, modifiers));
            return true;
        }
        // A held key with control repeats nothing.
        if (event.repeat && key.control) return false;
        bool suppress = false;
        view_->HandleKeyDown(&key, &suppress);
        ToScripts(ScriptKeyOf(key, true, modifiers));
        // Modifier keys go down and up without a press; command-Z stays with the menus.
        if (!IsModifierKey(macKey) && !(macKey == kMacKeyZ && key.command)) view_->HandleKeyPress(&key, false, nullptr);
        // Escape leaves full screen unless the movie keeps every key for itself.
        if (player_ && key.charCode == kKeyEscape && key.special && !player_->trapAllKeys && view_->Client()->fullScreen &&
            player_->onFullScreen)
            player_->onFullScreen(false, false);
        return true;
    }

    void MouseChanged(const HostMouseEvent& event) override
    {
        if (!view_ || !player_) return;
        const int32_t x = int32_t(std::floor(event.x)), y = int32_t(std::floor(event.y));
        switch (event.kind) {
        case HostMouseEvent::kDown:
            if (event.button == 1) view_->HandleMouseDown(x, y, event.modifiers);
            if (event.button == 2) view_->HandleMiddleMouseDown(x, y, event.modifiers);
            if (event.button == 3) view_->HandleRightMouseDown(x, y, event.modifiers);
            break;
        case HostMouseEvent::kUp:
            if (event.button == 1) view_->HandleMouseUp(x, y, event.modifiers);
            if (event.button == 2) view_->HandleMiddleMouseUp(x, y, event.modifiers);
            if (event.button == 3) view_->HandleRightMouseUp(x, y, event.modifiers);
            break;
        case HostMouseEvent::kMove: view_->HandleMouseMove(x, y, false, false); break;
        case HostMouseEvent::kWheel: view_->HandleMouseWheel(event.wheelDelta, x, y); break;
        case HostMouseEvent::kEnter:
            player_->mouseOutsideWindow = false;
            view_->HandleMouseExit(false);
            break;
        case HostMouseEvent::kLeave:
            player_->mouseOutsideWindow = true;
            view_->HandleMouseExit(true);
            break;
        }
        double stageX = 0, stageY = 0;
        kestrel_api::PointerInput pointer;
        if (screen_.WindowToStage(event.x, event.y, &stageX, &stageY) &&
            ScriptPointerOf(event, stageX, stageY, uint64_t(g_get_monotonic_time() / 1000), &pointer))
            ToScripts(pointer);
    }

private:
    // The movie's scripts get the input the view took, while the player runs.
    template <class Input> void ToScripts(const Input& input)
    {
        if (!player_ || player_->halted || player_->paused || player_->shuttingDown) return;
        ScriptedDisplayList& scripts = playback_->Scripts();
        bool render = false;
        if constexpr (std::is_same_v<Input, kestrel_api::KeyInput>)
            render = scripts.List().DeliverKey(input);
        else
            render = scripts.List().DeliverPointer(input);
        // A listener's updateAfterEvent draws the stage now rather than at the next frame.
        if (render && view_) view_->UpdateScreen();
    }

    void AfterService()
    {
        // The movie's scale mode (its allowscale command) decides how the stage fills the window.
        if (player_ && uint32_t(player_->scaleMode) != screen_.ScaleMode()) {
            screen_.SetScaleMode(uint32_t(player_->scaleMode));
            view_->UpdateScreen();
        }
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

    // The memory canvas the frame is rendered into, whichever presenter shows it.
    cairo_surface_t* FrameSurface() const
    {
        auto* canvas = view_ ? dynamic_cast<CGBitmapCanvas*>(view_->GetDisplayContext() ? view_->GetDisplayContext()->GetCanvas() : nullptr) : nullptr;
        return canvas ? canvas->Surface() : nullptr;
    }

    // The player deleted itself (its heap aborted): nothing is left to show.
    void PlayerDeleted()
    {
        player_ = nullptr;
        view_.reset();
        window_.reset();
        app_.CloseDocument(this);
    }

    void PlayerGone()
    {
        if (!player_) return;
        PlatformPlayer* player = player_;
        player_ = nullptr;
        player->onDestroy = nullptr;
        player->afterService = nullptr;
        player->SetView(nullptr);
        view_.reset();
        window_.reset();
        player->Shutdown();
        delete player;
    }

    ShellApplication& app_;
    std::unique_ptr<MoviePlayback> playback_;
    const WindowedOptions& options_;
    DisplayListScreen screen_;
    PlatformPlayer* player_ = nullptr;
    std::unique_ptr<coreplayer::View> view_;
    std::unique_ptr<PlayerWindow> window_;
    bool captured_ = false;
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

ShellApplication::~ShellApplication()
{
    // Players first, then their collectors, each with its document.
    documents_.clear();
}

bool ShellApplication::OpenDocument(const std::string& argument)
{
    auto playback = std::make_unique<MoviePlayback>(TraceTo(out_));
    std::string failure = playback->Load(argument, options_.chunkSize, options_.frames);
    if (!failure.empty()) {
        std::fprintf(err_, "kestrel-player: %s\n", failure.c_str());
        ShowLoadFailure(failure);
        return false;
    }
    recent_.Add(argument);
    documents_.push_back(std::make_unique<MovieDocument>(*this, std::move(playback), options_, &globals_, out_));
    documents_.back()->Open(argument);
    return true;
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
    GtkFileFilter* movies = gtk_file_filter_new();
    gtk_file_filter_set_name(movies, "SWF movies");
    gtk_file_filter_add_pattern(movies, "*.swf");
    gtk_file_filter_add_pattern(movies, "*.SWF");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(panel), movies);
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
    if (app->documents_.empty()) QuitHostMainLoop();
    return G_SOURCE_REMOVE;
}

void ShellApplication::Quit()
{
    for (auto& d : documents_) CloseDocument(d.get());
}

} // namespace

int RunWindowed(const WindowedOptions& options, FILE* out, FILE* err)
{
    std::string reason;
    if (!OpenHostDisplay(&reason)) {
        std::fprintf(err, "kestrel-player: cannot open a window: %s; --headless plays without one\n", reason.c_str());
        return kExitNoDisplay;
    }
    if (!GCHeap::instance()) GCHeap::createInstance(GCHeapSettings());
    ShellApplication app(options, out, err);
    if (!app.OpenDocument(options.movie)) return kExitMovieFailed;
    RunHostMainLoop();
    if (app.AnyHalted()) return kExitMovieFailed;
    return 0;
}
