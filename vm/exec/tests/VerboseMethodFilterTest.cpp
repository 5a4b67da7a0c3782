/*
 * Checks which methods a verbose rule string selects and which messages parsing it writes. The
 * fixture decodes a block of ten methods, and accepted() builds a new filter for its rule string,
 * asks it about every method in index order and returns the indexes that pass. Later tests cover
 * the printing of parsed rules, the memory given back after rules that fail to parse, and the
 * core's own use of the rules through isVerbose.
 */
#include "vm/exec/VerboseMethodFilter.h"

#include <string>
#include <vector>

#include "gc/FixedMalloc.h"
#include "vm/core/tests/VMTestCore.h"
#include "vm/exec/AbcParser.h"
#include "vm/exec/CodeBuffer.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/PoolObject.h"
#include "vm/exec/tests/AbcWriter.h"

namespace corvex {
namespace {

class VerboseMethodFilterTest : public VMTest {
protected:
    // The base SetUp runs first because decoding below already uses core and gc.
    void SetUp() override {
        VMTest::SetUp();
        test::AbcWriter w;
        uint32_t alpha = w.addString("alpha");
        uint32_t beta = w.addString("beta");
        for (uint32_t i = 0; i < 10; i++) {
            test::AbcWriter::Method m;
            // Methods 1 and 2 get names and the rest keep name index 0. Rules can still reach
            // those by the number that ends their printed name, as NameRules does for 0 and 3.
            m.name = i == 1 ? alpha : i == 2 ? beta : 0;
            w.addMethod(m);
        }
        std::vector<uint8_t> bytes = w.finish();
        pool = AbcParser::decodeAbc(core, CodeBuffer::copyOf(gc.get(), bytes.data(), bytes.size()), nullptr, nullptr,
                                    nullptr, 0);
    }
    // The methods the rules accept, and what parsing them reported.
    std::vector<int> accepted(const char* rules, std::string* report = nullptr) {
        StringBuilder sb(gc.get());
        TextWriter console(core);
        console.setSink(&sb);
        // Parsing happens in the constructor and reports to the console, so the sink must be
        // attached before this line.
        VerboseMethodFilter filter(rules, console);
        std::vector<int> result;
        for (uint32_t i = 0; i < pool->methods.length(); i++)
            if (filter.accepts(pool->methods.get(i))) result.push_back(int(i));
        // The text is assigned, not appended, so one string can serve several calls.
        if (report) *report = sb.c_str();
        return result;
    }
    PoolObject* pool = nullptr;
};

TEST_F(VerboseMethodFilterTest, NumberRules) {
    std::string report;
    EXPECT_EQ(accepted("5", &report), (std::vector<int>{5, 6, 7, 8, 9}));
    EXPECT_EQ(report, "verbose only for methods processed in the range 5-\n");
    // The comma closes 5 to a single method, while the last number stays open upward: 5, then 7 to
    // 9.
    EXPECT_EQ(accepted("5,7"), (std::vector<int>{5, 7, 8, 9}));
    EXPECT_EQ(accepted("-3", &report), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(report, "verbose only for methods processed in the range -3\n");
    // The quotes around the rules are skipped.
    EXPECT_EQ(accepted("\"2-4,8-\""), (std::vector<int>{2, 3, 4, 8, 9}));
}

TEST_F(VerboseMethodFilterTest, ZeroIsABoundOfItsOwn) {
    // Method 0 is a method like any other: a bound of 0 keeps the rest out.
    struct Case {
        const char* rules;
        std::vector<int> methods;
    };
    const Case cases[] = {
        {"0,", {0}},
        {"-0", {0}},
        {"0-0", {0}},
        {"0-2", {0, 1, 2}},
        {"0", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"0-", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"0,9", {0, 9}},
    };
    for (const Case& c : cases) EXPECT_EQ(accepted(c.rules), c.methods) << c.rules;
    std::string report;
    accepted("-0", &report);
    // A bound of 0 prints as nothing, so -0 is reported as a bare hyphen although it still limits
    // the range to method 0.
    EXPECT_EQ(report, "verbose only for methods processed in the range -\n");
}

TEST_F(VerboseMethodFilterTest, NameRules) {
    std::string report;
    EXPECT_EQ(accepted("%^al%,beta", &report), (std::vector<int>{1, 2}));
    EXPECT_EQ(report,
              "verbose only for methods with names matching '^al'\n"
              "verbose only for methods with a name that exactly matches 'beta'\n");
    // Without a closing percent sign the pattern runs to the end of the text.
    EXPECT_EQ(accepted("%Info-[03]$"), (std::vector<int>{0, 3}));
    EXPECT_EQ(accepted("%(%", &report), std::vector<int>{});
    // The wording of the error comes from the regular expression library, so the test compares
    // just the fixed start and the quoted pattern.
    EXPECT_EQ(report.rfind("verbose only for *** REGULAR EXPRESSION PARSE ERROR *** : ", 0), 0u) << report;
    EXPECT_NE(report.find(" in : ("), std::string::npos) << report;
    EXPECT_EQ(accepted(",,", &report), std::vector<int>{});
    EXPECT_EQ(report, "warning: not able to parse verbose only rule :,\n");
}

TEST_F(VerboseMethodFilterTest, WriterPrintsParsedRules) {
    // Messages from parsing go to their own buffer, which keeps them out of the text compared
    // below.
    StringBuilder parsed(gc.get());
    TextWriter console(core);
    console.setSink(&parsed);
    VerboseMethodFilter filter("3-7,%^al%,beta", console);
    ASSERT_EQ(filter.ruleCount(), 3u);
    StringBuilder sb(gc.get());
    TextWriter w(core);
    w.setSink(&sb);
    for (size_t i = 0; i < filter.ruleCount(); i++) w.writeRule(&filter.rule(i)).write("|");
    w.writeRule(nullptr);
    EXPECT_STREQ(sb.c_str(),
                 "methods processed in the range 3-7|methods with names matching '^al'|"
                 "methods with a name that exactly matches 'beta'|null");
}

TEST_F(VerboseMethodFilterTest, TextThatGivesNoRuleKeepsNothing) {
    FixedMalloc* data = FixedMalloc::getFixedMalloc(FixedMalloc::kData);
    TextWriter nowhere(core);
    const uint64_t before = data->getUsage();
    // The last two texts start with a rule that parses, so its storage must be given back as well.
    // Each filter is destroyed at the end of its round, before usage is read again.
    for (const char* text : {",,", "beta,,", "1,,"}) {
        VerboseMethodFilter filter(text, nowhere);
    }
    EXPECT_EQ(data->getUsage(), before);
}

TEST_F(VerboseMethodFilterTest, CoreAppliesTheRulesToMethodsOnly) {
    StringBuilder sb(gc.get());
    core->console.setSink(&sb);
    core->config.verbose = AvmCore::kVerboseParse;
    EXPECT_TRUE(core->isVerbose(AvmCore::kVerboseParse, pool->methods.get(4)));
    core->config.verboseOnly = "beta";
    // With no method to test, the rules do not apply and the flag alone decides.
    EXPECT_TRUE(core->isVerbose(AvmCore::kVerboseParse, nullptr));
    // Method 2 is beta, but this flag is not set in config.verbose, so a matching name is not
    // enough.
    EXPECT_FALSE(core->isVerbose(AvmCore::kVerboseExecPolicy, pool->methods.get(2)));
    EXPECT_TRUE(core->isVerbose(AvmCore::kVerboseParse, pool->methods.get(2)));
    EXPECT_FALSE(core->isVerbose(AvmCore::kVerboseParse, pool->methods.get(4)));
    // The message appears once after several queries, so the rules are not parsed anew for each
    // one.
    EXPECT_STREQ(sb.c_str(), "verbose only for methods with a name that exactly matches 'beta'\n");
}

}  // namespace
}  // namespace corvex
