#pragma once
// The player's top-level window and its content view: a GTK window holding one drawing area in
// which the client paints the presented frame. The client also hears of size changes and of
// the user's request to close the window.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _GtkWidget GtkWidget;
class HostGLContext;
class WindowTouch;

// A key going down or up in the content view.
struct HostKeyEvent {
    bool down = true;
    bool repeat = false;         // the key was already down
    uint32_t keysym = 0;         // the symbol the key produced (shift applied)
    uint32_t baseKeysym = 0;     // the symbol of the key without modifiers
    uint32_t character = 0;      // the Unicode character of keysym; 0 for none
    uint32_t modifiers = 0;      // kModifier bits of KeySymbols.h
    void* native = nullptr;      // the toolkit's event, for the input method; null when made up
};

// The mouse in the content view; coordinates in content-view pixels (device pixels).
struct HostMouseEvent {
    enum Kind { kDown, kUp, kMove, kEnter, kLeave, kWheel };
    Kind kind = kMove;
    int button = 0;  // 1 left, 2 middle, 3 right
    double x = 0, y = 0;
    int wheelDelta = 0;  // lines; positive away from the user
    double wheelDeltaY = 0;  // the scroll as the device measured it, in lines; positive away from the user
    int clickCount = 1;
    uint32_t modifiers = 0;
    // While the pointer is held (SetPointerLock): set, and a move carries only how far the
    // pointer went (pixels).
    bool locked = false;
    double movementX = 0, movementY = 0;
};

// The kModifier bits (KeySymbols.h) of the toolkit's modifier state.
uint32_t HostModifiersOf(uint32_t state);

// A finger (or a stylus) on a touch screen over the content view; coordinates as the mouse's.
struct HostTouchEvent {
    enum Kind { kBegin, kUpdate, kEnd, kCancel };
    Kind kind = kBegin;
    // The contact's number while it lasts: each new contact gets the next one.
    int32_t id = 0;
    // The contact the desktop moves the pointer with (the first of those down at once).
    bool primary = false;
    double x = 0, y = 0;
    uint32_t modifiers = 0;
    uint32_t timeMs = 0;  // the device's clock
};

// A gesture made of touches, as the toolkit recognised it; coordinates as the mouse's.
struct HostGestureEvent {
    enum Kind { kZoom, kRotate, kPan, kSwipe, kPressAndTap, kTwoFingerTap };
    enum Phase { kBegin, kUpdate, kEnd, kAll };
    Kind kind = kZoom;
    Phase phase = kAll;
    double x = 0, y = 0;  // the centre of the touches
    // The change since the gesture's last event: the scale factor, the rotation (degrees,
    // clockwise) and the move (pixels).
    double scale = 1;
    double rotation = 0;
    double offsetX = 0, offsetY = 0;
    // A swipe's direction: -1, 0 or 1 on each axis.
    int32_t directionX = 0, directionY = 0;
    // A press and tap: where the tap was.
    double tapX = 0, tapY = 0;
    uint32_t modifiers = 0;
};

class PlayerWindowClient {
public:
    virtual ~PlayerWindowClient() = default;
    // Paints the content view (`width` by `height` pixels); called by the toolkit.
    virtual void DrawContent(cairo_t* cr, int32_t width, int32_t height) = 0;
    virtual void ContentResized(int32_t width, int32_t height) { (void)width, (void)height; }
    // The screen's pixels per desktop unit changed (the window moved to another screen, or the
    // desktop's scaling changed); the content's size in pixels is told as well.
    virtual void ScaleChanged(int32_t scale) { (void)scale; }
    // The close box or the window manager asked to close; the window stays until destroyed.
    virtual void CloseRequested() = 0;
    // Answers whether the event was used (an unused key goes on to the window's menus).
    virtual bool KeyChanged(const HostKeyEvent& event) { (void)event; return false; }
    virtual void MouseChanged(const HostMouseEvent& event) { (void)event; }
    // Touches and the gestures made of them; the desktop's pointer does not follow them.
    virtual void TouchChanged(const HostTouchEvent& event) { (void)event; }
    virtual void GestureChanged(const HostGestureEvent& event) { (void)event; }
    // A device came to the desktop or went: what its touch screens offer now
    // (PlayerWindow::TouchCapabilities).
    virtual void TouchCapabilitiesChanged(uint8_t capabilities) { (void)capabilities; }
    // The window became (true) or stopped being the one that takes the keyboard.
    virtual void FocusChanged(bool focused) { (void)focused; }
    // The content view has its X window now (input methods and OpenGL need it).
    virtual void ContentRealized() {}
    // The keyboard asked for the context menu (the Menu key, Shift+F10); answers whether one
    // was shown.
    virtual bool ContextMenuKeyed() { return false; }
};

