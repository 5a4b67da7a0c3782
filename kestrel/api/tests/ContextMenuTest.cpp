// ActionScript 3 context menus: the menu a right click over a display object brings up, its
// custom items and built-in groups, and the events of showing it and choosing an item.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/api/InputDispatch.h"
#include "kestrel/api/PlatformMenuItem.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"

namespace {

using namespace kestrel_api_test;

// The document covers (0, 0)-(100, 100) and has a menu without the built-in groups but play,
// with the items "Hello", an invisible "Hidden" and a disabled "Off".
const std::string kMenuCtor = FilledSquare() + R"(        findpropstrict "kestrel.ui"::ContextMenu
        constructprop "kestrel.ui"::ContextMenu, 0
        coerce_a
        setlocal1
        getlocal1
        callpropvoid hideBuiltInItems, 0
        getlocal1
        getproperty builtInItems
        pushtrue
        setproperty play
        findpropstrict "kestrel.ui"::ContextMenuItem
        pushstring "Hello"
        constructprop "kestrel.ui"::ContextMenuItem, 1
        coerce_a
        setlocal2
        getlocal2
        pushstring "menuItemSelect"
        getlocal0
        getproperty chose
        callpropvoid addEventListener, 2
        getlocal1
        getproperty customItems
        findpropstrict "kestrel.ui"::ContextMenuItem
        pushstring "Hidden"
        pushfalse
        pushtrue
        pushfalse
        constructprop "kestrel.ui"::ContextMenuItem, 4
        callpropvoid push, 1
        getlocal1
        getproperty customItems
        getlocal2
        callpropvoid push, 1
        getlocal1
        getproperty customItems
        findpropstrict "kestrel.ui"::ContextMenuItem
        pushstring "Off"
        pushtrue
        pushfalse
        constructprop "kestrel.ui"::ContextMenuItem, 3
        callpropvoid push, 1
        getlocal1
        getproperty customItems
        findpropstrict "kestrel.ui"::ContextMenuItem
        pushstring "  Hello "
        constructprop "kestrel.ui"::ContextMenuItem, 1
        callpropvoid push, 1
        getlocal1
        getproperty customItems
        findpropstrict "kestrel.ui"::ContextMenuItem
        pushstring "Zoom In"
        constructprop "kestrel.ui"::ContextMenuItem, 1
        callpropvoid push, 1
        getlocal1
        pushstring "menuSelect"
        getlocal0
        getproperty shown
        callpropvoid addEventListener, 2
        getlocal0
        getlocal1
        setproperty contextMenu
        findpropstrict trace
        getlocal1
        callproperty clone, 0
        getproperty customItems
        pushbyte 1
        getproperty MultinameL([PackageNamespace("")])
        getproperty caption
        callpropvoid trace, 1
)";

// Traces "chose" and the chosen item's caption.
const char kTellChoice[] = R"(        findpropstrict trace
        pushstring "chose"
        getlocal1
        getproperty target
        getproperty caption
        callpropvoid trace, 2
)";

const std::string kMenuMembers = R"(    method shown(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "menu"
        getlocal1
        getproperty contextMenuOwner
        getlocal0
        strictequals
        callpropvoid trace, 2
        returnvoid
    }
    method chose(e:*) : void {
        getlocal0
        pushscope
)" + std::string(kTellChoice) + R"(        returnvoid
    }
)";

