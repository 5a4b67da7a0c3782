#pragma once
// The player's top-level window and its content view: a GTK window holding one drawing area in
// which the client paints the presented frame. The client also hears of size changes and of
// the user's request to close the window.
#include <cstdint>
#include <string>

typedef struct _cairo cairo_t;
typedef struct _GtkWidget GtkWidget;

class PlayerWindowClient {
public:
    virtual ~PlayerWindowClient() = default;
    // Paints the content view (`width` by `height` pixels); called by the toolkit.
    virtual void DrawContent(cairo_t* cr, int32_t width, int32_t height) = 0;
    virtual void ContentResized(int32_t width, int32_t height) { (void)width, (void)height; }
    // The close box or the window manager asked to close; the window stays until destroyed.
    virtual void CloseRequested() = 0;
};

class PlayerWindow {
public:
    explicit PlayerWindow(PlayerWindowClient* client);
    ~PlayerWindow();
    PlayerWindow(const PlayerWindow&) = delete;
    PlayerWindow& operator=(const PlayerWindow&) = delete;

    // Text that is not valid UTF-8 is shown with its bad bytes replaced.
    void SetTitle(const std::string& title);
    std::string Title() const;
    void SetContentSize(int32_t width, int32_t height);
    void GetContentSize(int32_t* width, int32_t* height) const;
    void Show();
    bool IsVisible() const;
    // Asks for the rectangle of the content view to be painted again.
    void InvalidateRect(int32_t x, int32_t y, int32_t width, int32_t height);
    // Whether the content view can be painted now (realized and shown).
    bool CanDraw() const;
    GtkWidget* Window() const { return window_; }
    GtkWidget* ContentView() const { return content_; }

private:
    static int OnDraw(GtkWidget* widget, cairo_t* cr, void* self);
    static int OnDelete(GtkWidget* widget, void* event, void* self);
    static void OnSizeAllocate(GtkWidget* widget, void* allocation, void* self);

    PlayerWindowClient* client_;
    GtkWidget* window_ = nullptr;
    GtkWidget* content_ = nullptr;
    int32_t width_ = 0, height_ = 0;
};
