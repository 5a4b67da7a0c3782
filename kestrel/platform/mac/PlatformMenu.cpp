/*
 * Wraps GTK menus and items in shared platform objects and carries a choice from the toolkit to
 * the item's handler. A wrapper owns a reference to its widget, while the widget has only a weak
 * link back, so the two do not keep each other alive. Widgets are made at the first call of
 * Widget. A choice runs from the activate signal through OnActivate and dispatchSelectEvent to the
 * handler; Display stores a close callback that Closed runs once.
 */
#include "kestrel/platform/mac/PlatformMenu.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "kestrel/platform/mac/PlatformPlayerBase.h"

namespace {

// The key under which a toolkit object keeps the weak link to its platform object.
constexpr char kPlatformLink[] = "kestrel-platform-object";

// T must be the type that Link stored, since the pointer comes back untyped. The answer is null
// both for a widget never linked and for one whose wrapper is gone.
template <typename T>
std::shared_ptr<T> LinkedObject(GtkWidget* widget)
{
    auto* link = static_cast<std::weak_ptr<T>*>(g_object_get_data(G_OBJECT(widget), kPlatformLink));
    return link ? link->lock() : nullptr;
}

// The toolkit frees the weak pointer when the key is set again, when Unlink clears it, or when the
// widget is finalized.
template <typename T>
void Link(GtkWidget* widget, const std::shared_ptr<T>& object)
{
    g_object_set_data_full(G_OBJECT(widget), kPlatformLink, new std::weak_ptr<T>(object),
                           [](gpointer p) { delete static_cast<std::weak_ptr<T>*>(p); });
}

void Unlink(GtkWidget* widget) { g_object_set_data(G_OBJECT(widget), kPlatformLink, nullptr); }

} // namespace

// ---- items

std::shared_ptr<MacPlatformMenuItem> MacPlatformMenuItem::Create(PlatformPlayerBase* owner,
                                                                 std::shared_ptr<MenuItemHandler> handler,
                                                                 bool isSeparator, Kind kind) {
    return std::shared_ptr<MacPlatformMenuItem>(new MacPlatformMenuItem(owner, std::move(handler), isSeparator, kind));
}

std::shared_ptr<MacPlatformMenuItem> MacPlatformMenuItem::Wrap(GtkWidget* item, PlatformPlayerBase* owner)
{
    if (!item) return nullptr;
    if (auto existing = LinkedObject<MacPlatformMenuItem>(item)) return existing;
    // A wrapped item starts without a handler. Its kind stays at the default, since that matters
    // only when Widget makes the widget.
    auto wrapper = Create(owner, nullptr, GTK_IS_SEPARATOR_MENU_ITEM(item));
    wrapper->Adopt(item);
    return wrapper;
}

// Needs a shared_ptr that already owns this object, so it cannot run from the constructor.
void MacPlatformMenuItem::Adopt(GtkWidget* item)
{
    // Sinking takes over a new widget's floating reference, or adds one to a widget already owned;
    // either way there is one to drop in the destructor.
    item_ = GTK_WIDGET(g_object_ref_sink(item));
    Link(item_, shared_from_this());
    if (!isSeparator_) g_signal_connect(item_, "activate", G_CALLBACK(&MacPlatformMenuItem::OnActivate), this);
}

GtkWidget* MacPlatformMenuItem::Widget()
{
    if (!item_) {
        GtkWidget* made = isSeparator_      ? gtk_separator_menu_item_new()
                          : kind_ == kPlain ? gtk_menu_item_new_with_label("")
                                            : gtk_check_menu_item_new_with_label("");
        // One choice of a group shows as such; which one is marked is set by the player.
        if (kind_ == kRadio) gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(made), TRUE);
        Adopt(made);
        gtk_widget_show(item_);
    }
    return item_;
}

MacPlatformMenuItem::~MacPlatformMenuItem()
{
    if (!item_) return;
    // The signal carries a raw pointer to this object, and the widget may live on in a menu.
    g_signal_handlers_disconnect_by_data(item_, this);
    Unlink(item_);
    g_object_unref(item_);
}