TEST(ContextMenu, AMenuOverTheObjectListsItsItemsAndTellsTheChoice)
{
    MovieSpec spec;
    spec.source = DocumentSource(kMenuCtor, kMenuMembers);
    Movie m(BuildMovie(spec));
    ASSERT_EQ(m.lines, std::vector<std::string>{"Hello"}) << Joined(m.lines);
    kestrel_api::PointerInput move;
    move.x = 10;
    move.y = 10;
    m.host.DeliverPointer(move);
    const avm1::ContextMenuModel model = m.host.PrepareContextMenu();
    ASSERT_TRUE(model.scripted);
    EXPECT_EQ(model.builtIns, uint32_t(avm1::kMenuBuiltInPlay));
    // A caption met before (once trimmed) and one of the player's own are left out.
    ASSERT_EQ(model.items.size(), 2u);
    EXPECT_EQ(model.items[0].caption, "Hello");
    EXPECT_TRUE(model.items[0].enabled);
    EXPECT_EQ(model.items[1].caption, "Off");
    EXPECT_FALSE(model.items[1].enabled);
    EXPECT_TRUE(model.items[1].separatorBefore);
    m.host.ChooseContextMenuItem(1); // disabled: nothing
    m.host.ChooseContextMenuItem(0);
    EXPECT_EQ(m.lines, (std::vector<std::string>{"Hello", "menu true", "chose Hello"})) << Joined(m.lines);
    // Away from every object the root timeline's menu is the movie's, the root its owner.
    move.x = 300;
    move.y = 300;
    m.host.DeliverPointer(move);
    EXPECT_TRUE(m.host.PrepareContextMenu().scripted);
    EXPECT_EQ(m.lines, (std::vector<std::string>{"Hello", "menu true", "chose Hello", "menu true"})) << Joined(m.lines);
}

// A movie whose root timeline has no menu leaves the player's own menu away from its objects.
TEST(ContextMenu, WithoutAMenuOnTheRootThePlayersOwnShowsAwayFromObjects)
{
    MovieSpec spec;
    spec.source = DocumentSource("", "");
    Movie m(BuildMovie(spec));
    kestrel_api::PointerInput move;
    move.x = 300;
    move.y = 300;
    m.host.DeliverPointer(move);
    EXPECT_FALSE(m.host.PrepareContextMenu().scripted);
}

// A movie that listens for right clicks has them instead of the player's menu: where the
// pointer's target or an object above it listens for "rightClick" or "rightMouseDown".
TEST(ContextMenu, AMovieThatListensForTheRightClickTakesIt) {
    const std::string draw =
        "        getlocal0\n        getproperty graphics\n        pushuint 255\n"
        "        callpropvoid beginFill, 1\n        getlocal0\n        getproperty graphics\n"
        "        pushbyte 0\n        pushbyte 0\n        pushbyte 100\n        pushbyte 100\n"
        "        callpropvoid drawRect, 4\n";
    const std::string members = "    method onEvent(e:*) : void {\n        returnvoid\n    }\n";
    auto listen = [](const char* on, const char* type) {
        return std::string("        getlocal0\n") + on + "        pushstring \"" + type +
               "\"\n        getlocal0\n        getproperty onEvent\n        callpropvoid addEventListener, 2\n";
    };
    struct Row {
        const char* what;
        uint8_t version;
        std::string ctor;
        bool over, away;  // taken with the pointer over the document, and away from it
    } rows[] = {
        {"nobody listens", 15, draw, false, false},
        {"the document hears the click", 15, draw + listen("", "rightClick"), true, false},
        {"the document hears the press", 15, draw + listen("", "rightMouseDown"), true, false},
        {"the stage hears the press", 15, draw + listen("        getproperty stage\n", "rightMouseDown"), true, true},
        {"the stage hears the click alone", 15, draw + listen("        getproperty stage\n", "rightClick"), true, true},
        {"a listener of the release alone", 15, draw + listen("", "rightMouseUp"), false, false},
        {"a movie before the right button's events", 14, draw + listen("", "rightClick"), false, false},
    };
    for (const Row& row : rows) {
        MovieSpec spec;
        spec.version = row.version;
        spec.source = DocumentSource(row.ctor, members);
        Movie m(BuildMovie(spec));
        kestrel_api::PointerInput move;
        move.x = 10;
        move.y = 10;
        m.host.DeliverPointer(move);
        EXPECT_EQ(m.host.TakesRightClick(), row.over) << row.what;
        move.x = 300;
        move.y = 300;
        m.host.DeliverPointer(move);
        EXPECT_EQ(m.host.TakesRightClick(), row.away) << row.what;
    }
}

