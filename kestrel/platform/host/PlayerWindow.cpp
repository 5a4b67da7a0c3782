/*
 * Wraps a GTK top-level window that holds one drawing area, with an optional menu bar above it,
 * and turns the toolkit's signals into calls on a client. The static handlers get the PlayerWindow
 * as their data pointer, which is also what the destructor disconnects them by. Sizes and pointer
 * positions reach the client in device pixels, the toolkit's units times Scale(), while
 * SetContentSize takes toolkit units. Painting goes through OnDraw, whether the toolkit asks for
 * it or DisplayNow forces it. Menu items point at stored copies of their commands, whose state is
 * asked for again when a menu shows and when an item runs.
 */
#include "kestrel/platform/host/PlayerWindow.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "kestrel/platform/host/GLContext.h"
#include "kestrel/platform/host/KeySymbols.h"
#include "kestrel/platform/host/RunLoopSource.h"
#include "kestrel/platform/host/WindowTouch.h"

namespace {

// The toolkit refuses sizes beyond what its coordinates hold.
constexpr int32_t kLargestSide = 16000;

// Zero and negative sides become 1, because the toolkit accepts only positive sizes; 20000 becomes
// 16000.
int32_t ClampSide(int32_t v) { return std::clamp<int32_t>(v, 1, kLargestSide); }

} // namespace

// Translates the toolkit's modifier bits to the host's. Alt (MOD1) counts as Option, and either
// Super or Meta as Command, so a state with both still sets one bit. Bits not tested here, such as
// held mouse buttons, are dropped.
uint32_t HostModifiersOf(uint32_t state)
{
    uint32_t m = 0;
    if (state & GDK_SHIFT_MASK) m |= kModifierShift;
    if (state & GDK_CONTROL_MASK) m |= kModifierControl;
    if (state & GDK_MOD1_MASK) m |= kModifierOption;
    if (state & (GDK_SUPER_MASK | GDK_META_MASK)) m |= kModifierCommand;
    if (state & GDK_LOCK_MASK) m |= kModifierCapsLock;
    return m;
}

namespace {

// The view hears only the events its mask names, so a handler connected for a new kind of event
// needs its bit here too. Both scroll bits are present because OnScroll takes stepped and smooth
// scrolling alike.
constexpr int kEventMask = GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK | GDK_BUTTON_PRESS_MASK |
                           GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK |
                           GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_TOUCH_MASK;

// The geometry of the monitor the window is on (the primary one before it is shown).
GdkRectangle PlayerWindowMonitorArea(GtkWidget* window)
{
    // The result is in toolkit units. A display can have monitors and no primary one, hence the
    // fall back to the first. With no monitor at all the rectangle stays 0 by 0, which
    // SetFullScreen tests for and GetScreenSize passes on as it is.
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkWindow* own = gtk_widget_get_window(window);
    GdkMonitor* monitor = own ? gdk_display_get_monitor_at_window(display, own) : gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle area{0, 0, 0, 0};
    if (monitor) gdk_monitor_get_geometry(monitor, &area);
    return area;
}

} // namespace

PlayerWindow::PlayerWindow(PlayerWindowClient* client) : client_(client)
{
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // This object's own reference keeps the pointer valid through gtk_widget_destroy; the
    // destructor gives it back last.
    g_object_ref_sink(window_);
    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), box_);
    content_ = gtk_drawing_area_new();
    // Key events go to the focused widget, and a drawing area cannot take the focus by default.
    // Without this the grab in Show would have no effect and OnKey would hear nothing.
    gtk_widget_set_can_focus(content_, TRUE);
    // Packed from the end, so that a menu bar added later from the start lands above the view. The
    // view expands and takes what height the bar leaves.
    gtk_box_pack_end(GTK_BOX(box_), content_, TRUE, TRUE, 0);
    g_signal_connect(content_, "draw", G_CALLBACK(&PlayerWindow::OnDraw), this);
    g_signal_connect(content_, "size-allocate", G_CALLBACK(&PlayerWindow::OnSizeAllocate), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(&PlayerWindow::OnDelete), this);
    gtk_widget_add_events(content_, kEventMask);
    g_signal_connect(content_, "key-press-event", G_CALLBACK(&PlayerWindow::OnKey), this);
    g_signal_connect(content_, "key-release-event", G_CALLBACK(&PlayerWindow::OnKey), this);
    g_signal_connect(content_, "popup-menu", G_CALLBACK(&PlayerWindow::OnPopupMenu), this);
    g_signal_connect(content_, "button-press-event", G_CALLBACK(&PlayerWindow::OnButton), this);
    g_signal_connect(content_, "button-release-event", G_CALLBACK(&PlayerWindow::OnButton), this);
    g_signal_connect(content_, "motion-notify-event", G_CALLBACK(&PlayerWindow::OnMotion), this);
    g_signal_connect(content_, "enter-notify-event", G_CALLBACK(&PlayerWindow::OnCrossing), this);
    g_signal_connect(content_, "leave-notify-event", G_CALLBACK(&PlayerWindow::OnCrossing), this);
    g_signal_connect(content_, "scroll-event", G_CALLBACK(&PlayerWindow::OnScroll), this);
    // Made before its signal is connected, since OnTouch uses it without a test.
    touch_ = std::make_unique<WindowTouch>(content_, client_);
    g_signal_connect(content_, "touch-event", G_CALLBACK(&PlayerWindow::OnTouch), this);
    // A touch screen plugged in or taken away changes what the window offers movies.
    if (GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(content_))) {
        // The seat belongs to the display and outlives this window. The reference is kept so that
        // the destructor can disconnect from this same seat, even if the default one is another by
        // then.
        seat_ = g_object_ref(seat);
        g_signal_connect(seat, "device-added", G_CALLBACK(&PlayerWindow::OnSeatDevicesChanged), this);
        g_signal_connect(seat, "device-removed", G_CALLBACK(&PlayerWindow::OnSeatDevicesChanged), this);
    }
    // This handler runs after the toolkit's own realize step, so the view already has its
    // GdkWindow when the client hears ContentRealized.
    g_signal_connect(content_, "realize", G_CALLBACK(&PlayerWindow::OnRealize), this);
    g_signal_connect(content_, "notify::scale-factor", G_CALLBACK(&PlayerWindow::OnScaleChanged), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(&PlayerWindow::OnFocus), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(&PlayerWindow::OnFocus), this);
}

