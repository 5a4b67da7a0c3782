/*
 * Runs the hb-shape command on a text file and parses its printed glyphs into records the tests
 * can compare with their own shaping. The text goes through a scratch folder that the caller
 * supplies, usually for the length of one test.
 */
#include "modules/text/tests/HarfBuzzReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "core/testing/CommandOutput.h"

namespace fonttest {

// Prints close to hb-shape's own notation, as in 36=0@0,0+1200, so a failed comparison reads like
// the reference.
std::ostream& operator<<(std::ostream& os, const ShapedGlyph& g) {
    return os << g.glyph << "=" << g.cluster << "@" << g.xOffset << "," << g.yOffset << "+" << g.xAdvance;
}

std::vector<ShapedGlyph> HarfBuzz(const std::string& font, const std::string& utf8, const std::string& scratch,
                                  const char* script, bool rightToLeft, const std::string& features, int faceIndex) {
    const std::string textFile = scratch + "/text.txt";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // command reads it.
    std::ofstream(textFile) << utf8;
    std::string command = std::string("LANG=C hb-shape --no-glyph-names --font-funcs=ot --direction=") +
                          (rightToLeft ? "rtl" : "ltr") + " --script=" + script + " --face-index=" +
                          std::to_string(faceIndex) + " '" + font + "' --text-file='" + textFile + "'";
    if (!features.empty()) command += " --features='" + features + "'";
    // Error text joins the output, so the check for an empty result can show why the command gave
    // no glyphs.
    command += " 2>&1";
    const std::string out = kestrel::testing::CommandOutput(command);
    std::vector<ShapedGlyph> glyphs;
    // The offset part is optional: 36=0+1200 leaves groups 3 and 4 unmatched, and both offsets
    // become 0.
    static const std::regex item(R"((\d+)=(\d+)(?:@(-?\d+),(-?\d+))?\+(-?\d+))");
    for (std::sregex_iterator it(out.begin(), out.end(), item), e; it != e; ++it) {
        const std::smatch& m = *it;
        glyphs.push_back({uint32_t(std::stoul(m[1])), uint32_t(std::stoul(m[2])), m[3].matched ? std::stoi(m[3]) : 0,
                          m[4].matched ? std::stoi(m[4]) : 0, std::stoi(m[5])});
    }
    EXPECT_FALSE(glyphs.empty()) << command << "\n" << out;
    // hb-shape lists right-to-left text in visual order.
    if (rightToLeft) std::reverse(glyphs.begin(), glyphs.end());
    return glyphs;
}

ScratchDir::ScratchDir() {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char name[] = "/tmp/shaping-XXXXXX";
    path = mkdtemp(name);
}

ScratchDir::~ScratchDir() { std::filesystem::remove_all(path); }

}  // namespace fonttest