// The document covers (0, 0)-(100, 100) and has a menu of the items "First" and "Second",
// whose choices go to the document's method "chose".
std::string TwoItemMenuDocument()
{
    std::string ctor =
        "        getlocal0\n        getproperty graphics\n        pushuint 255\n"
        "        callpropvoid beginFill, 1\n        getlocal0\n        getproperty graphics\n"
        "        pushbyte 0\n        pushbyte 0\n        pushbyte 100\n        pushbyte 100\n"
        "        callpropvoid drawRect, 4\n"
        "        findpropstrict \"kestrel.ui\"::ContextMenu\n        constructprop \"kestrel.ui\"::ContextMenu, 0\n"
        "        coerce_a\n        setlocal1\n";
    for (const char* caption : {"First", "Second"})
        ctor += std::string("        findpropstrict \"kestrel.ui\"::ContextMenuItem\n        pushstring \"") + caption +
                "\"\n        constructprop \"kestrel.ui\"::ContextMenuItem, 1\n        coerce_a\n        setlocal2\n"
                "        getlocal2\n        pushstring \"menuItemSelect\"\n        getlocal0\n"
                "        getproperty chose\n        callpropvoid addEventListener, 2\n"
                "        getlocal1\n        getproperty customItems\n        getlocal2\n        callpropvoid push, 1\n";
    return ctor + "        getlocal0\n        getlocal1\n        setproperty contextMenu\n";
}

// The document's "chose": tells the choice, then does `then` with the menu's items on the stack.
std::string ChoiceListener(const std::string& then)
{
    return R"(    method chose(e:*) : void {
        getlocal0
        pushscope
)" + std::string(kTellChoice) + R"(        getlocal0
        getproperty contextMenu
        getproperty customItems
)" + then + "        returnvoid\n    }\n";
}

// A choice goes to the item the menu showed, whatever the menu's list holds by then: the
// listener reverses the list while the menu is up.
TEST(ContextMenu, AChoiceGoesToTheItemTheMenuShowed)
{
    const std::string ctor = TwoItemMenuDocument();
    const std::string members = ChoiceListener("        callpropvoid reverse, 0\n");
    MovieSpec spec;
    spec.source = DocumentSource(ctor, members);
    Movie m(BuildMovie(spec));
    kestrel_api::PointerInput move;
    move.x = 10;
    move.y = 10;
    m.host.DeliverPointer(move);
    ASSERT_EQ(m.host.PrepareContextMenu().items.size(), 2u);
    EXPECT_TRUE(m.host.ChooseContextMenuItem(0));
    EXPECT_TRUE(m.host.ChooseContextMenuItem(0));
    EXPECT_TRUE(m.host.ChooseContextMenuItem(1));
    EXPECT_FALSE(m.host.ChooseContextMenuItem(2));
    EXPECT_EQ(m.lines, (std::vector<std::string>{"chose First", "chose First", "chose Second"})) << Joined(m.lines);
    // The next menu shows the list as it is now.
    const avm1::ContextMenuModel next = m.host.PrepareContextMenu();
    ASSERT_EQ(next.items.size(), 2u);
    EXPECT_EQ(next.items[0].caption, "Second");
}

// The pointer goes to (x, y) of the stage.
void PointAt(Movie& m, int32_t x, int32_t y)
{
    kestrel_api::PointerInput move;
    move.x = x;
    move.y = y;
    m.host.DeliverPointer(move);
}

// A choice follows the enabled state the menu showed: the first item's listener disables the
// second while the menu is up, which is chosen all the same; the next menu shows it disabled.
TEST(ContextMenu, AChoiceFollowsTheEnabledStateTheMenuShowed)
{
    const std::string members = ChoiceListener(R"(        pushbyte 1
        getproperty MultinameL([PackageNamespace("")])
        pushfalse
        setproperty enabled
)");
    MovieSpec spec;
    spec.source = DocumentSource(TwoItemMenuDocument(), members);
    Movie m(BuildMovie(spec));
    PointAt(m, 10, 10);
    ASSERT_EQ(m.host.PrepareContextMenu().items.size(), 2u);
    EXPECT_TRUE(m.host.ChooseContextMenuItem(0));
    EXPECT_TRUE(m.host.ChooseContextMenuItem(1));
    EXPECT_EQ(m.lines, (std::vector<std::string>{"chose First", "chose Second"})) << Joined(m.lines);
    const avm1::ContextMenuModel next = m.host.PrepareContextMenu();
    ASSERT_EQ(next.items.size(), 2u);
    EXPECT_FALSE(next.items[1].enabled);
    EXPECT_FALSE(m.host.ChooseContextMenuItem(1));
}


