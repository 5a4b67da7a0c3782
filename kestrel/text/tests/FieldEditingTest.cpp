// Editing a text field without a movie: selection, typing with restrict and maximum length,
// the key bindings and their commands, word moves, deletion around surrogate pairs, the
// clipboard (a stand-in for the desktop's), the Edit menu, composition, and bad positions.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/LoadMovie.h"
#include "kestrel/swf/tests/RecordingHost.h"
#include "kestrel/swf/tests/support/FontWriter.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "kestrel/text/field/EditText.h"
#include "kestrel/text/field/TextFormatRecord.h"
#include "kestrel/text/tests/DeviceFontTest.h"
#include "kestrel/text/tests/SystemLocale.h"

namespace {

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// The field's text with line ends as the field keeps them (LF), for checking insertions.
std::string Raw(const EditText& f) { return Narrow(f.GetTextRange(0, f.TextLength(), 0)); }

struct Field {
    EditText f{nullptr};
    explicit Field(const char16_t* text, uint32_t flags = 0) {
        f.flags |= flags;
        f.SetText(text, false);
    }
};

// A field of a movie of `version`, made without a definition.
struct MovieField {
    RecordingHost host;
    ScriptPlayer movie{&host};
    std::unique_ptr<EditText> field;
    explicit MovieField(int32_t version) {
        movie.version = version;
        field = std::make_unique<EditText>(nullptr, &movie);
    }
    // The field in 12-point Times Roman over (0, 0)-(width, height) twips, holding `text`.
    EditText& Times(int32_t width, int32_t height, const char16_t* text) {
        field->caretCharFormat.font = "Times Roman";
        field->caretCharFormat.size = -240;
        field->SetDefinedBounds(SRECT::Make(0, width, 0, height));
        field->SetText(text, false);
        return *field;
    }
};

FieldKey Special(int32_t code, bool shift = false, bool option = false, bool command = false, bool control = false) {
    FieldKey k;
    k.code = code;
    k.special = true;
    k.shift = shift;
    k.option = option;
    k.command = command;
    k.control = control;
    return k;
}

FieldKey Typed(char16_t c) {
    FieldKey k;
    k.code = c;
    return k;
}

// A clipboard of the test's own, put in place for the life of the object.
struct TestClipboard : FieldClipboard {
    std::optional<std::string> text;
    int32_t writes = 0;
    FieldClipboard* previous = nullptr;
    TestClipboard() { previous = FieldClipboard::Set(this); }
    ~TestClipboard() override { FieldClipboard::Set(previous); }
    bool HasText() override { return text.has_value(); }
    std::optional<std::string> GetText(int32_t) override { return text; }
    void SetText(const std::string& bytes, int32_t) override {
        text = bytes;
        ++writes;
    }
};

TEST(FieldSelection, EndsAreCutToTheText) {
    struct Case {
        int32_t start, end, wantStart, wantEnd;
    } cases[] = {
        {5, 5, 3, 3}, {-4, 2, 0, 2}, {INT32_MAX, INT32_MIN, 3, 0}, {2, 1, 2, 1}, {1, 3, 1, 3},
    };
    for (const Case& c : cases) {
        Field t(u"abc");
        t.f.SetSelection(c.start, c.end);
        EXPECT_EQ(t.f.selectionStart, c.wantStart) << c.start << "," << c.end;
        EXPECT_EQ(t.f.caretIndex, c.wantEnd) << c.start << "," << c.end;
        EXPECT_EQ(t.f.SelectionMin(), std::min(c.wantStart, c.wantEnd));
    }
    // An empty selection at 0 is not remembered.
    Field t(u"abc");
    t.f.SetSelection(1, 2);
    t.f.SetSelection(0, 0);
    EXPECT_EQ(t.f.savedSelectionStart, 1);
    EXPECT_EQ(t.f.savedCaretIndex, 2);
}

TEST(FieldInput, RestrictAcceptsRangesEscapesAndExclusions) {
    struct Case {
        const char16_t* restrict;
        const char16_t* typed;
        const char* inserted;
    } cases[] = {
        {u"a-z", u"Qq5", "qq"},     // the other case of a letter when it is accepted
        {u"^0-9", u"a5b", "ab"},    // everything but the digits
        {u"^", u"a5-", "a5-"},      // a lone caret accepts everything
        {u"A-Z-", u"Ab-", "AB"},    // a trailing minus adds nothing
        {u"\\-", u"a-", "-"},       // an escaped minus is the minus itself
        {u"0-9\\^", u"1^a", "1^"},  // an escaped caret
        {u"a-c-e", u"d5f", "d5F"},  // after a range the next one starts from 0
        {u"z-a", u"az", "z"},       // a range running backwards adds nothing
        {u"", u"abc", ""},          // an empty restrict accepts nothing
    };
    for (const Case& c : cases) {
        Field t(u"");
        t.f.SetRestrict(std::u16string(c.restrict));
        for (const char16_t* p = c.typed; *p; ++p) t.f.HandleKey(Typed(*p));
        EXPECT_EQ(Raw(t.f), c.inserted) << Narrow(c.restrict);
    }
}

TEST(FieldInput, RestrictIsForTheUserAndNoneLiftsIt) {
    Field t(u"");
    t.f.SetRestrict(std::u16string(u"0-9"));
    // A script's insertion is not filtered.
    t.f.ReplaceSelection(u"ab1", false, false);
    EXPECT_EQ(Raw(t.f), "ab1");
    ASSERT_TRUE(t.f.GetRestrict());
    EXPECT_EQ(Narrow(*t.f.GetRestrict()), "0-9");
    // Setting no restrict accepts everything again and reads back as none.
    t.f.SetRestrict(std::nullopt);
    EXPECT_FALSE(t.f.GetRestrict());
    t.f.TypeCharacter('x');
    EXPECT_EQ(Raw(t.f), "ab1x");
}

// An empty restrict text is no restrict text: before version 9 it lifts nothing and sets
// nothing (a field without a restrict keeps none, one with a restrict keeps it, emptied, and
// accepts everything); from version 9 on it is a restrict that accepts nothing.
TEST(FieldInput, AnEmptyRestrictIsNoneBeforeVersion9) {
    struct Case {
        int32_t version;
        const char16_t* before;  // null: no restrict set first
        bool readsBack;
        const char* typed;
    } cases[] = {
        {8, nullptr, false, "a"},
        {8, u"0-9", true, "a"},
        {9, nullptr, true, ""},
        {9, u"0-9", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << (c.before ? " after a restrict" : ""));
        MovieField made(c.version);
        EditText& f = *made.field;
        if (c.before) f.SetRestrict(std::u16string(c.before));
        f.SetRestrict(std::u16string());
        ASSERT_EQ(f.GetRestrict().has_value(), c.readsBack);
        if (c.readsBack) EXPECT_TRUE(f.GetRestrict()->empty());
        f.HandleKey(Typed(u'a'));
        EXPECT_EQ(Raw(f), c.typed);
    }
}

TEST(FieldInput, MaximumLengthLimitsTypingOnly) {
    Field typed(u"abcd");
    typed.f.maxChars = 5;
    typed.f.SetSelection(4, 4);
    typed.f.ReplaceSelection(u"xyz", true, false);
    EXPECT_EQ(Raw(typed.f), "abcdx");
    EXPECT_EQ(typed.f.caretIndex, 5);
    Field scripted(u"abcd");
    scripted.f.maxChars = 5;
    scripted.f.SetSelection(4, 4);
    scripted.f.ReplaceSelection(u"xyz", false, false);
    EXPECT_EQ(Raw(scripted.f), "abcdxyz");
}

TEST(FieldInput, InsertedLineBreaksSplitTheLine) {
    Field t(u"1234", EditText::kMultiline);
    t.f.SetSelection(2, 2);
    t.f.ReplaceSelection(u"xy\ncd", false, false);
    EXPECT_EQ(Raw(t.f), "12xy\ncd34");
    EXPECT_EQ(t.f.caretIndex, 7);
    EXPECT_EQ(t.f.LineCount(), 2);
    EXPECT_EQ(t.f.GetLineOfChar(t.f.caretIndex), 1);
    // A selection is replaced.
    t.f.SetSelection(0, 4);
    t.f.ReplaceSelection(u"Z", true, false);
    EXPECT_EQ(Raw(t.f), "Z\ncd34");
    EXPECT_EQ(t.f.caretIndex, 1);
}

TEST(FieldInput, ReadOnlyFieldsTakeNothing) {
    Field t(u"ab", EditText::kReadOnly);
    EXPECT_TRUE(t.f.TypeCharacter('x'));
    EXPECT_FALSE(t.f.HandleKey(Typed('x')));
    EXPECT_FALSE(t.f.HandleKey(Special(8)));
    EXPECT_EQ(Raw(t.f), "ab");
}

TEST(FieldInput, OverwriteModeReplacesUntilTheLineEnds) {
    Field t(u"abc");
    t.f.SetSelection(1, 1);
    EXPECT_FALSE(t.f.HandleKey(Special(5)));  // Insert toggles and reports unhandled
    EXPECT_FALSE(EditText::InsertMode());
    t.f.HandleKey(Typed('x'));
    t.f.HandleKey(Typed('y'));
    t.f.HandleKey(Typed('z'));
    t.f.HandleKey(Special(5));
    EXPECT_TRUE(EditText::InsertMode());
    EXPECT_EQ(Raw(t.f), "axyz");
}

// Overwriting goes by characters: a surrogate pair, typed or in the text, is one character.
TEST(FieldInput, OverwriteTakesASurrogatePairAsOneCharacter) {
    const std::u16string pair = {char16_t(0xD83D), char16_t(0xDE00)};
    struct Case {
        const char* name;
        std::u16string text;
        int32_t caret;
        std::u16string typed;
        int32_t maxChars;
        std::u16string want;
    } const cases[] = {
        {"pair over a letter", u"ab", 0, pair, 0, pair + u"b"},
        {"letter over a pair", pair + u"b", 0, u"x", 0, u"xb"},
        {"pair over a pair", u"a" + pair + u"b", 1, pair, 0, u"a" + pair + u"b"},
        {"pair at the line end", u"ab", 2, pair, 0, u"ab" + pair},
        {"pair before a line feed", u"a\nb", 1, pair, 0, u"a" + pair + u"\nb"},
        {"pair over a letter at the limit", u"ab", 0, pair, 2, u"ab"},
        {"pair over a letter below the limit", u"ab", 0, pair, 3, pair + u"b"},
        {"letter over a pair at the limit", pair + u"b", 0, u"x", 3, u"xb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Field t(c.text.c_str(), EditText::kMultiline);
        t.f.maxChars = c.maxChars;
        EditText::SetInsertMode(false);
        t.f.SetSelection(c.caret, c.caret);
        t.f.ReplaceSelection(c.typed, true, false);
        EditText::SetInsertMode(true);
        EXPECT_EQ(t.f.GetTextRange(0, t.f.TextLength(), 0), c.want);
        EXPECT_EQ(t.f.TextLength(), int32_t(c.want.size()));
    }
}

TEST(FieldKeys, BindingsMoveSelectAndDelete) {
    struct Case {
        const char* name;
        const char16_t* text;
        uint32_t flags;
        int32_t start, caret;
        FieldKey key;
        bool handled;
        const char* text2;
        int32_t wantStart, wantCaret;
    } cases[] = {
        {"left", u"abcd", 0, 2, 2, Special(1), true, "abcd", 1, 1},
        {"left collapses a selection", u"abcd", 0, 1, 3, Special(1), true, "abcd", 1, 1},
        {"shift left extends", u"abcd", 0, 2, 2, Special(1, true), true, "abcd", 2, 1},
        {"right at the end", u"abcd", 0, 4, 4, Special(2), true, "abcd", 4, 4},
        {"right collapses to the larger end", u"abcd", 0, 3, 1, Special(2), true, "abcd", 3, 3},
        {"word left from inside a word", u"foo, bar", 0, 7, 7, Special(1, false, true), true, "foo, bar", 5, 5},
        {"word left again skips the gap", u"foo, bar", 0, 5, 5, Special(1, false, true), true, "foo, bar", 0, 0},
        {"word right takes the comma and skips the space", u"foo, bar", 0, 0, 0, Special(2, false, true), true,
         "foo, bar", 5, 5},
        {"command option left is not bound", u"foo", 0, 2, 2, Special(1, false, true, true), false, "foo", 2, 2},
        {"command left goes to the line start", u"foo", 0, 2, 2, Special(1, false, false, true), true, "foo", 0, 0},
        {"control shift right selects to the line end", u"foo", 0, 1, 1, Special(2, true, false, false, true), true,
         "foo", 1, 3},
        {"home", u"abc", 0, 2, 2, Special(3), true, "abc", 0, 0},
        {"shift end", u"abc", 0, 1, 1, Special(4, true), true, "abc", 1, 3},
        {"backspace", u"abc", 0, 2, 2, Special(8), true, "ac", 1, 1},
        {"backspace at the start", u"abc", 0, 0, 0, Special(8), true, "abc", 0, 0},
        {"backspace deletes a selection", u"abcd", 0, 1, 3, Special(8), true, "ad", 1, 1},
        {"forward delete", u"abc", 0, 1, 1, Special(6), true, "ac", 1, 1},
        {"option backspace deletes the word", u"foo bar", 0, 7, 7, Special(8, false, true), true, "foo ", 4, 4},
        {"return in a single line", u"ab", 0, 1, 1, Special(13), false, "ab", 1, 1},
        {"return in a multiline field", u"ab", EditText::kMultiline, 1, 1, Special(13), true, "a\nb", 2, 2},
        {"select all", u"abc", 0, 1, 1, Special(12), true, "abc", 0, 3},
        {"clear", u"abcd", 0, 1, 3, Special(7), true, "ad", 1, 1},
        {"clear without a selection", u"abcd", 0, 1, 1, Special(7), false, "abcd", 1, 1},
        {"tab is not bound", u"ab", 0, 1, 1, Special(18), false, "ab", 1, 1},
        {"no moves in a field that cannot be selected", u"ab", EditText::kNoSelect, 1, 1, Special(1), false, "ab", 1,
         1},
        {"typing with command types nothing", u"ab", 0, 1, 1,
         [] {
             FieldKey k = Typed('x');
             k.command = true;
             return k;
         }(),
         false, "ab", 1, 1},
        {"up on the first line collapses", u"abc", 0, 0, 2, Special(14), true, "abc", 2, 2},
        {"down on the last line collapses", u"abc", 0, 0, 2, Special(15), true, "abc", 2, 2},
        {"option up goes to the paragraph start", u"ab\ncd", EditText::kMultiline, 5, 5, Special(14, false, true), true,
         "ab\ncd", 3, 3},
        {"command down goes to the end", u"ab\ncd", EditText::kMultiline, 0, 0, Special(15, false, false, true), true,
         "ab\ncd", 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Field t(c.text, c.flags);
        t.f.SetSelection(c.start, c.caret);
        EXPECT_EQ(t.f.HandleKey(c.key), c.handled);
        EXPECT_EQ(Raw(t.f), c.text2);
        EXPECT_EQ(t.f.selectionStart, c.wantStart);
        EXPECT_EQ(t.f.caretIndex, c.wantCaret);
    }
}

TEST(FieldKeys, ACaretNeverStopsInsideASurrogatePair) {
    // a, U+1F600 as a pair, b.
    const char16_t text[] = {u'a', 0xD83D, 0xDE00, u'b', 0};
    Field t(text);
    t.f.SetSelection(3, 3);
    t.f.HandleKey(Special(1));
    EXPECT_EQ(t.f.caretIndex, 1);
    t.f.HandleKey(Special(2));
    EXPECT_EQ(t.f.caretIndex, 3);
    t.f.HandleKey(Special(8));
    EXPECT_EQ(Raw(t.f), "ab");
    EXPECT_EQ(t.f.caretIndex, 1);
    Field forward(text);
    forward.f.SetSelection(1, 1);
    forward.f.HandleKey(Special(6));
    EXPECT_EQ(Raw(forward.f), "ab");
}

// Words of Chinese, Japanese and Korean text end by the movie's version: from version 10 on
// after any ideograph, whatever follows (the ideographic comma too); before, a line may not
// start with the comma, so the word takes it.
TEST(FieldKeys, WordEndsFollowTheVersionsBreakRule) {
    const struct {
        int32_t version;
        int32_t wordEnd;
    } cases[] = {{9, 2}, {10, 1}, {43, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        MovieField made(c.version);
        EditText& f = *made.field;
        f.SetText(u"\u4E2D\u3001\u6587 abc", false);
        EXPECT_EQ(f.FindWordEndAfter(0), c.wordEnd);
        f.SelectByMode(1, 0, 0);
        EXPECT_EQ(f.SelectionMax(), c.wordEnd);
        // Latin words are the same in every version.
        f.SelectByMode(1, 5, 5);
        EXPECT_EQ(f.SelectionMin(), 4);
        EXPECT_EQ(f.SelectionMax(), 7);
        EXPECT_EQ(f.FindWordStartBefore(7), 4);
    }
}

// Words of a version 5 field in a double-byte font holding Shift-JIS codes end where the legacy
// sets allow a break, under a double-byte system code page only: the kana before an
// ideographic comma takes it. Elsewhere only spaces and hyphens end them.
TEST(FieldKeys, WordEndsOfShiftJisTextFollowTheLegacySets) {
    const struct {
        const char* locale;
        bool doubleByte;
        int32_t wordEnd;
    } cases[] = {{"ja_JP.UTF-8", true, 2}, {"ja_JP.UTF-8", false, 3}, {"C", true, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + (c.doubleByte ? " double-byte" : " single-byte"));
        SystemLocale locale(c.locale);
        MovieField made(5);
        EditText& f = *made.field;
        if (c.doubleByte) f.caretCharFormat.style |= CharFormat::kDoubleByte;
        f.SetText(u"\x82A0\x8141\x82A2 abc", false);
        EXPECT_EQ(f.FindWordEndAfter(0), c.wordEnd);
    }
}

TEST(FieldKeys, CommandsByName) {
    Field t(u"ab");
    EXPECT_FALSE(t.f.RunCommand("NoSuchCommand"));
    EXPECT_FALSE(t.f.RunCommand(nullptr));
    EXPECT_FALSE(t.f.RunCommand("selectall"));  // names are exact
    EXPECT_TRUE(t.f.RunCommand("SelectAll"));
    EXPECT_EQ(t.f.caretIndex, 2);
    EXPECT_TRUE(t.f.RunCommand("InsertNonBreakingSpace"));
    EXPECT_EQ(t.f.GetTextRange(0, 1)[0], char16_t(0xA0));
}

// The platform hears every key of a password field, and decides whether Select All counts as
// a drag selection.
TEST(FieldKeys, ThePlatformHearsPasswordKeysAndJudgesSelectAll) {
    struct Client : EditTextClient {
        std::vector<bool> keys;
        bool drags = false;
        void PasswordKey(bool special) override { keys.push_back(special); }
        bool SelectAllDrags() override { return drags; }
    } client;
    Field plain(u"ab"), secret(u"cd", EditText::kPassword);
    plain.f.client = &client;
    secret.f.client = &client;
    plain.f.HandleKey(Special(1));
    EXPECT_TRUE(client.keys.empty());
    secret.f.HandleKey(Special(1));
    secret.f.HandleKey(Typed(u'x'));
    EXPECT_EQ(client.keys, (std::vector<bool>{true, false}));
    EXPECT_TRUE(plain.f.HandleKey(Special(12)));
    EXPECT_FALSE(plain.f.dragSelecting);
    client.drags = true;
    EXPECT_TRUE(plain.f.HandleKey(Special(12)));
    EXPECT_TRUE(plain.f.dragSelecting);
}

TEST(FieldClipboardUse, CopyCutPasteAndTheEditMenu) {
    TestClipboard clip;
    Field t(u"ab\ncd", EditText::kMultiline);
    t.f.SetSelection(1, 1);
    t.f.RunCommand("Copy");
    EXPECT_EQ(clip.writes, 0);  // nothing selected, nothing copied
    t.f.SetSelection(1, 4);
    EXPECT_TRUE(t.f.RunCommand("Copy"));
    ASSERT_TRUE(clip.text);
    EXPECT_EQ(*clip.text, "b\rc");  // line feeds go out as carriage returns
    EXPECT_TRUE(t.f.RunCommand("Cut"));
    EXPECT_EQ(Raw(t.f), "ad");
    // A lone CR comes in as LF, CR LF stays (this field is of the newest version).
    clip.text = "x\ry\r\nz";
    EXPECT_TRUE(t.f.RunCommand("Paste"));
    EXPECT_EQ(Raw(t.f), "ax\ny\nzd");  // the CR of the pair is kept, and not read out
    EXPECT_EQ(t.f.TextLength(), 8);
    // A single line takes the lines joined.
    Field single(u"");
    clip.text = "1\r2\n3";
    EXPECT_TRUE(single.f.Paste());
    EXPECT_EQ(Raw(single.f), "123");
    // Nothing on the clipboard: Paste cannot run; the operation still reports true.
    clip.text.reset();
    EXPECT_FALSE(single.f.RunCommand("Paste"));
    EXPECT_TRUE(single.f.Paste());
}

TEST(FieldClipboardUse, EditMenuStates) {
    TestClipboard clip;
    Field readOnly(u"abc", EditText::kReadOnly);
    readOnly.f.SetSelection(0, 2);
    EXPECT_EQ(readOnly.f.GetEditMenuState(), 36);
    Field password(u"abc", EditText::kPassword);
    password.f.SetSelection(0, 2);
    EXPECT_EQ(password.f.GetEditMenuState(), 48);
    EXPECT_FALSE(password.f.RunCommand("Copy"));
    EXPECT_FALSE(password.f.RunCommand("Cut"));
    clip.text = "x";
    EXPECT_EQ(password.f.GetEditMenuState(), 56);
    Field plain(u"abc");
    plain.f.SetSelection(1, 2);
    EXPECT_EQ(plain.f.GetEditMenuState(), 32 | 4 | 2 | 16 | 8);
    Field noSelect(u"abc", EditText::kNoSelect);
    EXPECT_EQ(noSelect.f.GetEditMenuState(), 0);
}

TEST(FieldComposition, MarkedTextIsReplacedThenCommitted) {
    Field t(u"ab");
    t.f.SetSelection(1, 1);
    // A commit without a composition is ignored.
    EXPECT_FALSE(t.f.CommitInputMethodText(u"z"));
    t.f.SetComposition(u"k", 1, 1);
    EXPECT_EQ(Raw(t.f), "akb");
    EXPECT_EQ(t.f.compositionStart, 1);
    EXPECT_EQ(t.f.compositionEnd, 2);
    t.f.SetComposition(u"ka", 2, 2);
    EXPECT_EQ(Raw(t.f), "akab");
    EXPECT_EQ(t.f.caretIndex, 3);
    EXPECT_TRUE(t.f.CommitInputMethodText(u"K"));
    EXPECT_EQ(Raw(t.f), "aKb");
    EXPECT_EQ(t.f.compositionStart, 0);
    EXPECT_EQ(t.f.compositionEnd, 0);
    EXPECT_EQ(t.f.caretIndex, 2);
    EXPECT_TRUE(t.f.textEdited);
}

using FieldCompositionView = WithDeviceFonts<::testing::Test>;

TEST_F(FieldCompositionView, TheComposedCaretIsScrolledIntoView) {
    MovieField t(8);
    EditText& f = t.Times(1200, 400, u"");
    const std::u16string marked = u"abcdefghijklmnopqrstuvwxyz";
    f.SetComposition(marked, int32_t(marked.size()), int32_t(marked.size()));
    ASSERT_EQ(f.caretIndex, int32_t(marked.size()));
    // The single line is far wider than the field: it scrolls to show the composed caret.
    ASSERT_GT(f.GetMaxScrollH(), 0);
    EXPECT_GT(f.scrollH, 0);
    EXPECT_LE(f.MeasureLine(0, f.caretIndex, nullptr, false) - f.scrollH, f.bounds.xmax);
}

// The input method's side of a composition: a press outside the composed text has it commit
// (as the view's does, with the text it composed); a press inside tells it where.
struct CommittingInputMethod : EditTextClient {
    EditText* field = nullptr;
    int32_t commits = 0;
    std::vector<std::pair<int32_t, int32_t>> places;
    void CommitComposition() override {
        ++commits;
        field->CommitInputMethodText(u"ka");
    }
    void SelectInComposition(int32_t start, int32_t end) override { places.emplace_back(start, end); }
};

// Unless the input method ends its composition, its next update is typed once more at the new
// caret beside the text it composed before.
TEST_F(FieldCompositionView, APressOutsideTheComposedTextHasTheInputMethodCommitIt) {
    MovieField t(8);
    EditText& f = t.Times(4000, 400, u"hello");
    CommittingInputMethod ime;
    ime.field = &f;
    f.client = &ime;
    f.SetSelection(0, 0);
    f.SetComposition(u"ka", 2, 2);
    ASSERT_EQ(Raw(f), "kahello");
    const int32_t y = f.bounds.ymin + 100;
    f.HandleMouse(f.bounds.xmin + 1, y, EditText::kMousePress, 1);
    f.HandleMouse(f.bounds.xmin + 1, y, EditText::kMouseRelease, 1);
    EXPECT_EQ(ime.places, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}}));
    EXPECT_EQ(ime.commits, 0);
    EXPECT_LT(f.compositionStart, f.compositionEnd);
    f.HandleMouse(f.bounds.xmax - 20, y, EditText::kMousePress, 1);
    f.HandleMouse(f.bounds.xmax - 20, y, EditText::kMouseRelease, 1);
    EXPECT_EQ(ime.commits, 1);
    EXPECT_TRUE(f.textEdited);
    EXPECT_EQ(f.compositionStart, f.compositionEnd);
    EXPECT_EQ(Raw(f), "kahello");
    EXPECT_EQ(f.caretIndex, 7);
    f.client = nullptr;
}

// The highlight of a selection: black with the focus, grey without it, and none without it
// for code that hides unfocused selections unless alwaysShowSelection asks for them.
TEST_F(FieldCompositionView, AnUnfocusedSelectionShowsUnlessTheCodeHidesIt) {
    const struct {
        bool focused, alwaysShow, hidden;
        std::optional<uint32_t> highlight;
    } cases[] = {
        {true, false, false, 0xFF000000u}, {true, false, true, 0xFF000000u},
        {false, false, false, 0xFF555555u}, {false, false, true, std::nullopt},
        {false, true, true, 0xFF555555u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.focused << c.alwaysShow << c.hidden);
        MovieField t(10);
        t.field->caretCharFormat.color = 0xFF0000FF;
        EditText& f = t.Times(4000, 400, u"hello");
        f.OnFocusChanged(c.focused);
        f.alwaysShowSelection = c.alwaysShow;
        f.unfocusedSelectionHidden = c.hidden;
        f.SetSelection(1, 3);
        std::vector<PlacedGlyph> glyphs;
        std::vector<FieldRect> under, over;
        f.CollectDrawing(&glyphs, &under, &over);
        std::optional<uint32_t> highlight;
        for (const FieldRect& r : under)
            if (!r.frame) highlight = r.color;
        EXPECT_EQ(highlight, c.highlight);
        ASSERT_EQ(glyphs.size(), 5u);
        // Selected text shows white on the highlight only.
        EXPECT_EQ(glyphs[1].color, c.highlight ? 0xFFFFFFFFu : 0xFF0000FFu);
        EXPECT_EQ(glyphs[0].color, 0xFF0000FFu);
    }
}

// The input method's runs are underlined under the composed text, each a unit short of its
// ends: plain marked text grey and thick, a clause black, thick while it is converted. Without
// runs the composition is highlighted instead.
TEST_F(FieldCompositionView, TheInputMethodsRunsAreUnderlinedInPlaceOfTheHighlight) {
    MovieField t(10);
    EditText& f = t.Times(4000, 800, u"xy");
    f.SetSelection(1, 1);
    f.compositionRuns = {{0, 2, true, true}, {2, 3, false, true}, {3, 4, false, false}, {4, 9, false, true}};
    f.SetComposition(u"abcd", 4, 4);
    ASSERT_EQ(Raw(f), "xabcdy");
    std::vector<PlacedGlyph> glyphs;
    std::vector<FieldRect> under, over;
    f.CollectDrawing(&glyphs, &under, &over);
    EXPECT_TRUE(under.empty());
    const int32_t bottom = f.bounds.ymin + f.GetLineMetrics(0).ascent + f.GetLineMetrics(0).descent;
    auto x = [&](int32_t pos) { return int32_t(f.MeasureLine(0, pos, nullptr, false)); };
    const struct {
        int32_t from, to, width;
        uint32_t color;
    } expected[] = {
        {1, 3, 40, 0xFF000000u}, {3, 4, 20, 0xFF000000u}, {4, 5, 40, 0xFF555555u},
        // The last run goes past the composed text: it ends with it.
    };
    ASSERT_EQ(over.size(), 3u);
    for (size_t k = 0; k < over.size(); ++k) {
        SCOPED_TRACE(k);
        const auto& e = expected[k];
        EXPECT_EQ(over[k].rect, SRECT::Make(x(e.from) + 20, x(e.to) - 20, bottom - e.width, bottom));
        EXPECT_EQ(over[k].color, e.color);
    }
    // Committed, the runs go with the composition.
    f.CommitInputMethodText(u"abcd");
    EXPECT_TRUE(f.compositionRuns.empty());
    f.SetComposition(u"e", 1, 1);
    under.clear();
    over.clear();
    glyphs.clear();
    f.CollectDrawing(&glyphs, &under, &over);
    ASSERT_EQ(under.size(), 1u);
    EXPECT_EQ(under[0].color, 0xFFE1DD55u);
    EXPECT_TRUE(over.empty());
}

// Quick presses at one place in a version 10 field: a single click, a double click (the word),
// a triple click (the paragraph), then a single click again, and so on.
TEST_F(FieldCompositionView, AFourthQuickPressStartsOverWithASingleClick) {
    MovieField t(10);
    t.field->flags |= EditText::kMultiline;
    EditText& f = t.Times(8000, 800, u"one two\rthree");
    const int32_t x = int32_t(f.MeasureLine(0, 5, nullptr, false)), y = f.bounds.ymin + 100;
    const int32_t selected[] = {0, 3, 7, 0, 3, 7};
    for (size_t k = 0; k < std::size(selected); ++k) {
        SCOPED_TRACE(k);
        f.HandleMouse(x, y, EditText::kMousePress, k == 0 ? 1 : 2);
        f.HandleMouse(x, y, EditText::kMouseRelease, -1);
        EXPECT_EQ(f.SelectionMax() - f.SelectionMin(), selected[k]);
    }
}

TEST(FieldFocus, LosingTheFocusCollapsesTheSelection) {
    Field t(u"abc");
    t.f.OnFocusChanged(true);
    EXPECT_TRUE(t.f.HasFocus());
    EXPECT_TRUE(t.f.CaretVisible());
    t.f.SetCaretPhase(false);
    EXPECT_FALSE(t.f.CaretVisible());
    t.f.SetSelection(1, 3);
    t.f.OnFocusChanged(false);
    EXPECT_EQ(t.f.selectionStart, 0);
    EXPECT_EQ(t.f.caretIndex, 0);
    EXPECT_FALSE(t.f.CaretVisible());
    // The remembered selection comes back.
    t.f.RestoreSelection();
    EXPECT_EQ(t.f.selectionStart, 1);
    EXPECT_EQ(t.f.caretIndex, 3);
    Field shown(u"abc");
    shown.f.alwaysShowSelection = true;
    shown.f.SetSelection(1, 3);
    shown.f.OnFocusChanged(false);
    EXPECT_EQ(shown.f.caretIndex, 3);
}

TEST(FieldBadInput, PositionsPastTheEndNegativeOrHuge) {
    Field t(u"abcdef");
    t.f.DeleteText(4, 2);
    EXPECT_EQ(Raw(t.f), "abcdef");
    t.f.DeleteText(-10, 1);
    EXPECT_EQ(Raw(t.f), "bcdef");
    t.f.DeleteText(3, INT32_MAX);
    EXPECT_EQ(Raw(t.f), "bcd");
    EXPECT_EQ(Narrow(t.f.GetTextRange(INT32_MIN, INT32_MAX)), "bcd");
    EXPECT_EQ(Narrow(t.f.GetTextRange(10, 20)), "");
    EXPECT_FALSE(t.f.ReplaceRange(-1, 2, u"x"));
    EXPECT_FALSE(t.f.ReplaceRange(2, 1, u"x"));
    EXPECT_TRUE(t.f.ReplaceRange(1, INT32_MAX, u"x"));
    EXPECT_EQ(Raw(t.f), "bx");
    t.f.SetScrollV(INT32_MAX);
    t.f.SetScrollH(INT32_MIN);
    t.f.ScrollByWheel(INT32_MIN);
    t.f.ScrollByWheel(INT32_MAX);
    EXPECT_EQ(t.f.scrollV, 0);
    EXPECT_EQ(t.f.scrollH, 0);
    EXPECT_EQ(t.f.FindWordEndAfter(INT32_MAX), 3);
    EXPECT_EQ(t.f.FindWordStartBefore(INT32_MIN), 0);
    EXPECT_EQ(t.f.OffsetAtX(-1, 0), 0);
    EXPECT_EQ(t.f.OffsetAtX(99, 0), 0);
    EXPECT_FALSE(t.f.HandleMouse(0, 0, 7, 1));
    EXPECT_FALSE(t.f.HandleKey(Special(INT32_MIN)));
    EXPECT_FALSE(t.f.HandleKey(Typed(0)));
    EXPECT_EQ(Raw(t.f), "bx");
}

TEST(FieldText, BytesOfEachVersion) {
    Field t(u"a\u00E9\u4E2D");
    EXPECT_EQ(t.f.GetTextBytes(0, 3), "a\xC3\xA9\xE4\xB8\xAD");
    const char16_t lone[] = {u'x', 0xD800, 0};
    Field broken(lone);
    EXPECT_EQ(broken.f.GetTextBytes(0, 2), "x\xEF\xBF\xBD");
    Field typed(u"");
    typed.f.InsertText(std::string("ok\0no", 5), true);
    EXPECT_EQ(Raw(typed.f), "ok");
}

// UTF-8 cut short at its end ends the text there: what the conversion marks the cut with is
// no character of the field.
TEST(FieldText, BytesEndingInACutSequenceLeaveNoZeroUnit) {
    const struct {
        const char* name;
        std::string bytes;
        std::u16string want;
    } cases[] = {
        {"two-byte lead", "ab\xC3", u"ab"},
        {"three-byte lead and one more", "ab\xE4\xB8", u"ab"},
        {"four-byte lead", "\xC3\xA9\xF0", u"\u00E9"},
        {"only a lead", "\xE4", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Field typed(u"");
        typed.f.InsertText(c.bytes, true);
        EXPECT_EQ(typed.f.GetTextRange(0, typed.f.TextLength(), 0), c.want);
        EXPECT_EQ(typed.f.TextLength(), int32_t(c.want.size()));
        Field set(u"x");
        set.f.SetTextBytes(c.bytes, false);
        EXPECT_EQ(set.f.GetTextRange(0, set.f.TextLength(), 0), c.want);
    }
}

// Old movies' inserted bytes are system code-page text: a lead byte of a double-byte code
// page joins its trail byte, a lead byte with no trail is dropped.
TEST(FieldText, InsertedBytesOfOldMoviesFollowTheCodePage) {
    struct Case {
        const char* locale;
        std::u16string want;
    } const cases[] = {
        {"ja_JP.UTF-8", u"a\u82A0b"},
        {"ko_KR.UTF-8", u"a\x82\xA0" u"b\x82"},
        {"C", u"a\x82\xA0" u"b\x82"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        SystemLocale locale(c.locale);
        MovieField made(5);
        made.field->InsertText("a\x82\xA0" "b\x82", false);
        EXPECT_EQ(made.field->GetTextRange(0, made.field->TextLength(), 0), c.want);
    }
}

// A field's definition as character 2 of a movie, 150 by 20 pixels, after the tags `before`
// adds; the movie runs ActionScript 3 when `script3`.
std::unique_ptr<Loaded> LoadDefinition(swftest::EditTextSpec field, bool script3,
                                       const std::function<void(swftest::SwfBuilder&)>& before = nullptr) {
    swftest::SwfBuilder b(10);
    if (before) before(b);
    field.id = 2;
    field.bounds = {0, 3000, 0, 400};
    field.height = 300;
    b.Tag(stagDefineEditText, swftest::DefineEditTextBody(field));
    b.ShowFrame().End();
    std::unique_ptr<Loaded> loaded = Load(b.Build(), 0);
    loaded->movie->isScript3 = script3;
    return loaded;
}

// A field's definition names its face by font id, or in ActionScript 3 movies by the font
// class, in place of any id; other movies that name no font start from Times Roman.
TEST(FieldDefinition, TheFontComesByIdOrByClass) {
    struct Case {
        const char* what;
        bool script3;
        std::optional<uint16_t> fontId;
        std::optional<std::string> fontClass;
        const char* face;
        int32_t size;
    } const cases[] = {
        {"a registered class", true, {}, "FaceClass", "Named", -300},
        {"a class of no font", true, {}, "Other", "", -300}, // the face stays as it was
        {"a class outside ActionScript 3", false, {}, "FaceClass", "Times Roman", -240},
        {"an id", true, 3, {}, "Named", -300},
        {"an id beside the class flag", true, 3, "", "", -300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        swftest::EditTextSpec field;
        field.fontId = c.fontId;
        field.fontClass = c.fontClass;
        std::unique_ptr<Loaded> loaded = LoadDefinition(field, c.script3, [](swftest::SwfBuilder& b) {
            swftest::FontSpec font;
            font.id = 3;
            font.name = "Named";
            font.glyphs = swftest::SquareGlyphs({'a'}, 400, 500);
            b.Tag(stagDefineFont2, swftest::DefineFont2Body(font));
        });
        loaded->host.classes["FaceClass"] = 3;
        loaded->host.classes["Other"] = 2;
        const CharacterDef* definition = loaded->movie->FindCharacter(2);
        ASSERT_NE(definition, nullptr);
        EditText f(definition);
        EXPECT_EQ(f.caretCharFormat.font, c.face);
        EXPECT_EQ(f.caretCharFormat.size, c.size);
    }
}

// The face and style come from the font's own record: its flags byte (bold, italic and the
// double-byte bit; the last alone in HTML fields) or a font-info record's, whose small-text and
// double-byte flags mean double-byte. The face ends at a NUL kept inside the name's length.
TEST(FieldDefinition, TheFaceAndStyleComeFromTheFontsRecord) {
    constexpr uint16_t kHtml = 0x0200;
    struct Case {
        const char* what;
        bool info; // a DefineFont with its font-info record, else a DefineFont2
        std::string name;
        uint8_t fontFlags;
        uint16_t fieldFlags;
        const char* face;
        uint32_t style;
    } const cases[] = {
        {"font flags 0x43", false, "Named", 0x43, 0, "Named", 0x43},
        {"font flags 0x43 in HTML", false, "Named", 0x43, kHtml, "Named", 0x40},
        {"a stored terminator", false, std::string("Named\0", 6), 0, 0, "Named", 0},
        {"info flags 0x26", true, "Info", 0x26, 0, "Info", 0x43},
        {"info flags 0x06", true, "Info", 0x06, 0, "Info", 0x03},
        {"info flags 0x26 in HTML", true, "Info", 0x26, kHtml, "Info", 0x40},
        {"an info name's terminator", true, std::string("Info\0", 5), 0, 0, "Info", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        swftest::EditTextSpec field;
        field.fontId = 3;
        field.flags = c.fieldFlags;
        std::unique_ptr<Loaded> loaded = LoadDefinition(field, false, [&c](swftest::SwfBuilder& b) {
            const std::vector<swftest::Glyph> glyphs = swftest::SquareGlyphs({'a'}, 400, 500);
            if (c.info) {
                b.Tag(stagDefineFont, swftest::DefineFontBody(3, glyphs));
                b.Tag(stagDefineFontInfo, swftest::DefineFontInfoBody(3, c.name, c.fontFlags, {'a'}));
            } else {
                swftest::FontSpec font;
                font.id = 3;
                font.name = c.name;
                font.flags = c.fontFlags;
                font.glyphs = glyphs;
                b.Tag(stagDefineFont2, swftest::DefineFont2Body(font));
            }
        });
        const CharacterDef* definition = loaded->movie->FindCharacter(2);
        ASSERT_NE(definition, nullptr);
        EditText f(definition);
        EXPECT_EQ(f.caretCharFormat.font, c.face);
        EXPECT_EQ(f.caretCharFormat.style, c.style);
        EXPECT_FALSE(loaded->host.halted);
    }
}

// A record cut short inside its colour: the bytes that are there give their channels, the
// others read as 0 (the alpha among them), as every value past the end of the record does.
TEST(FieldDefinition, AColourCutShortKeepsTheBytesThatAreThere) {
    constexpr uint16_t kHasFont = 0x0001, kHasTextColor = 0x0004;
    const struct {
        size_t colourBytes;
        uint32_t color;
    } cases[] = {{4, 0x80112233u}, {3, 0x00112233u}, {1, 0x00110000u}, {0, 0u}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.colourBytes);
        swftest::SwfBuilder b(10);
        swftest::Writer body;
        body.U16(2).RectRec({0, 3000, 0, 400}).U16(kHasFont | kHasTextColor).U16(3).U16(300);
        const uint8_t rgba[] = {0x11, 0x22, 0x33, 0x80};
        for (size_t k = 0; k < c.colourBytes; ++k) body.U8(rgba[k]);
        b.Tag(stagDefineEditText, body.bytes);
        b.ShowFrame().End();
        std::unique_ptr<Loaded> loaded = Load(b.Build(), 0);
        const CharacterDef* definition = loaded->movie->FindCharacter(2);
        ASSERT_NE(definition, nullptr);
        EditText f(definition);
        EXPECT_EQ(f.caretCharFormat.color, c.color);
        EXPECT_EQ(f.caretCharFormat.size, -300);
    }
}

// The record after the bounds: an HTML field keeps its paragraphs left-aligned whatever the
// layout's byte says, indent and leading are signed, a border brings the background, and a
// font class is a field of ActionScript 3 movies only: elsewhere its bytes are read as the
// next field present.
TEST(FieldDefinition, TheRecordsFieldsAfterTheBounds) {
    constexpr uint16_t kHtml = 0x0200, kBorder = 0x0800;
    struct Case {
        const char* what;
        bool script3;
        uint16_t flags;
        std::optional<std::string> fontClass;
        std::optional<swftest::EditTextSpec::Layout> layout;
        int32_t align, indent, leading, maxChars;
        bool background;
    } const cases[] = {
        {"centred", false, 0, {}, swftest::EditTextSpec::Layout{2, 40, 60, 100, 80}, 2, 100, 80, 7, false},
        {"HTML stays left", false, kHtml, {}, swftest::EditTextSpec::Layout{2, 40, 60, 100, 80}, 0, 100, 80, 7, false},
        {"negative indent and leading", false, 0, {}, swftest::EditTextSpec::Layout{0, 0, 0, -100, -40}, 0, -100, -40,
         7, false},
        {"a border", false, kBorder, {}, {}, 0, 0, 0, 7, true},
        // "AB" read as the maximum length, little-endian.
        {"a font class outside ActionScript 3", false, 0, "AB", {}, 0, 0, 0, 0x4241, false},
        {"a font class of ActionScript 3", true, 0, "AB", {}, 0, 0, 0, 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        swftest::EditTextSpec field;
        field.flags = c.flags;
        field.fontClass = c.fontClass;
        field.maxLength = 7;
        field.layout = c.layout;
        std::unique_ptr<Loaded> loaded = LoadDefinition(field, c.script3);
        const CharacterDef* definition = loaded->movie->FindCharacter(2);
        ASSERT_NE(definition, nullptr);
        EditText f(definition);
        EXPECT_EQ(f.caretParaFormat.align, c.align);
        EXPECT_EQ(f.caretParaFormat.indent, c.indent);
        EXPECT_EQ(f.caretParaFormat.leading, c.leading);
        if (c.layout) {
            EXPECT_EQ(f.caretParaFormat.leftMargin, c.layout->leftMargin);
            EXPECT_EQ(f.caretParaFormat.rightMargin, c.layout->rightMargin);
        }
        EXPECT_EQ(f.maxChars, c.maxChars);
        EXPECT_EQ((f.flags & EditText::kBackground) != 0, c.background);
        EXPECT_EQ((f.flags & EditText::kBorder) != 0, (c.flags & kBorder) != 0);
    }
}

// Deleting text makes an auto-sized field measure and size itself again.
TEST(FieldText, DeletingTextClearsTheAutoSize) {
    Field t(u"abc\ndef");
    t.f.autoSized = true;
    t.f.DeleteText(1, 5);
    EXPECT_EQ(Raw(t.f), "aef");
    EXPECT_FALSE(t.f.autoSized);
}

// Setting the text a field already shows is refused, unless the format of new text changed
// since (scripts set the same text again to apply it) or the selection is not at the start.
// The text setter compares with CR breaks; the HTML setter of a plain field lets CR and LF
// stand for each other.
TEST(FieldText, SameTextIsRefusedUntilTheFormatForNewTextChanged) {
    Field t(u"ab");
    EXPECT_FALSE(t.f.SetText(u"ab", false));
    TextFormatRecord red;
    red.color = 0xFF0000;
    red.flags = TextFormatRecord::kColor;
    red.ApplyToNewTextFormat(t.f);
    EXPECT_TRUE(t.f.SetText(u"ab", false));
    EXPECT_EQ(TextFormatRecord::FromRange(t.f, 0, 2).color, 0xFF0000u);
    EXPECT_FALSE(t.f.SetText(u"ab", false));
    EXPECT_FALSE(t.f.SetText(u"ab", true));

    Field lines(u"a\rb", EditText::kMultiline);
    EXPECT_FALSE(lines.f.SetText(u"a\rb", false));
    EXPECT_TRUE(lines.f.SetText(u"a\nb", false));
    EXPECT_FALSE(lines.f.SetText(u"a\nb", true));
    EXPECT_FALSE(lines.f.SetText(u"a\rb", true));
    lines.f.SetSelection(1, 2);
    EXPECT_TRUE(lines.f.SetText(u"a\rb", false));
    EXPECT_EQ(lines.f.selectionStart, 1);
    EXPECT_EQ(lines.f.caretIndex, 2);
}

// A face name is kept to 127 bytes, wherever it comes from, without splitting a character.
TEST(FieldText, FaceNamesAreKeptTo127Bytes) {
    const std::u16string wide(64, u'\u4E2D');  // three bytes each in UTF-8
    std::string wideKept;
    for (int i = 0; i < 42; ++i) wideKept += "\xE4\xB8\xAD";
    struct Case {
        const char* name;
        bool html;
        std::u16string face;
        std::string want;
    } const cases[] = {
        {"format, CJK", false, wide, wideKept},
        {"format, short", false, u"Arial", "Arial"},
        {"HTML, ASCII", true, std::u16string(200, u'f'), std::string(127, 'f')},
        {"HTML, CJK", true, wide, wideKept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Field t(u"x", EditText::kHtml);
        if (c.html) {
            ASSERT_TRUE(t.f.SetText(u"<font face=\"" + c.face + u"\">x</font>", true));
        } else {
            TextFormatRecord face;
            face.SetFont(c.face);
            face.ApplyToNewTextFormat(t.f);
            ASSERT_TRUE(t.f.SetText(u"y", false));
        }
        EXPECT_EQ(t.f.FormatOfPosition(0).font, c.want);
    }
}

// The line measures scripts read: a negative leading is negative from version 10 and reads as
// its size before; a line out of range has none.
TEST(FieldText, ScriptLineMetricsShowANegativeLeadingFromVersion10) {
    struct Case {
        int32_t version;
        int32_t leading, want;
    } const cases[] = {{9, -100, 100}, {10, -100, -100}, {9, 60, 60}, {43, -100, -100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        MovieField made(c.version);
        EditText& f = *made.field;
        f.caretParaFormat.leading = c.leading;
        ASSERT_TRUE(f.SetText(u"ab", false));
        const std::optional<ScriptLineMetrics> m = f.GetLineMetricsForScript(0);
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->leading, c.want);
        EXPECT_EQ(m->ascent, f.GetLineMetrics(0).ascent);
        EXPECT_FALSE(f.GetLineMetricsForScript(1).has_value());
        EXPECT_FALSE(f.GetLineMetricsForScript(-1).has_value());
    }
}

// The HTML setter starts from the caret formats of the movie's version: before 9 (or while
// the caret formats are not taken from the text) only the link of an unclosed tag goes; 9
// and 10 start from Times Roman, 12 points, black; from 11 the formats kept before the
// caret took the text's come back.
TEST(FieldText, TheHtmlSetterStartsFromTheCaretFormatsOfItsVersion) {
    struct Case {
        int32_t version;
        bool taken;  // the caret formats were taken from the text
        const char* url;
        uint32_t color;
        const char* font;
    } const cases[] = {
        {8, true, "", 0xFFFF0000, "Arial"},
        {10, false, "", 0xFFFF0000, "Arial"},
        {10, true, "", 0xFF000000, "Times Roman"},
        {11, true, "", 0xFF0000FF, "Courier"},
        {11, false, "", 0xFFFF0000, "Arial"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        MovieField made(c.version);
        EditText& f = *made.field;
        f.flags |= EditText::kHtml;
        f.caretCharFormat.Reset(0xFFFF0000);
        f.caretCharFormat.font = "Arial";
        f.savedCharFormat.Reset(0xFF0000FF);
        f.savedCharFormat.font = "Courier";
        ASSERT_TRUE(f.SetText(u"<a href=\"go\">x", true));
        ASSERT_EQ(f.caretCharFormat.url, "go");
        f.caretFormatsValid = c.taken;
        ASSERT_TRUE(f.SetText(u"plain", true));
        const CharFormat& now = f.FormatOfPosition(0);
        EXPECT_EQ(now.url, c.url);
        EXPECT_EQ(now.color, c.color);
        EXPECT_EQ(now.font, c.font);
    }
}

TEST(FieldText, DeclarationsAndCdataSectionsReadAsTagsThatNameNothing) {
    Field t(u"", EditText::kHtml);
    const struct {
        const char16_t* html;
        const char* text;
        int32_t errorAt;
    } cases[] = {
        {u"<?xml version=\"1.0\"?><!DOCTYPE html [<!ENTITY x \"y\">]>a<p>b c</p>", "ab c", -1},
        {u"a<![CDATA[x y]]>b", "ab", -1},
        {u"ab<?xml version", "ab", 2},
        {u"ab<!DOCTYPE html", "ab", 2},
        {u"ab<![CDATA[x", "ab", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.html));
        t.f.SetText(c.html, true);
        EXPECT_EQ(Raw(t.f), c.text);
        EXPECT_EQ(t.f.HtmlErrorAt(), c.errorAt);
    }
    // A section's text is the name of the tag it stands for.
    t.f.SetText(u"a<![CDATA[b]]>c", true);
    EXPECT_EQ(t.f.FormatOfPosition(0).style & CharFormat::kBold, 0u);
    EXPECT_EQ(t.f.FormatOfPosition(1).style & CharFormat::kBold, CharFormat::kBold);
}

TEST(FieldText, ALetterSpacingThatIsNoNumberIsIgnored) {
    Field t(u"", EditText::kHtml);
    t.f.SetText(u"<font letterspacing=\"2\">a<font letterspacing=\"wide\">b</font></font>", true);
    EXPECT_EQ(t.f.FormatOfPosition(0).letterSpacing, 40);
    EXPECT_EQ(t.f.FormatOfPosition(1).letterSpacing, 40);
}

}  // namespace

namespace {

// A field of an ActionScript 3 movie whose "textInput" listener cancels (or lets through) what
// is typed, counting the events.
struct ScriptClient : EditTextClient {
    bool cancel = true;
    int32_t events = 0;
    std::u16string last;
    bool HasScriptObject() override { return true; }
    bool TextInput(const std::u16string& text) override {
        ++events;
        last = text;
        return !cancel;
    }
};

TEST(FieldInput, ACancelledTextInputLeavesTheText) {
    TestClipboard clip;
    ScriptClient client;
    Field t(u"ab");
    t.f.client = &client;
    t.f.SetSelection(1, 1);
    EXPECT_FALSE(t.f.TypeCharacter('x'));
    clip.text = "yz";
    EXPECT_FALSE(t.f.Paste());
    EXPECT_EQ(Raw(t.f), "ab");
    EXPECT_EQ(client.events, 2);
    EXPECT_EQ(Narrow(client.last), "yz");
    client.cancel = false;
    EXPECT_TRUE(t.f.TypeCharacter('x'));
    EXPECT_EQ(Raw(t.f), "axb");
    // A cancelled commit of the input method takes the composed text away.
    client.cancel = true;
    t.f.SetComposition(u"k", 1, 1);
    EXPECT_EQ(Raw(t.f), "axkb");
    EXPECT_TRUE(t.f.CommitInputMethodText(u"K"));
    EXPECT_EQ(Raw(t.f), "axb");
    t.f.client = nullptr;
}

// A field of a script object that copies rich text (its own copyRichText and pasteRichText).
struct RichClient : ScriptClient {
    std::optional<std::string> rich;
    bool takes = true;
    std::vector<std::string> pasted;
    std::optional<std::string> CopyRichText() override { return rich; }
    bool PasteRichText(const std::string& richText) override {
        pasted.push_back(richText);
        return takes;
    }
};

// A rich-text clipboard of the test's own.
struct RichClipboard : TestClipboard {
    std::optional<std::string> richText;
    void SetRichText(const std::string& r, const std::string& plain, int32_t) override {
        richText = r;
        text = plain;
    }
    std::optional<std::string> GetRichText() override { return richText; }
};

// With useRichTextClipboard a copy puts the script's rich text beside the plain text, and a
// paste hands the rich text to the script; the plain text goes in when the script gave or took
// none, and fields without the flag never ask.
TEST(FieldClipboardUse, RichTextFieldsCopyAndPasteThroughTheirScript) {
    RichClipboard clip;
    RichClient client;
    client.cancel = false;
    Field t(u"ab\rcd", EditText::kMultiline | EditText::kRichClipboard);
    t.f.client = &client;
    t.f.SetSelection(1, 4);
    client.rich = "<rich>b-c</rich>";
    t.f.CopySelection();
    EXPECT_EQ(clip.text, "b\rc");
    EXPECT_EQ(clip.richText, "<rich>b-c</rich>");
    // The script gives no text: the plain text alone.
    clip.richText.reset();
    client.rich.reset();
    t.f.SetSelection(0, 1);
    t.f.CopySelection();
    EXPECT_EQ(clip.text, "a");
    EXPECT_FALSE(clip.richText);

    clip.richText = "<rich>z</rich>";
    t.f.SetSelection(0, 0);
    EXPECT_TRUE(t.f.Paste());
    EXPECT_EQ(client.pasted, std::vector<std::string>{"<rich>z</rich>"});
    EXPECT_EQ(Raw(t.f), "ab\ncd");
    client.takes = false;
    EXPECT_TRUE(t.f.Paste());
    EXPECT_EQ(Raw(t.f), "aab\ncd");

    // Without the flag the clipboard's rich text is left alone.
    t.f.flags &= ~uint32_t(EditText::kRichClipboard);
    client.pasted.clear();
    client.rich = "<rich>never</rich>";
    t.f.SetSelection(0, 1);
    t.f.CopySelection();
    EXPECT_EQ(clip.richText, "<rich>z</rich>");
    EXPECT_TRUE(t.f.Paste());
    EXPECT_TRUE(client.pasted.empty());
    t.f.client = nullptr;
}

}  // namespace

namespace {

// Margins and indents take any 32-bit value: the farthest ones lay out and measure in range,
// for movies that let a line start left of the field and for those that do not.
TEST(FieldText, TheFarthestMarginsAndIndentsLayOut) {
    for (int32_t version : {7, 10}) {
        for (int32_t align : {0, 1, 2, 3}) {
            for (int32_t pixels : {INT32_MIN / 20, INT32_MAX / 20}) {
                SCOPED_TRACE(testing::Message() << "version " << version << " align " << align << " " << pixels);
                MovieField made(version);
                EditText& f = *made.field;
                f.flags |= EditText::kWordWrap | EditText::kMultiline;
                f.SetDefinedBounds(SRECT::Make(0, 4000, 0, 3000));
                f.SetText(u"ab cd\ref gh", false);
                TextFormatRecord r;
                r.leftMargin = r.rightMargin = r.indent = r.blockIndent = pixels;
                r.bullet = true;
                r.align = align;
                r.flags = TextFormatRecord::kLeftMargin | TextFormatRecord::kRightMargin | TextFormatRecord::kIndent |
                          TextFormatRecord::kBlockIndent | TextFormatRecord::kBullet | TextFormatRecord::kAlign;
                ASSERT_TRUE(r.ApplyToRange(f, 0, f.TextLength()));
                f.autoSize = 1;
                f.ApplyAutoSize();
                for (int32_t i = 0; i < f.LineCount(); ++i) {
                    int32_t end = 0;
                    const double x = f.MeasureLine(i, 1, &end, false);
                    EXPECT_TRUE(std::isfinite(x));
                    EXPECT_LE(x, 4000.0 * 2);
                }
            }
        }
    }
}

}  // namespace
