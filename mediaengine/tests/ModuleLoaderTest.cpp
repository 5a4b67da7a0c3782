/*
 * Exercises the kernel's module loading against libraries built for the tests and against an
 * in-process table of built-in modules. The fixture creates a kernel with two module-map arguments
 * and the table before each test and releases it afterwards, and the tests check use counts, the
 * printed diagnostics and the two record tables. A load answers with an interface pointer, and
 * that same pointer is what UnloadModule takes back, so each successful load has to be paired with
 * one unload. The last test drives ModuleTable alone, without a kernel.
 */
#include <gtest/gtest.h>

#include <string>

#include "KernelTestSupport.h"
#include "mediaengine/kernel/Kernel.h"
#include "mediaengine/kernel/ModuleTable.h"
#include "mediaengine/kernel/UTF16String.h"

namespace {

// What the test module's load function returns (see modules/TestModule.cpp).
struct ModuleState {
    IKernel* kernel;
    int loads;
    int unloads;
    // Filled by the module's attempt to load itself while its own load function is still running;
    // null is the expected answer.
    void* selfLoadResult;
};

UTF16String W(const char* s) { return UTF16String(s); }

// These counters live for the whole process and nothing resets them between tests, which is why a
// later test compares differences from a snapshot.
int gTableLoads = 0, gTableUnloads = 0;
int gTableInterface = 0;
// Returns the address of a static, so a test can recognise the interface by pointer alone.
void* TableLoad() {
    ++gTableLoads;
    return &gTableInterface;
}
void TableUnload(void*) { ++gTableUnloads; }

class ModuleLoader : public ::testing::Test {
protected:
    void SetUp() override {
        // A kernel left over from an earlier test would bring its own arguments and records, so
        // the fixture insists on starting with none.
        ASSERT_EQ(GetKernel(), nullptr);
        // argv wants writable char pointers, hence arrays rather than literals. Each map argument
        // has the form name:directory, and the first joins its prefix to the directory macro by
        // literal concatenation.
        static char prog[] = "prog", flag[] = "--modulemap", mapped[] = "mapped:" KESTREL_TEST_MODULE_DIR,
                    relative[] = "--modulemap", relMap[] = "kestreltest_rel:modules";
        static char* argv[] = {prog, flag, mapped, relative, relMap};
        // No entry count is passed to Create, so the row of nulls has to stay last as the end
        // mark.
        static StaticModuleEntry table[] = {{"builtin", TableLoad, TableUnload}, {nullptr, nullptr, nullptr}};
        // The 5 must match the number of entries in argv: the program name and two pairs of flag
        // and value.
        Kernel::Create(5, argv, table);
        kernel = GetKernel();
        dir = W(KESTREL_TEST_MODULE_DIR);
    }
    void TearDown() override { Kernel::Release(); }
    IKernel* kernel = nullptr;
    UTF16String dir;
};

}  // namespace

TEST_F(ModuleLoader, LoadsARealLibraryAndCountsUses) {
    // The kernel answers to its own interface name, without any library being involved.
    EXPECT_EQ(kernel->LoadModuleByName(W("IKernel")), kernel);
    kernel->UnloadModule(kernel);  // does nothing

    // Found next to the program (no directory) and in an explicit directory:
    // two keys, one library.
    auto* byExe = static_cast<ModuleState*>(kernel->LoadModuleByName(W("kestreltest")));
    ASSERT_NE(byExe, nullptr);
    EXPECT_EQ(byExe->kernel, kernel) << "the kernel is handed over before loading";
    EXPECT_EQ(byExe->loads, 1);
    EXPECT_EQ(byExe->selfLoadResult, nullptr) << "a module loading itself from its load gets null";
    // The same key again adds a use instead of running the load function, so loads stays at 1 and
    // two unloads are then owed.
    auto* again = static_cast<ModuleState*>(kernel->LoadModuleByName(W("kestreltest")));
    EXPECT_EQ(again, byExe);
    EXPECT_EQ(byExe->loads, 1);
    kernel->UnloadModule(byExe);
    EXPECT_EQ(byExe->unloads, 0) << "still one use";
    // This takes the count from one to zero. byExe is not read after this point, since what it
    // points to belonged to the module.
    kernel->UnloadModule(byExe);
    // Loading again (now keyed by its directory) runs the load function anew.
    auto* fresh = static_cast<ModuleState*>(kernel->LoadModule(W("kestreltest"), dir));
    ASSERT_NE(fresh, nullptr);
    // The module's counter may or may not have survived the unload, so the test asks for a lower
    // bound rather than an exact value.
    EXPECT_GE(fresh->loads, 1);
    EXPECT_EQ(fresh->kernel, kernel);
    kernel->UnloadModule(fresh);
}