// The document covers (0, 0)-(100, 100) with a child "kid" over (0, 0)-(50, 50); the document's
// menu has what `setUp` gives it (register 1 holds the menu), and the document hears the
// clipboard commands.
std::string ClipboardDocument(const std::string& setUp)
{
    std::string ctor =
        "        getlocal0\n        getproperty graphics\n        pushuint 255\n"
        "        callpropvoid beginFill, 1\n        getlocal0\n        getproperty graphics\n"
        "        pushbyte 0\n        pushbyte 0\n        pushbyte 100\n        pushbyte 100\n"
        "        callpropvoid drawRect, 4\n"
        "        findpropstrict \"kestrel.display\"::Sprite\n        constructprop \"kestrel.display\"::Sprite, 0\n"
        "        coerce_a\n        setlocal2\n"
        "        getlocal2\n        pushstring \"kid\"\n        setproperty name\n"
        "        getlocal2\n        getproperty graphics\n        pushuint 65280\n        callpropvoid beginFill, 1\n"
        "        getlocal2\n        getproperty graphics\n        pushbyte 0\n        pushbyte 0\n"
        "        pushbyte 50\n        pushbyte 50\n        callpropvoid drawRect, 4\n"
        "        getlocal0\n        getlocal2\n        callpropvoid addChild, 1\n"
        "        findpropstrict \"kestrel.ui\"::ContextMenu\n        constructprop \"kestrel.ui\"::ContextMenu, 0\n"
        "        coerce_a\n        setlocal1\n";
    for (const char* type : {"cut", "copy", "paste", "clear", "selectAll"})
        ctor += std::string("        getlocal0\n        pushstring \"") + type +
                "\"\n        getlocal0\n        getproperty heard\n        callpropvoid addEventListener, 2\n";
    return ctor + setUp + "        getlocal0\n        getlocal1\n        setproperty contextMenu\n";
}

const char kHeard[] = R"(    method heard(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        getlocal1
        getproperty type
        pushstring " at "
        add
        getlocal1
        getproperty target
        getproperty name
        add
        getlocal1
        getproperty bubbles
        getlocal1
        getproperty cancelable
        callpropvoid trace, 3
        returnvoid
    }
)";

