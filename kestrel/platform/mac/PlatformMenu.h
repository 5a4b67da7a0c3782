#pragma once
// Menus the player builds (its context menu and the menus of scripts) over the toolkit's menus.
// A toolkit menu or item knows its platform object through a weak link, so that one made by the
// toolkit itself is wrapped once and found again while its wrapper lives.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/SRECT.h"

typedef struct _GtkWidget GtkWidget;
class PlatformPlayerBase;
class MacPlatformMenu;

// What hears that an item was chosen; answers whether it handled the choice.
class MenuItemHandler {
public:
    virtual ~MenuItemHandler() = default;
    virtual bool Select(bool fromUser) = 0;
};

class MacPlatformMenuItem : public std::enable_shared_from_this<MacPlatformMenuItem> {
public:
    // What an item shows beside its label: a check box that can be marked (the items scripts
    // make are all of this kind), nothing, or a mark of one choice of its group of neighbours.
    enum Kind { kCheck, kPlain, kRadio };
    static std::shared_ptr<MacPlatformMenuItem> Create(PlatformPlayerBase* owner,
                                                       std::shared_ptr<MenuItemHandler> handler, bool isSeparator,
                                                       Kind kind = kCheck);
    // The platform item of a toolkit item, made when it has none; null for null.
    static std::shared_ptr<MacPlatformMenuItem> Wrap(GtkWidget* item, PlatformPlayerBase* owner);
    ~MacPlatformMenuItem();
    MacPlatformMenuItem(const MacPlatformMenuItem&) = delete;
    MacPlatformMenuItem& operator=(const MacPlatformMenuItem&) = delete;

    std::shared_ptr<MacPlatformMenu> GetMenu();
    bool IsSeparator();
    bool IsEnabled();
    void SetEnabled(bool enabled);
    bool IsChecked();
    void SetChecked(bool checked);
    std::string GetLabel();
    // Text that is not UTF-8 leaves the item without a title.
    void SetLabel(const std::string& label);
    // Shows the key that chooses the item ("<Control>f"), as menus show shortcuts; the key
    // itself is bound elsewhere.
    void SetShortcut(const std::string& accelerator);
    // Items show no icons here.
    int32_t SetIcon(const void* bitmap) { return (void)bitmap, 0; }
    std::shared_ptr<MacPlatformMenu> GetSubmenu();
    void SetSubmenu(const std::shared_ptr<MacPlatformMenu>& submenu);
    // Chooses the item as the user would; false for an item that cannot be chosen.
    bool PerformAction();
    // The choice reaches the handler; answers whether the event goes on (the handler did not take it).
    bool dispatchSelectEvent();
    void SetHandler(std::shared_ptr<MenuItemHandler> handler) { handler_ = std::move(handler); }

    GtkWidget* Widget();

private:
    MacPlatformMenuItem(PlatformPlayerBase* owner, std::shared_ptr<MenuItemHandler> handler, bool isSeparator,
                        Kind kind)
        : owner_(owner), handler_(std::move(handler)), isSeparator_(isSeparator), kind_(kind) {}
    void Adopt(GtkWidget* item);
    static void OnActivate(GtkWidget* item, void* self);

    PlatformPlayerBase* owner_;
    std::shared_ptr<MenuItemHandler> handler_;
    bool isSeparator_;
    Kind kind_ = kCheck;
    bool settingCheck_ = false;
    GtkWidget* item_ = nullptr;
    std::shared_ptr<MacPlatformMenu> submenu_;  // kept while attached
};

// What the menus of every platform share: the player that made the menu, and the notes that a
// menu is being prepared and is being shown, which the player takes no action on (they answer
// false: not handled).
class PlatformMenu {
public:
    explicit PlatformMenu(PlatformPlayerBase* owner) : owner_(owner) {}
    ~PlatformMenu() { owner_ = nullptr; }
    PlatformMenu(const PlatformMenu&) = delete;
    PlatformMenu& operator=(const PlatformMenu&) = delete;
    PlatformPlayerBase* Owner() const { return owner_; }
    bool DispatchPreparingEvent() { return false; }
    bool DispatchDisplayingEvent() { return false; }

protected:
    PlatformPlayerBase* owner_;
};

class MacPlatformMenu : public PlatformMenu, public std::enable_shared_from_this<MacPlatformMenu> {
public:
    static std::shared_ptr<MacPlatformMenu> Create(PlatformPlayerBase* owner);
    static std::shared_ptr<MacPlatformMenu> Wrap(GtkWidget* menu, PlatformPlayerBase* owner);
    ~MacPlatformMenu();
    MacPlatformMenu(const MacPlatformMenu&) = delete;
    MacPlatformMenu& operator=(const MacPlatformMenu&) = delete;

    std::shared_ptr<MacPlatformMenu> GetParentMenu();
    int32_t GetItemCount();
    std::shared_ptr<MacPlatformMenuItem> InsertItem(const std::shared_ptr<MacPlatformMenuItem>& item, int32_t index);
    std::shared_ptr<MacPlatformMenuItem> GetItemAt(int32_t index);
    std::shared_ptr<MacPlatformMenuItem> RemoveItemAt(int32_t index);
    // Pops the menu up at the pointer over `view`, or at a point of it (`at`, in the view's
    // pixels, which its scale makes desktop units); a menu without items is not shown.
    // `closed` is called once when the shown menu goes away (chosen, dismissed or destroyed).
    bool Display(GtkWidget* view, std::function<void()> closed = {}, const SPOINT* at = nullptr);
    // A menu shown with a `closed` call is still up.
    bool Showing() const { return bool(closed_); }

    GtkWidget* Widget();

    // The toolkit menu is being prepared or shown: the platform menu it is mapped to, when
    // there is one, is told. The answer is not used.
    static void dispatchPreparingEvent(GtkWidget* menu);
    static void dispatchDisplayingEvent(GtkWidget* menu);

private:
    explicit MacPlatformMenu(PlatformPlayerBase* owner) : PlatformMenu(owner) {}
    void Adopt(GtkWidget* menu);
    GtkWidget* menu_ = nullptr;
    bool made_ = false;  // made here rather than wrapped
    // Items inserted through this object stay alive with the menu.
    std::vector<std::shared_ptr<MacPlatformMenuItem>> items_;
    std::function<void()> closed_;
    bool closeWatched_ = false;
    static void OnDeactivate(GtkWidget* menu, void*);
    void Closed();
};
