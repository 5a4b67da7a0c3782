// The player's menus over the toolkit's: items and submenus, items the toolkit made itself, the
// context menu's commands acting on the player, and menu-bar items brought up to date as their
// menu opens.
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrel/platform/host/PlayerWindow.h"
#include "kestrel/platform/mac/PlatformMenu.h"
#include "kestrel/platform/mac/PlayerCommands.h"
#include "kestrel/platform/mac/View.h"
#include "kestrel/platform/mac/tests/DisplayedPlayer.h"

namespace {

class CountingHandler : public MenuItemHandler {
public:
    bool Select(bool) override
    {
        ++selected;
        return true;
    }
    int selected = 0;
};

// A menu's items as text: "-" for a separator, " (off)" after a disabled item.
std::vector<std::string> Shown(const std::shared_ptr<MacPlatformMenu>& m)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < m->GetItemCount(); ++i) {
        auto item = m->GetItemAt(i);
        out.push_back(item->IsSeparator() ? "-" : item->GetLabel() + (item->IsEnabled() ? "" : " (off)"));
    }
    return out;
}

using Menus = DisplayedPlayerTest;

TEST_F(Menus, ItemsSubmenusAndChoices)
{
    auto menu = MacPlatformMenu::Create(player.get());
    auto handler = std::make_shared<CountingHandler>();
    auto first = MacPlatformMenuItem::Create(player.get(), handler, false);
    auto separator = MacPlatformMenuItem::Create(player.get(), nullptr, true);
    auto second = MacPlatformMenuItem::Create(player.get(), handler, false);
    menu->InsertItem(second, 0);
    menu->InsertItem(first, 0);
    menu->InsertItem(separator, 1);
    ASSERT_EQ(menu->GetItemCount(), 3);
    EXPECT_EQ(menu->GetItemAt(0), first);
    EXPECT_EQ(menu->GetItemAt(1), separator);
    EXPECT_EQ(menu->GetItemAt(2), second);
    EXPECT_EQ(menu->GetItemAt(3), nullptr);
    EXPECT_TRUE(separator->IsSeparator());
    EXPECT_FALSE(first->IsSeparator());
    EXPECT_EQ(first->GetMenu(), menu);

    // Labels: text that is not UTF-8 leaves the item without a title.
    struct Case {
        std::string label, shown;
    } labels[] = {{"Zoom In", "Zoom In"}, {"caf\xc3\xa9", "caf\xc3\xa9"}, {"bad \xff\xfe", ""}, {"", ""}};
    for (const Case& c : labels) {
        first->SetLabel(c.label);
        EXPECT_EQ(first->GetLabel(), c.shown);
    }

    // Choosing an item reaches its handler; setting its check mark does not choose it.
    first->SetChecked(true);
    EXPECT_TRUE(first->IsChecked());
    first->SetChecked(false);
    EXPECT_FALSE(first->IsChecked());
    EXPECT_EQ(handler->selected, 0);
    EXPECT_TRUE(first->PerformAction());
    EXPECT_EQ(handler->selected, 1);
    EXPECT_FALSE(separator->PerformAction());
    second->SetEnabled(false);
    EXPECT_FALSE(second->IsEnabled());
    EXPECT_FALSE(second->PerformAction());
    EXPECT_EQ(handler->selected, 1);

    // Submenus know their parents.
    auto sub = MacPlatformMenu::Create(player.get());
    auto inner = MacPlatformMenuItem::Create(player.get(), handler, false);
    sub->InsertItem(inner, 0);
    first->SetSubmenu(sub);
    EXPECT_EQ(first->GetSubmenu(), sub);
    EXPECT_EQ(sub->GetParentMenu(), menu);
    EXPECT_TRUE(inner->PerformAction());
    EXPECT_EQ(handler->selected, 2);
    // However deep the item, choosing it reaches its handler.
    auto deeper = MacPlatformMenu::Create(player.get());
    auto deepest = MacPlatformMenuItem::Create(player.get(), handler, false);
    deeper->InsertItem(deepest, 0);
    inner->SetSubmenu(deeper);
    EXPECT_EQ(deeper->GetParentMenu(), sub);
    EXPECT_TRUE(deepest->PerformAction());
    EXPECT_EQ(handler->selected, 3);
    inner->SetSubmenu(nullptr);
    first->SetSubmenu(nullptr);
    EXPECT_EQ(first->GetSubmenu(), nullptr);

    // Removing answers the item; the menu no longer holds it.
    EXPECT_EQ(menu->RemoveItemAt(1), separator);
    EXPECT_EQ(menu->GetItemCount(), 2);
    EXPECT_EQ(menu->RemoveItemAt(5), nullptr);
    EXPECT_EQ(separator->GetMenu(), nullptr);
}