PlayerWindow::~PlayerWindow()
{
    if (!window_) return;
    // Ends a pointer grab while the view still exists; afterwards nothing else here would release
    // it.
    SetPointerLock(false);
    // Destroying the widgets emits signals of its own. With the handlers gone first, none of them
    // reaches the client or this half-destroyed object.
    g_signal_handlers_disconnect_by_data(content_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    if (seat_) {
        g_signal_handlers_disconnect_by_data(seat_, this);
        g_object_unref(seat_);
    }
    // Goes before the widget it was built on is destroyed.
    touch_.reset();
    gtk_widget_destroy(window_);
    g_object_unref(window_);
}

// GTK wants UTF-8, so invalid bytes are replaced before the title is set; Title() then returns the
// repaired text, not the original.
void PlayerWindow::SetTitle(const std::string& title)
{
    gchar* valid = g_utf8_make_valid(title.c_str(), gssize(title.size()));
    gtk_window_set_title(GTK_WINDOW(window_), valid);
    g_free(valid);
}

std::string PlayerWindow::Title() const
{
    const char* t = gtk_window_get_title(GTK_WINDOW(window_));
    return t ? t : "";
}

// Takes toolkit units, unlike GetContentSize, which reports device pixels: at scale 2 a request
// for 400 comes back as 800 once the toolkit has allocated it. The new size is seen only after
// that allocation, not on return.
void PlayerWindow::SetContentSize(int32_t width, int32_t height)
{
    requestedWidth_ = ClampSide(width);
    requestedHeight_ = ClampSide(height);
    // Must come before the resize below. Asking for a 1 by 1 window makes the toolkit use the
    // smallest size its children allow, and the size request just set is what that smallest size
    // comes from.
    RequestContentSize();
    // The window grows around the content view and its menu bar.
    gtk_window_resize(GTK_WINDOW(window_), 1, 1);
}

void PlayerWindow::RequestContentSize() {
    int32_t width = requestedWidth_;
    if (menuBar_) {
        // A stage narrower than the menus gets a view as wide as they are, wider by an even
        // count of units so that the stage shown at its size in the middle lands on whole pixels.
        gint menus = 0;
        gtk_widget_get_preferred_width(menuBar_, &menus, nullptr);
        // The excess is rounded up to an even number. With a request of 200 and menus 301 wide,
        // (101 + 1) / 2 * 2 gives 102 and a view of 302, which leaves exactly 51 units on either
        // side of the stage.
        if (menus > width) width += (menus - width + 1) / 2 * 2;
    }
    gtk_widget_set_size_request(content_, width, requestedHeight_);
}

void PlayerWindow::GetContentSize(int32_t* width, int32_t* height) const
{
    *width = width_;
    *height = height_;
}

// Device pixels per toolkit unit, never below 1, so it can be divided by without a test.
int32_t PlayerWindow::Scale() const { return std::max(gtk_widget_get_scale_factor(content_), 1); }

// Adds one top-level menu, making the bar on the first call. An empty label stands for a
// separator, which gets no entry. Other commands are copied into commands_, and a matching record
// in entries_ ties the copy to its widget for OnMenuShown.
void PlayerWindow::AddMenu(const std::string& title, const std::vector<MenuCommand>& commands)
{
    if (!menuBar_) {
        menuBar_ = gtk_menu_bar_new();
        // Shown from the start: a hidden bar measures 0, and the view's width is chosen from it.
        gtk_widget_show(menuBar_);
        menuHolder_ = menuBar_;
        gtk_box_pack_start(GTK_BOX(box_), menuHolder_, FALSE, FALSE, 0);
        GtkAccelGroup* group = gtk_accel_group_new();
        gtk_window_add_accel_group(GTK_WINDOW(window_), group);
        g_object_unref(group); // the window holds it
        accelerators_ = group;
    }
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), GTK_ACCEL_GROUP(accelerators_));
    for (const MenuCommand& c : commands) {
        if (c.label.empty()) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            continue;
        }
        // The entry and the activate handler below both keep the address of this copy. The stored
        // commands must therefore neither move nor go away while the menu items live.
        commands_.push_back(c);
        if (c.submenu) {
            GtkWidget* item = gtk_menu_item_new_with_mnemonic(c.label.c_str());
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), gtk_menu_new());
            // The third member marks an entry whose submenu is built on demand: OnMenuShown tests
            // it to choose between FillSubmenu and setting the item's state. The submenu starts
            // empty, and the command's own accelerators and check state are not used.
            entries_.push_back({item, &commands_.back(), std::make_shared<std::list<MenuCommand>>()});
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
            continue;
        }
        GtkWidget* item = nullptr;
        if (c.checked && c.radioGroup) {
            // The group's earlier item in this menu, if any, is joined.
            GSList* group = nullptr;
            // Searches backwards and stops at the first match. The parent test keeps equal group
            // numbers in different menus apart, and works because items are appended to their menu
            // before the next command is looked at. With no match the null group starts a new one.
            for (auto e = entries_.rbegin(); e != entries_.rend() && !group; ++e)
                if (e->command->radioGroup == c.radioGroup && GTK_IS_RADIO_MENU_ITEM(e->item) &&
                    gtk_widget_get_parent(e->item) == menu)
                    group = gtk_radio_menu_item_get_group(GTK_RADIO_MENU_ITEM(e->item));
            item = gtk_radio_menu_item_new_with_mnemonic(group, c.label.c_str());
        } else {
            item = c.checked ? gtk_check_menu_item_new_with_mnemonic(c.label.c_str())
                             : gtk_menu_item_new_with_mnemonic(c.label.c_str());
        }
        entries_.push_back({item, &commands_.back()});
        std::vector<std::string> keys = c.moreAccelerators;
        // The main accelerator is at index 0 even when it is empty, so that index 0 alone decides
        // which key the item displays. The additional ones work without being shown, and an empty
        // or unparsable key leaves 0 and is skipped.
        keys.insert(keys.begin(), c.accelerator);
        for (size_t k = 0; k < keys.size(); ++k) {
            guint key = 0;
            GdkModifierType mods = GdkModifierType(0);
            if (!keys[k].empty()) gtk_accelerator_parse(keys[k].c_str(), &key, &mods);
            if (key)
                gtk_widget_add_accelerator(item, "activate", GTK_ACCEL_GROUP(accelerators_), key, mods,
                                           k == 0 ? GTK_ACCEL_VISIBLE : GtkAccelFlags(0));
        }
        // The keys hold while the menu bar is hidden (in full screen); the command's own
        // state decides whether it runs.
        g_signal_connect(item, "can-activate-accel",
                         G_CALLBACK(+[](GtkWidget*, guint, void*) -> gboolean { return TRUE; }), nullptr);
        // The data is the command, not the window as in the other handlers, so OnMenuItem has no
        // access to the PlayerWindow.
        g_signal_connect(item, "activate", G_CALLBACK(&PlayerWindow::OnMenuItem), &commands_.back());
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    g_signal_connect(menu, "show", G_CALLBACK(&PlayerWindow::OnMenuShown), this);
    // Called by hand once, so that the sensitivity, marks and submenus are right before the menu
    // is first opened.
    OnMenuShown(menu, this);
    GtkWidget* top = gtk_menu_item_new_with_mnemonic(title.c_str());
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(menuBar_), top);
    gtk_widget_show_all(top);
    // A further menu can make the bar wider than the view, so the width is worked out again.
    RequestContentSize();
}