TEST_F(ModuleLoader, StaticTableModulesNeedNoLibrary) {
    // The directory does not exist, yet the load succeeds: the table is matched by name and the
    // disk is not needed.
    void* a = kernel->LoadModule(W("builtin"), W("/nonexistent"));
    EXPECT_EQ(a, &gTableInterface);
    auto* k = static_cast<Kernel*>(kernel);
    // The test looks into the kernel's own table, keyed by interface pointer, to see how a
    // built-in is recorded.
    ModuleRecord* rec = k->modulesByInterface->FindByInterface(a);
    ASSERT_NE(rec, nullptr);
    // A null directory and a null library are what set a built-in's record apart from one backed
    // by a file.
    EXPECT_TRUE(rec->directory.IsNull());
    EXPECT_EQ(rec->library, nullptr);
    kernel->UnloadModule(a);
    EXPECT_EQ(gTableUnloads, 1);
}

// A built-in module is one module whatever directory it is asked for with:
// every request shares its record and its use count.
TEST_F(ModuleLoader, BuiltinModuleIsSharedAcrossDirectories) {
    // Snapshots, because other tests using the built-in module have already moved the counters.
    int loadsBefore = gTableLoads, unloadsBefore = gTableUnloads;
    void* first = kernel->LoadModule(W("builtin"), W("/nonexistent"));
    void* second = kernel->LoadModule(W("builtin"), W("/elsewhere"));
    void* third = kernel->LoadModuleByName(W("builtin"));
    ASSERT_EQ(first, &gTableInterface);
    EXPECT_EQ(second, first);
    EXPECT_EQ(third, first);
    EXPECT_EQ(gTableLoads - loadsBefore, 1) << "loaded once";
    auto* k = static_cast<Kernel*>(kernel);
    // Three requests with two different directories and none at all end in one record; keying by
    // directory would have given three.
    EXPECT_EQ(k->modulesByKey->EntryCount(), 1u);
    // Three uses are held here. Two unloads leave one, so the unload function waits for the third,
    // which also removes the record.
    kernel->UnloadModule(first);
    kernel->UnloadModule(second);
    EXPECT_EQ(gTableUnloads - unloadsBefore, 0) << "still in use by one caller";
    kernel->UnloadModule(third);
    EXPECT_EQ(gTableUnloads - unloadsBefore, 1);
    EXPECT_EQ(k->modulesByKey->EntryCount(), 0u);
}

