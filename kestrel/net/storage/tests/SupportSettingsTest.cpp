// The support settings: which of the two files counts, the status text, and the trace values.
#include "kestrel/net/storage/SupportSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "core/testing/ScratchFolder.h"
#include "core/tests/CoreHeapFixture.h"
#include "kestrel/net/storage/ConfigFiles.h"
#include "kestrel/net/storage/SignedSettingsHost.h"

using kestrel::testing::ScratchFolder;

namespace supportsettingstest {

// The temporary stream closes the file at the end of the statement, so the settings can be read
// right after it. An existing file is replaced.
void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A verifier with a fixed answer; an accepting one leaves its settings text and test mode, a
// refusing one tries to switch test mode on before it refuses.
class FixedVerifier : public SupportSignatureVerifier {
public:
    explicit FixedVerifier(SignedSettingsVerdict verdict) : verdict_(verdict) {}
    // Works through the host's function table alone, as a real verifier would. The file is asked
    // for by its bare name, so the read succeeds only if the base folder was set before this call;
    // read_ records that for the test.
    SignedSettingsVerdict Open(const std::string& folder, HostServices* host) override {
        folder_ = folder;
        uint8_t* bytes = nullptr;
        uint32_t length = 0;
        read_ = host->ops->ReadFile(host, "ss.sgn", &bytes, &length) == 0 && bytes;
        // Called whether or not the read worked, so bytes may still be null here.
        host->ops->FreeBuffer(host, bytes);
        void* value = nullptr;
        // Index 0 is internalTestMode and index 6 is statusText, as the field table in the host
        // services test shows. The switch is set before the verdict is known, so the reader must
        // keep a refusing verifier's change out of the result.
        host->ops->GetValue(host, 0, &value);
        *static_cast<bool*>(value) = true;
        host->ops->GetValue(host, 6, &value);
        if (verdict_ == SignedSettingsVerdict::kAccepted) *static_cast<std::string*>(value) = "signed=1\r\n";
        return verdict_;
    }
    std::string folder_;
    bool read_ = false;

private:
    SignedSettingsVerdict verdict_;
};

TEST(SupportSettings, WhichFileCountsAndTheStatusText) {
    const std::string plain = "TraceOutputFileEnable=1\n";
    // An accepted signed file replaces the plain one altogether: traceEnable stays false in the
    // last case although the plain file sets it. In the other cases the plain text, if there is
    // any, follows the status line and takes effect.
    struct Case {
        bool plain, signedFile;
        int verdict;  // -1 no verifier, else a SignedSettingsVerdict
        const char* status;
        bool traceEnable;
    } cases[] = {
        {false, false, -1, "Status = 3\r\n", false},
        {true, false, -1, "Status = 2\r\nTraceOutputFileEnable=1\n", true},
        {false, true, -1, "Status = 1\r\n", false},
        // No verifier is there to start, and a refused file leaves the plain one in force.
        {true, true, -1, "Status = 12\r\nTraceOutputFileEnable=1\n", true},
        {true, true, int(SignedSettingsVerdict::kRefused), "Status = 8\r\nTraceOutputFileEnable=1\n", true},
        {true, true, int(SignedSettingsVerdict::kFailedToStart), "Status = 12\r\nTraceOutputFileEnable=1\n", true},
        {true, true, int(SignedSettingsVerdict::kAccepted), "Status = 0\r\nIs64Bit = 1\r\nsigned=1\r\n", false},
    };
    for (const Case& c : cases) {
        ScratchFolder dir;
        if (c.plain) Write(dir / "ss.cfg", plain);
        if (c.signedFile) Write(dir / "ss.sgn", "signed bytes");
        // With -1 a verifier is still built, but the call below passes null in its place, so its
        // verdict does not matter.
        FixedVerifier verifier(c.verdict < 0 ? SignedSettingsVerdict::kRefused : SignedSettingsVerdict(c.verdict));
        SupportSettings s;
        // Left over on purpose: the status has to be written afresh and not appended to what the
        // caller had.
        s.statusText = "from an earlier read";
        EXPECT_TRUE(ReadSupportSettings(dir.path(), c.verdict < 0 ? nullptr : &verifier, &s));
        EXPECT_EQ(s.statusText, c.status) << c.status;
        EXPECT_EQ(s.traceEnable, c.traceEnable) << c.status;
        // Only an accepted signed file switches test mode on.
        EXPECT_EQ(s.internalTestMode, c.verdict == int(SignedSettingsVerdict::kAccepted)) << c.status;
        if (c.verdict >= 0 && c.signedFile) {
            EXPECT_EQ(verifier.folder_, dir.path());
            EXPECT_TRUE(verifier.read_);
        }
    }
}

TEST(SupportSettings, TraceValues) {
    // The two locks tell that a key was taken, apart from its value: an empty enable value gives
    // false with the lock set. A file name sets its lock only when it is accepted; an empty one,
    // one with ".." and one with ';' leave both fields alone. Keys match in any letter case,
    // blanks inside a path stay, and trailing ones go.
    struct Case {
        const char* text;
        bool enable, enableLock, nameLock;
        const char* file;
    } cases[] = {
        {"TraceOutputFileEnable = yes\n", true, true, false, ""},
        // The end of the text right behind the key gives false, but the switch is still taken.
        {"TraceOutputFileEnable=", false, true, false, ""},
        {"traceoutputfilename = /var/tmp/Support Logs/trace-1.txt  \r\n", false, false, true,
         "/var/tmp/Support Logs/trace-1.txt"},
        {"TraceOutputFileName = C:\\logs\\t_1.txt\n", false, false, true, "C:\\logs\\t_1.txt"},
        {"TraceOutputFileName = /var/tmp/../etc/trace.txt\n", false, false, false, ""},
        {"TraceOutputFileName = /tmp/trace;rm.txt\n", false, false, false, ""},
        {"TraceOutputFileName =\n", false, false, false, ""},
        {"# TraceOutputFileEnable=1\nPolicyFileLog=1\n", false, false, false, ""},
    };
    for (const Case& c : cases) {
        ScratchFolder dir;
        Write(dir / "ss.cfg", c.text);
        SupportSettings s;
        ReadSupportSettings(dir.path(), nullptr, &s);
        EXPECT_EQ(s.traceEnable, c.enable) << c.text;
        EXPECT_EQ(s.traceEnableLock, c.enableLock) << c.text;
        EXPECT_EQ(s.traceNameLock, c.nameLock) << c.text;
        EXPECT_EQ(s.traceFile, c.file) << c.text;
    }
}

TEST(SupportSettings, HostServicesGiveTheTimeInUtcAndOnlyKnownFields) {
    SupportSettings s;
    HostAllocator* allocator = nullptr;
    ASSERT_EQ(CreateAllocator(&allocator), signedsettings::kOk);
    HostServices* host = nullptr;
    ASSERT_EQ(CreateHostServices(allocator, &s, &host), signedsettings::kOk);
    // One reference is the test's own from CreateAllocator, the other was added by the services.
    EXPECT_EQ(allocator->count, 2) << "the services hold the allocator";
    // On a machine five and a half hours east of UTC the fields still give UTC.
    const char* zone = std::getenv("TZ");
    // Copied into a string, because the pointer from getenv may no longer be valid after setenv.
    const std::string kept = zone ? zone : "";
    // POSIX zone strings count west of UTC as positive, so -5:30 means five and a half hours east.
    // The half hour makes the minutes differ from UTC as well as the hours.
    setenv("TZ", "XST-5:30", 1);
    tzset();
    const std::time_t before = std::time(nullptr);
    // Eight slots while seven are asked for. The -7 in the last one shows a write past the
    // requested count.
    int16_t now[8] = {0, 0, 0, 0, 0, 0, 0, -7};
    EXPECT_EQ(host->ops->GetTime(host, now, 7), 0);
    const std::time_t after = std::time(nullptr);
    // The zone belongs to the whole process, so it is put back for later tests, or removed if
    // there was none. tzset makes the change count.
    if (zone) setenv("TZ", kept.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    EXPECT_EQ(now[7], -7) << "only the fields asked for";
    EXPECT_GE(now[0], 2024);
    EXPECT_TRUE(now[1] >= 1 && now[1] <= 12);
    EXPECT_TRUE(now[6] >= 0 && now[6] < 1000);
    bool matched = false;
    // The minute may turn between the two clock readings, so a match with either will do. Seconds
    // are not compared.
    for (std::time_t t : {before, after}) {
        std::tm utc{};
        gmtime_r(&t, &utc);
        matched = matched || (now[0] == utc.tm_year + 1900 && now[1] == utc.tm_mon + 1 && now[2] == utc.tm_mday &&
                              now[3] == utc.tm_hour && now[4] == utc.tm_min);
    }
    EXPECT_TRUE(matched) << now[3] << ":" << now[4];
    struct Field {
        int32_t index;
        const void* address;
    } fields[] = {{0, &s.internalTestMode}, {1, &s.captureFolder}, {2, &s.traceEnable}, {3, &s.traceEnableLock},
                  {4, &s.traceFile},        {5, &s.traceNameLock}, {6, &s.statusText},  {7, nullptr},
                  {-1, nullptr}};
    for (const Field& f : fields) {
        // Starts as a non-null pointer, so an unknown index must actively store null. The call
        // returns 0 even then, and a caller has to look at the pointer.
        void* value = &s;
        EXPECT_EQ(host->ops->GetValue(host, f.index, &value), 0);
        EXPECT_EQ(value, f.address) << f.index;
    }
    // No base folder yet: nothing to read.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&s);
    uint32_t length = 9;
    EXPECT_EQ(host->ops->ReadFile(host, "ss.sgn", &bytes, &length), -1);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(length, 0u);
    ScratchFolder dir;
    Write(dir / "ss.sgn", std::string("ab\0c", 4));
    const std::string base = dir.path();
    // From here on bare names resolve against this folder. The string is a local that lives until
    // the end of the test, so its pointer stays good for the reads below.
    host->ops->SetBaseFolder(host, base.c_str());
    ASSERT_EQ(host->ops->ReadFile(host, "ss.sgn", &bytes, &length), 0);
    // Compared by length, because the data holds a zero byte.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), length), std::string("ab\0c", 4));
    host->ops->FreeBuffer(host, bytes);
    EXPECT_EQ(host->ops->ReadFile(host, "missing", &bytes, &length), -1);
    // The services start with one reference, so this makes two. The releases go to 1 and 0, and
    // the last one also gives back the services' hold on the allocator, whose count falls from 2
    // to 1.
    EXPECT_EQ(host->ops->AddRef(host), 2);
    EXPECT_EQ(host->ops->Release(host), 1);
    EXPECT_EQ(host->ops->Release(host), 0);
    EXPECT_EQ(allocator->count, 1) << "the last release of the services let the allocator go";
    EXPECT_EQ(allocator->ops->Release(allocator), 0);
    HostServices* none = nullptr;
    // Without an allocator nothing is created, and the output is null, so there is nothing to
    // release.
    EXPECT_EQ(CreateHostServices(nullptr, &s, &none), signedsettings::kAllocatorFailed);
    EXPECT_EQ(none, nullptr);
}

// The factory hands out allocators, zero-filling or not, and itself; other ids are unknown.
TEST(SupportSettings, TheHostFactoryHandsOutAllocatorsAndItself) {
    HostFactory* factory = nullptr;
    ASSERT_EQ(CreateHostFactory(&factory), signedsettings::kOk);
    EXPECT_EQ(factory->count, 1);
    for (int32_t id : {signedsettings::kZeroingAllocatorId, signedsettings::kAllocatorId}) {
        void* out = nullptr;
        ASSERT_EQ(factory->ops->QueryInterface(factory, id, &out), signedsettings::kOk);
        auto* a = static_cast<HostAllocator*>(out);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->count, 1);
        EXPECT_EQ(a->ops->unused, nullptr);
        auto* block = static_cast<uint8_t*>(a->ops->Alloc(a, 64));
        ASSERT_NE(block, nullptr);
        // Only the zeroing allocator promises cleared memory, so the other block's contents are
        // not looked at.
        if (id == signedsettings::kZeroingAllocatorId)
            EXPECT_EQ(std::count(block, block + 64, 0), 64) << "zero-filled";
        a->ops->Free(a, block);
        EXPECT_EQ(a->ops->Release(a), 0);
    }
    void* self = nullptr;
    // Asking the factory for itself returns the same object with one more reference, which is why
    // it takes two releases at the end to reach 0.
    ASSERT_EQ(factory->ops->QueryInterface(factory, signedsettings::kFactoryId, &self), signedsettings::kOk);
    EXPECT_EQ(self, factory);
    EXPECT_EQ(factory->count, 2);
    // Points somewhere at first, so that the refusal has to set it to null.
    void* other = &self;
    EXPECT_EQ(factory->ops->QueryInterface(factory, 1000004, &other), signedsettings::kUnknownInterface);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(factory->ops->Release(factory), 1);
    EXPECT_EQ(factory->ops->Release(factory), 0);
}

class SupportSettingsStartUp : public CoreHeapFixture {};

// Read between the developer and the administrator files.
TEST_F(SupportSettingsStartUp, ReadBetweenTheDeveloperAndAdministratorFiles) {
    ScratchFolder home, system;
    // Both files are in the system folder and disagree on the same key, which shows which value
    // ends up where. The home folder stays empty.
    Write(system / "qw.cfg", "TraceOutputFileEnable=1\n");
    Write(system / "ss.cfg", "TraceOutputFileEnable=0\nTraceOutputFileName=/tmp/support.txt\n");
    ConfigurationValues v;
    ReadConfigurationFiles(&v, home.path(), system.path());
    // The 1 from qw.cfg stands, since the 0 from ss.cfg goes into v.support and not among the
    // general values. There the lock is true and the switch false.
    EXPECT_TRUE(v.Flag("TraceOutputFileEnable", false));
    EXPECT_TRUE(v.support.traceEnableLock);
    EXPECT_FALSE(v.support.traceEnable);
    EXPECT_EQ(v.support.traceFile, "/tmp/support.txt");
    // A search from the back limited to position 0 tests for a prefix. Status 2 is the case of a
    // plain file without a signed one.
    EXPECT_EQ(v.support.statusText.rfind("Status = 2\r\n", 0), 0u);
}

}  // namespace supportsettingstest