std::vector<std::string> PlayerWindow::DroppedUris(const std::string& data) {
    std::vector<std::string> uris;
    size_t at = 0;
    while (at < data.size()) {
        size_t end = data.find_first_of("\r\n", at);
        if (end == std::string::npos) end = data.size();
        std::string line = data.substr(at, end - at);
        at = end + 1;
        const size_t first = line.find_first_not_of(" \t");
        // Some sources end the data with a NUL, which is trimmed with the trailing blanks. The
        // length 3 is needed because a string built from the bare literal would stop at that NUL.
        const size_t last = line.find_last_not_of(std::string(" \t\0", 3));
        if (first == std::string::npos || last == std::string::npos || last < first) continue;
        line = line.substr(first, last - first + 1);
        if (line[0] == '#') continue;  // a comment of the list
        uris.push_back(line);
    }
    return uris;
}

// An empty function turns dropping off. Otherwise the function replaces the earlier one, and the
// same call may be made again at any time.
void PlayerWindow::AcceptDrops(std::function<void(const std::vector<std::string>&)> dropped) {
    dropped_ = std::move(dropped);
    if (!dropped_) {
        gtk_drag_dest_unset(window_);
        return;
    }
    static const GtkTargetEntry kTargets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0},
                                              {const_cast<gchar*>("text/plain;charset=utf-8"), 0, 1},
                                              {const_cast<gchar*>("text/plain"), 0, 2}};
    gtk_drag_dest_set(window_, GTK_DEST_DEFAULT_ALL, kTargets, G_N_ELEMENTS(kTargets), GDK_ACTION_COPY);
    // Connecting does not replace an earlier connection. Without this a second call would have one
    // drop handled twice.
    g_signal_handlers_disconnect_by_func(window_, reinterpret_cast<gpointer>(&PlayerWindow::OnDragData), this);
    g_signal_connect(window_, "drag-data-received", G_CALLBACK(&PlayerWindow::OnDragData), this);
}