// A choice reaches its handler as the user's input: the player counts it for the handler's
// run, and only then.
TEST_F(Menus, AChoiceIsTheUsersInputWhileItsHandlerRuns)
{
    struct Recording : MenuItemHandler {
        explicit Recording(CorePlayer* p) : player(p) {}
        bool Select(bool) override
        {
            depths.push_back(player->userInputDepth);
            return false;
        }
        CorePlayer* player;
        std::vector<int32_t> depths;
    };
    auto handler = std::make_shared<Recording>(player.get());
    auto menu = MacPlatformMenu::Create(player.get());
    auto item = MacPlatformMenuItem::Create(player.get(), handler, false);
    menu->InsertItem(item, 0);
    ASSERT_EQ(player->userInputDepth, 0);
    EXPECT_TRUE(item->dispatchSelectEvent()) << "a handler that did not take it lets the event go on";
    EXPECT_TRUE(item->PerformAction());
    EXPECT_EQ(handler->depths, (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(player->userInputDepth, 0);
}

// An item that opens a submenu is no choice of its own and shows no shortcut; once the submenu
// is gone it can be chosen again, its shortcut staying gone.
TEST_F(Menus, ASubmenuTakesTheItemsShortcutAndChoiceAway)
{
    auto handler = std::make_shared<CountingHandler>();
    auto menu = MacPlatformMenu::Create(player.get());
    auto item = MacPlatformMenuItem::Create(player.get(), handler, false, MacPlatformMenuItem::kPlain);
    menu->InsertItem(item, 0);
    item->SetLabel("Zoom");
    item->SetShortcut("<Control>z");
    auto shortcut = [&] {
        guint key = 0;
        GdkModifierType mods = GdkModifierType(0);
        gtk_accel_label_get_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item->Widget()))), &key, &mods);
        return key;
    };
    ASSERT_EQ(shortcut(), guint(GDK_KEY_z));
    auto sub = MacPlatformMenu::Create(player.get());
    sub->InsertItem(MacPlatformMenuItem::Create(player.get(), nullptr, false), 0);
    EXPECT_TRUE(item->PerformAction());
    EXPECT_EQ(handler->selected, 1);
    item->SetSubmenu(sub);
    EXPECT_EQ(shortcut(), 0u);
    item->PerformAction();
    EXPECT_EQ(handler->selected, 1) << "opening the submenu chooses nothing";
    item->SetSubmenu(nullptr);
    EXPECT_EQ(shortcut(), 0u);
    EXPECT_TRUE(item->PerformAction());
    EXPECT_EQ(handler->selected, 2);
    EXPECT_EQ(item->GetLabel(), "Zoom");
}

// The notes that a menu is being prepared or shown are not handled and change nothing, whether
// or not the toolkit menu is mapped to a platform menu.
TEST_F(Menus, PreparingAndDisplayingNotesChangeNothing)
{
    auto menu = MacPlatformMenu::Create(player.get());
    auto handler = std::make_shared<CountingHandler>();
    menu->InsertItem(MacPlatformMenuItem::Create(player.get(), handler, false), 0);
    EXPECT_EQ(menu->Owner(), player.get());
    EXPECT_FALSE(menu->DispatchPreparingEvent());
    EXPECT_FALSE(menu->DispatchDisplayingEvent());
    MacPlatformMenu::dispatchPreparingEvent(menu->Widget());
    MacPlatformMenu::dispatchDisplayingEvent(menu->Widget());
    EXPECT_EQ(menu->GetItemCount(), 1);
    EXPECT_EQ(handler->selected, 0);
    EXPECT_EQ(MacPlatformMenu::Wrap(menu->Widget(), player.get()), menu);

    GtkWidget* bare = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
    MacPlatformMenu::dispatchPreparingEvent(bare);
    MacPlatformMenu::dispatchDisplayingEvent(bare);
    MacPlatformMenu::dispatchPreparingEvent(nullptr);
    EXPECT_EQ(g_object_get_data(G_OBJECT(bare), "kestrel-platform-object"), nullptr); // still unmapped
    gtk_widget_destroy(bare);
    g_object_unref(bare);
}