// What the menu tells the player of its link and clipboard commands: from version 10 on, a
// URLRequest as its link, clipboardMenu, and which commands clipboardItems enables (Select All
// alone at first).
TEST(ContextMenu, TheMenusLinkAndClipboardCommands)
{
    auto set = [](const char* path, const char* value) {
        return std::string("        getlocal1\n") + path + "        " + value + "\n";
    };
    const std::string clipboardItems = "        getproperty clipboardItems\n";
    const std::string link =
        "        getlocal1\n        findpropstrict \"kestrel.net\"::URLRequest\n        pushstring \"page.html\"\n"
        "        constructprop \"kestrel.net\"::URLRequest, 1\n        setproperty link\n";
    struct Row {
        const char* what;
        uint8_t version;
        std::string setUp;
        bool link, clipboardMenu, hasItems;
        std::vector<bool> allows;
    } rows[] = {
        {"as made", 43, "", false, false, true, {false, false, false, false, true}},
        {"a link", 43, link, true, false, true, {false, false, false, false, true}},
        {"clipboardMenu with copy and paste, without select all", 43,
         set("", "pushtrue\n        setproperty clipboardMenu") +
             set(clipboardItems.c_str(), "pushtrue\n        setproperty copy") +
             set(clipboardItems.c_str(), "pushtrue\n        setproperty paste") +
             set(clipboardItems.c_str(), "pushfalse\n        setproperty selectAll"),
         false, true, true, {false, true, true, false, false}},
        {"no clipboard items", 43, set("", "pushnull\n        setproperty clipboardItems"), false, false, false,
         {false, false, false, false, false}},
        {"before version 10", 9, link + set("", "pushtrue\n        setproperty clipboardMenu"), false, false, false,
         {false, false, false, false, false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        MovieSpec spec;
        spec.version = row.version;
        spec.source = DocumentSource(ClipboardDocument(row.setUp), kHeard);
        Movie m(BuildMovie(spec));
        ASSERT_TRUE(m.lines.empty()) << Joined(m.lines);
        PointAt(m, 10, 10);
        const avm1::ContextMenuModel model = m.host.PrepareContextMenu();
        ASSERT_TRUE(model.scripted);
        EXPECT_EQ(model.link, row.link);
        EXPECT_EQ(model.linkUrl, row.link ? "page.html" : "");
        EXPECT_EQ(model.clipboardMenu, row.clipboardMenu);
        EXPECT_EQ(model.hasClipboardItems, row.hasItems);
        EXPECT_EQ(std::vector<bool>(model.clipboardAllows, model.clipboardAllows + 5), row.allows);
    }
}

// Each clipboard command chosen from the menu goes as its event, bubbling and cancelable, to the
// object the menu came up over (the document's child), whose parent has the menu; a copy of the
// menu has copies of the switches.
TEST(ContextMenu, AClipboardCommandGoesToTheObjectUnderThePointer)
{
    const std::string setUp =
        "        getlocal1\n        pushtrue\n        setproperty clipboardMenu\n"
        "        findpropstrict trace\n        getlocal1\n        callproperty clone, 0\n"
        "        getproperty clipboardMenu\n        getlocal1\n        callproperty clone, 0\n"
        "        getproperty clipboardItems\n        getlocal1\n        getproperty clipboardItems\n"
        "        strictequals\n        callpropvoid trace, 2\n";
    MovieSpec spec;
    spec.source = DocumentSource(ClipboardDocument(setUp), kHeard);
    Movie m(BuildMovie(spec));
    ASSERT_EQ(m.lines, std::vector<std::string>{"true false"}) << Joined(m.lines);
    m.lines.clear();
    // Nothing is chosen before a menu is up.
    EXPECT_FALSE(m.host.ChooseContextMenuClipboardCommand(1));
    PointAt(m, 10, 10);
    ASSERT_TRUE(m.host.PrepareContextMenu().clipboardMenu);
    for (int32_t command = 0; command < 5; ++command) EXPECT_TRUE(m.host.ChooseContextMenuClipboardCommand(command));
    EXPECT_FALSE(m.host.ChooseContextMenuClipboardCommand(5));
    EXPECT_EQ(m.lines, (std::vector<std::string>{"cut at kid true true", "copy at kid true true",
                                                 "paste at kid true true", "clear at kid true true",
                                                 "selectAll at kid true true"}))
        << Joined(m.lines);
}

} // namespace

namespace {

const char kNativeMenuItem[] = "\"kestrel.display\"::NativeMenuItem";
const char kContextMenuItem[] = "\"kestrel.ui\"::ContextMenuItem";

std::string NewMenuItem(const char* cls, const std::string& arguments = "", int count = 0)
{
    return std::string("        findpropstrict ") + cls + "\n" + arguments + "        constructprop " + cls + ", " +
           std::to_string(count) + "\n";
}

// this.<member> = value.
std::string StoreMember(const char* member, const std::string& value)
{
    return "        getlocal0\n" + value + "        setproperty " + member + "\n";
}

std::string MemberProperty(const char* member, const char* property)
{
    return std::string("        getlocal0\n        getproperty ") + member + "\n        getproperty " + property + "\n";
}

std::string SetMemberProperty(const char* member, const char* property, const std::string& value)
{
    return std::string("        getlocal0\n        getproperty ") + member + "\n" + value + "        setproperty " +
           property + "\n";
}

struct MenuItemCase {
    const char* what;
    std::string body;
    std::vector<std::string> lines;
};

// A platform item that keeps what it is given, disabled at first: a state read back from a
// fresh item is seen to be the platform's.
struct RecordedItem final : kestrel_api::PlatformMenuItem {
    bool enabled = false;
    std::optional<std::u16string> caption;
    bool IsEnabled() const override { return enabled; }
    void SetEnabled(bool on) override { enabled = on; }
    std::optional<std::u16string> GetCaption() const override { return caption; }
    void SetCaption(const std::u16string& text) override { caption = text; }
};

const char kItemMembers[] = "    var item\n    var other\n";

} // namespace

// NativeMenuItem and ContextMenuItem keep their state in the player's item: enabled at first,
// a caption as given (null sets the empty one), and a clone with the same state.
TEST(ContextMenu, AMenuItemsStateIsThePlatformItems)
{
    const std::string captioned = StoreMember("item", NewMenuItem(kContextMenuItem, Str("Cap"), 1));
    const std::vector<MenuItemCase> cases = {
        {"a fresh item", StoreMember("item", NewMenuItem(kNativeMenuItem)) + Trace(MemberProperty("item", "enabled")), {"true"}},
        {"enabled set", StoreMember("item", NewMenuItem(kNativeMenuItem)) + SetMemberProperty("item", "enabled", "        pushfalse\n") +
                            Trace(MemberProperty("item", "enabled")),
         {"false"}},
        {"a context menu item is one",
         captioned + Trace("        getlocal0\n        getproperty item\n        getlex " + std::string(kNativeMenuItem) +
                           "\n        istypelate\n"),
         {"true"}},
        {"its caption and state",
         captioned + TraceLabelled("item", MemberProperty("item", "caption") + MemberProperty("item", "enabled"), 2) +
             StoreMember("other", NewMenuItem(kContextMenuItem, Str("Off") + "        pushfalse\n        pushfalse\n", 3)) +
             Trace(MemberProperty("other", "enabled")),
         {"item Cap true", "false"}},
        {"a null caption", captioned + SetMemberProperty("item", "caption", "        pushnull\n") +
                               Trace(MemberProperty("item", "caption") + "        pushstring \"|\"\n        add\n"),
         {"|"}},
        {"a clone",
         captioned + SetMemberProperty("item", "enabled", "        pushfalse\n") +
             StoreMember("other", "        getlocal0\n        getproperty item\n        callproperty clone, 0\n") +
             TraceLabelled("clone", MemberProperty("other", "caption") + MemberProperty("other", "enabled"), 2),
         {"clone Cap false"}},
    };
    for (const MenuItemCase& c : cases) {
        SCOPED_TRACE(c.what);
        MovieSpec spec;
        spec.source = DocumentSource(c.body, kItemMembers);
        Movie m(BuildMovie(spec));
        EXPECT_EQ(m.lines, c.lines) << Joined(m.lines);
    }
}

// The platform's item is made the first time an item's state is used: a ContextMenuItem's
// constructor sets its caption, a NativeMenuItem makes none until its state is read, and
// what a fresh one reads is the platform item's own default.
TEST(ContextMenu, APlatformItemIsMadeOnFirstUse)
{
    std::vector<std::shared_ptr<RecordedItem>> made;
    std::vector<bool> separators;
    const std::string ctor = StoreMember("item", NewMenuItem(kNativeMenuItem)) + StoreMember("other", NewMenuItem(kNativeMenuItem)) +
                             Trace(MemberProperty("other", "enabled")) +
                             StoreMember("other", NewMenuItem(kContextMenuItem, Str("Cap"), 1));
    MovieSpec spec;
    spec.source = DocumentSource(ctor, kItemMembers);
    Movie m;
    m.host.menuItems = [&](bool separator) {
        separators.push_back(separator);
        made.push_back(std::make_shared<RecordedItem>());
        return made.back();
    };
    m.Load(BuildMovie(spec));
    EXPECT_EQ(m.lines, std::vector<std::string>{"false"}) << Joined(m.lines);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_FALSE(made[0]->caption.has_value());
    EXPECT_EQ(made[1]->caption, std::optional<std::u16string>(u"Cap"));
    EXPECT_TRUE(made[1]->enabled);
    EXPECT_EQ(separators, (std::vector<bool>{false, false}));
}