void PlayerWindow::OnDragData(GtkWidget*, void* context, int, int, void* data, unsigned, unsigned time, void* self) {
    auto* w = static_cast<PlayerWindow*>(self);
    auto* selection = static_cast<GtkSelectionData*>(data);
    // The length is negative when the source could not deliver the data; the text is then empty
    // and the drop is reported as failed.
    const gint length = gtk_selection_data_get_length(selection);
    const guchar* bytes = gtk_selection_data_get_data(selection);
    std::string text = bytes && length > 0 ? std::string(reinterpret_cast<const char*>(bytes), size_t(length)) : "";
    gtk_drag_finish(static_cast<GdkDragContext*>(context), !text.empty(), FALSE, time);
    std::vector<std::string> uris = DroppedUris(text);
    // The function and the list are captured by value and the window is not, so the deferred call
    // does not depend on this object still existing.
    if (uris.empty() || !w->dropped_) return;
    // Once the drop has been answered and its signal returned: opening may run a dialog.
    RunOnceFromLoop([dropped = w->dropped_, uris = std::move(uris)] { dropped(uris); }, G_PRIORITY_DEFAULT);
}

// Rebuilds an on-demand submenu from what its command returns now. It runs when the parent menu
// shows, not when the submenu itself opens. Of each returned command only the label, the enabled
// state and the action are used; the label has no mnemonic, so an underscore in it appears as
// written.
void PlayerWindow::FillSubmenu(MenuEntry& entry)
{
    GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(entry.item));
    GList* old = gtk_container_get_children(GTK_CONTAINER(sub));
    // The old items go before the list is cleared, because their handlers point into it.
    for (GList* l = old; l; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
    g_list_free(old);
    entry.made->clear();
    for (const MenuCommand& c : entry.command->submenu()) {
        if (c.label.empty()) {
            gtk_menu_shell_append(GTK_MENU_SHELL(sub), gtk_separator_menu_item_new());
            continue;
        }
        // A std::list leaves its elements where they are as it grows, so the address given to the
        // handler below stays good until the next rebuild clears it.
        entry.made->push_back(c);
        GtkWidget* item = gtk_menu_item_new_with_label(c.label.c_str());
        if (c.enabled) gtk_widget_set_sensitive(item, c.enabled());
        g_signal_connect(item, "activate", G_CALLBACK(&PlayerWindow::OnMenuItem), &entry.made->back());
        gtk_menu_shell_append(GTK_MENU_SHELL(sub), item);
    }
    gtk_widget_show_all(sub);
}

namespace {
// Set while the program marks items: what that activates is no choice of the user (marking one
// choice of a group unmarks, and so activates, another).
bool gMarkingItems = false;
}  // namespace

// Brings one menu up to date with its commands. The entries of all menus share one list, so those
// of other menus are skipped by their parent widget.
void PlayerWindow::OnMenuShown(GtkWidget* menu, void* self)
{
    // The earlier value is put back at the end instead of false, so that a call nested in another
    // does not lift the mark while the outer one is still setting items.
    const bool marking = gMarkingItems;
    gMarkingItems = true;
    for (MenuEntry& e : static_cast<PlayerWindow*>(self)->entries_) {
        if (gtk_widget_get_parent(e.item) != menu) continue;
        if (e.made) {
            FillSubmenu(e);
            continue;
        }
        if (e.command->enabled) gtk_widget_set_sensitive(e.item, e.command->enabled());
        if (e.command->checked && GTK_IS_CHECK_MENU_ITEM(e.item)) {
            // Setting the mark activates the item: that is no choice of the user.
            g_signal_handlers_block_by_func(e.item, reinterpret_cast<gpointer>(&PlayerWindow::OnMenuItem), e.command);
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(e.item), e.command->checked());
            g_signal_handlers_unblock_by_func(e.item, reinterpret_cast<gpointer>(&PlayerWindow::OnMenuItem), e.command);
        }
    }
    gMarkingItems = marking;
}

// Runs for clicks and for accelerators. Activating a check item flips its mark by itself; the next
// OnMenuShown sets it from the command's checked() again, so the command's state is the one that
// counts.
void PlayerWindow::OnMenuItem(GtkWidget* item, void* command) {
    if (gMarkingItems) return;
    // The choice of a group that another choice unmarks is not chosen.
    if (GTK_IS_RADIO_MENU_ITEM(item) && !gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item))) return;
    auto* c = static_cast<MenuCommand*>(command);
    // An accelerator reaches the item without the menu opening: the state is asked now.
    if (c->enabled && !c->enabled()) return;
    // A copy: the command may close the window and with it this entry.
    std::function<void()> run = c->run;
    if (run) run();
}

void PlayerWindow::Show()
{
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
    // Without the focus on the view, key events would not reach OnKey.
    gtk_widget_grab_focus(content_);
}

void PlayerWindow::Hide() { gtk_widget_hide(window_); }

bool PlayerWindow::IsVisible() const { return gtk_widget_get_visible(window_); }

bool PlayerWindow::IsActive() const { return gtk_window_is_active(GTK_WINDOW(window_)); }

// The position is in device pixels and is that of the window, while the size is that of the
// content view, without the menu bar. SetFrame takes the same mixture.
void PlayerWindow::GetFrame(int32_t* x, int32_t* y, int32_t* width, int32_t* height) const
{
    gint px = 0, py = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &px, &py);
    const int32_t scale = Scale();
    *x = px * scale;
    *y = py * scale;
    GetContentSize(width, height);
}

void PlayerWindow::SetFrame(int32_t x, int32_t y, int32_t width, int32_t height)
{
    // The desktop places and sizes in its own units: a pixel too many is better than one short.
    const double scale = Scale();
    // Floor and not a plain conversion, which would round towards zero: at scale 2, x = -3 gives
    // -2, not -1. For the size below, a width of 101 becomes 51 units, which is 102 pixels.
    gtk_window_move(GTK_WINDOW(window_), int32_t(std::floor(x / scale)), int32_t(std::floor(y / scale)));
    SetContentSize(int32_t(std::ceil(width / scale)), int32_t(std::ceil(height / scale)));
}