// One command of a window's menu bar.
struct MenuCommand {
    std::string label;        // with '_' before the mnemonic letter; "" for a separator
    std::string accelerator;  // "<Control>o" and the like; "" for none
    std::function<void()> run;
    // Asked each time the menu opens; null: always enabled, no check mark.
    std::function<bool()> enabled = nullptr;
    std::function<bool()> checked = nullptr;
    // An item holding a submenu whose items are made afresh each time the menu holding the item
    // opens (their labels are shown as they are, without mnemonics).
    std::function<std::vector<MenuCommand>()> submenu = nullptr;
    // Further keys that choose the item (not shown in the menu), as `accelerator` is written.
    std::vector<std::string> moreAccelerators = {};
    // Items of one menu with the same non-zero group are choices of which one is marked (their
    // `checked` tells which); 0: a check box when `checked` is given.
    int radioGroup = 0;
};

// Sizes and positions are in device pixels, the screen's own, except SetContentSize, which
// takes the desktop's units: on a desktop scaled by 2 a window asked for 550 by 400 shows 1100
// by 800 pixels, and its frames are drawn at that size.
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
    // Device pixels per desktop unit (1, or 2 and more on a scaled desktop).
    int32_t Scale() const;
    // Appends a menu of commands to the window's menu bar (made on first use, above the content).
    // The window is never narrower than its menu bar; its keys work while the bar is hidden.
    void AddMenu(const std::string& title, const std::vector<MenuCommand>& commands);
    // Files and URLs dropped on the window (a desktop's "text/uri-list", or text naming one URL
    // a line) go to `dropped` as URIs; null stops taking drops.
    void AcceptDrops(std::function<void(const std::vector<std::string>& uris)> dropped);
    // What a drop's data gives: the URIs of a "text/uri-list" (comment lines skipped), or of
    // plain text one a line; blank lines and surrounding spaces dropped.
    static std::vector<std::string> DroppedUris(const std::string& data);
    void Show();
    void Hide();
    bool IsVisible() const;
    // The window that takes the keyboard.
    bool IsActive() const;
    // The window's top-left corner and the content view's size, in screen pixels.
    void GetFrame(int32_t* x, int32_t* y, int32_t* width, int32_t* height) const;
    void SetFrame(int32_t x, int32_t y, int32_t width, int32_t height);
    // Covers the whole screen without decorations, or returns to the framed window. True where
    // the window manager does it, and so also puts the window back where it was.
    bool SetFullScreen(bool on);
    // Holds the pointer in the content view, hidden, putting it back in the middle after each
    // move and reporting the move as movement only; or lets it go. False when the view is not
    // shown or the pointer could not be taken.
    bool SetPointerLock(bool on);
    bool PointerLocked() const { return pointerLocked_; }
    // The pointer's shape over the content view: a cursor of the desktop's theme by its name
    // ("pointer", "grab", "text", "none"; null for the window's own arrow), or an image
    // (ARGB pixels, not premultiplied, row by row) with its hot spot. False when the view is
    // not realized yet or the image could not be made (the window's own arrow shows then).
    bool SetContentCursor(const char* name);
    bool SetContentCursorImage(int32_t width, int32_t height, const uint32_t* argb, int32_t hotX, int32_t hotY);
    void SetMenuBarVisible(bool visible);
    // The size of the screen the window is on (the default screen before it is shown).
    void GetScreenSize(int32_t* width, int32_t* height) const;
    // Asks for the rectangle of the content view to be painted again.
    void InvalidateRect(int32_t x, int32_t y, int32_t width, int32_t height);
    // Whether the content view can be painted now (realized and shown).
    bool CanDraw() const;
    // Paints the whole content view now rather than when the toolkit next gets to it.
    void DisplayNow();
    // The content view's top-left corner on the screen (device pixels); false while it is not
    // realized.
    bool ContentOrigin(int32_t* x, int32_t* y) const;
    // Where the pointer is on the screen (device pixels); false without one.
    bool PointerPosition(int32_t* x, int32_t* y) const;
    // An OpenGL context drawing into the content view once it is shown; null, with the reason,
    // when none can be had. From then on the toolkit no longer paints the view through a buffer
    // of its own, which would cover what OpenGL shows.
    std::unique_ptr<HostGLContext> CreateGLContext(std::string* why);
    // What the desktop's touch screens offer: kTouchPoints and kGestures (see WindowTouch.h),
    // or 0 without one.
    uint8_t TouchCapabilities() const;
    GtkWidget* Window() const { return window_; }
    GtkWidget* ContentView() const { return content_; }

