// Content sees a class library's name from the API version the library gave it on: the
// library's unmarked names from every version, a name marked for a later API only from
// that API on.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vm/exec/tests/BootedWorld.h"

namespace corvex {
namespace {

// A library block with one name visible from every API and one from API 12 on.
const char kVersionedLibrary[] =
    "namespace api12 = PackageNamespace(\"\", api 12)\n"
    "script {\n    init {\n        getlocal0\n        pushscope\n        returnvoid\n    }\n"
    "    var older : * = \"o\"\n    var api12::newer : * = \"n\"\n}\n";

class ApiVersionVisibilityTest : public BootedWorldTest {
protected:
    void TearDown() override {
        m_libraryTables.clear();  // before the core goes
        BootedWorldTest::TearDown();
    }
    // The library read as a class library's block is, then `body` (which leaves one value)
    // run by content of API `api` over it.
    Outcome runAt(int32_t api, const std::string& body) {
        m_libraryTables.push_back(std::make_unique<NativeInitializer>(core, nullptr, nullptr, 0, 0, 0));
        ScriptEnv* library = nullptr;
        Atom thrown = load(kVersionedLibrary, &library, 76, nullptr, m_libraryTables.back().get());
        if (thrown == 0) thrown = thrownBy([&] { core->runScript(library); });
        Outcome out;
        if (thrown != 0) {
            out.text = "library: " + describeError(thrown);
            out.errorId = -1;
            return out;
        }
        const std::string program = "script {\n init {\n getlocal0\n pushscope\n findproperty result\n" + body +
                                    "\n setproperty result\n returnvoid\n }\n var result : * slot 1\n}\n";
        ScriptEnv* env = nullptr;
        thrown = load(program, &env, api, library->abcEnv()->domainEnv());
        Atom result = 0;
        if (thrown == 0) thrown = thrownBy([&] { core->runScript(env); });
        // Read in the newest API, which sees what content of any version defined.
        Multiname name(newestPublic(), core->internStringLatin1("result"));
        ScriptObject* global = env->global();
        if (thrown == 0)
            thrown = thrownBy([&] { result = toplevel->getproperty(global->toAtom(), &name, global->vtable()); });
        if (thrown == 0) thrown = thrownBy([&] { out.text = render(result); });
        if (thrown != 0) {
            out.text = describeError(thrown);
            Atom id = 0;
            out.errorId =
                isObjectAtom(thrown) && !thrownBy([&] { id = property(thrown, "errorID"); }) && atomIsIntptr(id)
                    ? int32_t(atomGetIntptr(id))
                    : -1;
        }
        return out;
    }

private:
    std::vector<std::unique_ptr<NativeInitializer>> m_libraryTables;
};

TEST_F(ApiVersionVisibilityTest, OlderContentSeesOnlyWhatItsVersionHas) {
    boot();
    struct Row {
        int32_t api;
        const char* body;
        const char* text;
        int32_t errorId;
    };
    const Row rows[] = {
        // The builtin classes carry no version of their own: every API sees them.
        {0, "getlex Math\n getproperty PI", "3.141592653589793", 0},
        {0, "findpropstrict String\n pushint 5\n callproperty String, 1", "5", 0},
        {7, "getlex Object\n getproperty length", "1", 0},
        {0, "getlex older", "o", 0},
        {7, "getlex older", "o", 0},
        {0, "getlex newer", "", 1065},
        {7, "getlex newer", "", 1065},
        {12, "getlex newer", "n", 0},
        {12, "getlex older", "o", 0},
        {12, "getlex Math\n getproperty PI", "3.141592653589793", 0},
        {76, "getlex newer", "n", 0},
    };
    for (const Row& r : rows) {
        Outcome o = runAt(r.api, r.body);
        EXPECT_EQ(o.errorId, r.errorId) << "API " << r.api << ": " << r.body << ": " << o.text;
        if (r.errorId == 0) {
            EXPECT_EQ(o.text, r.text) << "API " << r.api << ": " << r.body;
        }
    }
}

}  // namespace
}  // namespace corvex