// An X server without a window manager, or with one that does not know full-screen windows,
// ignores the toolkit's request: there the window itself covers its monitor.
bool PlayerWindow::ScreenTakesFullScreenRequests() const
{
    GdkScreen* screen = gtk_widget_get_screen(window_);
    if (!GDK_IS_X11_SCREEN(screen)) return true;
    return gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_STATE_FULLSCREEN"));
}

// Returns true when the request was handed to the window manager, which also undoes it. False
// means the caller has to restore the frame itself later, even when the window was enlarged here
// to cover its monitor.
bool PlayerWindow::SetFullScreen(bool on)
{
    if (ScreenTakesFullScreenRequests()) {
        if (on)
            gtk_window_fullscreen(GTK_WINDOW(window_));
        else
            gtk_window_unfullscreen(GTK_WINDOW(window_));
        return true;
    }
    if (!on) return false; // the caller puts the window back where it was
    GdkRectangle area = PlayerWindowMonitorArea(window_);
    if (area.width <= 0 || area.height <= 0) return false;
    // The stage's size no longer bounds the window from below.
    gtk_widget_set_size_request(content_, -1, -1);
    gtk_window_move(GTK_WINDOW(window_), area.x, area.y);
    gtk_window_resize(GTK_WINDOW(window_), ClampSide(area.width), ClampSide(area.height));
    return false;
}

// Locks the pointer by grabbing all pointing devices for the view with a blank cursor. Returns
// whether the wanted state holds, so repeating a call succeeds at once. Locking fails before the
// view is mapped or when the grab is refused, and then leaves the state as it was.
bool PlayerWindow::SetPointerLock(bool on)
{
    if (on == pointerLocked_) return true;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(content_));
    if (!on) {
        pointerLocked_ = false;
        if (seat) gdk_seat_ungrab(seat);
        return true;
    }
    GdkWindow* view = gtk_widget_get_window(content_);
    if (!seat || !view || !gtk_widget_get_mapped(content_)) return false;
    GdkCursor* blank = gdk_cursor_new_for_display(gtk_widget_get_display(content_), GDK_BLANK_CURSOR);
    const GdkGrabStatus status =
        gdk_seat_grab(seat, view, GDK_SEAT_CAPABILITY_ALL_POINTING, TRUE, blank, nullptr, nullptr, nullptr);
    if (blank) g_object_unref(blank);
    if (status != GDK_GRAB_SUCCESS) return false;
    pointerLocked_ = true;
    // Sets the rest position that OnMotion measures movements from, so it has to happen before the
    // first locked motion is handled.
    CentrePointer();
    return true;
}

// Null goes back to the cursor inherited from the parent window, and counts as success. A name the
// cursor theme lacks does the same but returns false. Before the view is realized nothing is set,
// nor is the name remembered for later.
bool PlayerWindow::SetContentCursor(const char* name) {
    GdkWindow* view = gtk_widget_get_window(content_);
    if (!view) return false;
    GdkCursor* cursor = name ? gdk_cursor_new_from_name(gdk_window_get_display(view), name) : nullptr;
    gdk_window_set_cursor(view, cursor);
    if (cursor) g_object_unref(cursor);
    return !name || cursor;
}

namespace {

// Cairo's ARGB32 holds colours already multiplied by alpha. Adding 127 before the division rounds
// to the nearest value: with alpha 128 a channel of 200 becomes 25727 / 255 = 100, and with alpha
// 255 every channel is unchanged.
uint32_t PlayerWindowPremultiplied(uint32_t argb) {
    const uint32_t a = argb >> 24;
    auto scale = [a](uint32_t c) { return (c * a + 127) / 255; };
    return a << 24 | scale((argb >> 16) & 0xFF) << 16 | scale((argb >> 8) & 0xFF) << 8 | scale(argb & 0xFF);
}

}  // namespace

// Expects width * height pixels of straight-alpha ARGB, row after row without padding; they are
// copied, so the array need not outlive the call. If no cursor can be made the view returns to the
// inherited one and the result is false.
bool PlayerWindow::SetContentCursorImage(int32_t width, int32_t height, const uint32_t* argb, int32_t hotX,
                                         int32_t hotY) {
    GdkWindow* view = gtk_widget_get_window(content_);
    if (!view) return false;
    GdkCursor* cursor = nullptr;
    cairo_surface_t* surface =
        width > 0 && height > 0 ? cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height) : nullptr;
    if (surface && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        // Cairo requires a flush before its pixels are written directly and a mark-dirty
        // afterwards; otherwise it may work from a stale copy.
        cairo_surface_flush(surface);
        uint8_t* rows = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        for (int32_t y = 0; y < height; ++y) {
            // A surface row can be longer than width * 4 bytes, so rows are found by the stride
            // while the source is indexed by the width.
            auto* row = reinterpret_cast<uint32_t*>(rows + size_t(y) * size_t(stride));
            for (int32_t x = 0; x < width; ++x)
                row[x] = PlayerWindowPremultiplied(argb[size_t(y) * size_t(width) + size_t(x)]);
        }
        cairo_surface_mark_dirty(surface);
        cursor = gdk_cursor_new_from_surface(gdk_window_get_display(view), surface, hotX, hotY);
    }
    if (surface) cairo_surface_destroy(surface);
    gdk_window_set_cursor(view, cursor);
    if (cursor) g_object_unref(cursor);
    return cursor != nullptr;
}

