// The support settings: which of the two files counts, the status text, and the trace values.
#include "kestrel/net/storage/SupportSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "core/testing/ScratchFolder.h"
#include "core/tests/CoreHeapFixture.h"
#include "kestrel/net/storage/ConfigFiles.h"

using kestrel::testing::ScratchFolder;

namespace supportsettingstest {

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A verifier with a fixed answer; an accepting one leaves its settings text and test mode, a
// refusing one tries to switch test mode on before it refuses.
class FixedVerifier : public SupportSignatureVerifier {
public:
    explicit FixedVerifier(SignedSettingsVerdict verdict) : verdict_(verdict) {}
    SignedSettingsVerdict Open(const std::string& folder, SupportHostServices& host) override {
        folder_ = folder;
        std::vector<uint8_t> bytes;
        read_ = host.ReadFile("ss.sgn", &bytes);
        *host.Flag(0) = true;
        if (verdict_ == SignedSettingsVerdict::kAccepted) *host.Text(6) = "signed=1\r\n";
        return verdict_;
    }
    std::string folder_;
    bool read_ = false;

private:
    SignedSettingsVerdict verdict_;
};

TEST(SupportSettings, WhichFileCountsAndTheStatusText) {
    const std::string plain = "TraceOutputFileEnable=1\n";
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
        FixedVerifier verifier(c.verdict < 0 ? SignedSettingsVerdict::kRefused : SignedSettingsVerdict(c.verdict));
        SupportSettings s;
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
    SupportHostServices host(&s, "/nowhere");
    // On a machine five and a half hours east of UTC the fields still give UTC.
    const char* zone = std::getenv("TZ");
    const std::string kept = zone ? zone : "";
    setenv("TZ", "XST-5:30", 1);
    tzset();
    const std::time_t before = std::time(nullptr);
    const std::vector<int32_t> now = host.UtcTime(7);
    const std::time_t after = std::time(nullptr);
    if (zone) setenv("TZ", kept.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    ASSERT_EQ(now.size(), 7u);
    EXPECT_GE(now[0], 2024);
    EXPECT_TRUE(now[1] >= 1 && now[1] <= 12);
    EXPECT_TRUE(now[6] >= 0 && now[6] < 1000);
    bool matched = false;
    for (std::time_t t : {before, after}) {
        std::tm utc{};
        gmtime_r(&t, &utc);
        matched = matched || (now[0] == utc.tm_year + 1900 && now[1] == utc.tm_mon + 1 && now[2] == utc.tm_mday &&
                              now[3] == utc.tm_hour && now[4] == utc.tm_min);
    }
    EXPECT_TRUE(matched) << now[3] << ":" << now[4];
    EXPECT_EQ(host.UtcTime(2).size(), 2u);
    EXPECT_GT(host.CurrentTime(), 1.7e12);
    EXPECT_EQ(host.Flag(3), &s.traceEnableLock);
    EXPECT_EQ(host.Text(4), &s.traceFile);
    for (int index : {1, 4, 6, 7, -1}) EXPECT_EQ(host.Flag(index), nullptr) << index;
    for (int index : {0, 2, 3, 5, 7}) EXPECT_EQ(host.Text(index), nullptr) << index;
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(host.ReadFile("ss.sgn", &bytes));
}

class SupportSettingsStartUp : public CoreHeapFixture {};

// Read between the developer and the administrator files.
TEST_F(SupportSettingsStartUp, ReadBetweenTheDeveloperAndAdministratorFiles) {
    ScratchFolder home, system;
    Write(system / "qw.cfg", "TraceOutputFileEnable=1\n");
    Write(system / "ss.cfg", "TraceOutputFileEnable=0\nTraceOutputFileName=/tmp/support.txt\n");
    ConfigurationValues v;
    ReadConfigurationFiles(&v, home.path(), system.path());
    EXPECT_TRUE(v.Flag("TraceOutputFileEnable", false));
    EXPECT_TRUE(v.support.traceEnableLock);
    EXPECT_FALSE(v.support.traceEnable);
    EXPECT_EQ(v.support.traceFile, "/tmp/support.txt");
    EXPECT_EQ(v.support.statusText.rfind("Status = 2\r\n", 0), 0u);
}

}  // namespace supportsettingstest
