// The configuration files: line syntax, key matching, value forms and the order of the files.
#include <gtest/gtest.h>

#include <fstream>

#include "core/testing/ScratchFolder.h"
#include "core/tests/CoreHeapFixture.h"
#include "kestrel/net/storage/ConfigFiles.h"
#include "kestrel/net/storage/StorageFiles.h"

using kestrel::testing::ScratchFolder;

namespace {

// Each test writes configuration text to a scratch folder, reads it back through
// ConfigurationValues and checks what the typed getters return. Syntax and value tests go through
// ParsedConfig, which reads one file as a given kind; tests about the order of files lay out a
// home and a system folder and call ReadConfigurationFiles. The getters take a default, so an
// expected value that differs from the default shows that the line was read.
class ConfigFiles : public CoreHeapFixture {};

// Binary mode keeps CR LF, NUL and UTF-16 bytes as given. The temporary stream closes at the end
// of the statement, so the file is complete before anything reads it.
void WriteConfig(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The check is EXPECT rather than ASSERT because gtest's ASSERT macros need a function returning
// void. A failed read therefore still returns the values.
ConfigurationValues ParsedConfig(ConfigFileKind kind, const std::string& text) {
    ScratchFolder dir;
    WriteConfig(dir / "c.cfg", text);
    ConfigurationValues v;
    EXPECT_TRUE(v.ReadFile(kind, dir / "c.cfg"));
    return v;
}

}  // namespace

TEST_F(ConfigFiles, BooleanValues) {
    // Keys match in any case but values do not: "avhardwaredisable=1" sets the flag, "=TRUE" does
    // not. Spaces may stand before the equals sign, a tab may not, and a digit in front of the key
    // is passed over. As the default is false, a false row does not tell an unset key from one
    // read as false.
    const struct {
        const char* text;
        bool set;
    } cases[] = {
        {"AVHardwareDisable=yes\n", true},   {"AVHardwareDisable = 1\n", true},    {"AVHardwareDisable  =  true", true},
        {"AVHardwareDisable=TRUE\n", false}, {"AVHardwareDisable\t= 1\n", false},  {"avhardwaredisable=1\r\n", true},
        {"AVHardwareDisable=0\n", false},    {"  # AVHardwareDisable=1\n", false}, {"7AVHardwareDisable=1\n", true},
        {"AVHardwareDisableX=1\n", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.set, ParsedConfig(ConfigFileKind::kAdministrator, c.text).Flag("AVHardwareDisable", false))
            << c.text;
    // An empty value still counts as set: it gives false over a default of true.
    EXPECT_FALSE(ParsedConfig(ConfigFileKind::kDeveloper, "DisableIncrementalGC=").Flag("DisableIncrementalGC", true));
    EXPECT_TRUE(ParsedConfig(ConfigFileKind::kDeveloper, "DisableIncrementalGC=1").Flag("DisableIncrementalGC", false));
}

TEST_F(ConfigFiles, TheLongerKeyTakesTheLine) {
    // PolicyFileLog is a prefix of PolicyFileLogAppend, and the longer key's line comes first, so
    // matching by prefix alone would mix up the two. Both defaults below are the opposite of the
    // expected value.
    const ConfigurationValues v = ParsedConfig(ConfigFileKind::kDeveloper, "PolicyFileLogAppend=1\nPolicyFileLog=0\n");
    EXPECT_TRUE(v.Flag("PolicyFileLogAppend", false));
    EXPECT_FALSE(v.Flag("PolicyFileLog", true));
    // Keys of another file are not known here.
    EXPECT_FALSE(v.IsSet("LocalStorageLimit"));
    // Here the line is present, so it is the file's kind that drops the key.
    EXPECT_FALSE(ParsedConfig(ConfigFileKind::kDeveloper, "LocalStorageLimit=3").IsSet("LocalStorageLimit"));
}

TEST_F(ConfigFiles, NumbersAndTheirRanges) {
    // Out of range does not mean the nearest bound or the default: 5000 and -5 both give 1000, not
    // 100.
    EXPECT_EQ(1000, ParsedConfig(ConfigFileKind::kAdministrator, "TimerJitterMicroseconds=5000")
                        .Integer("TimerJitterMicroseconds", 100));
    EXPECT_EQ(1000, ParsedConfig(ConfigFileKind::kAdministrator, "TimerJitterMicroseconds=-5")
                        .Integer("TimerJitterMicroseconds", 100));
    EXPECT_EQ(3, ParsedConfig(ConfigFileKind::kAdministrator, "LocalStorageLimit = 3\n").LocalStorageLimit());
    // A limit past the range falls to 0, not to the highest value allowed.
    EXPECT_EQ(0, ParsedConfig(ConfigFileKind::kAdministrator, "LocalStorageLimit=6").LocalStorageLimit());
    // A bad value here leaves the key unset, while an accepted 1 is stored as 3.
    EXPECT_FALSE(ParsedConfig(ConfigFileKind::kAdministrator, "LegacyDomainMatching=2").IsSet("LegacyDomainMatching"));
    EXPECT_EQ(
        3, ParsedConfig(ConfigFileKind::kAdministrator, "LegacyDomainMatching=1").Integer("LegacyDomainMatching", 0));
    // Reading stops at the first character that is no digit, so " 7abc" gives 7. With no digits at
    // all the result is 0, not the default.
    EXPECT_EQ(7, ParsedConfig(ConfigFileKind::kAdministrator, "AS3OSR= 7abc").Integer("AS3OSR", -1));
    EXPECT_EQ(0, ParsedConfig(ConfigFileKind::kAdministrator, "AS3OSR=abc").Integer("AS3OSR", -1));
    // The stored number is a mapping of the text: 2 gives 1, empty gives 2 and 5 gives 0. None is
    // the default of -9.
    EXPECT_EQ(1, ParsedConfig(ConfigFileKind::kAdministrator, "AS3JIT=2").Integer("AS3JIT", -9));
    EXPECT_EQ(2, ParsedConfig(ConfigFileKind::kAdministrator, "AS3JIT=").Integer("AS3JIT", -9));
    EXPECT_EQ(0, ParsedConfig(ConfigFileKind::kAdministrator, "AS3JIT=5").Integer("AS3JIT", -9));
    // Colours are read as hexadecimal without a prefix.
    EXPECT_EQ(0x00FF00, ParsedConfig(ConfigFileKind::kDeveloper, "FTEShowFontFallbackColor=00ff00")
                            .Integer("FTEShowFontFallbackColor", 0xFF0000));
    // 65537 is 0x10001, of which the low 16 bits, 1, remain.
    EXPECT_EQ(1,
              ParsedConfig(ConfigFileKind::kAdministrator, "CacheSizeBindings=65537").Integer("CacheSizeBindings", 32));
}

TEST_F(ConfigFiles, TextsFileNamesAndLanguages) {
    // A file name with a path or an inner space is refused whole and reads as empty; blanks around
    // a good name are trimmed.
    EXPECT_EQ("", ParsedConfig(ConfigFileKind::kDeveloper, "TraceOutputFileName=../x.txt").Text("TraceOutputFileName"));
    EXPECT_EQ("",
              ParsedConfig(ConfigFileKind::kDeveloper, "TraceOutputFileName=my log.txt").Text("TraceOutputFileName"));
    EXPECT_EQ(
        "log_1.txt",
        ParsedConfig(ConfigFileKind::kDeveloper, "TraceOutputFileName = log_1.txt  \n").Text("TraceOutputFileName"));
    EXPECT_EQ("", ParsedConfig(ConfigFileKind::kAdministrator, "DefaultLanguage=EN").Text("DefaultLanguage"));
    EXPECT_EQ("en_gb", ParsedConfig(ConfigFileKind::kAdministrator, "DefaultLanguage=en_gb").Text("DefaultLanguage"));
    EXPECT_EQ("proxy.example:3478",
              ParsedConfig(ConfigFileKind::kAdministrator, "RTMFPTURNProxy=proxy.example:3478").Text("RTMFPTURNProxy"));
    EXPECT_EQ("", ParsedConfig(ConfigFileKind::kAdministrator, "SettingsHost=evil.example").Text("SettingsHost"));
    EXPECT_EQ("eu.tallowick.info",
              ParsedConfig(ConfigFileKind::kAdministrator, "SettingsHost=eu.tallowick.info").Text("SettingsHost"));
}

TEST_F(ConfigFiles, ProductsAndTheirDownloadSections) {
    // A repeated ProductDisabled line adds a product instead of replacing the one before, and
    // names compare without case.
    const ConfigurationValues v = ParsedConfig(ConfigFileKind::kAdministrator,
                                               "ProductDisabled=Alpha\nProductDisabled=beta\n"
                                               "ProductDownloadBaseUrl=https://dl.example/\n");
    EXPECT_TRUE(v.IsProductDisabled("alpha"));
    EXPECT_TRUE(v.IsProductDisabled("beta"));
    EXPECT_FALSE(v.IsProductDisabled("gamma"));
    std::string url;
    ASSERT_TRUE(v.ProductDownloadBaseUrl("anything", &url));
    EXPECT_EQ("https://dl.example/", url);
    // A section in brackets ties the address to one product and is cut from the result. With no
    // address outside a section, product "c" gets none.
    const ConfigurationValues s = ParsedConfig(
        ConfigFileKind::kAdministrator, "ProductDownloadBaseUrl=[a]http://a/\nProductDownloadBaseUrl=[B]http://b/\n");
    ASSERT_TRUE(s.ProductDownloadBaseUrl("b", &url));
    EXPECT_EQ("http://b/", url);
    EXPECT_FALSE(s.ProductDownloadBaseUrl("c", &url));
}

TEST_F(ConfigFiles, FilesAreReadInOrderAndListsGrow) {
    ScratchFolder home;
    ScratchFolder system;
    WriteConfig(home / "qw.cfg", "PreloadSwf=/one.swf\nMaxWarnings=5\n");
    WriteConfig(system / "qw.cfg", "PreloadSwf=/two.swf\nDisableDRC=1\n");
    // PreloadRobotSwf feeds the same list as PreloadSwf.
    WriteConfig(system / "qws.cfg", "PreloadRobotSwf=/three.swf\nDisableDRC=0\nAssetCacheSize=100\n");
    // A UTF-16 file with its mark.
    const std::string oem = "AssetCacheSize=500\nScreenDPI=96\n";
    std::string utf16 = "\xFF\xFE";
    // Low byte first, as the mark FF FE says: 'A' becomes 41 00.
    for (char c : oem) utf16 += std::string{c, '\0'};
    WriteConfig(system / "oem.cfg", utf16);
    ConfigurationValues v;
    ReadConfigurationFiles(&v, home.path(), system.path());
    // Entries of a later file go in front of the earlier ones.
    EXPECT_EQ((std::vector<std::string>{"/three.swf", "/two.swf", "/one.swf"}), v.List("PreloadSwf"));
    EXPECT_EQ(5, v.Integer("MaxWarnings", 100));
    EXPECT_FALSE(v.Flag("DisableDRC", true)) << "the administrator's file comes last";
    EXPECT_EQ(96, v.Integer("ScreenDPI", 72));
    EXPECT_EQ(100, v.Integer("AssetCacheSize", 0)) << "the packager cannot raise the administrator's size";
    ConfigurationValues none;
    // Without a system folder the home file is not read either, though it sets MaxWarnings.
    ReadConfigurationFiles(&none, home.path(), "");
    EXPECT_FALSE(none.IsSet("MaxWarnings"));
    EXPECT_FALSE(none.ReadFile(ConfigFileKind::kDeveloper, home / "missing.cfg"));
}

TEST_F(ConfigFiles, LineValues) {
    const std::string buffer = "Key = = some text  \r\nNext";
    // The first argument points just past the key. Blanks and repeated equals signs are skipped,
    // and the value ends before the trailing blanks and the CR.
    EXPECT_EQ("some text", ConfigLineValue(buffer.c_str() + 3, buffer.c_str(), buffer.size()));
    const std::string cut = "Key=";
    EXPECT_EQ("", ConfigLineValue(cut.c_str() + 3, cut.c_str(), cut.size()));
}

// Malformed files: a line of a megabyte, a file cut inside a key, line ends of CR alone, a NUL
// inside, and bytes that are no text at all. What can be read is, and nothing else changes.
TEST_F(ConfigFiles, MalformedFilesKeepWhatTheyCanSay) {
    const std::string megabyte(1 << 20, 'x');
    EXPECT_TRUE(ParsedConfig(ConfigFileKind::kAdministrator,
                             "AVHardwareDisable=" + megabyte + "\nLocalFileReadDisable=1\n")
                    .Flag("LocalFileReadDisable", false));
    EXPECT_EQ(megabyte, ParsedConfig(ConfigFileKind::kAdministrator, "RTMFPTURNProxy=" + megabyte).Text("RTMFPTURNProxy"));
    // 5000 nines overflow every integer type, yet give the same 1000 as any value out of range.
    EXPECT_EQ(1000, ParsedConfig(ConfigFileKind::kAdministrator, "TimerJitterMicroseconds=" + std::string(5000, '9'))
                        .Integer("TimerJitterMicroseconds", 100));
    // The CR alone ends the first line; the last key is cut before its equals sign and sets
    // nothing.
    const ConfigurationValues cut = ParsedConfig(ConfigFileKind::kAdministrator, "DisableSockets=1\rFileUploadDis");
    EXPECT_TRUE(cut.Flag("DisableSockets", false));
    EXPECT_FALSE(cut.IsSet("FileUploadDisable"));
    // The length is given because a plain literal would end at the NUL: 17 bytes before it, the
    // NUL itself and 20 after make 38.
    const ConfigurationValues nul =
        ParsedConfig(ConfigFileKind::kAdministrator, std::string("DisableSockets=1\n\0FileUploadDisable=1\n", 38));
    EXPECT_TRUE(nul.Flag("DisableSockets", false));
    EXPECT_FALSE(nul.IsSet("FileUploadDisable")) << "a NUL ends the file's text";
    std::string noise;
    uint32_t x = 12345;
    for (int i = 0; i < 65536; ++i) {
        // The fixed seed and the wrapping 32-bit arithmetic give the same noise on every run; the
        // top byte is taken because the low bits of such a generator repeat soon.
        x = x * 1103515245 + 12345;
        noise.push_back(char(x >> 24));
    }
    // The values are dropped: this checks only that each kind reads the noise through and reports
    // success.
    for (ConfigFileKind kind : {ConfigFileKind::kDeveloper, ConfigFileKind::kAdministrator, ConfigFileKind::kOem})
        ParsedConfig(kind, noise + "\nScreenDPI=96\n");
    // A UTF-16 file cut in the middle of its last unit.
    std::string wide = "\xFF\xFE";
    for (char c : std::string("ScreenDPI=96\nMaxWarnings")) wide += std::string{c, '\0'};
    // The lone "=" is half a unit and makes the byte count odd; the full line before it still
    // counts.
    EXPECT_EQ(96, ParsedConfig(ConfigFileKind::kOem, wide + "=").Integer("ScreenDPI", 72));
}

// Each developer file asks for its logs to start afresh as it leaves the switches: a system file
// that turns tracing off, renames the log or keeps the policy-file log spares nothing that the
// home file asked for.
TEST_F(ConfigFiles, EachDeveloperFileAsksForItsLogsToStartAfresh) {
    const struct {
        const char* home;
        const char* system;
        // One entry for each developer file that leaves tracing on, in reading order. In the first
        // row the system file turns it off, so only a.txt is listed; in the second it stays on and
        // both files add one.
        std::vector<std::string> traceLogs;
        bool policyLog;
    } cases[] = {
        {"TraceOutputFileEnable=1\nTraceOutputFileName=a.txt\n", "TraceOutputFileEnable=0\nTraceOutputFileName=b.txt\n",
         {"a.txt"}, false},
        {"ErrorReportingEnable=1\n", "TraceOutputFileName=b.txt\n", {"", "b.txt"}, false},
        {"PolicyFileLog=1\n", "PolicyFileLogAppend=1\n", {}, true},
        {"PolicyFileLog=1\nPolicyFileLogAppend=1\n", "", {}, false},
        {"", "", {}, false},
    };
    for (const auto& c : cases) {
        ScratchFolder home, system;
        WriteConfig(home / "qw.cfg", c.home);
        WriteConfig(system / "qw.cfg", c.system);
        // The administrator's file turns both logs on in every row, yet the last row expects
        // nothing: only developer files ask for a fresh start.
        WriteConfig(system / "qws.cfg", "TraceOutputFileEnable=1\nPolicyFileLog=1\n");
        ConfigurationValues v;
        ReadConfigurationFiles(&v, home.path(), system.path());
        EXPECT_EQ(c.traceLogs, v.traceLogsEmptiedAtStart) << c.home << "|" << c.system;
        EXPECT_EQ(c.policyLog, v.policyLogEmptiedAtStart) << c.home << "|" << c.system;
    }
}
