// The player window's classes driven directly on an X server of the test's own: the content
// view's keyboard and input-method paths into the player's text input, the window's mouse
// routing, and the controller's window geometry.
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gc/EnterFrame.h"
#include "gc/GC.h"
#include "host/PlatformSystem.h"
#include "kestrel/platform/host/KeySymbols.h"
#include "kestrel/platform/mac/MacViewClientWindowed.h"
#include "kestrel/platform/mac/MacWindowController.h"
#include "kestrel/platform/mac/QZContentView.h"
#include "kestrel/platform/mac/QZWindow.h"
#include "kestrel/platform/mac/StageBackgroundScreen.h"
#include "kestrel/platform/mac/View.h"
#include "kestrel/platform/mac/tests/DisplayedPlayer.h"

namespace {

using coreplayer::View;
using Range = QZ_QZContentView::Range;

// A text field that writes down what reaches it.
class RecordingText : public coreplayer::TextInputClient {
public:
    // Returning true tells the caller that the field took the text.
    bool InsertText(const std::u16string& text) override
    {
        calls.push_back("insert " + UTF8FromUTF16(text));
        return true;
    }
    void SetMarkedText(const std::u16string& text, int32_t start, int32_t end) override
    {
        // Kept so that MarkedRange can answer the content view's questions while a composition is
        // open.
        marked = text;
        calls.push_back("marked " + UTF8FromUTF16(text) + " " + std::to_string(start) + " " + std::to_string(end));
    }
    void ConfirmComposition(const std::u16string& text, bool commit) override
    {
        marked.clear();
        // With empty text the line has two spaces in a row, "confirm  drop", and the cases compare
        // against exactly that.
        calls.push_back("confirm " + UTF8FromUTF16(text) + (commit ? " commit" : " drop"));
    }
    // A fixed caret box in pixels, x from 10 to 30 and y from 5 to 25. The menu case relies on it
    // when it expects the menu at 10, 25.
    bool FirstRect(int32_t, int32_t, SRECT* pixels) override
    {
        *pixels = SRECT::Make(10, 30, 5, 25);
        return true;
    }
    bool MarkedRange(int32_t* start, int32_t* end) override
    {
        *start = 0;
        *end = int32_t(marked.size());
        // An empty composition counts as none, so the range is reported as absent although both
        // ends were written.
        return !marked.empty();
    }
    bool SelectedRange(int32_t* start, int32_t* end, bool* editable) override
    {
        *start = *end = 0;
        *editable = true;
        return true;
    }
    void SetSelectedRange(int32_t start, int32_t end) override
    {
        calls.push_back("select " + std::to_string(start) + " " + std::to_string(end));
    }
    bool Substring(int32_t, int32_t, std::u16string* out) override
    {
        *out = u"text";
        return true;
    }
    int32_t MovieVersion() const override { return version; }

    std::vector<std::string> calls;
    std::u16string marked;
    // Decides in endComposition whether a composition may be dropped: the cases see it end at
    // version 10 and stay at 5 and 4.
    int32_t version = 10;
};

// One player shown in a window of its own, with what its view delivers written down.
class WindowClasses : public WindowedViewTest {
protected:
    void SetUp() override
    {
        WindowedViewTest::SetUp();
        // A skip or a fatal failure in the base SetUp does not stop this function, so it has to be
        // checked before a window is made.
        if (IsSkipped() || HasFatalFailure()) return;
        movie.version = 15;
        MakeWindow(nullptr);
        // The view gets a plain pointer to a member of this fixture. Cases that change it put it
        // back when they are done.
        view->textInputClient = &text;
        view->inputObserver = [this](const char* what, const View& v) {
            std::string line = what;
            // Key lines carry the character code and the others the pointer's place, for example
            // "key down 97" and "mouse move 5,6".
            if (line.compare(0, 3, "key") == 0) line += " " + std::to_string(v.currentKey.charCode);
            else line += " " + std::to_string(v.mouse.x) + "," + std::to_string(v.mouse.y);
            seen.push_back(line);
        };
        window = controller->Window();
        contentView = window->getQZContentView();
    }
    // Builds a mouse event with the fields the window reads. The cases use button 1 for left, 2
    // for middle and 3 for right, and 0 where no button is involved.
    static HostMouseEvent Mouse(HostMouseEvent::Kind kind, int button, double x, double y, uint32_t modifiers = 0)
    {
        HostMouseEvent m;
        m.kind = kind;
        m.button = button;
        m.x = x;
        m.y = y;
        m.modifiers = modifiers;
        return m;
    }

    // The window shown and focused, its keys going through the toolkit's own compose tables,
    // whatever the desktop's input method.
    void UseTheToolkitsComposeTables()
    {
        // The content widget has no GDK window until it is realized, and made-up key events need
        // one, so the loop below waits for that.
        controller->SetVisible(true);
        GtkWidget* content = window->Host()->ContentView();
        while (!gtk_widget_get_realized(content)) g_main_context_iteration(nullptr, TRUE);
        // Turning the input method off still leaves the toolkit's dead keys and code point entry
        // working, which is what the composing cases depend on.
        ASSERT_TRUE(contentView->SetInputMethodEnabled(false));
        // The focus is reported directly to the window, without waiting for the desktop to grant
        // it.
        window->FocusChanged(true);
    }
    // A key pressed as the toolkit delivers it, input method first.
    void PressThroughTheInputMethod(guint keyval, guint state = 0)
    {
        GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
        e->key.state = state;
        // gdk_event_free drops a reference to the event's window, so the event must hold one of
        // its own; without g_object_ref the widget's window would lose a reference with each key.
        e->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window->Host()->ContentView())));
        e->key.keyval = keyval;
        e->key.time = GDK_CURRENT_TIME;
        // Only Control and Shift are carried over from the toolkit's state, being the two
        // modifiers the cases press.
        HostKeyEvent key = Key(keyval, gdk_keyval_to_unicode(keyval),
                               (state & GDK_CONTROL_MASK ? kModifierControl : 0) |
                                   (state & GDK_SHIFT_MASK ? kModifierShift : 0));
        // Points into the event made above and is valid until gdk_event_free, so keyDown has to
        // finish with it before returning.
        key.native = &e->key;
        contentView->keyDown(key);
        gdk_event_free(e);
    }

    RecordingText text;
    QZ_QZWindow* window = nullptr;
    QZ_QZContentView* contentView = nullptr;
    std::vector<std::string> seen;
};