void PlayerWindow::CentrePointer()
{
    GdkWindow* view = gtk_widget_get_window(content_);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(content_));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!view || !pointer) return;
    // Whole units on purpose: a view 801 wide rests at 400, a place the pointer can be warped to
    // exactly. A fractional centre would never compare equal in OnMotion, and the warp's own
    // motion event would count as a movement.
    lockX_ = gtk_widget_get_allocated_width(content_) / 2;
    lockY_ = gtk_widget_get_allocated_height(content_) / 2;
    int rootX = 0, rootY = 0;
    gdk_window_get_root_coords(view, lockX_, lockY_, &rootX, &rootY);
    gdk_device_warp(pointer, gdk_window_get_screen(view), rootX, rootY);
}

// Does nothing until the first menu has made the bar.
void PlayerWindow::SetMenuBarVisible(bool visible)
{
    if (!menuHolder_) return;
    // Showing the window again shows every child: a hidden menu bar stays out of that.
    gtk_widget_set_no_show_all(menuHolder_, !visible);
    gtk_widget_set_visible(menuHolder_, visible);
}

void PlayerWindow::GetScreenSize(int32_t* width, int32_t* height) const
{
    GdkRectangle area = PlayerWindowMonitorArea(window_);
    const int32_t scale = Scale();
    *width = area.width * scale;
    *height = area.height * scale;
}

// Painting needs both: a realized view has its window, and a mapped one is on the screen.
bool PlayerWindow::CanDraw() const { return gtk_widget_get_realized(content_) && gtk_widget_get_mapped(content_); }

// Paints a frame at once, without returning to the main loop. The guard on painting_ stops the
// recursion that would follow if the client called this from within DrawContent.
void PlayerWindow::DisplayNow()
{
    // A paint under way shows the frame already.
    if (!CanDraw() || painting_) return;
    // The toolkit paints on its frame clock's next tick: the view is painted here instead,
    // through the same handler.
    GdkWindow* view = gtk_widget_get_window(content_);
    GtkAllocation allocation;
    gtk_widget_get_allocation(content_, &allocation);
    // A widget without its own window shares its parent's, so its area starts at the allocation's
    // offset there. The region and the translation use that offset, so that OnDraw finds its
    // origin at the view's corner either way.
    const bool own = gtk_widget_get_has_window(content_);
    const cairo_rectangle_int_t area = {own ? 0 : allocation.x, own ? 0 : allocation.y, allocation.width,
                                        allocation.height};
    cairo_region_t* region = cairo_region_create_rectangle(&area);
    GdkDrawingContext* drawing = gdk_window_begin_draw_frame(view, region);
    cairo_t* cr = gdk_drawing_context_get_cairo_context(drawing);
    cairo_translate(cr, area.x, area.y);
    OnDraw(content_, cr, this);
    gdk_window_end_draw_frame(view, drawing);
    cairo_region_destroy(region);
    // Sends the drawing to the display server now; otherwise it could wait in the connection's
    // buffer until the main loop runs again.
    gdk_display_flush(gtk_widget_get_display(content_));
}

// The view's top-left corner on the screen in device pixels. Before the view is realized this
// returns false and leaves the outputs untouched.
bool PlayerWindow::ContentOrigin(int32_t* x, int32_t* y) const
{
    GdkWindow* view = gtk_widget_get_realized(content_) ? gtk_widget_get_window(content_) : nullptr;
    if (!view) return false;
    gint rootX = 0, rootY = 0;
    gdk_window_get_origin(view, &rootX, &rootY);
    if (!gtk_widget_get_has_window(content_)) {
        // A widget without a window of its own sits inside its parent's.
        GtkAllocation allocation;
        gtk_widget_get_allocation(content_, &allocation);
        rootX += allocation.x;
        rootY += allocation.y;
    }
    *x = rootX * Scale();
    *y = rootY * Scale();
    return true;
}

bool PlayerWindow::PointerPosition(int32_t* x, int32_t* y) const
{
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(content_));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return false;
    gint px = 0, py = 0;
    gdk_device_get_position(pointer, nullptr, &px, &py);
    *x = px * Scale();
    *y = py * Scale();
    return true;
}

void PlayerWindow::InvalidateRect(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0) return;
    // The desktop's units cover the pixels asked for.
    const double scale = Scale();
    // Outward rounding: at scale 2, x = 3 and width = 4 cover pixels 3 to 6, and give left = 1 and
    // right = 4, which is pixels 2 to 7. The right and bottom sums are made in double, where they
    // cannot overflow.
    const int32_t left = int32_t(std::floor(x / scale)), top = int32_t(std::floor(y / scale));
    const int32_t right = int32_t(std::ceil((double(x) + width) / scale));
    const int32_t bottom = int32_t(std::ceil((double(y) + height) / scale));
    gtk_widget_queue_draw_area(content_, left, top, right - left, bottom - top);
}

