// ElementFormat.getFontMetrics of a device font against the values of the font file's own
// tables (head, post, OS/2), read here byte by byte: the em box, strikethrough and underline
// scaled to the format's size, subscript and superscript as fractions of the em.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "kestrel/api/tests/support/TextBlockScript.h"
#include "kestrel/api/tests/support/TextEngineCase.h"

using namespace kestrel_api_test;

namespace font_metrics_test {
namespace {

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct SfntFile {
    std::vector<uint8_t> bytes;
    int32_t U16(size_t at) const { return at + 2 <= bytes.size() ? (bytes[at] << 8) | bytes[at + 1] : 0; }
    int32_t S16(size_t at) const { return int16_t(uint16_t(U16(at))); }
    uint32_t U32(size_t at) const { return (uint32_t(U16(at)) << 16) | uint32_t(U16(at + 2)); }
    // The offset of a table in the file; 0 when it has none.
    size_t Table(const char* tag) const
    {
        for (int32_t i = 0, n = U16(4); i < n; ++i) {
            const size_t record = 12 + size_t(i) * 16;
            if (record + 16 <= bytes.size() && std::equal(tag, tag + 4, bytes.begin() + std::ptrdiff_t(record)))
                return U32(record + 8);
        }
        return 0;
    }
};

// The thirteen numbers of a FontMetrics, in the order the program traces them.
std::vector<double> Expected(const SfntFile& f, double size)
{
    const size_t head = f.Table("head"), post = f.Table("post"), os2 = f.Table("OS/2");
    const double u = f.U16(head + 18);
    const double xMin = f.S16(head + 36), yMin = f.S16(head + 38), xMax = f.S16(head + 40), yMax = f.S16(head + 42);
    // The typographic line gap (its ascender lies above its descender in this font).
    const double lineGap = f.S16(os2 + 72);
    return {xMin / u * size,
            -yMax / u * size,
            (xMax - xMin) / u * size,
            (yMax - yMin) / u * size,
            -f.S16(os2 + 28) / u * size,
            f.S16(os2 + 26) / u * size,
            -f.S16(post + 8) / u * size,
            f.S16(post + 10) / u * size,
            f.S16(os2 + 16) / u,
            f.S16(os2 + 12) / u,
            -f.S16(os2 + 24) / u,
            f.S16(os2 + 20) / u,
            lineGap / u * size};
}

std::string MetricsProgram(int size)
{
    const std::string m = "        getlocal 5\n        getproperty ";
    const std::string box = "        getlocal 5\n        getproperty emBox\n        getproperty ";
    return "        findpropstrict \"kestrel.text.engine\"::ElementFormat\n"
           "        findpropstrict \"kestrel.text.engine\"::FontDescription\n" +
           Str("DejaVu Sans") + "        constructprop \"kestrel.text.engine\"::FontDescription, 1\n" +
           PushInt(size) + "        constructprop \"kestrel.text.engine\"::ElementFormat, 2\n" +
           "        callproperty getFontMetrics, 0\n        coerce_a\n        setlocal 5\n" +
           TraceValues({box + "x\n", box + "y\n", box + "width\n", box + "height\n", m + "strikethroughOffset\n",
                        m + "strikethroughThickness\n", m + "underlineOffset\n", m + "underlineThickness\n",
                        m + "subscriptOffset\n", m + "subscriptScale\n", m + "superscriptOffset\n",
                        m + "superscriptScale\n", m + "lineGap\n"});
}

using FontMetricsOfFormats = TextEngineCase;

TEST_F(FontMetricsOfFormats, AreTheFontFilesTablesAtTheFormatsSize)
{
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    std::ifstream in(kDejaVuSans, std::ios::binary);
    SfntFile file{std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})};
    ASSERT_NE(file.Table("OS/2"), 0u);
    ASSERT_NE(file.Table("post"), 0u);
    const std::vector<std::string> traces = TracesOf(MetricsProgram(12) + MetricsProgram(24));
    ASSERT_EQ(traces.size(), 2u);
    const int sizes[] = {12, 24};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("size " + std::to_string(sizes[i]));
        std::istringstream numbers(traces[i]);
        std::vector<double> ours;
        for (double v = 0; numbers >> v;)
            ours.push_back(v);
        const std::vector<double> expected = Expected(file, sizes[i]);
        ASSERT_EQ(ours.size(), expected.size()) << traces[i];
        for (size_t k = 0; k < expected.size(); ++k)
            EXPECT_NEAR(ours[k], expected[k], 1e-9) << "value " << k;
    }
}

}  // namespace
}  // namespace font_metrics_test
