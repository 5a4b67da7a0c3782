// The configuration file in a scratch home directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/testing/ScopedVariable.h"
#include "core/testing/ScratchFolder.h"
#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "kestrel/debugger/telemetry/TelemetryConfig.h"

namespace {

// The record keeps its strings in FixedMalloc, which needs the page heap the player makes at
// start-up (other cases of the program make and destroy their own).
void EnsureHeap() {
    // A heap that already exists is used as it is. One made here is left in place, so later tests
    // find it and return at this line.
    if (corvex::GCHeap::instance()) return;
    corvex::GCHeap::enterLockAcquire();
    corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    corvex::GCHeap::enterLockRelease();
}

// Each test has a scratch folder of its own, so files written by one test are not found by
// another.
class TelemetryConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureHeap();
        // A fatal failure here keeps the test body from running without a folder to write to.
        ASSERT_TRUE(home.made());
    }
    // Binary mode and the string's own length keep line ends, byte-order marks and zero bytes as
    // given. The stream closes on return, so the bytes are on file before anything is loaded.
    void WriteFile(const std::string& name, const std::string& bytes) {
        std::ofstream out(home / name, std::ios::binary);
        out << bytes;
    }
    // Overwrites the dotted file and reads it into a new record, so nothing carries over from an
    // earlier call. A plain telemetry.cfg in the folder stays where it is.
    TelemetryConfig Load(const std::string& text) {
        WriteFile(".telemetry.cfg", text);
        TelemetryConfig c;
        c.LoadFromDirectory(home.path());
        return c;
    }
    kestrel::testing::ScratchFolder home;
};

TEST_F(TelemetryConfigTest, DefaultsWithoutAFile) {
    TelemetryConfig c;
    c.LoadFromDirectory(home.path());
    EXPECT_FALSE(c.HasReceiver());
    EXPECT_EQ(7934, c.port);
    EXPECT_EQ(1024u, c.gcAllocationTracesThreshold);
    // An empty folder name is accepted and leaves the record without a receiver.
    c.LoadFromDirectory("");
    EXPECT_FALSE(c.HasReceiver());
}

TEST_F(TelemetryConfigTest, TheFileIsFoundInTheHomeFolder) {
    WriteFile(".telemetry.cfg", "TelemetryAddress=from.home:7000\n");
    // Load takes its folder from HOME, so the variable has to point at the scratch folder before
    // the call.
    kestrel::testing::ScopedVariable variable("HOME", home.path());
    TelemetryConfig c;
    c.Load();
    EXPECT_TRUE(c.HasReceiver());
    EXPECT_EQ("from.home", std::string(c.host.c_str()));
    EXPECT_EQ(7000, c.port);
}

// Rows with two lines show that a rejected address changes neither host nor port: the valid h:1
// before it stays whole. Ports 0 and 65536 are out of range, and 4294967297 must not wrap round to
// 1. More than one colon is refused too, so an IPv6 address is not taken for a host and a port.
TEST_F(TelemetryConfigTest, Addresses) {
    const struct {
        const char* text;
        // Blanks and repeated equals signs before the value are skipped. The key is matched as a
        // prefix, which is why TelemetryAddressX=1 yields the host X=1.
        const char* host;
        // Without a port in the text the default 7934 stands.
        int32_t port;
    } rows[] = {
        {"TelemetryAddress=receiver.example\n", "receiver.example", 7934},
        {"TelemetryAddress = 192.168.1.5:9999\n", "192.168.1.5", 9999},
        {"TelemetryAddress=h:1\nTelemetryAddress=h:0\n", "h", 1},
        {"TelemetryAddress=h:1\nTelemetryAddress=g:65536\n", "h", 1},
        {"TelemetryAddress=h:1\nTelemetryAddress=g:4294967297\n", "h", 1},
        {"TelemetryAddress=h:1\nTelemetryAddress=g:port\n", "h", 1},
        {"TelemetryAddress=h:1\nTelemetryAddress=:80\n", "h", 1},
        {"TelemetryAddress=h:1\nTelemetryAddress=::1\n", "h", 1},
        {"TelemetryAddress=h:1\nTelemetryAddress=fe80::1:80\n", "h", 1},
        {"telemetryaddress=lower\n", "lower", 7934},
        {"   \tTelemetryAddress==  spaced   \r\n", "spaced", 7934},
        {"# TelemetryAddress=commented\n", "", 7934},
        {"TelemetryAddressX=1\n", "X=1", 7934},
        {"TelemetryAddress=\n", "", 7934},
    };
    for (const auto& row : rows) {
        TelemetryConfig c = Load(row.text);
        EXPECT_EQ(row.host, std::string(c.host.c_str())) << row.text;
        EXPECT_EQ(row.port, c.port) << row.text;
    }
}