// A toolkit menu that outlives the platform menu wrapping it keeps no link to the destroyed
// one: its notes reach nothing, and wrapping it again makes a new platform menu.
TEST_F(Menus, AToolkitMenuOutlivingItsPlatformMenuKeepsNoLinkToIt) {
    GtkWidget* bare = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
    std::weak_ptr<MacPlatformMenu> gone;
    {
        auto wrapper = MacPlatformMenu::Wrap(bare, player.get());
        ASSERT_NE(wrapper, nullptr);
        EXPECT_EQ(MacPlatformMenu::Wrap(bare, player.get()), wrapper);
        EXPECT_NE(g_object_get_data(G_OBJECT(bare), "kestrel-platform-object"), nullptr);
        gone = wrapper;
    }
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(g_object_get_data(G_OBJECT(bare), "kestrel-platform-object"), nullptr);
    MacPlatformMenu::dispatchPreparingEvent(bare);
    MacPlatformMenu::dispatchDisplayingEvent(bare);
    auto again = MacPlatformMenu::Wrap(bare, player.get());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Owner(), player.get());
    EXPECT_EQ(again->GetItemCount(), 0);
    again.reset();
    gtk_widget_destroy(bare);
    g_object_unref(bare);
}

TEST_F(Menus, ItemsTheToolkitMadeAreWrappedOnce)
{
    auto menu = MacPlatformMenu::Create(player.get());
    GtkWidget* own = gtk_menu_item_new_with_label("made by the toolkit");
    gtk_menu_shell_append(GTK_MENU_SHELL(menu->Widget()), own);
    auto wrapped = menu->GetItemAt(0);
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(wrapped->GetLabel(), "made by the toolkit");
    EXPECT_EQ(menu->GetItemAt(0), wrapped);
    EXPECT_EQ(wrapped->GetMenu(), menu);
    EXPECT_EQ(MacPlatformMenuItem::Wrap(nullptr, player.get()), nullptr);
    // A menu without items is not shown.
    EXPECT_FALSE(MacPlatformMenu::Create(player.get())->Display(nullptr));
}

// The view keeps the pointer for a shown menu until it goes: whether the user dismissed it, or
// the menu went away with it still up.
TEST_F(Menus, AShownMenuTellsOnceThatItClosed)
{
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(window);
    int closed = 0;
    auto menu = MacPlatformMenu::Create(player.get());
    menu->InsertItem(MacPlatformMenuItem::Create(player.get(), std::make_shared<CountingHandler>(), false), 0);
    ASSERT_TRUE(menu->Display(window, [&] { ++closed; }));
    if (menu->Showing()) {
        EXPECT_EQ(closed, 0);
        gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu->Widget()));
    }
    EXPECT_FALSE(menu->Showing());
    EXPECT_EQ(closed, 1);
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu->Widget()));
    EXPECT_EQ(closed, 1) << "once only";

    ASSERT_TRUE(menu->Display(window, [&] { ++closed; }));
    menu.reset();
    EXPECT_EQ(closed, 2) << "destroyed while up";
    gtk_widget_destroy(window);
}

