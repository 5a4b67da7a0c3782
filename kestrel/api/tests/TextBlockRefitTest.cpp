// A text block's paragraph store after lines are made out of order: making an earlier line
// again undoes what the fits of the lines after it left in the store (their hyphens), and the
// next line made after those lines first fits them again, so that the store holds what they
// found. A movie's script makes the lines in a Debian font; the test reads the store.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/TextBlockObject.h"
#include "kestrel/api/TextLineObject.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/api/tests/support/TextBlockScript.h"
#include "kestrel/text/render/TextEngineService.h"
#include "modules/text/layout/GlyphStore.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Toplevel.h"

using namespace kestrel_api_test;

namespace blockrefit {

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string Text(const std::string& s) { return "        pushstring \"" + s + "\"\n"; }

// The block's next line of 50 pixels after the line in local `previous` (0: the first) into
// local `reg`.
std::string NextLine(int reg, int previous = 0) {
    return GetLocal(3) + (previous ? GetLocal(previous) : std::string("        pushnull\n")) + PushInt(50) +
           "        callproperty createTextLine, 2\n        coerce_a\n        setlocal " + std::to_string(reg) + "\n";
}

// The value of local `reg` as the document object's property `name`.
std::string Keep(const char* name, int reg) {
    return GetLocal(0) + GetLocal(reg) + "        setproperty " + name + "\n";
}

// Records of the store that stand for a hyphenated word: each keeps what it replaced.
int Substitutions(const fontengine::GlyphStore* s) {
    int n = 0;
    for (int32_t i = 0; s && i < s->count; ++i)
        n += s->records[i].attributes && s->records[i].attributes->saved ? 1 : 0;
    return n;
}

kestrel_api::TextLineObject* Line(corvex::Atom a) {
    return corvex::atomKind(a) == corvex::kObjectType ? static_cast<kestrel_api::TextLineObject*>(corvex::atomPtr(a))
                                                      : nullptr;
}

// How the block is justified: the code that pushes the constructor's arguments after the
// content, and their count.
struct JustifierRow {
    const char* name;
    std::string arguments;
    int argc;
};

TEST(TextBlockRefit, LinesAfterAFirstLineMadeAgainAreFittedAgainBeforeTheNextLine) {
    if (!std::filesystem::exists(kDejaVuSans)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    // One word of soft-hyphenated parts, each of which fills a line of 50 pixels with its
    // hyphen (justified lines without spaces also refit for letter spacing). Three lines, then
    // a first line made anew that ends where the old one did (the lines after it hold again,
    // but its fit took their hyphens out of the store), then the line after the third.
    const JustifierRow rows[] = {
        {"unjustified", "", 1},
        {"justified",
         "        pushnull\n        findpropstrict \"kestrel.text.engine\"::SpaceJustifier\n" + Text("en") +
             Text("allButLast") + "        constructprop \"kestrel.text.engine\"::SpaceJustifier, 2\n",
         3},
    };
    const std::string shy = "\xC2\xAD";
    for (const JustifierRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string body =
            "        findpropstrict \"kestrel.text.engine\"::FontDescription\n" + Text("DejaVu Sans") +
            "        constructprop \"kestrel.text.engine\"::FontDescription, 1\n        coerce_a\n        setlocal1\n"
            "        findpropstrict \"kestrel.text.engine\"::ElementFormat\n        getlocal1\n" +
            PushInt(16) +
            "        constructprop \"kestrel.text.engine\"::ElementFormat, 2\n        coerce_a\n        setlocal2\n"
            "        findpropstrict \"kestrel.text.engine\"::TextBlock\n"
            "        findpropstrict \"kestrel.text.engine\"::TextElement\n" +
            Text("aaaa" + shy + "bbbb" + shy + "cccc" + shy + "dddd" + shy + "eeee" + shy + "ffff") +
            "        getlocal2\n        constructprop \"kestrel.text.engine\"::TextElement, 2\n" + row.arguments +
            "        constructprop \"kestrel.text.engine\"::TextBlock, " + std::to_string(row.argc) +
            "\n        coerce_a\n        setlocal3\n" + NextLine(4) + NextLine(5, 4) + NextLine(6, 5) + NextLine(7) +
            NextLine(8, 6) + Keep("block", 3) + Keep("second", 5) + Keep("third", 6) + Keep("fourth", 8) +
            TraceProperties(5, {"validity"}) + TraceProperties(6, {"validity"}) +
            TraceProperties(8, {"textBlockBeginIndex", "rawTextLength"});
        MovieSpec spec;
        spec.source = DocumentSource(body);
        Movie m(BuildMovie(spec));
        // The fourth line starts where the third ended and holds "dddd" and its soft hyphen.
        EXPECT_EQ(m.lines, (std::vector<std::string>{"valid", "valid", "15 5"}));
        PlayerAvmCore* core = m.host.core();
        ASSERT_NE(core, nullptr);
        kestrel_api::DisplayObjectObject* document = m.host.RootClip();
        ASSERT_NE(document, nullptr);
        auto get = [&](const char* name) {
            return core->playerToplevel()->getpublicproperty(document->toAtom(), core->internStringLatin1(name));
        };
        auto* block = static_cast<kestrel_api::TextBlockObject*>(corvex::atomPtr(get("block")));
        kestrel_api::TextLineObject* second = Line(get("second"));
        kestrel_api::TextLineObject* third = Line(get("third"));
        kestrel_api::TextLineObject* fourth = Line(get("fourth"));
        ASSERT_TRUE(block && second && third && fourth) << Joined(m.lines);
        EXPECT_TRUE(second->fit.refit);
        EXPECT_EQ(second->fit.begin, 5);
        // The second and third lines were fitted again before the fourth: the store holds the
        // hyphens of all four.
        EXPECT_EQ(Substitutions(block->Store()), 4);
        EXPECT_EQ(fourth->fit.begin, third->fit.begin + third->rawTextLength);
    }
    TextEngineService::Release();
}

}  // namespace blockrefit