private:
    // False where the window manager leaves full-screen requests unheard.
    bool ScreenTakesFullScreenRequests() const;
    static int OnDraw(GtkWidget* widget, cairo_t* cr, void* self);
    static int OnDelete(GtkWidget* widget, void* event, void* self);
    static void OnSizeAllocate(GtkWidget* widget, void* allocation, void* self);
    static int OnKey(GtkWidget* widget, void* event, void* self);
    static int OnPopupMenu(GtkWidget* widget, void* self);
    static int OnButton(GtkWidget* widget, void* event, void* self);
    static int OnMotion(GtkWidget* widget, void* event, void* self);
    static int OnCrossing(GtkWidget* widget, void* event, void* self);
    static int OnScroll(GtkWidget* widget, void* event, void* self);
    static int OnTouch(GtkWidget* widget, void* event, void* self);
    static void OnSeatDevicesChanged(void* seat, void* device, void* self);
    void* seat_ = nullptr;  // the seat whose devices the window follows
    static int OnFocus(GtkWidget* widget, void* event, void* self);
    static void OnRealize(GtkWidget* widget, void* self);
    static void OnScaleChanged(GtkWidget* widget, void* spec, void* self);
    static void OnDragData(GtkWidget* widget, void* context, int x, int y, void* data, unsigned info, unsigned time,
                           void* self);
    // The content view's size request: the stage's size, widened to the menu bar's.
    void RequestContentSize();
    int32_t requestedWidth_ = 1, requestedHeight_ = 1;
    std::function<void(const std::vector<std::string>&)> dropped_;
    // Takes the content view's allocation (desktop units) as its size in pixels.
    void FollowAllocation(int32_t width, int32_t height);
    // Puts the pointer in the middle of the content view, where the held pointer rests.
    void CentrePointer();

    PlayerWindowClient* client_;
    std::unique_ptr<WindowTouch> touch_;
    static void OnMenuItem(GtkWidget* item, void* command);
    // Brings the items of a menu up to date as it opens.
    static void OnMenuShown(GtkWidget* menu, void* self);
    struct MenuEntry {
        GtkWidget* item;
        MenuCommand* command;
        std::shared_ptr<std::list<MenuCommand>> made = nullptr;  // the commands of a made submenu
    };
    static void FillSubmenu(MenuEntry& entry);
    std::list<MenuEntry> entries_;
    GtkWidget* window_ = nullptr;
    GtkWidget* box_ = nullptr;
    GtkWidget* menuBar_ = nullptr;
    GtkWidget* menuHolder_ = nullptr;
    GtkWidget* content_ = nullptr;
    void* accelerators_ = nullptr;
    std::list<MenuCommand> commands_;  // the menu items point at their entries
    int32_t width_ = 0, height_ = 0;
    bool pointerLocked_ = false;
    // The content view is being painted (its client may ask for a paint meanwhile).
    bool painting_ = false;
    int32_t lockX_ = 0, lockY_ = 0;  // the resting place in the content view
    // Keys down, by hardware key code, to tell repeats.
    bool keyDown_[256] = {};
};
