#include "kestrel/platform/mac/MacWindowController.h"

#include <gtk/gtk.h>

#include <cstring>

#include "kestrel/platform/mac/MacViewClientWindowed.h"
#include "kestrel/platform/mac/PlatformPlayerBase.h"
#include "kestrel/platform/mac/QZContentView.h"
#include "kestrel/platform/mac/QZWindow.h"
#include "kestrel/platform/mac/View.h"

namespace {

constexpr char kFileScheme[] = "file://";
constexpr char kLocalHost[] = "localhost/";
constexpr char kApplicationName[] = "Kestrel Player";

} // namespace

MacWindowController::MacWindowController(PlatformPlayerBase* p, coreplayer::View* view, FILE* verboseOut)
    : PlatformWindow(p), view_(view), verboseOut_(verboseOut)
{
}

MacWindowController::~MacWindowController()
{
    visibilityLocked = visibilityLocked2 = false;
    // After Close the view may be gone already: only a window still open reaches it.
    Close();
}

std::string MacWindowController::DocumentName(const std::string& url) {
    std::string path = url;
    const bool file = g_ascii_strncasecmp(url.c_str(), kFileScheme, std::strlen(kFileScheme)) == 0;
    if (file) {
        path = url.substr(std::strlen(kFileScheme));
        if (g_ascii_strncasecmp(path.c_str(), kLocalHost, std::strlen(kLocalHost)) == 0)
            path.erase(0, std::strlen(kLocalHost) - 1);
    } else if (const size_t scheme = url.find("://"); scheme != std::string::npos) {
        path = url.substr(scheme + 3);
    }
    // The query and the fragment name no file.
    path = path.substr(0, path.find_first_of("?#"));
    if (!file && path.find('/') == std::string::npos) return path;  // a server without a path
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) {
        // A URL ending in a folder: its server names it.
        const size_t end = path.find('/');
        return file ? url : path.substr(0, end);
    }
    if (gchar* unescaped = g_uri_unescape_string(name.c_str(), nullptr)) {
        name = unescaped;
        g_free(unescaped);
    }
    return name;
}

std::string MacWindowController::TitleForURL(const std::string& url)
{
    return DocumentName(url) + " \u2014 " + kApplicationName;
}

void MacWindowController::Create(const PlatformWindowOptions& options)
{
    // The options.
    static_cast<PlatformWindowOptions&>(*this) = options;
    if (window_) return;
    // The stage's size.
    int32_t width = 0, height = 0;
    if (player && player->rootMovie) {
        width = player->rootMovie->StageWidth();
        height = player->rootMovie->StageHeight();
    }
    // The document window, its content the stage's size.
    windowed_ = true;
    window_ = std::make_unique<QZ_QZWindow>();
    window_->Host()->SetContentSize(width, height);
    // The title.
    if (player && player->rootMovie) {
        const std::string title = TitleForURL(player->rootMovie->Url() ? player->rootMovie->Url() : "");
        window_->Host()->SetTitle(title);
    }
    // The view's client, and the content view made for it.
    if (view_) {
        view_->SetViewClient(std::make_unique<MacViewClientWindowed>(this, verboseOut_));
        window_->setViewClient(static_cast<MacViewClientWindowed*>(view_->Client()));
    }
}

void MacWindowController::Close()
{
    if (!window_) return;
    window_->setViewClient(nullptr);
    if (auto* client = view_ ? dynamic_cast<MacViewClientWindowed*>(view_->Client()) : nullptr)
        client->DetachController();
    window_.reset();
}

void MacWindowController::BringToFront()
{
    if (window_) window_->Host()->Show();
}

bool MacWindowController::IsKeyWindow() const { return window_ && window_->Host()->IsActive(); }

std::u16string MacWindowController::GetTitle() const
{
    return window_ ? UTF16FromUTF8(window_->Host()->Title()) : std::u16string();
}

void MacWindowController::SetTitle(const std::u16string& title)
{
    if (window_) window_->Host()->SetTitle(UTF8FromUTF16(title));
}

bool MacWindowController::IsVisible() const { return window_ && window_->Host()->IsVisible(); }

void MacWindowController::SetVisible(bool visible)
{
    if (visibilityLocked || visibilityLocked2 || !window_) return;
    if (visible)
        window_->Host()->Show();
    else
        window_->Host()->Hide();
}

bool MacWindowController::IsFullScreen() const
{
    return view_ && view_->Client() && view_->Client()->IsFullScreen();
}

bool MacWindowController::IsFullScreenInteractive() const
{
    return view_ && view_->Client() && view_->Client()->IsFullScreenInteractive();
}

void MacWindowController::GetScreenSize(int32_t* width, int32_t* height) const
{
    *width = *height = 0;
    if (window_) window_->Host()->GetScreenSize(width, height);
}

void MacWindowController::ResizeContent(int32_t width, int32_t height)
{
    if (IsFullScreen() || !window_) return;
    window_->Host()->SetContentSize(width, height);
}

void MacWindowController::GetWindowRect(SRECT* rect) const
{
    *rect = SRECT::Make(0, 0, 0, 0);
    if (!window_) return;
    PlayerWindow* host = window_->Host();
    int32_t x = 0, y = 0, width = 0, height = 0;
    host->GetFrame(&x, &y, &width, &height);
    // The content view sits below the menu bar.
    gint cx = 0, cy = 0;
    if (!gtk_widget_translate_coordinates(host->ContentView(), host->Window(), 0, 0, &cx, &cy)) cx = cy = 0;
    cx *= host->Scale();
    cy *= host->Scale();
    *rect = SRECT::Make(x + cx, x + cx + width, y + cy, y + cy + height);
}

void MacWindowController::SetWindowRect(const SRECT* in)
{
    if (!window_) return;
    SRECT r = *in;
    if (r.xmax < r.xmin) r.xmax = r.xmin;
    if (r.ymax < r.ymin) r.ymax = r.ymin;
    // The rectangle places the content area, as GetWindowRect reports it, so that a rectangle
    // read and written back leaves the window where it was.
    PlayerWindow* host = window_->Host();
    gint cx = 0, cy = 0;
    if (!gtk_widget_translate_coordinates(host->ContentView(), host->Window(), 0, 0, &cx, &cy)) cx = cy = 0;
    cx *= host->Scale();
    cy *= host->Scale();
    host->SetFrame(r.xmin - cx, r.ymin - cy, r.xmax - r.xmin, r.ymax - r.ymin);
}

void MacWindowController::SetFullScreenWindow(bool windowed)
{
    if (windowed == windowed_ || !window_) return;
    PlayerWindow* host = window_->Host();
    if (!windowed) {
        // The document window's place is kept for the way back.
        GetWindowRect(&savedFrame_);
        host->SetMenuBarVisible(false);
        host->SetFullScreen(true);
    } else {
        // Where the window manager went to full screen it also puts the window back, and the
        // place kept here may be one read while the window was still settling from an earlier
        // change, which would leave it as large as the screen.
        const bool restored = host->SetFullScreen(false);
        host->SetMenuBarVisible(true);
        if (!restored && !savedFrame_.IsEmpty()) SetWindowRect(&savedFrame_);
    }
    host->Show();
    windowed_ = windowed;
}

void MacWindowController::Redisplay()
{
    if (!window_) return;
    int32_t width = 0, height = 0;
    window_->Host()->GetContentSize(&width, &height);
    window_->Host()->InvalidateRect(0, 0, width, height);
}

void MacWindowController::InvalidateRect(double x, double y, double width, double height)
{
    if (window_) window_->Host()->InvalidateRect(int32_t(x), int32_t(y), int32_t(width), int32_t(height));
}