TEST_F(Menus, TheContextMenuActsOnThePlayer)
{
    coreplayer::View view(player.get(), nullptr);
    auto labels = [&](const std::shared_ptr<MacPlatformMenu>& m) {
        std::vector<std::string> out;
        for (int32_t i = 0; i < m->GetItemCount(); ++i) {
            auto item = m->GetItemAt(i);
            out.push_back(item->IsSeparator() ? "-" : item->GetLabel() + (item->IsChecked() ? " *" : ""));
        }
        return out;
    };
    // A movie of one frame: the view's items and quality, Print, and what ends every menu (the
    // site's settings, the global ones and About).
    const std::vector<std::string> end = {"-", "Show Redraw Regions", "Debugger", "-", "Settings...",
                                          "Global Settings...", "About Orvane Kestrel Player 32.0.0.371 (64-bit)..."};
    auto with = [&end](std::vector<std::string> items) {
        items.insert(items.end(), {"-", "Quality", "-", "Print..."});
        items.insert(items.end(), end.begin(), end.end());
        return items;
    };
    auto menu = BuildPlayerContextMenu(player.get(), &view);
    EXPECT_EQ(labels(menu), with({"Zoom In", "Zoom Out", "100%", "Show All *"}));
    // The quality levels are a submenu of their own.
    auto quality = menu->GetItemAt(5)->GetSubmenu();
    ASSERT_NE(quality, nullptr);
    EXPECT_EQ(labels(quality), (std::vector<std::string>{"Low", "Medium", "High *", "8x8", "16x16"}));

    struct Case {
        int32_t index;
        std::vector<std::string> after;
    } cases[] = {
        {2, with({"Zoom In", "Zoom Out", "100% *", "Show All"})},
        {3, with({"Zoom In", "Zoom Out", "100%", "Show All *"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_TRUE(BuildPlayerContextMenu(player.get(), &view)->GetItemAt(c.index)->PerformAction());
        EXPECT_EQ(labels(BuildPlayerContextMenu(player.get(), &view)), c.after);
    }

    // A movie that asked for the reduced menu gets none of the commands, only what ends every menu.
    player->showFullMenu = false;
    auto reduced = BuildPlayerContextMenu(player.get(), &view);
    EXPECT_EQ(labels(reduced), (std::vector<std::string>(end.begin() + 1, end.end())));
    // The menu bar's commands are the player's own: the movie's request leaves them be.
    std::vector<std::string> commands;
    for (const PlayerCommand& c : PlayerViewCommands(player.get(), &view)) commands.push_back(PlayerCommandLabel(c));
    EXPECT_EQ(commands, (std::vector<std::string>{"100%", "Show All", "Full Screen", "Play"}));
}

TEST_F(Menus, AMoviesOwnMenuComesFirstAndKeepsTheGroupsItChose)
{
    coreplayer::View view(player.get(), nullptr);
    avm1::ContextMenuModel model;
    model.scripted = true;
    model.items = {{"Mine", true, false}, {"Off", false, true}};
    model.builtIns = avm1::kMenuBuiltInZoom;
    std::vector<size_t> chosen;
    auto menu = BuildScriptContextMenu(player.get(), &view, model, [&](size_t i) { chosen.push_back(i); });
    // Only the zoom group stays; without a movie on stage there is no site to show the settings
    // of.
    EXPECT_EQ(Shown(menu), (std::vector<std::string>{"Mine", "-", "Off (off)", "-", "Zoom In", "Zoom Out (off)", "100%",
                                                "Show All", "-", "Show Redraw Regions", "Debugger (off)", "-",
                                                "Settings... (off)", "Global Settings...",
                                                "About Orvane Kestrel Player 32.0.0.371 (64-bit)..."}));
    EXPECT_TRUE(menu->GetItemAt(0)->PerformAction());
    EXPECT_EQ(chosen, (std::vector<size_t>{0}));
    // Everything hidden: only what every menu keeps.
    model.builtIns = 0;
    model.items.clear();
    auto bare = BuildScriptContextMenu(player.get(), &view, model, [](size_t) {});
    ASSERT_EQ(bare->GetItemCount(), 6);
    EXPECT_EQ(bare->GetItemAt(0)->GetLabel(), "Show Redraw Regions");
    EXPECT_EQ(bare->GetItemAt(3)->GetLabel(), "Settings...");
    EXPECT_EQ(bare->GetItemAt(4)->GetLabel(), "Global Settings...");
}

// A link's menu opens it as a click would (the window follows the stored link) or copies it;
// a field's menu offers the edit commands its focused field allows.
TEST_F(Menus, TheLinkAndTextFieldMenus)
{
    coreplayer::View view(player.get(), nullptr);
    const std::string about = "About Orvane Kestrel Player 32.0.0.371 (64-bit)...";
    player->contextLink.url = "http://example.test/page.html";
    std::vector<std::string> opened;
    player->onOpenLink = [&](const PlatformPlayerBase::ContextLink& link) { opened.push_back(link.url); };
    auto link = BuildLinkContextMenu(player.get(), &view);
    EXPECT_EQ(Shown(link), (std::vector<std::string>{"Open", "-", "Copy link location", "-", "Settings... (off)",
                                                     "Global Settings...", about}));
    EXPECT_TRUE(link->GetItemAt(0)->PerformAction());
    EXPECT_EQ(opened, (std::vector<std::string>{"http://example.test/page.html"}));

    avm1::ContextMenuModel model;
    model.items = {{"Mine", true, false}};
    auto field = BuildTextFieldContextMenu(player.get(), &view, model, [](size_t) {});
    // No field has the focus: none of the edit commands applies.
    EXPECT_EQ(Shown(field), (std::vector<std::string>{"Mine", "-", "Cut (off)", "Copy (off)", "Paste (off)",
                                                      "Delete (off)", "-", "Select All (off)", "-", "Settings... (off)",
                                                      "Global Settings...", about}));
}

// The form of the menu a right click brings up, by what it found: the player's menu over a
// plain clip, the edit commands over a field (those the movie's clipboard items enable, when
// it has them), an ActionScript 3 menu's link, and the clipboard commands of a menu with
// clipboardMenu on, which go to the object under the pointer. While a dialog of the player
// waits on the user, the edit commands are off.
TEST_F(Menus, TheFormOfTheMenuFollowsWhatTheClickFound)
{
    coreplayer::View view(player.get(), nullptr);
    const std::string about = "About Orvane Kestrel Player 32.0.0.371 (64-bit)...";
    auto edits = [&](const char* cut, const char* copy, const char* paste, const char* del, const char* all) {
        return std::vector<std::string>{cut, copy, paste, del, "-", all, "-", "Settings... (off)",
                                        "Global Settings...", about};
    };
    auto clipboard = [](bool cut, bool copy, bool paste, bool clear, bool all) {
        avm1::ContextMenuModel m;
        m.scripted = true;
        m.hasClipboardItems = true;
        const bool on[] = {cut, copy, paste, clear, all};
        for (int32_t i = 0; i < 5; ++i) m.clipboardAllows[i] = on[i];
        return m;
    };
    avm1::ContextMenuModel plain;
    avm1::ContextMenuModel link = clipboard(false, false, false, false, true);
    link.link = true;
    link.linkUrl = "http://example.test/linked.html";
    avm1::ContextMenuModel clipboardMenu = clipboard(false, true, false, false, true);
    clipboardMenu.clipboardMenu = true;
    struct Row {
        const char* what;
        int32_t text;
        avm1::ContextMenuModel model;
        std::vector<std::string> shown;
    } rows[] = {
        {"a plain clip", coreplayer::View::kContextNoText, plain,
         {"Zoom In", "Zoom Out (off)", "100%", "Show All", "-", "Quality", "-", "Print...", "-", "Show Redraw Regions",
          "Debugger (off)", "-", "Settings... (off)", "Global Settings...", about}},
        // No field has the focus here: nothing to edit.
        {"an editable field", coreplayer::View::kContextEditableText, plain,
         edits("Cut (off)", "Copy (off)", "Paste (off)", "Delete (off)", "Select All (off)")},
        {"a field whose menu enables copy and select all", coreplayer::View::kContextEditableText,
         clipboard(false, true, false, false, true),
         edits("Cut (off)", "Copy", "Paste (off)", "Delete (off)", "Select All")},
        {"a menu's link", coreplayer::View::kContextNoText, link,
         {"Open", "-", "Copy link location", "-", "Settings... (off)", "Global Settings...", about}},
        {"clipboardMenu on, cut, paste and clear off", coreplayer::View::kContextNoText, clipboardMenu,
         edits("Cut (off)", "Copy", "Paste (off)", "Delete (off)", "Select All")},
        // A link and the clipboard commands are the movie's menu's off a field only.
        {"clipboardMenu on over an editable field", coreplayer::View::kContextEditableText, clipboardMenu,
         edits("Cut (off)", "Copy", "Paste (off)", "Delete (off)", "Select All")},
    };
    std::vector<int32_t> sent;
    int32_t linksOpened = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ContextMenuClick click;
        click.text = row.text;
        click.model = row.model;
        click.clipboard = [&](int32_t command) { sent.push_back(command); };
        click.openScriptLink = [&] { ++linksOpened; };
        EXPECT_EQ(Shown(BuildContextMenuForClick(player.get(), &view, click)), row.shown);
    }

    // The link's items open the menu's request and copy its URL.
    ContextMenuClick click;
    click.model = link;
    click.openScriptLink = [&] { ++linksOpened; };
    auto menu = BuildContextMenuForClick(player.get(), &view, click);
    EXPECT_TRUE(menu->GetItemAt(0)->PerformAction());
    EXPECT_EQ(linksOpened, 1);
    EXPECT_EQ(player->contextLink.url, "http://example.test/linked.html");
    // A field's link afterwards is the field's again.
    player->contextLinkOfScript = false;
    std::vector<std::string> opened;
    player->onOpenLink = [&](const PlatformPlayerBase::ContextLink& l) { opened.push_back(l.url); };
    EXPECT_TRUE(BuildLinkContextMenu(player.get(), &view)->GetItemAt(0)->PerformAction());
    EXPECT_EQ(linksOpened, 1);
    EXPECT_EQ(opened.size(), 1u);

    // Each clipboard command of a clipboardMenu goes to the movie, none to a field.
    click = ContextMenuClick();
    click.model = clipboard(true, true, true, true, true);
    click.model.clipboardMenu = true;
    click.clipboard = [&](int32_t command) { sent.push_back(command); };
    menu = BuildContextMenuForClick(player.get(), &view, click);
    for (int32_t at : {0, 1, 2, 3, 5}) EXPECT_TRUE(menu->GetItemAt(at)->PerformAction());
    EXPECT_EQ(sent, (std::vector<int32_t>{0, 1, 2, 3, 4}));

    // A dialog waits on the user: the clipboard commands are off.
    player->SuspendTimer();
    EXPECT_EQ(Shown(BuildContextMenuForClick(player.get(), &view, click)),
              edits("Cut (off)", "Copy (off)", "Paste (off)", "Delete (off)", "Select All (off)"));
    player->ResumeTimer();
    EXPECT_EQ(Shown(BuildContextMenuForClick(player.get(), &view, click)),
              edits("Cut", "Copy", "Paste", "Delete", "Select All"));
}

// Before the root movie is there the menu says so: nothing acts on a movie, no site has
// settings yet, and About stays.
TEST_F(Menus, BeforeTheMovieIsThereTheMenuSaysSo)
{
    coreplayer::View view(player.get(), nullptr);
    player->SetRootMovie(nullptr);
    const std::vector<std::string> expected = {"Movie not loaded... (off)", "Show Redraw Regions (off)", "Debugger (off)",
                                               "-", "About Orvane Kestrel Player 32.0.0.371 (64-bit)..."};
    EXPECT_EQ(Shown(BuildPlayerContextMenu(player.get(), &view)), expected);
    // A movie's own items stay before it, its built-in groups have nothing to show.
    avm1::ContextMenuModel model;
    model.scripted = true;
    model.items = {{"Mine", true, false}};
    model.builtIns = avm1::kMenuBuiltInAll;
    std::vector<std::string> mine = {"Mine", "-"};
    mine.insert(mine.end(), expected.begin(), expected.end());
    EXPECT_EQ(Shown(BuildScriptContextMenu(player.get(), &view, model, [](size_t) {})), mine);
    // The disabled items do nothing when chosen.
    EXPECT_FALSE(BuildPlayerContextMenu(player.get(), &view)->GetItemAt(0)->PerformAction());
}

class QuietWindow : public PlayerWindowClient {
public:
    void DrawContent(cairo_t*, int32_t, int32_t) override {}
    void CloseRequested() override {}
};

// The item of a menu-bar menu with the given label.
GtkWidget* MenuBarItem(GtkWidget* window, const char* label)
{
    std::vector<GtkWidget*> pending{window};
    while (!pending.empty()) {
        GtkWidget* w = pending.back();
        pending.pop_back();
        if (GTK_IS_MENU_ITEM(w)) {
            const char* l = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
            if (l && std::string(l) == label) return w;
            if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w))) pending.push_back(sub);
        }
        if (GTK_IS_CONTAINER(w)) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(w));
            for (GList* c = children; c; c = c->next) pending.push_back(GTK_WIDGET(c->data));
            g_list_free(children);
        }
    }
    return nullptr;
}

