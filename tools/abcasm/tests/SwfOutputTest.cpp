// The movie wrapped around a block, read back tag by tag, and the abcasm program run as
// a build would run it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "tools/abcasm/Assembler.h"
#include "tools/abcasm/SwfWriter.h"

namespace abcasm {
namespace {

using Bytes = std::vector<uint8_t>;

// Checks the movie written around a block, first by calling abcMovie directly and then by running
// the built program through the shell. readMovie takes the bytes apart into a Movie with its list
// of Tags, and both groups of tests compare against that. The program tests use a scratch folder
// for each case and look at exit status, error output and written files.
struct Tag {
    uint16_t code;
    Bytes body;
};

// The bounds start at -1, so bounds that were never read cannot pass for an expected 0.
struct Movie {
    uint8_t version = 0;
    uint32_t length = 0;
    int32_t xmin = -1, xmax = -1, ymin = -1, ymax = -1;
    uint16_t rate = 0, frames = 0;
    std::vector<Tag> tags;
};

// A reader of our own for what the writer makes: uncompressed movies only.
Movie readMovie(const Bytes& b) {
    Movie m;
    EXPECT_GE(b.size(), 8u);
    // The check above does not stop the function, so a short input returns here before its header
    // is indexed.
    if (b.size() < 8) return m;
    EXPECT_EQ(std::string(b.begin(), b.begin() + 3), "FWS");
    m.version = b[3];
    m.length = uint32_t(b[4]) | uint32_t(b[5]) << 8 | uint32_t(b[6]) << 16 | uint32_t(b[7]) << 24;
    // The bit position starts after the 8-byte header. The rectangle is packed without byte
    // alignment, highest bit first.
    size_t bit = 8 * 8;
    auto bits = [&](int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; i++, bit++) v = v << 1 | ((b[bit / 8] >> (7 - bit % 8)) & 1);
        return v;
    };
    int n = int(bits(5));
    // Extends the sign of an n-bit value: its top bit is shifted up to bit 31 and copied down
    // again. With n = 14, 0x3FFF becomes -1 and 6400 stays 6400.
    auto sbits = [&] { uint32_t v = bits(n); return int32_t(v << (32 - n)) >> (32 - n); };
    m.xmin = sbits();
    m.xmax = sbits();
    m.ymin = sbits();
    m.ymax = sbits();
    // Rounds up to the next whole byte after the rectangle. With 14-bit fields it ends at bit 64 +
    // 5 + 56 = 125, so p is 16.
    size_t p = (bit + 7) / 8;
    m.rate = uint16_t(b[p] | b[p + 1] << 8);
    m.frames = uint16_t(b[p + 2] | b[p + 3] << 8);
    p += 4;
    while (p + 2 <= b.size()) {
        uint16_t h = uint16_t(b[p] | b[p + 1] << 8);
        p += 2;
        // The low six bits hold the length and the upper ten the tag code. A length of 0x3F means
        // that the real one follows in four bytes.
        size_t len = h & 0x3F;
        if (len == 0x3F) {
            len = size_t(b[p]) | size_t(b[p + 1]) << 8 | size_t(b[p + 2]) << 16 | size_t(b[p + 3]) << 24;
            p += 4;
        }
        EXPECT_LE(p + len, b.size());
        // Leaves before a range past the end of the input would be copied.
        if (p + len > b.size()) break;
        m.tags.push_back({uint16_t(h >> 6), Bytes(b.begin() + long(p), b.begin() + long(p + len))});
        p += len;
        if (m.tags.back().code == 0) break;
    }
    // Reading stops at the tag with code 0, so this also shows that nothing follows it.
    EXPECT_EQ(p, b.size());
    return m;
}

std::vector<uint16_t> codes(const Movie& m) {
    std::vector<uint16_t> c;
    for (const Tag& t : m.tags) c.push_back(t.code);
    return c;
}

TEST(SwfOutputTest, MovieCarriesTheBlockAndItsMainClass) {
    // With 100 bytes the tag body passes 62 bytes, which forces the long header form.
    Bytes abc(100, 0xAB);
    AbcMovieOptions o;
    o.version = 11;
    o.width = 320;
    o.height = 240;
    // The rate is fixed point with eight fraction bits: 30 frames a second is 7680.
    o.frameRate88 = 30 << 8;
    o.abcName = "main";
    o.mainClass = "pkg.Main";
    Bytes swf = abcMovie(abc, o);
    Movie m = readMovie(swf);
    EXPECT_EQ(m.version, 11);
    EXPECT_EQ(m.length, swf.size());
    EXPECT_EQ(m.xmin, 0);
    // Movie bounds are in twentieths of a pixel, so 320 pixels become 6400.
    EXPECT_EQ(m.xmax, 320 * 20);
    EXPECT_EQ(m.ymin, 0);
    EXPECT_EQ(m.ymax, 240 * 20);
    EXPECT_EQ(m.rate, 30 << 8);
    EXPECT_EQ(m.frames, 1);
    ASSERT_EQ(codes(m), (std::vector<uint16_t>{69, 82, 76, 1, 0}));
    EXPECT_EQ(m.tags[0].body, (Bytes{0x08, 0, 0, 0}));
    const Bytes& doAbc = m.tags[1].body;
    // Nine bytes come before the block: four of flags, the four letters of main and a closing
    // zero.
    ASSERT_EQ(doAbc.size(), 9 + abc.size());
    EXPECT_EQ(Bytes(doAbc.begin(), doAbc.begin() + 9), (Bytes{0x01, 0, 0, 0, 'm', 'a', 'i', 'n', 0}));
    EXPECT_EQ(Bytes(doAbc.begin() + 9, doAbc.end()), abc);
    EXPECT_EQ(m.tags[2].body, (Bytes{1, 0, 0, 0, 'p', 'k', 'g', '.', 'M', 'a', 'i', 'n', 0}));
    EXPECT_TRUE(m.tags[3].body.empty());

    // Without a main class there is no SymbolClass; a small block gets a short tag header.
    o.mainClass.clear();
    Movie small = readMovie(abcMovie(Bytes{1, 2, 3}, o));
    EXPECT_EQ(codes(small), (std::vector<uint16_t>{69, 82, 1, 0}));
}

// ---- the program


Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The status is the program's exit code, or -1 when it did not exit normally.
struct ProgramRun {
    int status;
    std::string err;
};

// Each case runs the program in a folder of its own: ctest runs cases side by side.
class SwfOutputProgramTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a folder.
    void SetUp() override { ASSERT_TRUE(folder.made()); }
    std::string scratch(const std::string& name) const { return folder / name; }
    ProgramRun run(const std::string& args) const;