TEST_F(ModuleLoader, ModuleMapGivesTheDirectory) {
    // "mapped" is looked for as libmapped.so in the mapped directory: absent.
    testing::internal::CaptureStderr();
    EXPECT_EQ(kernel->LoadModuleByName(W("mapped")), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Note: Module mapped was not loaded. Execution will continue without it (reason: "), std::string::npos)
        << err;
    // The path in the message shows that the map was applied: the name alone was given, and the
    // mapped directory and the lib prefix and .so suffix were added.
    EXPECT_NE(err.find(std::string(KESTREL_TEST_MODULE_DIR) + "/libmapped.so"), std::string::npos) << err;
}

TEST_F(ModuleLoader, MissingAndMalformedModulesFailCleanly) {
    struct Case {
        const char* name;
        // True loads through LoadModule with the test directory, false through LoadModuleByName
        // without one.
        bool explicitDir;
        // Matched as a substring, so the part of the reason that comes from the system's loader
        // may vary.
        const char* message;
    } cases[] = {
        {"doesnotexist", true, "Note: Module doesnotexist was not loaded. Execution will continue without it (reason: "},
        {"kestrelgarbage", false, "Note: Module kestrelgarbage was not loaded. Execution will continue without it (reason: "},
        {"kestrelnoput", true, "Failed to load IQXModule_QXModule_PutKernel from " KESTREL_TEST_MODULE_DIR "/libkestrelnoput.so\n"},
        {"kestrelnoload", true, "Failed to load IQXModule_kestrelnoload_ModuleLoad from " KESTREL_TEST_MODULE_DIR "/libkestrelnoload.so\n"},
        {"kestrelnounload", true, "Failed to load IQXModule_kestrelnounload_ModuleUnload from kestrelnounload\n"},
        // Names that would reach outside the module directory are refused.
        {"../kestreltest", true, "reason: invalid module name"},
        {"sub/kestreltest", false, "reason: invalid module name"},
    };
    auto* k = static_cast<Kernel*>(kernel);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        void* m = c.explicitDir ? kernel->LoadModule(W(c.name), dir) : kernel->LoadModuleByName(W(c.name));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(m, nullptr);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // Checked after each case, so a record leaked by one failure is reported under that case's
        // name and not a later one.
        EXPECT_EQ(k->modulesByKey->EntryCount(), 0u) << "no record is left behind";
    }
    // A load function that returns null leaves nothing either, and says nothing.
    testing::internal::CaptureStderr();
    // Unlike the failures above, a null result counts as the module's own refusal, so stderr has
    // to stay empty.
    EXPECT_EQ(kernel->LoadModule(W("kestrelnull"), dir), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(k->modulesByKey->EntryCount(), 0u);
    EXPECT_EQ(k->modulesByInterface->EntryCount(), 0u);

    // A relative module directory is not trusted, given directly or mapped.
    testing::internal::CaptureStderr();
    EXPECT_EQ(kernel->LoadModule(W("kestreltest"), W("relative/dir")), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not an absolute path"), std::string::npos);
    testing::internal::CaptureStderr();
    // This name is mapped to the relative directory "modules" in SetUp, so the check must also
    // cover directories that come from the map.
    EXPECT_EQ(kernel->LoadModuleByName(W("kestreltest_rel")), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not an absolute path"), std::string::npos);
    kernel->UnloadModule(&gTableInterface);  // unknown interface: ignored
}

TEST_F(ModuleLoader, NameAndDirectoryLimits) {
    // The two lengths straddle the limit: 48 units are refused silently, while 47 get as far as a
    // load attempt that fails and prints a note.
    std::string name47(47, 'x'), name48(48, 'x');
    testing::internal::CaptureStderr();
    EXPECT_EQ(kernel->LoadModule(W(name48.c_str()), dir), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "refused before any attempt";
    testing::internal::CaptureStderr();
    EXPECT_EQ(kernel->LoadModule(W(name47.c_str()), dir), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Note: Module " + name47), std::string::npos)
        << "47 units are tried";
    // One slash and 1023 letters make 1024 characters, which is refused without a message, as the
    // overlong name is.
    std::string longDir = "/" + std::string(1023, 'd');
    testing::internal::CaptureStderr();
    EXPECT_EQ(kernel->LoadModule(W("kestreltest"), W(longDir.c_str())), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ModuleTableTest, DoublesAfterThreeEntriesPerBucket) {
    ModuleTable table(ModuleTable::kByInterface);
    std::vector<ModuleRecord*> records;
    // The array elements serve merely as distinct addresses to use as interface keys.
    static int anchors[32];
    for (int i = 0; i < 25; ++i) {
        auto* r = new ModuleRecord{&anchors[i], nullptr, nullptr, 1, UTF16String(), UTF16String()};
        records.push_back(r);
        table.Insert(r);
        // Eight buckets at three entries each hold 24, so the insertion with i = 24, the 25th, is
        // the one that doubles the table to 16.
        EXPECT_EQ(table.BucketCount(), i < 24 ? 8u : 16u);
    }
    // Searched after the growth, so entries inserted at eight buckets must still be found at
    // sixteen.
    for (int i = 0; i < 25; ++i) EXPECT_EQ(table.FindByInterface(&anchors[i]), records[static_cast<size_t>(i)]);
    table.Clear(true);

    ModuleTable byName(ModuleTable::kByNameAndDirectory);
    // Both records share the name "m"; the directory has to tell them apart, with null as a value
    // of its own.
    auto* withDir = new ModuleRecord{nullptr, nullptr, nullptr, 1, UTF16String("m"), UTF16String("/d")};
    auto* noDir = new ModuleRecord{nullptr, nullptr, nullptr, 1, UTF16String("m"), UTF16String()};
    byName.Insert(withDir);
    byName.Insert(noDir);
    EXPECT_EQ(byName.FindByName(UTF16String("m"), UTF16String("/d")), withDir);
    EXPECT_EQ(byName.FindByName(UTF16String("m"), UTF16String()), noDir);
    EXPECT_EQ(byName.FindByName(UTF16String("m"), UTF16String("")), nullptr) << "empty is not null";
    byName.Clear(true);
}