TEST_F(Menus, MenuBarItemsFollowTheStateWhenTheirMenuOpens)
{
    QuietWindow client;
    PlayerWindow window(&client);
    bool on = false, allowed = true;
    int runs = 0;
    window.AddMenu("_View", {{"_Mark", "<Control>m", [&] { ++runs; }, [&] { return allowed; }, [&] { return on; }}});
    GtkWidget* item = MenuBarItem(window.Window(), "_Mark");
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(item));
    GtkWidget* menu = gtk_widget_get_parent(item);
    struct Case {
        bool on, allowed;
        int runsAfterActivation;
    } cases[] = {{true, true, 1}, {false, true, 2}, {true, false, 2}};
    for (const Case& c : cases) {
        on = c.on;
        allowed = c.allowed;
        gtk_widget_show(menu);  // the menu opening
        EXPECT_EQ(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)), c.on);
        EXPECT_EQ(gtk_widget_get_sensitive(item), c.allowed);
        gtk_widget_hide(menu);
        // Showing the mark chose nothing; an accelerator reaching a disabled item does nothing.
        gtk_widget_set_sensitive(item, TRUE);
        gtk_menu_item_activate(GTK_MENU_ITEM(item));
        EXPECT_EQ(runs, c.runsAfterActivation);
    }
}