void MacPlatformMenuItem::OnActivate(GtkWidget*, void* self)
{
    auto* item = static_cast<MacPlatformMenuItem*>(self);
    // Setting a check mark from the program activates a check item too: only real choices count.
    // An item that opens a submenu is no choice of its own.
    if (item->settingCheck_ || item->submenu_) return;
    item->dispatchSelectEvent();
}

bool MacPlatformMenuItem::dispatchSelectEvent()
{
    if (!handler_) return false;
    // The handler may drop the last reference to this item.
    auto keep = shared_from_this();
    // A copy keeps the handler alive should Select replace it through SetHandler.
    auto handler = handler_;
    // A choice from a menu is the user's input: what only the user may ask for is allowed.
    CorePlayer::UserInputScope byUser(owner_);
    return !handler->Select(true);
}

std::shared_ptr<MacPlatformMenu> MacPlatformMenuItem::GetMenu()
{
    // An item not inserted yet, or removed again, has no parent and so no menu.
    GtkWidget* parent = gtk_widget_get_parent(Widget());
    return parent && GTK_IS_MENU(parent) ? MacPlatformMenu::Wrap(parent, owner_) : nullptr;
}

bool MacPlatformMenuItem::IsSeparator() { return GTK_IS_SEPARATOR_MENU_ITEM(Widget()); }

bool MacPlatformMenuItem::IsEnabled() { return gtk_widget_get_sensitive(Widget()); }

void MacPlatformMenuItem::SetEnabled(bool enabled) { gtk_widget_set_sensitive(Widget(), enabled); }

bool MacPlatformMenuItem::IsChecked()
{
    GtkWidget* w = Widget();
    return GTK_IS_CHECK_MENU_ITEM(w) && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w));
}

void MacPlatformMenuItem::SetChecked(bool checked)
{
    GtkWidget* w = Widget();
    if (!GTK_IS_CHECK_MENU_ITEM(w)) return;
    // The toolkit emits "activate" inside the call below, so the flag need cover no more than
    // that.
    settingCheck_ = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), checked);
    settingCheck_ = false;
}

std::string MacPlatformMenuItem::GetLabel()
{
    const char* label = GTK_IS_MENU_ITEM(Widget()) ? gtk_menu_item_get_label(GTK_MENU_ITEM(Widget())) : nullptr;
    return label ? label : "";
}

void MacPlatformMenuItem::SetLabel(const std::string& label)
{
    GtkWidget* w = Widget();
    if (!GTK_IS_MENU_ITEM(w) || IsSeparator()) return;
    // Checked over the full length, so a zero byte inside the text also counts as invalid instead
    // of cutting the label short.
    const bool valid = g_utf8_validate(label.data(), gssize(label.size()), nullptr);
    gtk_menu_item_set_label(GTK_MENU_ITEM(w), valid ? label.c_str() : "");
}

void MacPlatformMenuItem::SetShortcut(const std::string& accelerator) {
    GtkWidget* label = GTK_IS_BIN(Widget()) ? gtk_bin_get_child(GTK_BIN(Widget())) : nullptr;
    if (!label || !GTK_IS_ACCEL_LABEL(label)) return;
    guint key = 0;
    GdkModifierType mods = GdkModifierType(0);
    // Text that does not parse gives key 0 and no modifiers.
    gtk_accelerator_parse(accelerator.c_str(), &key, &mods);
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
}

std::shared_ptr<MacPlatformMenu> MacPlatformMenuItem::GetSubmenu()
{
    GtkWidget* sub = GTK_IS_MENU_ITEM(Widget()) ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(Widget())) : nullptr;
    return sub ? MacPlatformMenu::Wrap(sub, owner_) : nullptr;
}

