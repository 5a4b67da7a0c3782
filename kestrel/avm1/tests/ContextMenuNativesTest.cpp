/*
 * Plays movies whose scripts build ContextMenu and ContextMenuItem objects, then checks the menu
 * the player would show and what a choice in it runs. A script hangs a menu on a clip's menu
 * property; the two prepare calls pick the menu that applies, run its onSelect and return a model
 * of entries and built-in groups. ChooseContextMenuItem takes an index into the entries last
 * prepared and reports whether a function ran, so a prepare has to come first. Between the two the
 * runner remembers the functions, the enabled states and the owning clip.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "kestrel/avm1/natives/ContextMenuNatives.h"
#include "kestrel/avm1/tests/ClipMovie.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"

namespace {

using namespace avm1test;

using Player = MoviePlayer<>;

// Arguments go in the constructor's order: caption, onSelect, separatorBefore, enabled, visible.
Code Item(std::vector<Code> args) { return New("ContextMenuItem", std::move(args)); }
// Reads the members into an array and traces them joined by "|", so one line shows several values.
Code Members(const char* var, std::vector<const char*> names) {
    std::vector<Code> values;
    for (const char* n : names) values.push_back(Get(Var(var), S(n)));
    return Out(Joined(Arr(values)));
}
// A function tracing `text`, then its arguments.
Code Tracing(const char* text, std::vector<std::string> params) {
    // The body is assembled on its own first because DefineFunction takes it complete. A clip
    // passed as an argument traces as its path, such as _level0, and a menu or item as [object
    // Object], which lets a test see what was passed.
    return [=](ActionAssembler& a) {
        ActionAssembler body;
        body.Str(text).Trace();
        for (const std::string& p : params) body.GetVar(p).Trace();
        a.DefineFunction("", params, body);
    };
}

TEST(ContextMenuNatives, MenusAndItemsAsScriptsBuildThem) {
    struct MenuCase {
        const char* name;
        Code script;
        const char* expect;
    };
    // The defaults are no separator, enabled and visible, and null counts as not given. Other
    // values stay unconverted: 0 and "no" read back as themselves. Equals2 on two objects compares
    // identity, so "false" after a copy means a new object, and "true" for builtInItems means that
    // both menus hold the same one.
    const std::vector<MenuCase> cases = {
        {"an item's defaults",
         Seq({Let("i", Item({S("Hello"), Fn({}, Seq({}))})),
              Members("i", {"caption", "separatorBefore", "enabled", "visible"}),
              Out(TypeOf(Get(Var("i"), S("onSelect"))))}),
         "Hello|false|true|true\nfunction\n"},
        {"null takes the defaults too",
         Seq({Let("i", Item({S("A"), N, N, N, N})), Members("i", {"separatorBefore", "enabled", "visible"})}),
         "false|true|true\n"},
        {"given values are kept as they are",
         Seq({Let("i", Item({S("A"), N, B(true), I(0), S("no")})),
              Members("i", {"separatorBefore", "enabled", "visible"})}),
         "true|0|no\n"},
        {"copy of an item",
         Seq({Let("i", Item({S("A"), N, B(true), B(false)})), Let("j", Call(Var("i"), "copy")),
              Members("j", {"caption", "separatorBefore", "enabled", "visible"}),
              Out(Op2(Var("i"), Var("j"), kActionEquals2))}),
         "A|true|false|true\nfalse\n"},
        {"a menu's built-in items and custom items",
         Seq({Let("m", New("ContextMenu", {})), Let("b", Get(Var("m"), S("builtInItems"))),
              Members("b", {"print", "forward_back", "rewind", "loop", "play", "quality", "zoom", "save"}),
              Out(Length(Get(Var("m"), S("customItems")))), Do(Call(Var("m"), "hideBuiltInItems")),
              Let("b", Get(Var("m"), S("builtInItems"))), Members("b", {"print", "zoom", "save"})}),
         "true|true|true|true|true|true|true|true\n0\nfalse|false|false\n"},
        {"copy of a menu shares the built-in items and copies the custom ones",
         Seq({Let("m", New("ContextMenu", {S("f")})),
              Do(Call(Get(Var("m"), S("customItems")), "push", {Item({S("One")})})), Let("c", Call(Var("m"), "copy")),
              Out(Op2(Get(Var("c"), S("builtInItems")), Get(Var("m"), S("builtInItems")), kActionEquals2)),
              Out(Op2(Get(Get(Var("c"), S("customItems")), I(0)), Get(Get(Var("m"), S("customItems")), I(0)),
                      kActionEquals2)),
              Out(Get(Get(Get(Var("c"), S("customItems")), I(0)), S("caption"))), Out(Get(Var("c"), S("onSelect")))}),
         "true\nfalse\nOne\nf\n"},
    };
    for (const MenuCase& c : cases) {
        Player p(ClipMovie(8, c.script));
        EXPECT_EQ(p.out, c.expect) << c.name;
    }
}

TEST(ContextMenuNatives, ARightClickShowsTheMenuOfTheClickedObjectOrAboveIt) {
    // The root's menu has a hidden item and two shown ones; "mc" gets its own only in the
    // second case.
    const Code rootMenu =
        Seq({Let("m", New("ContextMenu", {Tracing("menu", {"o", "menu"})})), Do(Call(Var("m"), "hideBuiltInItems")),
             Put(Get(Var("m"), S("builtInItems")), S("zoom"), B(true)),
             Do(Call(Get(Var("m"), S("customItems")), "push",
                     {Item({S("First"), Tracing("first", {"o", "item"})}), Item({S("Hidden"), N, N, N, B(false)}),
                      Item({S("Off"), Tracing("off", {}), B(true), B(false)})})),
             Put(Var("_root"), S("menu"), Var("m"))});
    {
        Player p(ClipMovie(8, rootMenu));
        p.out.clear();
        // mc has no menu here, so the search climbs from the clicked clip to the root.
        const avm1::ContextMenuModel model = p.runner.PrepareContextMenu(p.At(1));
        EXPECT_TRUE(model.scripted);
        // hideBuiltInItems switched the groups off and the script turned zoom back on, which
        // leaves a single bit.
        EXPECT_EQ(model.builtIns, avm1::kMenuBuiltInZoom);
        // Of the three items the hidden one is left out, while the disabled one stays as an entry
        // that can't be chosen. Indices for ChooseContextMenuItem count the entries shown, so
        // "Off" is 1 here although it is third in customItems.
        ASSERT_EQ(model.items.size(), 2u);
        EXPECT_EQ(model.items[0].caption, "First");
        EXPECT_TRUE(model.items[0].enabled);
        EXPECT_FALSE(model.items[0].separatorBefore);
        EXPECT_EQ(model.items[1].caption, "Off");
        EXPECT_FALSE(model.items[1].enabled);
        EXPECT_TRUE(model.items[1].separatorBefore);
        // The menu's onSelect heard first, of the clip the menu belongs to.
        EXPECT_EQ(p.out, "menu\n_level0\n[object Object]\n");
        p.out.clear();
        // The item's handler gets the menu's owner, the root, and the item itself, although the
        // click was on mc.
        EXPECT_TRUE(p.runner.ChooseContextMenuItem(0));
        EXPECT_EQ(p.out, "first\n_level0\n[object Object]\n");
        // Disabled, and past the end: nothing runs.
        EXPECT_FALSE(p.runner.ChooseContextMenuItem(1));
        EXPECT_FALSE(p.runner.ChooseContextMenuItem(2));
        EXPECT_EQ(p.out, "first\n_level0\n[object Object]\n");
    }
    {
        // rootMenu runs first, so both menus exist and the nearer one has to win.
        const Code own = Seq({rootMenu, Let("n", New("ContextMenu", {})),
                              Do(Call(Get(Var("n"), S("customItems")), "push", {Item({S("Own"), Fn({}, Seq({}))})})),
                              Put(Var("mc"), S("menu"), Var("n"))});
        Player p(ClipMovie(8, own));
        p.out.clear();
        const avm1::ContextMenuModel model = p.runner.PrepareContextMenu(p.At(1));
        ASSERT_EQ(model.items.size(), 1u);
        EXPECT_EQ(model.items[0].caption, "Own");
        EXPECT_EQ(model.builtIns, avm1::kMenuBuiltInAll);
        // Returns true though the handler does nothing: the result tells that a function was run,
        // not that it had an effect.
        EXPECT_TRUE(p.runner.ChooseContextMenuItem(0));
        // The stage has the root's, whose onSelect hears of the root.
        EXPECT_EQ(p.runner.PrepareContextMenu(nullptr).items.size(), 2u);
        // The trace was cleared before mc's menu was prepared, so a single "menu" shows that the
        // root's onSelect stayed silent until the stage was asked for.
        EXPECT_EQ(p.out, "menu\n_level0\n[object Object]\n");
    }
    // Movies before version 7 have no menus of their own; version 7 has the menus of the clicked
    // object and those above it, and only from version 8 on does the stage have level 0's.
    for (int32_t version : {6, 7}) {
        SCOPED_TRACE(version);
        Player p(ClipMovie(version, rootMenu));
        p.out.clear();
        const avm1::ContextMenuModel onClip = p.runner.PrepareContextMenu(p.At(1));
        EXPECT_EQ(onClip.scripted, version == 7);
        EXPECT_EQ(onClip.items.size(), version == 7 ? 2u : 0u);
        EXPECT_EQ(p.out, version == 7 ? "menu\n_level0\n[object Object]\n" : "");
        const avm1::ContextMenuModel onStage = p.runner.PrepareContextMenu(nullptr);
        EXPECT_FALSE(onStage.scripted);
        EXPECT_TRUE(onStage.items.empty());
        // The stage's empty model has replaced the clip's, so in version 7 index 0 no longer
        // reaches "First".
        EXPECT_FALSE(p.runner.ChooseContextMenuItem(0));
    }
    {
        Player p(ClipMovie(8, Seq({})));
        const avm1::ContextMenuModel model = p.runner.PrepareContextMenu(p.At(1));
        EXPECT_FALSE(model.scripted);
        EXPECT_TRUE(model.items.empty());
        EXPECT_FALSE(p.runner.ChooseContextMenuItem(0));
    }
}

// A menu the keyboard asks for is the focused object's, or without a focus level 0's alone,
// wherever the pointer is: also in version 7, whose stage has no menu of a clip.
TEST(ContextMenuNatives, FromTheKeyboardTheMenuIsTheFocusedObjectsElseLevelZeros) {
    // The root and mc each get a menu with one differently named item, so the caption alone tells
    // which menu was picked.
    const Code menus = Seq({Let("m", New("ContextMenu", {})),
                            Do(Call(Get(Var("m"), S("customItems")), "push", {Item({S("Root"), Fn({}, Seq({}))})})),
                            Put(Var("_root"), S("menu"), Var("m")), Let("n", New("ContextMenu", {})),
                            Do(Call(Get(Var("n"), S("customItems")), "push", {Item({S("Own"), Fn({}, Seq({}))})})),
                            Put(Var("mc"), S("menu"), Var("n"))});
    struct Case {
        const char* name;
        int32_t version;
        bool focusOnClip;
        const char* caption;
    } const cases[] = {
        {"no focus", 8, false, "Root"},
        {"no focus in version 7", 7, false, "Root"},
        {"the clip focused", 8, true, "Own"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player p(ClipMovie(c.version, menus));
        // The focus is set straight on the display list, which is where the keyboard path looks;
        // no clicked object is passed.
        p.list.keyboardFocus = c.focusOnClip ? p.At(1) : nullptr;
        const avm1::ContextMenuModel model = p.runner.PrepareContextMenuFromKeyboard();
        ASSERT_EQ(model.items.size(), 1u);
        EXPECT_EQ(model.items[0].caption, c.caption);
        p.list.keyboardFocus = nullptr;
    }
}

// The menu's captions and items as the root's menu shows them: the fifteen that count, captions
// trimmed, cut, and refused when they repeat or read as the player's own, and items without a
// function or with switches of other types than booleans.
TEST(ContextMenuNatives, CustomItemsKeepTheCaptionRulesAndTheLimit) {
    // Gives the item a function that does nothing, since an item without one isn't shown whatever
    // its caption. The values in more continue with separatorBefore, enabled and visible.
    auto item = [](Code caption, std::vector<Code> more = {}) {
        std::vector<Code> args = {std::move(caption), Fn({}, Seq({}))};
        for (Code& m : more) args.push_back(std::move(m));
        return Item(std::move(args));
    };
    // The scripts keep pointers to their texts.
    std::deque<std::string> texts;
    // texts is a deque because push_back leaves its existing strings where they are. In a growing
    // vector they would move, and the pointers from c_str() already held by earlier items would
    // dangle.
    auto numbered = [&](int32_t from, int32_t count, bool visible) {
        std::vector<Code> items;
        for (int32_t i = from; i < from + count; ++i) {
            texts.push_back("Item " + std::to_string(i));
            items.push_back(item(S(texts.back().c_str()), {B(false), B(true), B(visible)}));
        }
        return items;
    };
    const std::string longCaption(150, 'x');
    struct Case {
        const char* name;
        int32_t version;
        std::vector<Code> items;
        std::vector<std::string> shown;
    };
    std::vector<Case> cases;
    {
        std::vector<Code> sixteen = numbered(1, 16, true);
        std::vector<std::string> first15;
        for (int32_t i = 1; i <= 15; ++i) first15.push_back("Item " + std::to_string(i));
        cases.push_back({"sixteen items: the first fifteen", 8, sixteen, first15});
        // The limit counts positions in customItems before hidden items are dropped: "Late" is
        // visible but sixteenth, so nothing is shown.
        std::vector<Code> hidden = numbered(1, 15, false);
        hidden.push_back(item(S("Late")));
        cases.push_back({"fifteen hidden ones use the places", 8, hidden, {}});
    }
    // Trimming comes before the comparison with earlier captions: the padded "Hello" loses its
    // spaces, which makes the second item a repeat. "hello" differs in case and stays.
    cases.push_back({"trimmed, then repeated; case counts", 8,
                     {item(S("  Hello  ")), item(S("Hello")), item(S("hello"))}, {"Hello", "hello"}});
    cases.push_back({"cut after 100 characters", 8, {item(S(longCaption.c_str()))}, {std::string(100, 'x')}});
    // Other case or trailing dots don't get a reserved label through, nor does wrapping it in
    // other words, as "My Settings page" shows. "Zoom" alone passes in version 10, being just the
    // start of a label, and "&Go" loses its ampersand.
    cases.push_back({"the player's own items, in any case and with dots", 10,
                     {item(S("Zoom In")), item(S("Settings...")), item(S("zoom in")), item(S("Zoom In...")),
                      item(S("Zoom")), item(S("Print.")), item(S("My Settings page")), item(S("Orvane tools")),
                      item(S("&Go"))},
                     {"Zoom", "Go"}});
    // "Zoom" is refused now because "Zoom In" starts with it. The rule works one way: "Zoomed out
    // view" shares those letters but is not itself the start of a label, so it passes.
    cases.push_back({"current movies may not begin a label either", 11,
                     {item(S("Zoom")), item(S("Print.")), item(S("Print.x")), item(S("Zoomed out view"))},
                     {"Zoomed out view"}});
    cases.push_back({"a caption must be a string, and the item needs a function", 8,
                     {Item({I(5), Fn({}, Seq({}))}), Item({S("No function")}), Item({S("Kept"), Fn({}, Seq({}))})},
                     {"Kept"}});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Code script = Seq({Let("m", New("ContextMenu", {})),
                                 Do(Call(Get(Var("m"), S("customItems")), "push", std::move(c.items))),
                                 Put(Var("_root"), S("menu"), Var("m"))});
        Player p(ClipMovie(c.version, script));
        std::vector<std::string> shown;
        for (const avm1::ContextMenuEntry& e : p.runner.PrepareContextMenu(nullptr).items) shown.push_back(e.caption);
        EXPECT_EQ(shown, c.shown);
    }

    // Enabled only by a boolean true; a separator only by a boolean true; a switch that is no
    // boolean leaves its group shown.
    const Code script = Seq(
        {Let("m", New("ContextMenu", {})),
         Do(Call(Get(Var("m"), S("customItems")), "push",
                 {Obj({{"caption", S("No enabled")}, {"onSelect", Fn({}, Seq({}))}}),
                  Obj({{"caption", S("Enabled as text")}, {"onSelect", Fn({}, Seq({}))}, {"enabled", S("yes")},
                         {"separatorBefore", I(1)}}),
                  Obj({{"caption", S("Enabled")}, {"onSelect", Fn({}, Seq({}))}, {"enabled", B(true)},
                         {"separatorBefore", B(true)}})})),
         Put(Get(Var("m"), S("builtInItems")), S("zoom"), I(0)), Put(Get(Var("m"), S("builtInItems")), S("loop"), B(false)),
         Put(Var("_root"), S("menu"), Var("m"))});
    Player p(ClipMovie(8, script));
    const avm1::ContextMenuModel model = p.runner.PrepareContextMenu(nullptr);
    ASSERT_EQ(model.items.size(), 3u);
    // These are plain objects, so the constructor's defaults don't apply: a missing enabled counts
    // as disabled, and "yes" and 1 are not converted.
    EXPECT_FALSE(model.items[0].enabled);
    EXPECT_FALSE(model.items[1].enabled);
    EXPECT_FALSE(model.items[1].separatorBefore);
    EXPECT_TRUE(model.items[2].enabled);
    EXPECT_TRUE(model.items[2].separatorBefore);
    // The number 0 does not hide zoom, but the boolean false does hide loop, so just that bit is
    // missing.
    EXPECT_EQ(model.builtIns, avm1::kMenuBuiltInAll & ~avm1::kMenuBuiltInLoop);
}

// Whether a caption may begin one of the player's items follows the player's root movie, not
// the movie on a level that the menu belongs to.
TEST(ContextMenuNatives, TheRootMoviesVersionJudgesCaptionsOfALevelsMenu) {
    struct Case {
        uint8_t rootVersion, levelVersion;
        std::vector<std::string> shown;
    };
    // "Zoom" is the start of a player's label, refused in version 11 and allowed in 10. With root
    // 11 and level 10 it goes; with the versions swapped it is shown, although the level's movie
    // is then version 11.
    const Case cases[] = {{11, 10, {"Hello"}}, {10, 11, {"Zoom", "Hello"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.rootVersion));
        Player p(ClipMovie(c.rootVersion, Seq({})));
        const Code script = Seq({Let("m", New("ContextMenu", {})),
                                 Do(Call(Get(Var("m"), S("customItems")), "push",
                                         {Item({S("Zoom"), Fn({}, Seq({}))}), Item({S("Hello"), Fn({}, Seq({}))})})),
                                 Put(Var("_root"), S("menu"), Var("m"))});
        const std::vector<uint8_t> bytes = ClipMovie(c.levelVersion, script);
        // level is declared after p and so destroyed before it, while the display list it points
        // to still exists.
        ScriptPlayer level(&p.list);
        level.isRootMovie = false;
        level.depth = 1;
        p.list.RegisterTimeline(&level);
        level.PushStreamData(bytes.data(), int32_t(bytes.size()));
        level.FinishStreamData();
        level.StreamComplete(true);
        // The level's own frame script hangs the menu on its _root, so queued scripts have to run
        // before the menu is asked for.
        p.runner.RunQueued();
        ASSERT_NE(level.rootObject, nullptr);
        std::vector<std::string> shown;
        for (const avm1::ContextMenuEntry& e : p.runner.PrepareContextMenu(level.rootObject).items)
            shown.push_back(e.caption);
        EXPECT_EQ(shown, c.shown);
    }
}

// A choice runs the function the item had when the menu was prepared: the first item's
// handler replaces the second's and clears the third's while the menu is up.
TEST(ContextMenuNatives, AChoiceRunsTheFunctionTheItemHadWhenTheMenuWasPrepared) {
    // Runs as the handler of "One" and reaches the other two items through the variables two and
    // three, which refer to the objects in customItems.
    const Code swap = Seq({Put(Var("two"), S("onSelect"), Tracing("replaced", {})), Put(Var("three"), S("onSelect"), N)});
    const Code script =
        Seq({Let("m", New("ContextMenu", {})), Let("two", Item({S("Two"), Tracing("two", {"o", "item"})})),
             Let("three", Item({S("Three"), Tracing("three", {})})),
             Do(Call(Get(Var("m"), S("customItems")), "push", {Item({S("One"), Fn({}, swap)}), Var("two"), Var("three")})),
             Put(Var("_root"), S("menu"), Var("m"))});
    Player p(ClipMovie(8, script));
    p.out.clear();
    ASSERT_EQ(p.runner.PrepareContextMenu(p.At(1)).items.size(), 3u);
    EXPECT_TRUE(p.runner.ChooseContextMenuItem(0));
    EXPECT_TRUE(p.runner.ChooseContextMenuItem(1));
    EXPECT_TRUE(p.runner.ChooseContextMenuItem(2));
    // "One" traces nothing itself. Getting "two" rather than "replaced", and "three" despite its
    // cleared handler, shows that the functions were fixed at preparation and that one prepared
    // menu serves several choices.
    EXPECT_EQ(p.out, "two\n_level0\n[object Object]\nthree\n");
    // The next menu has the new function, and no third item.
    p.out.clear();
    // Preparing again reads the items afresh; "Three" has no function now and is left out, while
    // "Two" keeps index 1.
    ASSERT_EQ(p.runner.PrepareContextMenu(p.At(1)).items.size(), 2u);
    EXPECT_TRUE(p.runner.ChooseContextMenuItem(1));
    EXPECT_EQ(p.out, "replaced\n");
}

}  // namespace

namespace {

// A choice follows the menu as it was shown: an item shown enabled runs though the movie
// disabled it since, one shown disabled does not though it was enabled since.
TEST(ContextMenuNatives, AChoiceFollowsTheEnabledStateTheMenuShowed) {
    const Code flip = Seq({Put(Var("two"), S("enabled"), B(false)), Put(Var("three"), S("enabled"), B(true))});
    const Code script =
        Seq({Let("m", New("ContextMenu", {})), Let("two", Item({S("Two"), Tracing("two", {})})),
             Let("three", Item({S("Three"), Tracing("three", {}), B(false), B(false)})),
             Do(Call(Get(Var("m"), S("customItems")), "push", {Item({S("One"), Fn({}, flip)}), Var("two"), Var("three")})),
             Put(Var("_root"), S("menu"), Var("m"))});
    Player p(ClipMovie(8, script));
    p.out.clear();
    const avm1::ContextMenuModel model = p.runner.PrepareContextMenu(p.At(1));
    ASSERT_EQ(model.items.size(), 3u);
    EXPECT_FALSE(model.items[2].enabled);
    EXPECT_TRUE(p.runner.ChooseContextMenuItem(0));
    EXPECT_TRUE(p.runner.ChooseContextMenuItem(1));
    // The script object says enabled by now, but the choice is checked against the state that was
    // shown.
    EXPECT_FALSE(p.runner.ChooseContextMenuItem(2));
    EXPECT_EQ(p.out, "two\n");
    // The next menu shows them as they are now.
    const avm1::ContextMenuModel next = p.runner.PrepareContextMenu(p.At(1));
    ASSERT_EQ(next.items.size(), 3u);
    EXPECT_FALSE(next.items[1].enabled);
    EXPECT_TRUE(next.items[2].enabled);
}

// The menu holds the clip it belongs to weakly: once the clip is removed, choosing an item of
// its menu does nothing.
TEST(ContextMenuNatives, AMenuWhoseClipWasRemovedDoesNothing) {
    const Code remove = Call(Var("dup"), "removeMovieClip", {});
    const Code script =
        Seq({Do(Call(Var("mc"), "duplicateMovieClip", {S("dup"), I(5)})), Let("m", New("ContextMenu", {})),
             Do(Call(Get(Var("m"), S("customItems")), "push",
                     {Item({S("Remove"), Fn({}, Seq({Do(remove)}))}), Item({S("After"), Tracing("after", {"o"})})})),
             Put(Var("dup"), S("menu"), Var("m"))});
    Player p(ClipMovie(8, script));
    p.out.clear();
    // Script depths start at 0x4000 on the display list, so depth 5 of duplicateMovieClip is found
    // at 0x4000 + 5 = 16389.
    ASSERT_NE(p.At(0x4000 + 5), nullptr);
    ASSERT_EQ(p.runner.PrepareContextMenu(p.At(0x4000 + 5)).items.size(), 2u);
    // The choice works while the clip lives and names _level0.dup as the owner; the refusals below
    // are measured against this.
    EXPECT_TRUE(p.runner.ChooseContextMenuItem(1));
    EXPECT_EQ(p.out, "after\n_level0.dup\n");
    p.out.clear();
    // The handler removes the clip that owns its own menu, and the choice still reports true
    // because the function ran.
    EXPECT_TRUE(p.runner.ChooseContextMenuItem(0));
    EXPECT_EQ(p.At(0x4000 + 5), nullptr);
    // No new menu was prepared, yet even index 0, which worked a moment ago, is refused now that
    // the owner is gone.
    EXPECT_FALSE(p.runner.ChooseContextMenuItem(1));
    EXPECT_FALSE(p.runner.ChooseContextMenuItem(0));
    EXPECT_EQ(p.out, "");
}

}  // namespace
