// The word-break and line-break machines. Line breaks are compared with ICU's line break
// iterator over strings whose classes come from ICU's Line_Break property.
#include <gtest/gtest.h>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "modules/text/engine/BreakMachines.h"

using namespace fontengine;

namespace {

// ICU's Line_Break values in our numbering (emoji bases and modifiers as ideographs, the zero
// width joiner as a combining mark).
uint32_t OurLineBreakClass(UChar32 c) {
    static const uint8_t kFromIcu[] = {38, 35, 11, 17, 15, 16, 27, 26, 1,  19, 28, 5,  3,  14,
                                       12, 13, 7,  29, 4,  10, 0,  9,  8,  2,  36, 37, 31, 6,
                                       18, 30, 20, 21, 22, 23, 25, 24, 32, 39, 33, 34, 12, 12, 19};
    int v = u_getIntPropertyValue(c, UCHAR_LINE_BREAK);
    return v >= 0 && size_t(v) < sizeof kFromIcu ? kFromIcu[v] : 38;
}

struct Recorder {
    BreakClassifier base;
    std::vector<uint32_t> classes;
    std::vector<std::pair<int32_t, int>> reports;
};

uint32_t ClassAt(BreakClassifier* c, int32_t p) { return reinterpret_cast<Recorder*>(c)->classes[size_t(p)]; }
void Report(BreakClassifier* c, int32_t p, int kind) { reinterpret_cast<Recorder*>(c)->reports.push_back({p, kind}); }

Recorder MakeRecorder(std::vector<uint32_t> classes) {
    Recorder r;
    r.base.ClassAt = ClassAt;
    r.base.Report = Report;
    r.classes = std::move(classes);
    return r;
}

// Break values per position as the layout service keeps them: the first report wins, kind 1
// is a break opportunity (2), kind 2 a mandatory break (3), the rest no break (1).
std::vector<int> LineBreakValues(const icu::UnicodeString& text) {
    std::vector<uint32_t> classes;
    for (int32_t i = 0; i < text.length(); ++i) classes.push_back(OurLineBreakClass(text.charAt(i)));
    Recorder r = MakeRecorder(classes);
    RunLineBreakMachine(0, int32_t(classes.size()), &r.base);
    std::vector<int> values(classes.size() + 1, 0);
    for (auto [p, kind] : r.reports)
        if (p >= 0 && size_t(p) < values.size() && values[size_t(p)] == 0) values[size_t(p)] = kind == 1 ? 2 : 3;
    for (int& v : values)
        if (v == 0) v = 1;
    values.back() = 3;
    return values;
}

std::vector<int> IcuLineBreakValues(const icu::UnicodeString& text) {
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), err));
    EXPECT_TRUE(U_SUCCESS(err));
    it->setText(text);
    std::vector<int> values(size_t(text.length()) + 1, 1);
    for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next())
        values[size_t(p)] = it->getRuleStatus() >= UBRK_LINE_HARD ? 3 : 2;
    values.back() = 3;
    return values;
}

TEST(BreakMachines, LineBreaksMatchIcu) {
    const char* texts[] = {
        "Hello world",
        "one-two three",
        "(a) b.c 3.14 $5 50%",
        "first line\nsecond line",
        "crlf\r\nnext",
        "two  spaces",
        "can't stop, won't stop!",
        "e.g. this; that: other?",
        "path/to/file",
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\xE3\x80\x82",  // Japanese
        "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xED\x85\x8D\xEC\x8A\xA4\xED\x8A\xB8",                // Korean
        "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D",                            // Hebrew
        ("a\xC2\xA0" "b c"),  // no-break space
    };
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        icu::UnicodeString text = icu::UnicodeString::fromUTF8(t);
        EXPECT_EQ(LineBreakValues(text), IcuLineBreakValues(text));
    }
}

TEST(BreakMachines, EmptyRangesAndFreshStarts) {
    Recorder line = MakeRecorder({});
    RunLineBreakMachine(0, 0, &line.base);
    EXPECT_TRUE(line.reports.empty());

    Recorder word = MakeRecorder({});
    RunWordBreakMachine(0, 0, &word.base);
    ASSERT_EQ(word.reports.size(), 1u);
    EXPECT_EQ(word.reports[0], (std::pair<int32_t, int>{0, kBreakKindFirst}));

    // Every step out of state 0 reports the current position: after a line feed (state 0
    // again) each position is a candidate; a run of ExtendNumLet joins.
    Recorder lf = MakeRecorder({9, 9, 9});
    RunWordBreakMachine(0, 3, &lf.base);
    std::vector<std::pair<int32_t, int>> everyOne = {{0, 1}, {1, 1}, {2, 1}, {3, 1}};
    EXPECT_EQ(lf.reports, everyOne);
    Recorder ext = MakeRecorder({0, 0, 0});
    RunWordBreakMachine(0, 3, &ext.base);
    std::vector<std::pair<int32_t, int>> expected = {{0, 1}, {3, 1}};
    EXPECT_EQ(ext.reports, expected);
}

TEST(BreakMachines, WordBoundariesAroundLettersDigitsAndPunctuation) {
    // Word_Break numbering: 3 ALetter, 4 MidLetter, 6 Numeric, 7 Other, 11 MidNumLet, 13 Single_Quote.
    struct Case {
        std::vector<uint32_t> classes;
        std::vector<int32_t> boundaries;  // kind 1 reports
    } cases[] = {
        {{3, 3, 7, 3, 3}, {0, 2, 3, 5}},           // "ab cd"
        {{3, 13, 3}, {0, 3}},                      // "can't" is one word
        {{3, 13, 7}, {0, 1, 2, 3}},                // a trailing apostrophe is not inside
        {{6, 11, 6}, {0, 3}},                      // "3.1"
        {{3, 6, 3}, {0, 3}},                       // letters and digits join
    };
    for (const Case& c : cases) {
        Recorder r = MakeRecorder(c.classes);
        RunWordBreakMachine(0, int32_t(c.classes.size()), &r.base);
        std::vector<int32_t> got;
        for (auto [p, kind] : r.reports)
            if (kind == kBreakKindFirst) got.push_back(p);
        EXPECT_EQ(got, c.boundaries);
    }
}

TEST(BreakMachines, BadClassesAndArgumentsAreHarmless) {
    Recorder r = MakeRecorder({200, 1000, 11});
    RunLineBreakMachine(0, 3, &r.base);
    RunWordBreakMachine(0, 3, &r.base);
    RunLineBreakMachine(3, 0, &r.base);
    RunLineBreakMachine(0, 3, nullptr);
    SUCCEED();
}

}  // namespace