void MacPlatformMenuItem::SetSubmenu(const std::shared_ptr<MacPlatformMenu>& submenu)
{
    GtkWidget* w = Widget();
    if (!GTK_IS_MENU_ITEM(w) || IsSeparator()) return;
    // An item that opens a submenu is not chosen by a key of its own: its shortcut goes.
    if (submenu) SetShortcut("");
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), submenu ? submenu->Widget() : nullptr);
    // Assigned after the toolkit has switched: this may drop the last reference to the old menu,
    // whose destructor destroys the widget it made. While it is set, OnActivate ignores the item.
    submenu_ = submenu;
}

bool MacPlatformMenuItem::PerformAction()
{
    GtkWidget* w = Widget();
    if (IsSeparator() || !gtk_widget_get_sensitive(w) || !GetMenu()) return false;
    // Goes the way of a user's click, through OnActivate, and flips the mark of a check item. True
    // means that the item was activated, not that its handler took the choice.
    gtk_menu_item_activate(GTK_MENU_ITEM(w));
    return true;
}

// ---- menus

std::shared_ptr<MacPlatformMenu> MacPlatformMenu::Create(PlatformPlayerBase* owner)
{
    return std::shared_ptr<MacPlatformMenu>(new MacPlatformMenu(owner));
}

std::shared_ptr<MacPlatformMenu> MacPlatformMenu::Wrap(GtkWidget* menu, PlatformPlayerBase* owner)
{
    if (!menu) return nullptr;
    if (auto existing = LinkedObject<MacPlatformMenu>(menu)) return existing;
    auto wrapper = Create(owner);
    wrapper->Adopt(menu);
    return wrapper;
}

void MacPlatformMenu::Adopt(GtkWidget* menu)
{
    menu_ = GTK_WIDGET(g_object_ref_sink(menu));
    Link(menu_, shared_from_this());
}

GtkWidget* MacPlatformMenu::Widget()
{
    if (!menu_) {
        Adopt(gtk_menu_new());
        // Set only here: a menu that came through Wrap belongs to the toolkit, and the destructor
        // must not destroy it.
        made_ = true;
    }
    return menu_;
}

MacPlatformMenu::~MacPlatformMenu()
{
    // Whoever waits for a shown menu to close hears of it even when the menu is destroyed.
    Closed();
    if (!menu_) return;
    Unlink(menu_);
    if (made_) {
        if (gtk_menu_get_attach_widget(GTK_MENU(menu_))) gtk_menu_detach(GTK_MENU(menu_));
        gtk_widget_destroy(menu_);
    }
    g_object_unref(menu_);
}

std::shared_ptr<MacPlatformMenu> MacPlatformMenu::GetParentMenu()
{
    // A submenu hangs on an item, and that item's parent is the menu above. A menu attached to a
    // plain view has no parent menu.
    GtkWidget* attached = gtk_menu_get_attach_widget(GTK_MENU(Widget()));
    GtkWidget* parent = attached ? gtk_widget_get_parent(attached) : nullptr;
    return parent && GTK_IS_MENU(parent) ? Wrap(parent, owner_) : nullptr;
}

int32_t MacPlatformMenu::GetItemCount()
{
    GList* children = gtk_container_get_children(GTK_CONTAINER(Widget()));
    const int32_t n = int32_t(g_list_length(children));
    // Only the list is the caller's to free; the widgets stay the container's.
    g_list_free(children);
    return n;
}

std::shared_ptr<MacPlatformMenuItem> MacPlatformMenu::InsertItem(const std::shared_ptr<MacPlatformMenuItem>& item,
                                                                 int32_t index)
{
    if (!item) return nullptr;
    GtkWidget* w = item->Widget();
    // An item belongs to one menu at a time.
    if (GtkWidget* old = gtk_widget_get_parent(w)) gtk_container_remove(GTK_CONTAINER(old), w);
    // The count is taken after the removal above: moving an item of a three-item menu to index 3
    // clamps to 2, which is still the end.
    gtk_menu_shell_insert(GTK_MENU_SHELL(Widget()), w, std::clamp(index, 0, GetItemCount()));
    // Moving an item within the menu must not list it twice. This list only keeps wrappers alive;
    // its order is not the menu's, which the toolkit holds.
    if (std::find(items_.begin(), items_.end(), item) == items_.end()) items_.push_back(item);
    return item;
}