TEST_F(Menus, SubmenusAreMadeAfreshEachTimeTheirMenuOpens)
{
    QuietWindow client;
    PlayerWindow window(&client);
    std::vector<std::string> labels = {"first"};
    std::string chosen;
    MenuCommand holder{"_Recent", "", nullptr};
    holder.submenu = [&] {
        std::vector<MenuCommand> items;
        for (const std::string& l : labels) items.push_back({l, "", [&chosen, l] { chosen = l; }});
        items.push_back({});
        items.push_back({"Clear", "", [] {}, [] { return false; }});
        return items;
    };
    window.AddMenu("_File", {holder});
    GtkWidget* item = MenuBarItem(window.Window(), "_Recent");
    ASSERT_NE(item, nullptr);
    GtkWidget* menu = gtk_widget_get_parent(item);
    GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item));
    ASSERT_NE(sub, nullptr);
    auto children = [&] {
        std::vector<GtkWidget*> out;
        GList* all = gtk_container_get_children(GTK_CONTAINER(sub));
        for (GList* l = all; l; l = l->next) out.push_back(GTK_WIDGET(l->data));
        g_list_free(all);
        return out;
    };
    labels = {"a_b", "second"};
    gtk_widget_show(menu);
    std::vector<GtkWidget*> now = children();
    ASSERT_EQ(now.size(), 4u);
    // Labels are shown as they are: an underscore is no mnemonic.
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(now[0])), "a_b");
    EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(now[2]));
    EXPECT_FALSE(gtk_widget_get_sensitive(now[3]));
    gtk_menu_item_activate(GTK_MENU_ITEM(now[1]));
    EXPECT_EQ(chosen, "second");
    gtk_widget_hide(menu);
    labels = {};
    gtk_widget_show(menu);
    EXPECT_EQ(children().size(), 2u);
    gtk_widget_hide(menu);
}

} // namespace
