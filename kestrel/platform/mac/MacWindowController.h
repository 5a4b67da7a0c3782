#pragma once
// The window of a windowed player as the core manages it: created sized to the movie and titled
// after it, shown, hidden, moved, resized and closed, switched to and from full screen, and asked
// for its geometry in device pixels (top-left origin).
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "kestrel/platform/mac/PlatformWindow.h"

class QZ_QZWindow;
namespace coreplayer {
class View;
}

class MacWindowController : public PlatformWindow {
public:
    // `verboseOut`, when not null, hears which presenter the window's view uses.
    MacWindowController(PlatformPlayerBase* player, coreplayer::View* view, FILE* verboseOut = nullptr);
    ~MacWindowController() override;

    // Makes the document window for the player's root movie, not shown yet; a second call only
    // copies the options.
    virtual void Create(const PlatformWindowOptions& options);
    // Closes the window and detaches the player from it; the view may be destroyed afterwards.
    void Close();
    virtual void BringToFront();
    virtual bool IsKeyWindow() const;
    std::u16string GetTitle() const;
    void SetTitle(const std::u16string& title);
    virtual bool IsVisible() const;
    // Does nothing while either visibility lock is set.
    virtual void SetVisible(bool visible);
    bool IsVisibilityLocked() const { return visibilityLocked; }
    virtual bool IsFullScreen() const;
    // Whether the full screen is the kind that takes the keyboard: the view's client's answer.
    virtual bool IsFullScreenInteractive() const;
    void GetScreenSize(int32_t* width, int32_t* height) const;
    // The content area's new size in pixels; nothing in full screen.
    virtual void ResizeContent(int32_t width, int32_t height);
    // The content area on the screen.
    virtual void GetWindowRect(SRECT* rect) const;
    // Places the content area at the rectangle (an inverted one keeps its origin, size 0).
    virtual void SetWindowRect(const SRECT* rect);
    void GetBounds(SRECT* rect) override { GetWindowRect(rect); }
    void SetBounds(const SRECT* rect) override { SetWindowRect(rect); }
    // Covers the screen (windowed false) or returns to the document window as it was.
    virtual void SetFullScreenWindow(bool windowed);
    void Redisplay();
    void InvalidateRect(double x, double y, double width, double height);

    QZ_QZWindow* Window() const { return window_.get(); }
    coreplayer::View* GetView() const { return view_; }

    // The name a movie's URL shows to the user: the file's name, decoded ("a b.swf"), for a
    // server with no file the server's name.
    static std::string DocumentName(const std::string& url);
    // The title of a movie's window: the document's name and the application's.
    static std::string TitleForURL(const std::string& url);

    bool visibilityLocked = false;
    bool visibilityLocked2 = false;

private:
    coreplayer::View* view_;
    FILE* verboseOut_;
    std::unique_ptr<QZ_QZWindow> window_;
    bool windowed_ = true;
    SRECT savedFrame_;
};