std::shared_ptr<MacPlatformMenuItem> MacPlatformMenu::GetItemAt(int32_t index)
{
    GList* children = gtk_container_get_children(GTK_CONTAINER(Widget()));
    // An index past the end gives null too.
    GtkWidget* found = index >= 0 ? static_cast<GtkWidget*>(g_list_nth_data(children, guint(index))) : nullptr;
    g_list_free(children);
    return found ? MacPlatformMenuItem::Wrap(found, owner_) : nullptr;
}

std::shared_ptr<MacPlatformMenuItem> MacPlatformMenu::RemoveItemAt(int32_t index)
{
    auto item = GetItemAt(index);
    if (!item) return nullptr;
    // `item` holds the wrapper and with it the widget, so the removed item survives and can be
    // inserted again.
    gtk_container_remove(GTK_CONTAINER(Widget()), item->Widget());
    items_.erase(std::remove(items_.begin(), items_.end(), item), items_.end());
    return item;
}

void MacPlatformMenu::dispatchPreparingEvent(GtkWidget* menu)
{
    if (auto platform = menu ? LinkedObject<MacPlatformMenu>(menu) : nullptr) platform->DispatchPreparingEvent();
}

void MacPlatformMenu::dispatchDisplayingEvent(GtkWidget* menu)
{
    if (auto platform = menu ? LinkedObject<MacPlatformMenu>(menu) : nullptr) platform->DispatchDisplayingEvent();
}

bool MacPlatformMenu::Display(GtkWidget* view, std::function<void()> closed, const SPOINT* at)
{
    // Refused before `closed` is stored, so it does not run for an empty menu.
    if (GetItemCount() == 0) return false;
    GtkWidget* menu = Widget();
    // A callback left from an earlier showing runs now, before the new one takes its place.
    Closed();
    closed_ = std::move(closed);
    if (!closeWatched_) {
        closeWatched_ = true;
        // Connected once per wrapper and without a pointer to it: OnDeactivate looks the wrapper
        // up by its link and finds none once it is gone.
        g_signal_connect(menu, "deactivate", G_CALLBACK(&MacPlatformMenu::OnDeactivate), nullptr);
    }
    dispatchPreparingEvent(menu);
    // A menu that already hangs on an item or a view stays there.
    if (view && !gtk_menu_get_attach_widget(GTK_MENU(menu))) gtk_menu_attach_to_widget(GTK_MENU(menu), view, nullptr);
    gtk_widget_show_all(menu);
    GdkWindow* below = at && view ? gtk_widget_get_window(view) : nullptr;
    if (below) {
        const int32_t scale = std::max(gtk_widget_get_scale_factor(view), 1);
        // With a scale of 2, the pixel (300, 200) becomes the point (150, 100) of the view's
        // window.
        const GdkRectangle rect{at->x / scale, at->y / scale, 1, 1};
        gtk_menu_popup_at_rect(GTK_MENU(menu), below, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    } else {
        // Also taken when a point was given but the view has no window yet.
        gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
    }
    dispatchDisplayingEvent(menu);
    // The toolkit could not show it (no pointer to show it at): it is gone already.
    if (!gtk_widget_get_visible(menu)) Closed();
    return true;
}

void MacPlatformMenu::OnDeactivate(GtkWidget* menu, void*)
{
    if (auto platform = LinkedObject<MacPlatformMenu>(menu)) platform->Closed();
}

void MacPlatformMenu::Closed()
{
    std::function<void()> closed;
    // Emptied before the call, so a second Closed finds nothing, and the callback may show the
    // menu again or drop its last reference.
    closed.swap(closed_);
    if (closed) closed();
}