// Returns null when the view cannot be drawn to, when the renderer turns out to run on the
// processor without having been asked for, or when creation fails. On the first two the reason
// goes to `why`, if given.
std::unique_ptr<HostGLContext> PlayerWindow::CreateGLContext(std::string* why)
{
    if (!CanDraw()) {
        if (why) *why = "the window is not shown yet";
        return nullptr;
    }
    // As a GPU presenter asks for a renderer without falling back to the processor's: a GL that
    // draws with the processor costs more than the toolkit's painting, unless it was asked for.
    // Asked before the window is touched: the toolkit then paints it as it always did.
    if (!HostGLContext::ProcessorRendererAsked()) {
        const std::string renderer = HostGLContext::ProcessorRenderer();
        if (!renderer.empty()) {
            if (why) *why = "the OpenGL renderer (" + renderer + ") draws with the processor";
            return nullptr;
        }
    }
    auto context = HostGLContext::CreateForWidget(content_, why);
    if (context) {
        // From here on the frames come from OpenGL, so the toolkit's back buffer and background
        // painting, which could cover them, are turned off. This happens only on success; a failed
        // attempt leaves the view painting through OnDraw as before.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_widget_set_double_buffered(content_, FALSE);
        G_GNUC_END_IGNORE_DEPRECATIONS
        gtk_widget_set_app_paintable(content_, TRUE);
    }
    return context;
}

int PlayerWindow::OnDraw(GtkWidget* widget, cairo_t* cr, void* self)
{
    auto* w = static_cast<PlayerWindow*>(self);
    // The client draws in device pixels, so that its frames land on the screen's pixels one
    // for one, not enlarged by the toolkit.
    const int32_t scale = w->Scale();
    cairo_save(cr);
    cairo_scale(cr, 1.0 / scale, 1.0 / scale);
    // Saved and put back instead of cleared, so that an inner paint ending does not make the outer
    // one look finished to DisplayNow.
    const bool nested = w->painting_;
    w->painting_ = true;
    w->client_->DrawContent(cr, gtk_widget_get_allocated_width(widget) * scale,
                            gtk_widget_get_allocated_height(widget) * scale);
    w->painting_ = nested;
    cairo_restore(cr);
    return TRUE;
}

int PlayerWindow::OnDelete(GtkWidget*, void*, void* self)
{
    static_cast<PlayerWindow*>(self)->client_->CloseRequested();
    return TRUE; // the owner destroys the window
}

void PlayerWindow::OnSizeAllocate(GtkWidget*, void* allocation, void* self)
{
    auto* a = static_cast<GtkAllocation*>(allocation);
    static_cast<PlayerWindow*>(self)->FollowAllocation(a->width, a->height);
}

// Shared by allocation and scale changes. It compares in device pixels and stays silent when
// nothing changed, so the client gets ContentResized only for a real change.
void PlayerWindow::FollowAllocation(int32_t width, int32_t height)
{
    const int32_t scale = Scale();
    if (width * scale == width_ && height * scale == height_) return;
    width_ = width * scale;
    height_ = height * scale;
    client_->ContentResized(width_, height_);
}

void PlayerWindow::OnScaleChanged(GtkWidget* widget, void*, void* self)
{
    auto* w = static_cast<PlayerWindow*>(self);
    // The scale is reported before the size. The allocation can stay the same in units while its
    // pixels change, 400 units going from 400 to 800 pixels, so the size is followed here without
    // waiting for another allocation.
    w->client_->ScaleChanged(w->Scale());
    w->FollowAllocation(gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
}

int PlayerWindow::OnKey(GtkWidget*, void* e, void* self)
{
    auto* w = static_cast<PlayerWindow*>(self);
    auto* event = static_cast<GdkEventKey*>(e);
    HostKeyEvent key;
    key.down = event->type == GDK_KEY_PRESS;
    // X11 key codes fit in 8 bits, so the low byte is enough to index the table of held keys. A
    // press of a key already marked as held is an automatic repeat; its release clears the mark.
    const uint8_t hw = uint8_t(event->hardware_keycode);
    key.repeat = key.down && w->keyDown_[hw];
    w->keyDown_[hw] = key.down;
    key.keysym = event->keyval;
    key.character = gdk_keyval_to_unicode(event->keyval);
    key.modifiers = HostModifiersOf(event->state);
    // Borrowed: the toolkit owns the event and may free it once the handler returns, so a client
    // must not keep this pointer.
    key.native = event;
    // The key's own symbol, whatever shift or the layout's levels make of it.
    guint base = 0;
    // Translates the hardware key with no modifiers but in the active layout group, so Shift+1 on
    // a US layout gives the keysym of 1 here and that of the exclamation mark in keysym. If the
    // translation fails, the event's own symbol stands in.
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
    if (gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode, GdkModifierType(0), event->group, &base,
                                            nullptr, nullptr, nullptr))
        key.baseKeysym = base;
    else
        key.baseKeysym = event->keyval;
    // A key the client does not take goes on to the toolkit's usual handling.
    if (!w->client_->KeyChanged(key)) return FALSE;
    // The player keeps every key it hears; the view's own keys (the context menu's) still
    // act, after it, as they would on a key nobody took.
    if (key.down) gtk_bindings_activate_event(G_OBJECT(w->content_), event);
    return TRUE;
}

// Also reached from OnKey through the widget's key bindings, so for the menu key the client hears
// KeyChanged first and ContextMenuKeyed after it.
int PlayerWindow::OnPopupMenu(GtkWidget*, void* self)
{
    return static_cast<PlayerWindow*>(self)->client_->ContextMenuKeyed() ? TRUE : FALSE;
}