TEST_F(TelemetryConfigTest, Switches) {
    TelemetryConfig c = Load(
        "  SamplerEnabled=standby\n"
        "Stage3DCapture=TRUE\n"
        "DisplayObjectCapture=yes\n"
        "CPUCapture=on\n"
        "ScriptObjectAllocationTraces=1\n"
        "AllGCAllocationTraces=0\n"
        "GCAllocationTracesThreshold=4096\n");
    EXPECT_TRUE(c.samplerEnabled);
    // Not each word that sounds like yes switches on: TRUE in capitals reads as off, while
    // standby, yes, on and 1 read as on.
    EXPECT_FALSE(c.stage3DCapture);
    EXPECT_TRUE(c.displayObjectCapture);
    EXPECT_TRUE(c.cpuCapture);
    EXPECT_TRUE(c.scriptObjectAllocationTraces);
    EXPECT_FALSE(c.allGCAllocationTraces);
    EXPECT_EQ(4096u, c.gcAllocationTracesThreshold);
    const struct {
        const char* value;
        // Digits are read up to the first other character, so 4096kB gives 4096 and a word gives
        // 0, not the default 1024. Larger numbers stop at the 32-bit maximum: 4294967296 would
        // otherwise wrap to 0.
        uint32_t threshold;
    } thresholds[] = {
        {"lots", 0u},
        {"4096kB", 4096u},
        {"4294967295", 0xFFFFFFFFu},
        {"4294967296", 0xFFFFFFFFu},
        {"99999999999999999999", 0xFFFFFFFFu},
    };
    for (const auto& row : thresholds)
        EXPECT_EQ(row.threshold,
                  Load(std::string("GCAllocationTracesThreshold=") + row.value + "\n").gcAllocationTracesThreshold)
            << row.value;
    // The later line wins, even when it switches off what the first one switched on.
    EXPECT_FALSE(Load("SamplerEnabled=standby\nSamplerEnabled=TRUE\n").samplerEnabled);
}

TEST_F(TelemetryConfigTest, PasswordOfOnlyABlankIsEmpty) {
    TelemetryConfig c = Load("TelemetryPassword=secret\nTelemetryPassword= \nTelemetryAddress=h");
    // The blank value replaces the earlier password instead of being passed over.
    EXPECT_EQ("", std::string(c.password.c_str()));
    // The last line counts although no line end follows it.
    EXPECT_EQ("h", std::string(c.host.c_str()));
    // Only the blanks at the end are cut; the tab inside the password stays.
    EXPECT_EQ("pass\tword", std::string(Load("TelemetryPassword=pass\tword  \n").password.c_str()));
}

TEST_F(TelemetryConfigTest, DottedFileWinsOverThePlainOne) {
    WriteFile("telemetry.cfg", "TelemetryAddress=plain\n");
    // This has to come before the first Load, which creates the dotted file that then takes
    // precedence.
    TelemetryConfig onlyPlain;
    onlyPlain.LoadFromDirectory(home.path());
    EXPECT_EQ("plain", std::string(onlyPlain.host.c_str()));
    EXPECT_EQ("dotted", std::string(Load("CPUCapture=1\nTelemetryAddress=dotted\n").host.c_str()));
    EXPECT_FALSE(Load("TelemetryAddress=dotted\n").cpuCapture);  // the plain file was not read as well
}

// A ".telemetry.cfg" that cannot be read as a file (here a folder) gives way to the plain one.
TEST_F(TelemetryConfigTest, AnUnreadableDottedFileGivesWayToThePlainOne) {
    std::filesystem::create_directory(home / ".telemetry.cfg");
    WriteFile("telemetry.cfg", "TelemetryAddress=plain\n");
    TelemetryConfig c;
    c.LoadFromDirectory(home.path());
    EXPECT_EQ("plain", std::string(c.host.c_str()));
}

// Text without a byte-order mark is in the system's code page, as for the debug configuration file.
TEST_F(TelemetryConfigTest, TextWithoutAMarkIsInTheSystemCodePage) {
    // The language of the locale selects the code page, although the name ends in UTF-8. The
    // password's two bytes are not valid UTF-8 and are converted to a three-byte UTF-8 character.
    kestrel::testing::ScopedVariable locale("LC_ALL", "ja_JP.UTF-8");
    TelemetryConfig c = Load("TelemetryPassword=\x93\xFA\nTelemetryAddress=h\n");
    EXPECT_EQ("\xE6\x97\xA5", std::string(c.password.c_str()));
    EXPECT_EQ("h", std::string(c.host.c_str()));
}

TEST_F(TelemetryConfigTest, Utf16WithAMarkReadsLikeUtf8) {
    const std::string text = "TelemetryAddress=h\xC3\xA9:1234\n";
    std::u16string wide = u"TelemetryAddress=h\u00E9:1234\n";
    std::string little = "\xFF\xFE", big = "\xFE\xFF";
    // Each unit is split by hand, so the result does not depend on the machine's byte order: 00E9
    // becomes E9 00 in the little-endian text and 00 E9 in the big-endian one.
    for (char16_t u : wide) {
        little += static_cast<char>(u & 0xFF);
        little += static_cast<char>(u >> 8);
        big += static_cast<char>(u >> 8);
        big += static_cast<char>(u & 0xFF);
    }
    for (const std::string& bytes : {std::string("\xEF\xBB\xBF") + text, little, big}) {
        TelemetryConfig c = Load(bytes);
        // Whatever the file's encoding, the record holds the host in UTF-8.
        EXPECT_EQ("h\xC3\xA9", std::string(c.host.c_str()));
        EXPECT_EQ(1234, c.port);
    }
}

}  // namespace

namespace {

// The record keeps its host and password as the player's strings, with their lengths.
TEST(TelemetryConfigRecord, HostAndPasswordAreThePlayersStrings) {
    // This test has no fixture to make the heap for it.
    EnsureHeap();
    TelemetryConfig c;
    c.SetKey("TelemetryAddress", "receiver.example:9000");
    c.SetKey("TelemetryPassword", "secret");
    const KestrelString& host = c.host;
    // The length covers the host alone, without the colon and the port.
    EXPECT_EQ(16, host.length);
    EXPECT_TRUE(host.EqualsCString("receiver.example"));
    EXPECT_EQ(9000, c.port);
    EXPECT_EQ(6, c.password.length);
    EXPECT_TRUE(c.HasReceiver());
    c.SetKey("TelemetryPassword", "");
    EXPECT_EQ(0, c.password.length);
}

}  // namespace