using Lines = std::vector<std::string>;

TEST_F(WindowClasses, TypedTextReachesThePlayerAsKeysOrAsText)
{
    // One Latin-1 character typed by a key, with no composition open, goes to the player as a key
    // down and a key press. Text from outside a key, text longer than one character, or text that
    // ends a composition goes to the text field.
    struct Case {
        const char* name;
        bool composing;    // marked text exists before
        bool duringKey;    // the text comes from a key being interpreted
        std::u16string typed;
        Lines keys;        // what the view delivers as keys
        Lines textCalls;   // what reaches the text field
    } cases[] = {
        {"a letter typed", false, true, u"a", {"key down 97", "key press 97"}, {}},
        {"a letter from an input method outside a key", false, false, u"a", {}, {"insert a"}},
        {"a committed composition", true, true, u"a", {}, {"marked a 1 1", "confirm a commit"}},
        {"a character beyond Latin-1", false, false, u"\u4e2d", {}, {"insert \u4e2d"}},
        {"several characters", false, false, u"ab", {}, {"insert ab"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        text.calls.clear();
        text.marked.clear();
        if (c.composing) {
            // Opens a composition with a different letter and forgets the call it caused, so the
            // record holds what the key alone does: the marked text becomes "a" and is then
            // committed, with no key sent.
            contentView->setMarkedText(u"k", {}, Range{1, 0});
            text.calls.clear();
        }
        if (c.duringKey)
            EXPECT_TRUE(contentView->keyDown(Key(GDK_KEY_a, 'a'))); // a key made up without a toolkit event
        else
            contentView->insertText(c.typed);
        EXPECT_EQ(seen, c.keys);
        EXPECT_EQ(text.calls, c.textCalls);
    }
}

TEST_F(WindowClasses, ScriptsHearOfAKeyBeforeThePlayerActsOnIt)
{
    // The observer writes into the same list as the view's own input, so the list shows the order
    // between scripts and player.
    window->keyObserver = [this](const HostKeyEvent& event) { seen.push_back(event.down ? "scripts down" : "scripts up"); };
    window->KeyChanged(Key(GDK_KEY_a, 'a'));
    HostKeyEvent up = Key(GDK_KEY_a, 'a');
    up.down = false;
    window->KeyChanged(up);
    // Removed before the comparison, so nothing later in the fixture's life reports to it.
    window->keyObserver = nullptr;
    // The scripts' line comes before the player's for both halves of the key, and the key press
    // follows the key down without a second notice to the scripts.
    EXPECT_EQ(seen, (Lines{"scripts down", "key down 97", "key press 97", "scripts up", "key up 97"}));
}

TEST_F(WindowClasses, CompositionStartsEndsAndIsAbandoned)
{
    // The selection is a position and a length, so {2, 0} is a caret behind both letters and
    // reaches the field as "2 2".
    contentView->setMarkedText(u"ka", {{0, 2, true, false, false}}, Range{2, 0});
    ASSERT_NE(view->markedText, nullptr);
    EXPECT_EQ(*view->markedText, u"ka");
    EXPECT_TRUE(contentView->hasMarkedText());
    EXPECT_EQ(contentView->markedRange(), (Range{0, 2}));
    // Empty marked text with an empty selection ends the composition, dropping it.
    contentView->setMarkedText(u"", {}, Range{0, 0});
    EXPECT_EQ(view->markedText, nullptr);
    // The empty text is first passed on as marked text and only then confirmed as dropped. The
    // field sees both steps, in that order.
    EXPECT_EQ(text.calls, (Lines{"marked ka 2 2", "marked  0 0", "confirm  drop"}));
    EXPECT_FALSE(contentView->hasMarkedText());

    // Abandoning drops the text; a movie of version 5 or lower keeps its composition.
    struct Case {
        int32_t version;
        bool ends;
    } cases[] = {{10, true}, {5, false}, {4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        text.version = c.version;
        // Each version starts from a fresh composition of one letter, with the call that made it
        // removed from the record.
        contentView->setMarkedText(u"x", {}, Range{1, 0});
        text.calls.clear();
        // The result says whether the composition ended. For versions 5 and 4 it is false, the
        // field hears nothing and the view keeps its marked text.
        EXPECT_EQ(contentView->endComposition(true), c.ends);
        EXPECT_EQ(text.calls, c.ends ? Lines{"confirm x drop"} : Lines{});
        EXPECT_EQ(view->markedText == nullptr, c.ends);
        // A composition that was kept would still be there for the next case, so it is cleared by
        // hand.
        view->markedText.reset();
    }
    // A replacement range selects what the input method replaces.
    text.version = 10;
    text.calls.clear();
    // Position 3 and length 2, so the field is asked to select from 3 to 5.
    const Range replaced{3, 2};
    contentView->setMarkedText(u"y", {}, Range{1, 0}, &replaced);
    // The selection has to come before the marked text, because the new text takes the place of
    // what is selected.
    EXPECT_EQ(text.calls, (Lines{"select 3 5", "marked y 1 1"}));
}

TEST_F(WindowClasses, MarkedTextRunsBecomeClauses)
{
    using Run = QZ_QZContentView::MarkedRun;
    // A run gives its position, length, and whether it is underlined, thick and a clause. The
    // remaining columns say whether a clause comes out of it and with which end and flags.
    struct Case {
        const char* name;
        Run run;
        int32_t textLength;
        bool made, thick, isClause;
        int32_t end;
    } cases[] = {
        {"thick clause segment", {0, 2, true, true, true}, 4, true, true, true, 2},
        {"underlined without clause", {1, 2, true, false, false}, 4, true, false, false, 3},
        {"thick underline alone is not a clause", {0, 2, true, true, false}, 4, true, false, false, 2},
        {"not underlined", {0, 2, false, true, true}, 4, false, false, false, 0},
        {"run past the text is cut", {2, 9, true, false, true}, 4, true, false, true, 4},
        {"run after the text", {5, 1, true, false, true}, 4, false, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An underline is needed to get anything at all, and thickness counts only together with
        // the clause flag. The end is cut at the text's length: a run from 2 over 9 units in a
        // text of 4 ends at 4 and not 11.
        auto clauses = ClausesOfRuns({c.run}, c.textLength);
        ASSERT_EQ(clauses.size(), c.made ? 1u : 0u);
        // The other columns mean nothing when no clause was made, and reading clauses[0] would
        // then be out of bounds.
        if (!c.made) continue;
        EXPECT_EQ(clauses[0].start, c.run.location);
        EXPECT_EQ(clauses[0].end, c.end);
        EXPECT_EQ(clauses[0].thick, c.thick);
        EXPECT_EQ(clauses[0].isClause, c.isClause);
    }
}

TEST_F(WindowClasses, ADeadKeyComposesThroughTheInputMethod)
{
    ASSERT_NO_FATAL_FAILURE(UseTheToolkitsComposeTables());
    PressThroughTheInputMethod(GDK_KEY_dead_acute);
    // The letter completes the sequence the dead key began, so the two presses together give one
    // character.
    PressThroughTheInputMethod(GDK_KEY_e);
    // The accent waits as marked text; the composed letter commits the composition and is not
    // sent as a key.
    ASSERT_GE(text.calls.size(), 2u) << ::testing::PrintToString(text.calls);
    // Only the start of the line is compared, because how a waiting accent is displayed is left to
    // the toolkit.
    EXPECT_EQ(text.calls.front().compare(0, 7, "marked "), 0) << text.calls.front();
    EXPECT_EQ(text.calls.back(), "confirm \u00e9 commit") << ::testing::PrintToString(text.calls);
    // Neither of the two keys reaches the player as a key, since the composition used them both
    // up.
    EXPECT_EQ(seen, Lines{});
    EXPECT_EQ(view->markedText, nullptr);
}

TEST_F(WindowClasses, EscapeReachesThePlayerOnceUnlessTheInputMethodTypedText)
{
    ASSERT_NO_FATAL_FAILURE(UseTheToolkitsComposeTables());
    const std::string escapeDown = "key down " + std::to_string(kKeyEscape);
    // Escape may be ignored by the input method, used to cancel an entry, or answered with text.
    // The player gets the key once in the first two cases and not at all in the third.
    struct Case {
        const char* name;
        guint before, beforeState;  // a key that starts a composition first, or 0
        int downs;                   // key-downs of Escape the player gets
    } const cases[] = {
        {"the input method leaves it alone", 0, 0, 1},
        // The composition ends with nothing typed: the key still goes to the player.
        {"the input method takes it to cancel a code point's entry", GDK_KEY_U, GDK_CONTROL_MASK | GDK_SHIFT_MASK, 1},
        // The input method types the waiting accent instead.
        {"the input method types text for it", GDK_KEY_dead_grave, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The composition is started first and its traces are cleared, so what is counted below
        // comes from Escape alone.
        if (c.before) PressThroughTheInputMethod(c.before, c.beforeState);
        seen.clear();
        text.calls.clear();
        PressThroughTheInputMethod(GDK_KEY_Escape);
        int downs = 0;
        // Counts just the key-downs of Escape. Other lines may be there and do not fail the case.
        for (const std::string& line : seen) downs += line == escapeDown ? 1 : 0;
        EXPECT_EQ(downs, c.downs) << ::testing::PrintToString(seen) << ::testing::PrintToString(text.calls);
        // The key passed to keyDown was a local of the helper, so a pointer kept after the call
        // would refer to an object that is gone.
        EXPECT_EQ(contentView->currentKeyDownEvent(), nullptr);
        EXPECT_FALSE(contentView->hasMarkedText());
    }
}

TEST_F(WindowClasses, MouseButtonsReachTheViewAndTheContextMenu)
{
    std::vector<std::pair<int32_t, int32_t>> menus;
    // The menus are collected with their place. Opened from the mouse, they must not claim to come
    // from the keyboard.
    window->showContextMenu = [&](int32_t x, int32_t y, bool fromKeyboard) {
        EXPECT_FALSE(fromKeyboard);
        menus.push_back({x, y});
    };
    using M = HostMouseEvent;
    // The rows run in order on one window, so the menu count is a running total: 1 after the
    // control-click, still 1 after its release, 2 after the right button.
    struct Case {
        const char* name;
        M event;
        Lines lines;
        size_t menusShown;
    } cases[] = {
        {"enter", Mouse(M::kEnter, 0, 5, 6), {"mouse enter 0,0", "mouse move 5,6"}, 0},
        {"left down", Mouse(M::kDown, 1, 7.9, 8), {"mouse move 7,8", "mouse down 7,8"}, 0},
        {"left up", Mouse(M::kUp, 1, 7, 8), {"mouse up 7,8"}, 0},
        {"control-click is a right click", Mouse(M::kDown, 1, 12, 34, kModifierControl),
         {"mouse move 12,34", "right down 12,34"}, 1},
        {"its release is a plain up", Mouse(M::kUp, 1, 12, 34, kModifierControl), {}, 1},
        {"right down", Mouse(M::kDown, 3, 40, 41), {"mouse move 40,41", "right down 40,41"}, 2},
        {"middle down", Mouse(M::kDown, 2, 40, 41), {"middle down 40,41"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        // Fractions are cut off, so 7.9 arrives as 7. Entering is told with the old place 0,0 and
        // followed by a move to the new one. The release after a control-click yields no line,
        // because no left press was reported.
        window->MouseChanged(c.event);
        EXPECT_EQ(seen, c.lines);
        EXPECT_EQ(menus.size(), c.menusShown);
    }
    // The last menu opened at the right click's own place; the middle button that came later
    // opened none.
    EXPECT_EQ(menus.back(), (std::pair<int32_t, int32_t>{40, 41}));
}

TEST(KeyboardContextMenu, OpensBelowTheCaretInTheViewElseInItsMiddle)
{
    // The caret is in twips, 20 to a pixel: left 200 and bottom 800 give 10, 40. A bottom of 805
    // is 40.25 and rounds up to 41, while a left of 205 is 10.25 and stays 10.
    struct Case {
        const char* name;
        SRECT caret;  // twips of the view
        SPOINT at;
    } const cases[] = {
        {"no focused field", SRECT::Make(SRECT::kEmptyCoord, SRECT::kEmptyCoord, SRECT::kEmptyCoord, SRECT::kEmptyCoord), {200, 150}},
        {"below the caret's start", SRECT::Make(200, 240, 600, 800), {10, 40}},
        {"a part pixel down is the next pixel", SRECT::Make(205, 240, 600, 805), {10, 41}},
        {"a caret scrolled out of the view", SRECT::Make(9000, 9040, 600, 800), {200, 150}},
        {"a caret above the view", SRECT::Make(200, 240, -800, -600), {200, 150}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For a view of 400 by 300 the middle is 200, 150. A caret at 9000 twips is at pixel 450,
        // to the right of the view, and one ending at -600 is above it, so both use the middle.
        const SPOINT at = QZ_QZWindow::KeyboardContextMenuPoint(c.caret, 400, 300);
        EXPECT_EQ(at.x, c.at.x);
        EXPECT_EQ(at.y, c.at.y);
    }
}

// The Menu key and Shift+F10, as the toolkit delivers them to the content view, open the
// context menu from the keyboard: below the caret of the text that takes the typing, else in
// the middle of the view.
TEST_F(WindowClasses, TheMenuKeysOpenTheContextMenuFromTheKeyboard)
{
    struct Opened {
        int32_t x, y;
        bool fromKeyboard;
    };
    std::vector<Opened> menus;
    window->showContextMenu = [&](int32_t x, int32_t y, bool fromKeyboard) { menus.push_back({x, y, fromKeyboard}); };
    ASSERT_NO_FATAL_FAILURE(UseTheToolkitsComposeTables());
    GtkWidget* content = window->Host()->ContentView();
    // The toolkit's allocation is in its own units and the menu's place in device pixels, so the
    // middle is scaled. A width of 550 at scale 2 has its middle at pixel 550.
    const int32_t scale = std::max(gtk_widget_get_scale_factor(content), 1);
    const int32_t middleX = gtk_widget_get_allocated_width(content) * scale / 2;
    const int32_t middleY = gtk_widget_get_allocated_height(content) * scale / 2;
    GdkKeymap* keymap = gdk_keymap_get_for_display(gtk_widget_get_display(content));
    // A key pressed and released as the desktop's keyboard sends it.
    auto press = [&](guint keyval, guint state) {
        // Looks up a physical key that gives the wanted symbol, so the event can carry a real key
        // code and group. False means that this keyboard has no such key.
        GdkKeymapKey* keys = nullptr;
        gint count = 0;
        if (!gdk_keymap_get_entries_for_keyval(keymap, keyval, &keys, &count) || count == 0) return false;
        // Press and release are both sent, and the menu must still open just once.
        for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
            GdkEvent* e = gdk_event_new(type);
            e->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(content)));
            e->key.keyval = keyval;
            e->key.state = state;
            e->key.hardware_keycode = guint16(keys[0].keycode);
            e->key.group = guint8(keys[0].group);
            e->key.time = GDK_CURRENT_TIME;
            // Delivers the event to the widget at once, so the menu list is already up to date
            // when press returns.
            gtk_widget_event(content, e);
            gdk_event_free(e);
        }
        g_free(keys);
        return true;
    };
    struct Case {
        const char* name;
        // F10 is tried with and without Shift to show that the modifier decides, and the letter
        // shows that ordinary keys open nothing.
        guint keyval, state;
        bool typing;  // a text takes the typing (its caret's box: 10..30, 5..25)
        bool opens;
        int32_t x, y;  // where, when it opens
    } const cases[] = {
        {"the Menu key in a text", GDK_KEY_Menu, 0, true, true, 10, 25},
        {"Shift+F10 in a text", GDK_KEY_F10, GDK_SHIFT_MASK, true, true, 10, 25},
        {"the Menu key", GDK_KEY_Menu, 0, false, true, middleX, middleY},
        {"Shift+F10", GDK_KEY_F10, GDK_SHIFT_MASK, false, true, middleX, middleY},
        {"F10 alone", GDK_KEY_F10, 0, false, false, 0, 0},
        {"a letter", GDK_KEY_m, 0, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a client there is no caret to ask for, which sends the menu to the middle of the
        // view.
        view->textInputClient = c.typing ? &text : nullptr;
        menus.clear();
        // Leaves the whole test as skipped; the missing key is a matter of the X server's keyboard
        // and not of the window.
        if (!press(c.keyval, c.state)) GTEST_SKIP() << "the X server's keyboard has no key for " << c.name;
        // The size is checked before menus[0] is read, and a second menu from the key's release
        // would fail here too.
        ASSERT_EQ(menus.size(), c.opens ? 1u : 0u);
        if (!c.opens) continue;
        EXPECT_TRUE(menus[0].fromKeyboard);
        EXPECT_EQ(menus[0].x, c.x);
        EXPECT_EQ(menus[0].y, c.y);
    }
    view->textInputClient = &text;
}

TEST_F(WindowClasses, LeavingTheWindow)
{
    using M = HostMouseEvent;
    // Leaving is told as a move to the last place and then a leave. While a button is held the
    // leave is held back, so a drag can go on outside, and in full screen nothing is told.
    struct Case {
        const char* name;
        bool fullScreen, buttonHeld;
        Lines lines;
    } cases[] = {
        {"windowed", false, false, {"mouse move 300,20", "mouse leave 300,20"}},
        {"windowed while dragging", false, true, {"mouse move 300,20"}},
        {"full screen", true, false, {}},
    };
    auto* client = static_cast<MacViewClientWindowed*>(view->Client());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->MouseChanged(Mouse(M::kEnter, 0, 1, 1));
        if (c.buttonHeld) window->MouseChanged(Mouse(M::kDown, 1, 2, 2));
        client->fullScreen = c.fullScreen;
        seen.clear();
        // Reset just before the event, so that finding it true below can only come from the leave.
        player->mouseOutsideWindow = false;
        window->MouseChanged(Mouse(M::kLeave, 0, 300, 20));
        EXPECT_EQ(seen, c.lines);
        // The player is told that the pointer is outside in each of the three cases, even where
        // the view hears nothing.
        EXPECT_TRUE(player->mouseOutsideWindow);
        client->fullScreen = false;
        // Lets go of the button after each case so that none starts with one held.
        window->MouseChanged(Mouse(M::kUp, 1, 2, 2));
    }
}

// While the movie holds the pointer, moves reach the view as how far the pointer went, and a
// pointer that did not move sends nothing.
TEST_F(WindowClasses, AHeldPointerMovesTheViewByItsMovementOnly)
{
    auto* client = static_cast<MacViewClientWindowed*>(view->Client());
    client->fullScreen = true;
    // The lock is requested with full screen on, and the assertion makes sure it was granted
    // before any movement is compared.
    view->SetMouseLock(true);
    ASSERT_TRUE(view->IsMouseLocked());
    using M = HostMouseEvent;
    // The event's own place stays at 0,0, so the numbers the view reports can only have come from
    // the movement.
    auto held = [](double dx, double dy) {
        M m = Mouse(M::kMove, 0, 0, 0);
        m.locked = true;
        m.movementX = dx;
        m.movementY = dy;
        return m;
    };
    // The last row is an event that has a place but no movement. With the pointer held the place
    // is ignored, so nothing is sent.
    struct Case {
        const char* name;
        M event;
        Lines lines;
    } cases[] = {
        {"a held move", held(5, -3), {"mouse move 5,-3"}},
        {"another one", held(-2, 4), {"mouse move -2,4"}},
        {"no movement", held(0, 0), {}},
        {"a place without movement", Mouse(M::kMove, 0, 60, 70), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        window->MouseChanged(c.event);
        EXPECT_EQ(seen, c.lines);
    }
    // Let go, moves are where the pointer is again.
    view->SetMouseLock(false);
    client->fullScreen = false;
    seen.clear();
    // The same kind of event that was ignored under the lock is now reported with its place.
    window->MouseChanged(Mouse(M::kMove, 0, 20, 30));
    EXPECT_EQ(seen, Lines{"mouse move 20,30"});
}

TEST_F(WindowClasses, TheFocusObserverHearsTheWindowsFocus)
{
    std::vector<bool> heard;
    window->focusObserver = [&](bool focused) { heard.push_back(focused); };
    window->FocusChanged(true);
    window->FocusChanged(false);
    // The observer refers to a local list, so it is taken off before that list goes away.
    window->focusObserver = nullptr;
    EXPECT_EQ(heard, (std::vector<bool>{true, false}));
}

// The player counts itself inside user input while a key or a button reaches it, the move to
// a button's point included, and not for moves, the wheel or the pointer's crossings.
TEST_F(WindowClasses, KeysAndButtonsAreUserInputMovesAndTheWheelAreNot)
{
    // Replaces the fixture's observer with one that writes the depth of the input count at the
    // moment the event arrives.
    view->inputObserver = [this](const char* what, const View&) {
        seen.push_back(std::string(what) + " " + std::to_string(player->userInputDepth));
    };
    HostKeyEvent keyUp = Key(GDK_KEY_a, 'a');
    keyUp.down = false;
    // A modifier has no character, so it gives a key down without a key press.
    HostKeyEvent shift = Key(GDK_KEY_Shift_L, 0, kModifierShift);
    using M = HostMouseEvent;
    struct Case {
        const char* name;
        // Each input is a function because it has to run inside the loop, after the record was
        // cleared.
        std::function<void()> input;
        Lines lines;
    } cases[] = {
        {"a typed key", [&] { window->KeyChanged(Key(GDK_KEY_a, 'a')); }, {"key down 1", "key press 1"}},
        {"its release", [&] { window->KeyChanged(keyUp); }, {"key up 1"}},
        {"a command key", [&] { window->KeyChanged(Key(GDK_KEY_Left, 0)); }, {"key down 1", "key press 1"}},
        {"a modifier", [&] { window->KeyChanged(shift); }, {"key down 1"}},
        {"a move", [&] { window->MouseChanged(Mouse(M::kMove, 0, 5, 6)); }, {"mouse move 0"}},
        {"a press", [&] { window->MouseChanged(Mouse(M::kDown, 1, 7, 8)); }, {"mouse move 1", "mouse down 1"}},
        {"a release", [&] { window->MouseChanged(Mouse(M::kUp, 1, 7, 8)); }, {"mouse up 1"}},
        {"a right press", [&] { window->MouseChanged(Mouse(M::kDown, 3, 9, 10)); }, {"mouse move 1", "right down 1"}},
        {"a middle press", [&] { window->MouseChanged(Mouse(M::kDown, 2, 9, 10)); }, {"middle down 1"}},
        {"the wheel", [&] { window->MouseChanged(Mouse(M::kWheel, 0, 5, 6)); }, {"mouse wheel 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        c.input();
        // The same "mouse move" shows 0 when the pointer merely moves and 1 when it leads up to a
        // button, since the count is raised before that move is sent.
        EXPECT_EQ(seen, c.lines);
        // Whatever the input raised must be lowered again by the time the window's call returns.
        EXPECT_EQ(player->userInputDepth, 0);
        EXPECT_FALSE(player->InUserInput());
    }
}

// The primary contact of a touch is the mouse, unless the movie asked otherwise, after the
// scripts heard of the touch; other contacts and gestures make no mouse events.
TEST_F(WindowClasses, ThePrimaryContactOfATouchIsTheMouse)
{
    // Each line holds the place as well as the input depth, so a touch can be compared with the
    // mouse in both respects.
    view->inputObserver = [this](const char* what, const View& v) {
        seen.push_back(std::string(what) + " " + std::to_string(v.mouse.x) + "," + std::to_string(v.mouse.y) + " " +
                       std::to_string(player->userInputDepth));
    };
    bool asMouse = true;
    // Asked through a variable that each row sets, so one run covers a movie that wants touches as
    // mouse events and one that does not.
    window->touchActsAsMouse = [&] { return asMouse; };
    window->touchObserver = [&](const HostTouchEvent& e) { seen.push_back("scripts touch " + std::to_string(e.id)); };
    window->gestureObserver = [&](const HostGestureEvent&) { seen.push_back("scripts gesture"); };
    // Makes a contact with the Control modifier set, which on a mouse press would have turned it
    // into a right click.
    auto touch = [](HostTouchEvent::Kind kind, int32_t id, double x, double y, bool primary) {
        HostTouchEvent t;
        t.kind = kind;
        t.id = id;
        t.x = x;
        t.y = y;
        t.primary = primary;
        t.modifiers = kModifierControl;  // not a right click for all that
        return t;
    };
    using T = HostTouchEvent;
    // The rows build on one another. Contact 1 goes down, moves and lifts; contact 2 is not
    // primary and stays with the scripts; contact 4 is called off, which still releases the mouse
    // button so that it does not stay down.
    struct Case {
        const char* name;
        HostTouchEvent event;
        bool asMouse;
        Lines lines;
    } cases[] = {
        {"down", touch(T::kBegin, 1, 20, 30, true), true, {"scripts touch 1", "mouse move 20,30 1", "mouse down 20,30 1"}},
        {"another finger", touch(T::kBegin, 2, 60, 30, false), true, {"scripts touch 2"}},
        {"moved", touch(T::kUpdate, 1, 25, 35, true), true, {"scripts touch 1", "mouse move 25,35 0"}},
        {"up", touch(T::kEnd, 1, 25, 35, true), true, {"scripts touch 1", "mouse up 25,35 1"}},
        {"down, the movie keeping touches apart", touch(T::kBegin, 3, 40, 40, true), false, {"scripts touch 3"}},
        {"down again", touch(T::kBegin, 4, 40, 40, true), true, {"scripts touch 4", "mouse move 40,40 1", "mouse down 40,40 1"}},
        {"called off", touch(T::kCancel, 4, 40, 40, true), true, {"scripts touch 4", "mouse up 40,40 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        asMouse = c.asMouse;
        window->TouchChanged(c.event);
        // The scripts' line is first in each row, and a touch that only moves has depth 0, as a
        // plain mouse move does.
        EXPECT_EQ(seen, c.lines);
    }
    seen.clear();
    window->GestureChanged(HostGestureEvent());
    EXPECT_EQ(seen, Lines{"scripts gesture"});
    window->touchObserver = nullptr;
    window->gestureObserver = nullptr;
}

TEST_F(WindowClasses, TheUserInputCountNestsAndNeverGoesBelowZero)
{
    // A scope without a player is allowed and must do nothing, both here and when it ends with the
    // test.
    CorePlayer::UserInputScope none(nullptr);
    {
        CorePlayer::UserInputScope outer(player.get());
        {
            CorePlayer::UserInputScope inner(player.get());
            // Two scopes open at once count as two, so leaving the inner one keeps the player
            // inside user input.
            EXPECT_EQ(player->userInputDepth, 2);
        }
        EXPECT_TRUE(player->InUserInput());
        // Something set the count back while the input was being told.
        player->userInputDepth = 0;
    }
    // The outer scope ended with the count already at 0. It stops there instead of going to -1,
    // which would have thrown off the next input's count.
    EXPECT_EQ(player->userInputDepth, 0);
}

TEST_F(WindowClasses, WheelStepsRoundUp)
{
    // Rounding is toward the larger number: 0.3 becomes 1 and 2.2 becomes 3, but -0.3 becomes 0
    // and -1.5 becomes -1. A small negative turn therefore makes no step.
    struct Case {
        double deltaY;
        int32_t steps;
    } cases[] = {{0.3, 1}, {-0.3, 0}, {-1.5, -1}, {1, 1}, {-1, -1}, {2.2, 3}};
    for (const Case& c : cases) EXPECT_EQ(QZ_QZWindow::WheelDelta(c.deltaY), c.steps) << c.deltaY;
}

TEST_F(WindowClasses, TheControllerMakesTheWindowForTheMovie)
{
    EXPECT_EQ(controller->GetTitle(), u"test.swf \u2014 Kestrel Player");
    gint w = 0, h = 0;
    // The movie's size is set as the content widget's size request, which can be read before the
    // window is shown.
    gtk_widget_get_size_request(window->Host()->ContentView(), &w, &h);
    EXPECT_EQ(w, 550);
    EXPECT_EQ(h, 400);
    // The last character lies outside the basic plane and takes two UTF-16 units, so this also
    // shows that a surrogate pair comes back whole.
    controller->SetTitle(u"caf\u00e9 \U0001F600");
    EXPECT_EQ(controller->GetTitle(), u"caf\u00e9 \U0001F600");

    // Visibility follows the requests unless it is locked.
    EXPECT_FALSE(controller->IsVisible());
    // While the lock is on, a request to show the window has no effect; it takes a request made
    // after the lock is lifted.
    controller->visibilityLocked2 = true;
    controller->SetVisible(true);
    EXPECT_FALSE(controller->IsVisible());
    controller->visibilityLocked2 = false;
    controller->SetVisible(true);
    EXPECT_TRUE(controller->IsVisible());

    // The titles of movie URLs: the document's name, then the application's.
    struct Case {
        const char* url;
        const char* name;
    } cases[] = {
        {"file:///movies/a b.swf", "a b.swf"},
        {"file:///movies/a%20b%2541.swf", "a b%41.swf"},
        {"FILE:///x.swf", "x.swf"},
        {"file://localhost/srv/m.swf", "m.swf"},
        {"file:///srv/we%23ird%3F.swf?x=1", "we#ird?.swf"},
        {"http://example.com/m.swf?q=1#top", "m.swf"},
        {"https://example.com/dir/", "example.com"},
        {"http://example.com", "example.com"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MacWindowController::DocumentName(c.url), c.name) << c.url;
        EXPECT_EQ(MacWindowController::TitleForURL(c.url), std::string(c.name) + " \u2014 Kestrel Player") << c.url;
    }
}

TEST_F(WindowClasses, WindowEdgesMoveTheContentArea)
{
    controller->SetVisible(true);
    GtkWidget* content = window->Host()->ContentView();
    while (!gtk_widget_get_mapped(content)) g_main_context_iteration(nullptr, TRUE);
    // The X server moves and sizes windows in its own time. This runs the main loop for up to 2000
    // short rounds without blocking, so a change that does not come fails the comparison instead
    // of hanging the test.
    auto settle = [&](auto&& done) {
        for (int i = 0; i < 2000 && !done(); ++i) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
    };
    // A rectangle read and written back leaves the window where it was; an edge setter moves
    // only its edge.
    SRECT before;
    controller->GetWindowRect(&before);
    // Moving the left edge by 40 must shift the area as a whole: the top stays where it was and
    // the width is still 550.
    controller->SetX(before.xmin + 40);
    SRECT after;
    settle([&] {
        controller->GetWindowRect(&after);
        return after.xmin == before.xmin + 40;
    });
    EXPECT_EQ(after.xmin, before.xmin + 40);
    EXPECT_EQ(after.ymin, before.ymin);
    EXPECT_EQ(after.xmax - after.xmin, 550);
    controller->SetHeight(100);
    settle([&] {
        controller->GetWindowRect(&after);
        return after.ymax - after.ymin == 100;
    });
    EXPECT_EQ(after.ymax - after.ymin, 100);
    // Changing the height moves the bottom edge, so the top is where it was.
    EXPECT_EQ(after.ymin, before.ymin);

    // In full screen the movie cannot resize its window.
    auto* client = static_cast<MacViewClientWindowed*>(view->Client());
    client->fullScreen = true;
    // The request is ignored, not put off: the size asked for is still 550 wide, and the same call
    // works once full screen is over.
    controller->ResizeContent(300, 200);
    gint w = 0, h = 0;
    gtk_widget_get_size_request(content, &w, &h);
    EXPECT_EQ(w, 550);
    client->fullScreen = false;
    controller->ResizeContent(300, 200);
    gtk_widget_get_size_request(content, &w, &h);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 200);
}

TEST(PlatformWindowEdges, SettersKeepTheSizeOrMoveTheFarEdge)
{
    // Replaces reading and writing the bounds with a rectangle in memory, so the edge setters of
    // the base class run without a real window.
    class Fake : public PlatformWindow {
    public:
        Fake() : PlatformWindow(nullptr) {}
        void GetBounds(SRECT* r) override { *r = rect; }
        void SetBounds(const SRECT* r) override { rect = *r; }
        // Left 10, right 110, top 20, bottom 70: an area 100 wide and 50 high.
        SRECT rect = SRECT::Make(10, 110, 20, 70);
    };
    struct Case {
        const char* name;
        // The setter under test, held as a member pointer so that one loop can run all four.
        void (PlatformWindow::*set)(int32_t);
        int32_t value;
        SRECT expected;
    } cases[] = {
        {"x", &PlatformWindow::SetX, 50, SRECT::Make(50, 150, 20, 70)},
        {"y", &PlatformWindow::SetY, -5, SRECT::Make(10, 110, -5, 45)},
        {"width", &PlatformWindow::SetWidth, 30, SRECT::Make(10, 40, 20, 70)},
        {"height 0", &PlatformWindow::SetHeight, 0, SRECT::Make(10, 110, 20, 20)},
    };
    for (const Case& c : cases) {
        Fake f;
        (f.*c.set)(c.value);
        // Setting x or y moves both edges: x 50 gives 50 to 150. Setting a size moves the far
        // edge: width 30 gives 10 to 40. A height of 0 is accepted and leaves top and bottom both
        // at 20.
        EXPECT_EQ(f.rect, c.expected) << c.name;
    }
    PlatformWindowOptions options;
    EXPECT_EQ(options.settings[0] + options.settings[1] + options.settings[2], 0);
    // Of the four default flags the first is off and the others are on, so code that fills in
    // options starts from a mixed state.
    EXPECT_FALSE(options.flags[0]);
    EXPECT_TRUE(options.flags[1] && options.flags[2] && options.flags[3]);
}

}  // namespace

namespace {

TEST_F(WindowClasses, InputMethodsOnAndOff)
{
    auto* client = static_cast<MacViewClientWindowed*>(view->Client());
    // The call reports success for turning input methods off as well as on; the state itself is
    // read back separately.
    EXPECT_TRUE(client->SetIMEEnabled(false));
    EXPECT_FALSE(client->IsIMEEnabled());
    // Without input methods the keyboard types in the user's language.
    EXPECT_STREQ(client->GetIMEConversionMode(), QZ_QZContentView::ConversionModeForLanguage(PlatformGetUILanguage()));
    EXPECT_TRUE(client->SetIMEEnabled(true));
    EXPECT_TRUE(client->IsIMEEnabled());
    // The desktop's input methods are not switched to a mode from here.
    for (const char* mode : {"KOREAN", "JAPANESE_HIRAGANA", "BOGUS", ""}) EXPECT_FALSE(client->SetIMEConversionMode(mode));
    // Nor does GTK's input context take a composition string or a conversion request.
    EXPECT_FALSE(client->SetIMECompositionString("ka"));
    // These requests report failure instead of pretending to have worked, so a caller can tell
    // that nothing was converted.
    EXPECT_FALSE(client->DoIMEConversion());

    // The region is ignored, whether it follows a hyphen or an underscore. Japanese gives UNKNOWN
    // like other unlisted languages, and a null language is accepted and gives the same.
    struct Case {
        const char* language;
        const char* mode;
    } cases[] = {{"en", "ALPHANUMERIC_HALF"}, {"en_gb", "ALPHANUMERIC_HALF"}, {"zh-CN", "CHINESE"},
                 {"zh-TW", "CHINESE"},        {"ko", "KOREAN"},                {"ja", "UNKNOWN"},
                 {"fr", "UNKNOWN"},           {nullptr, "UNKNOWN"}};
    for (const Case& c : cases)
        EXPECT_STREQ(QZ_QZContentView::ConversionModeForLanguage(c.language), c.mode) << (c.language ? c.language : "");
}

}  // namespace

namespace {

// A screen that notes in which entry each frame it gives the view is drawn.
class EntryNotingScreen final : public StageBackgroundScreen {
public:
    // The base gets the address of a member that is set up after it, so that address must not be
    // read through during construction.
    EntryNotingScreen() : StageBackgroundScreen(&colour_) {}
    // Notes the state at the moment the view collects its rectangles and then lets the base
    // answer, so drawing goes on as usual.
    int CollectDirtyRects(SRECT* rects) override
    {
        // Records which collector is current on this thread and whether an entry frame is open,
        // the two things an abort needs to find its way out.
        drawn.push_back({corvex::GC::getCurrentGC(), corvex::EnterFrame::current() != nullptr});
        return StageBackgroundScreen::CollectDirtyRects(rects);
    }
    struct Entry {
        corvex::GC* collector;
        bool inFrame;
    };
    std::vector<Entry> drawn;

private:
    uint32_t colour_ = 0x336699;
};

// Uses a software window with a screen that reports its surroundings, where the other window cases
// pass no screen.
class WindowDelegates : public WindowedViewTest {
protected:
    void SetUp() override
    {
        WindowedViewTest::SetUp();
        // The base may have skipped or failed, in which case there is nothing to build a window
        // on.
        if (IsSkipped() || HasFatalFailure()) return;
        MakeSoftwareWindow(&screen);
        window = controller->Window();
    }
    // Belongs to the fixture; the window gets its address, so a case can read the record
    // afterwards.
    EntryNotingScreen screen;
    QZ_QZWindow* window = nullptr;
};

// The frame a resize draws is drawn as every frame of the player is: inside its entry, with its
// collector entered, so that an out-of-memory abort ends the callback rather than the process.
TEST_F(WindowDelegates, AResizeDrawsInsideThePlayersEntry)
{
    controller->SetVisible(true);
    // Waits for the window to be ready for drawing, with a limit on the rounds so that a window
    // that is not shown ends in the assertion below and not in an endless loop.
    for (int i = 0; i < 4000 && !window->Host()->CanDraw(); ++i) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
    ASSERT_TRUE(window->Host()->IsVisible());
    // Showing the window may already have drawn frames. They are dropped so that the record covers
    // the resize alone.
    screen.drawn.clear();
    // Called directly, as the toolkit would on a resize, with no entry opened by the test. Any
    // entry found in the record was therefore opened on the way to the drawing.
    window->windowDidResize();
    // Without this the loop below would pass even if the resize had drawn nothing.
    ASSERT_FALSE(screen.drawn.empty());
    for (const EntryNotingScreen::Entry& e : screen.drawn) {
        EXPECT_EQ(e.collector, gc.get());
        EXPECT_TRUE(e.inFrame);
    }
    // The entry must be closed again when the callback returns, or later code on this thread would
    // seem to run inside the player.
    EXPECT_EQ(corvex::EnterFrame::current(), nullptr);
}

}  // namespace