int PlayerWindow::OnButton(GtkWidget*, void* e, void* self)
{
    auto* event = static_cast<GdkEventButton*>(e);
    HostMouseEvent mouse;
    if (event->type == GDK_BUTTON_PRESS)
        mouse.kind = HostMouseEvent::kDown;
    else if (event->type == GDK_BUTTON_RELEASE)
        mouse.kind = HostMouseEvent::kUp;
    else
        return TRUE; // the double- and triple-click companions of a press already seen
    mouse.button = int(event->button);
    const int32_t scale = static_cast<PlayerWindow*>(self)->Scale();
    mouse.x = event->x * scale;
    mouse.y = event->y * scale;
    mouse.modifiers = HostModifiersOf(event->state);
    static_cast<PlayerWindow*>(self)->client_->MouseChanged(mouse);
    return TRUE;
}

int PlayerWindow::OnMotion(GtkWidget*, void* e, void* self)
{
    auto* event = static_cast<GdkEventMotion*>(e);
    auto* window = static_cast<PlayerWindow*>(self);
    HostMouseEvent mouse;
    mouse.kind = HostMouseEvent::kMove;
    const int32_t scale = window->Scale();
    mouse.x = event->x * scale;
    mouse.y = event->y * scale;
    mouse.modifiers = HostModifiersOf(event->state);
    if (window->pointerLocked_) {
        // Measured from the rest position and not from the last event, as the pointer is warped
        // back after a movement. At scale 2, with the rest at (400, 300), an event at (405, 298)
        // gives a movement of (10, -4).
        mouse.movementX = (event->x - window->lockX_) * scale;
        mouse.movementY = (event->y - window->lockY_) * scale;
        // The pointer coming back to rest is no move of the user's.
        if (mouse.movementX == 0 && mouse.movementY == 0) return TRUE;
        mouse.locked = true;
        // A locked pointer has no meaningful position, so the client gets zeros and should read
        // the movement instead.
        mouse.x = mouse.y = 0;
        window->CentrePointer();
    }
    window->client_->MouseChanged(mouse);
    return TRUE;
}

int PlayerWindow::OnCrossing(GtkWidget*, void* e, void* self)
{
    auto* event = static_cast<GdkEventCrossing*>(e);
    HostMouseEvent mouse;
    mouse.kind = event->type == GDK_ENTER_NOTIFY ? HostMouseEvent::kEnter : HostMouseEvent::kLeave;
    const int32_t scale = static_cast<PlayerWindow*>(self)->Scale();
    mouse.x = event->x * scale;
    mouse.y = event->y * scale;
    mouse.modifiers = HostModifiersOf(event->state);
    static_cast<PlayerWindow*>(self)->client_->MouseChanged(mouse);
    return TRUE;
}

// Reduces stepped and smooth scrolling to one vertical delta, positive upwards. The toolkit's
// smooth delta is positive downwards and is therefore negated: 0.25 gives wheelDeltaY -0.25 and
// wheelDelta -1.
int PlayerWindow::OnScroll(GtkWidget*, void* e, void* self)
{
    auto* event = static_cast<GdkEventScroll*>(e);
    HostMouseEvent mouse;
    mouse.kind = HostMouseEvent::kWheel;
    const int32_t scale = static_cast<PlayerWindow*>(self)->Scale();
    mouse.x = event->x * scale;
    mouse.y = event->y * scale;
    mouse.modifiers = HostModifiersOf(event->state);
    switch (event->direction) {
    case GDK_SCROLL_UP: mouse.wheelDeltaY = 1; break;
    case GDK_SCROLL_DOWN: mouse.wheelDeltaY = -1; break;
    case GDK_SCROLL_SMOOTH: mouse.wheelDeltaY = -event->delta_y; break;
    default: return TRUE; // sideways
    }
    mouse.wheelDelta = mouse.wheelDeltaY > 0 ? 1 : mouse.wheelDeltaY < 0 ? -1 : 0;
    // Smooth events may carry only sideways movement, or none at all when a scroll ends; these are
    // swallowed here.
    if (mouse.wheelDeltaY != 0) static_cast<PlayerWindow*>(self)->client_->MouseChanged(mouse);
    return TRUE;
}

int PlayerWindow::OnTouch(GtkWidget*, void* e, void* self)
{
    auto* window = static_cast<PlayerWindow*>(self);
    window->touch_->Take(static_cast<GdkEvent*>(e), window->Scale());
    return TRUE;
}

// Serves both adding and removing. The capabilities are read afresh from the seat, since the
// device in the signal may not be a touch screen, so the client can be told the same value twice.
void PlayerWindow::OnSeatDevicesChanged(void*, void*, void* self)
{
    auto* window = static_cast<PlayerWindow*>(self);
    window->client_->TouchCapabilitiesChanged(window->TouchCapabilities());
}

// Without a default seat the answer is that of a display without touch.
uint8_t PlayerWindow::TouchCapabilities() const
{
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(content_));
    return WindowTouch::CapabilitiesOf(seat && (gdk_seat_get_capabilities(seat) & GDK_SEAT_CAPABILITY_TOUCH) != 0);
}

int PlayerWindow::OnFocus(GtkWidget*, void* e, void* self)
{
    auto* event = static_cast<GdkEventFocus*>(e);
    static_cast<PlayerWindow*>(self)->client_->FocusChanged(event->in != 0);
    return FALSE; // the toolkit keeps its own focus bookkeeping
}

void PlayerWindow::OnRealize(GtkWidget*, void* self) { static_cast<PlayerWindow*>(self)->client_->ContentRealized(); }