    kestrel::testing::ScratchFolder folder;
};

ProgramRun SwfOutputProgramTest::run(const std::string& args) const {
    std::string errPath = scratch("stderr.txt");
    // The shell splits the arguments, so a value with special characters needs its own quotes, as
    // 'x;y' has below.
    std::string cmd = std::string(ABCASM_PROGRAM) + " " + args + " 2>" + errPath;
    int raw = std::system(cmd.c_str());
    Bytes err = readFile(errPath);
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, std::string(err.begin(), err.end())};
}

TEST_F(SwfOutputProgramTest, ProgramWritesBlockAndMovie) {
    std::string fixture = std::string(ABCASM_FIXTURES) + "/sample.abs";
    std::string abcPath = scratch("sample.abc"), swfPath = scratch("sample.swf");
    ProgramRun r = run(fixture + " -o " + abcPath + " --swf " + swfPath + " --main-class Shape --swf-version 12");
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in(fixture);
    std::ostringstream s;
    s << in.rdbuf();
    // The expected bytes are assembled in this process without a file loader, so the fixture
    // cannot use .include.
    Bytes expected = assemble(fixture, s.str()).block.bytes();
    EXPECT_EQ(readFile(abcPath), expected);
    Movie m = readMovie(readFile(swfPath));
    EXPECT_EQ(m.version, 12);
    ASSERT_EQ(codes(m), (std::vector<uint16_t>{69, 82, 76, 1, 0}));
    // Compares only the tail of the tag, where the block lies, whatever the length of the name
    // before it.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), m.tags[1].body.end() - long(expected.size())));
}

TEST_F(SwfOutputProgramTest, ProgramWritesTheFilesItReadForTheBuild) {
    std::string main = scratch("main.abs"), part = scratch("part.abs"), out = scratch("main.abc"),
                dep = scratch("main.d");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // program starts.
    std::ofstream(main) << ".include \"part.abs\"\n";
    std::ofstream(part) << "method @m() {\n    returnvoid\n}\n";
    ProgramRun r = run(main + " -o " + out + " --depfile " + dep);
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes d = readFile(dep);
    // The rule names the output, then the main source, then the included file.
    EXPECT_EQ(std::string(d.begin(), d.end()), out + ": " + main + " " + part + "\n");
}

TEST_F(SwfOutputProgramTest, ProgramRefusesBadSourceAndBadArguments) {
    std::string bad = scratch("bad.abs"), out = scratch("bad.abc");
    // Removed first, so the later check that no output exists speaks for this run alone.
    std::filesystem::remove(out);
    std::ofstream(bad) << "method @m() {\n    bogus\n}\n";
    ProgramRun r = run(bad + " -o " + out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, bad + ":2:5: error: unknown opcode 'bogus'\n");
    EXPECT_FALSE(std::filesystem::exists(out));

    // An unreadable source gives status 1 like a faulty one; wrong arguments give 2.
    EXPECT_EQ(run(scratch("missing.abs") + " -o " + out).status, 1);
    EXPECT_EQ(run("").status, 2);
    EXPECT_EQ(run(bad).status, 2);  // no output
    EXPECT_EQ(run(bad + " -o " + out + " --frob").status, 2);
    const std::string cpp = scratch("a.cpp"), h = scratch("a.h");
    // The source is faulty too, yet the status is 2 and not 1: the prefix is refused before the
    // source's fault is reported.
    ProgramRun prefix = run(bad + " --natives-cpp " + cpp + " --natives-h " + h + " --natives-prefix 'x;y'");
    EXPECT_EQ(prefix.status, 2);
    EXPECT_NE(prefix.err.find("--natives-prefix needs a C++ identifier"), std::string::npos);
    EXPECT_EQ(run(bad + " --natives-cpp " + cpp).status, 2);
}

}  // namespace
}  // namespace abcasm
