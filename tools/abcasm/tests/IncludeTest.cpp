// Sources split over files: .include splices a file in place, paths count from the
// including file's folder, and faults name the file they are in.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tools/abcasm/AsmError.h"
#include "tools/abcasm/Assembler.h"

namespace abcasm {
namespace {

// Assembles sources held in memory and checks what .include does with them. The texts map stands
// in for the disk: the loader looks paths up in it, and errorOf turns a fault into its message so
// that it can be compared. One test follows the splice order through the method indexes, the other
// compares fault positions. The loader refers back to the Files object, which must outlive it.
struct Files {
    std::map<std::string, std::string> texts;
    FileLoader loader() const {
        return [this](const std::string& path, std::string& text) {
            auto it = texts.find(path);
            if (it == texts.end()) return false;
            text = it->second;
            return true;
        };
    }
    // The text found under main is assembled with the name src/main.abs, whatever its key. A fault
    // in the top text therefore names src/main.abs, as the missing.abs case expects.
    std::string errorOf(const std::string& main) const {
        try {
            assemble("src/main.abs", texts.at(main), loader());
        } catch (const AsmError& e) {
            return e.what();
        }
        return "(assembled)";
    }
};

TEST(IncludeTest, FilesAreSplicedInPlace) {
    Files f;
    f.texts["src/main.abs"] = "method @first()\n.include \"lib/a.abs\"\nmethod @last()\n";
    f.texts["src/lib/a.abs"] = ".include \"b.abs\"\nmethod @a()\n";
    f.texts["src/lib/b.abs"] = "method @b() {\n    returnvoid\n}\n";
    Assembly a = assemble("src/main.abs", f.texts["src/main.abs"], f.loader());
    ASSERT_EQ(a.block.methods.size(), 4u);
    ASSERT_EQ(a.block.bodies.size(), 1u);
    EXPECT_EQ(a.block.bodies[0].method, 1u);  // first, b, a, last
    // Files are listed in the order they are opened, so a.abs comes first although b's method
    // precedes a's.
    EXPECT_EQ(a.includedFiles, (std::vector<std::string>{"src/lib/a.abs", "src/lib/b.abs"}));
}

TEST(IncludeTest, FaultsNameTheirFile) {
    Files f;
    f.texts["src/main.abs"] = ".include \"part.abs\"\n";
    f.texts["src/part.abs"] = "method @m() {\n    bogus\n}\n";
    f.texts["src/self.abs"] = "\n.include \"self.abs\"\n";
    f.texts["src/missing.abs"] = ".include \"nowhere.abs\"\n";
    f.texts["src/height.abs"] = ".include \"pop.abs\"\n";
    f.texts["src/pop.abs"] = "method @m() {\n    pop\n}\n";
    EXPECT_EQ(f.errorOf("src/main.abs"), "src/part.abs:2:5: error: unknown opcode 'bogus'");
    EXPECT_EQ(f.errorOf("src/self.abs"), "src/self.abs:2:10: error: 'src/self.abs' includes itself");
    EXPECT_EQ(f.errorOf("src/missing.abs"), "src/main.abs:1:10: error: cannot read 'src/nowhere.abs'");
    // Only the first 45 characters are compared, which leaves the rest of the wording free.
    EXPECT_EQ(f.errorOf("src/height.abs").substr(0, 45), "src/pop.abs:2:5: error: the operand stack und");
    try {
        // Here the top source carries its own name, so its first .include already closes the
        // circle. Through errorOf the circle closes one level deeper, with the same message.
        assemble("src/self.abs", f.texts["src/self.abs"], f.loader());
        ADD_FAILURE() << "assembled";
    } catch (const AsmError& e) {
        EXPECT_STREQ(e.what(), "src/self.abs:2:10: error: 'src/self.abs' includes itself");
    }
    try {
        assemble("t.abs", ".include \"x.abs\"\n");
        ADD_FAILURE() << "assembled";
    } catch (const AsmError& e) {
        EXPECT_STREQ(e.what(), "t.abs:1:1: error: .include needs a file loader");
    }
}

}  // namespace
}  // namespace abcasm
