// What the player says about the system, its localized interface strings, and URLs handed to the
// browser.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/testing/ScopedVariable.h"
#include "core/testing/ScratchFolder.h"
#include "kestrel/platform/mac/MacSystemInfo.h"
#include "kestrel/player/PlayerUIStrings.h"

using kestrel::testing::ScopedVariable;
using kestrel::testing::ScratchFolder;
using namespace macsysinfo;

namespace {

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(SystemInfo, StringKeysOfTheTables)
{
    struct Case {
        int32_t table, id;
        const char* key;
    } cases[] = {
        {1250, 0, nullptr},
        {1250, 1, "IDS_CONSOLE_CASE"},
        {1250, 57, "IDS_CONSOLE_PREFIX_OK"},
        {1250, 104, "IDS_CONSOLE_POLICY_FILE_BAD_DATA_URL"},
        {1250, 105, nullptr},
        {1270, 2, "IDS_DIR_CHOOSER_TITLE"},
        {1270, 4, nullptr},
        {1280, 1, "IDS_FILE_UPLOAD_CHOOSER"},
        {1280, 3, "IDS_FILE_DOWNLOAD_SAVE"},
        {1260, 1, nullptr},
    };
    for (const Case& c : cases) {
        const char* key = UIStringKey(c.table, c.id);
        EXPECT_STREQ(key ? key : "(none)", c.key ? c.key : "(none)") << c.table << " " << c.id;
    }
}

TEST(SystemInfo, LocalizedStringsInTheLanguageOrEnglish)
{
    ScratchFolder dir;
    WriteFile(dir / "en.ini", "[PlayerUILocalizable]\nIDS_FILE_CHOOSER_TITLE=Choose a file\n"
                              "IDS_DIR_CHOOSER_TITLE=Choose a folder\nIDS_CONSOLE_CASE=IDS_CONSOLE_CASE\n");
    WriteFile(dir / "de.ini", "[PlayerUILocalizable]\nIDS_FILE_CHOOSER_TITLE=Datei wählen\n");
    SetUIStringsFolder(dir.path());
    struct Case {
        const char* language;
        int32_t table, id;
        const char* text;
    } cases[] = {
        {"de", 1270, 1, "Datei wählen"},
        {"de", 1270, 2, "Choose a folder"},  // no German text: the English one
        {"en", 1270, 1, "Choose a file"},
        {"en", 1250, 1, ""},                 // a text that repeats its key is no translation
        {"en", 1250, 0, ""},
        {"en", 1250, 105, ""},
        {"en", 1280, 1, ""},                 // no text for the key at all
    };
    for (const Case& c : cases) {
        SetLanguageOverride(c.language);
        EXPECT_EQ(GetLocalizedUIString(c.table, c.id), c.text) << c.language << " " << c.table << " " << c.id;
    }
    // Texts by key fall back to the caller's default where the tables have none.
    SetLanguageOverride("de");
    EXPECT_EQ(LocalizedString("IDS_FILE_CHOOSER_TITLE", "fallback"), "Datei wählen");
    EXPECT_EQ(LocalizedString("IDS_CONSOLE_CASE", "fallback"), "fallback");
    EXPECT_EQ(LocalizedString("NoSuchKey", "fallback"), "fallback");
    SetLanguageOverride(nullptr);
    SetUIStringsFolder("");
}

TEST(SystemInfo, LanguageOverridesAndWebTags)
{
    struct Case {
        const char* override;
        const char* language;
        const char* tag;
    } cases[] = {
        {"pt_pt", "pt_pt", "pt-PT"}, {"en_gb", "en_gb", "en-GB"}, {"zh-TW", "zh-TW", "zh-TW"},
        {"de", "de", "de"},          {"klingon", "en", "en"},     {"EN", "en", "en"},
    };
    for (const Case& c : cases) {
        SetLanguageOverride(c.override);
        EXPECT_EQ(UILanguage(), c.language) << c.override;
        EXPECT_EQ(GetLanguageTag(), c.tag) << c.override;
        // The player's own texts (its menus, the captions a movie's menu may not take) are
        // those of the user's language in either form.
        EXPECT_EQ(PlayerUILanguageRow(UILanguage().c_str()), PlayerUILanguageRow(GetLanguageTag().c_str()))
            << c.override;
    }
    EXPECT_EQ(PlayerUILanguageRow("en_gb"), PlayerUILanguageRow("en-GB"));
    EXPECT_NE(PlayerUILanguageRow("en_gb"), 0);
    SetLanguageOverride(nullptr);
}

TEST(SystemInfo, AnUnknownSystemLanguageIsEnglishOnTheWeb)
{
    // Read once per process: this case runs in a process of its own
    // (TESTS_ALONE in the area's CMakeLists.txt).
    ScopedVariable language("LANGUAGE", "sw_KE.UTF-8");
    SetLanguageOverride(nullptr);
    EXPECT_EQ(UILanguage(), "xu");
    EXPECT_EQ(GetLanguageTag(), "en");
}

TEST(SystemInfo, OSNameAndServerString)
{
    EXPECT_TRUE(std::regex_match(GetOSName(false), std::regex(R"(Mac OS \d+\.\d+\.\d+)"))) << GetOSName(false);
    EXPECT_TRUE(std::regex_match(GetOSName(true), std::regex(R"(Mac%20OS%20\d+\.\d+\.\d+)"))) << GetOSName(true);
    SetLanguageOverride("en");
    EXPECT_EQ(GetServerStringTail(1440, 900), "&M=Orvane%20Macintosh&R=1440x900&COL=color&AR=1.0&OS=" +
                                                  GetOSName(true) + "&ARCH=x86&L=en&PR32=t&PR64=t&CAS=64");
    EXPECT_NE(GetServerStringTail(0, 0).find("&R=0x0&"), std::string::npos);
    SetLanguageOverride(nullptr);
}

// Records every property in the order it was set, each as its kind and value in text.
class RecordedCapabilities : public CapabilitySink {
public:
    void SetNumber(const char* name, double value) override { Add(name, "number " + std::to_string(int64_t(value))); }
    void SetString(const char* name, const std::string& value) override { Add(name, "string " + value); }
    void SetBoolean(const char* name, bool value) override { Add(name, value ? "boolean true" : "boolean false"); }
    std::vector<std::pair<std::string, std::string>> properties;

private:
    void Add(const char* name, std::string value) { properties.emplace_back(name, std::move(value)); }
};

TEST(SystemInfo, CapabilitiesInTheirOrder)
{
    int32_t width = 0, height = 0;
    MainDisplaySize(&width, &height);
    struct Case {
        int32_t version;
        const char* language;
        const char* manufacturer;
        const char* reported;
    } cases[] = {
        {8, "pt_pt", "Tallowick Macintosh", "pt_pt"},
        {9, "pt_pt", "Orvane Macintosh", "pt_pt"},
        {40, "zz", "Orvane Macintosh", "en"},  // an unsupported language is English
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        SetLanguageOverride(c.language);
        RecordedCapabilities got;
        FillCapabilities(got, c.version);
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"screenResolutionX", "number " + std::to_string(width)},
            {"screenResolutionY", "number " + std::to_string(height)},
            {"pixelAspectRatio", "number 1"},
            {"os", "string " + GetOSName(false)},
            {"cpuArchitecture", "string x86"},
            {"cpuAddressSize", "number 64"},
            {"manufacturer", std::string("string ") + c.manufacturer},
            {"screenColor", "string color"},
            {"language", std::string("string ") + c.reported},
            {"hasIME", "boolean true"},
            {"supports32BitProcesses", "boolean true"},
            {"supports64BitProcesses", "boolean true"},
        };
        EXPECT_EQ(got.properties, expected);
    }
    SetLanguageOverride(nullptr);
}

TEST(SystemInfo, BrowserURLs)
{
    struct Case {
        const char* url;
        const char* query;
        const char* sent;
    } cases[] = {
        {"  http://example.com/a", "x=1", "http://example.com/a?x=1"},
        {"http://example.com/a?x=1", "x=1", "http://example.com/a?x=1"},
        {"\t\r\nhttp://example.com/", nullptr, "http://example.com/"},
        {"http://example.com/", "", "http://example.com/"},
        // A query the URL has already is joined; the fragment stays last.
        {"http://example.com/a?x=1#top", "y=2", "http://example.com/a?x=1&y=2#top"},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(BrowserURL(c.url, c.query), c.sent) << (c.url ? c.url : "(null)");
}

TEST(SystemInfo, URLsOpenInTheBrowserWhateverTheirKind)
{
    ScratchFolder dir;
    // A browser of the test's own, the desktop's default for web pages. The desktop's folders are
    // read once per process: this case runs in a process of its own
    // (TESTS_ALONE in the area's CMakeLists.txt).
    const std::string out = dir / "opened.txt";
    const std::string script = dir / "browser.sh";
    WriteFile(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + out + ".part' && mv '" + out + ".part' '" + out + "'\n");
    chmod(script.c_str(), 0755);
    mkdir((dir / "data").c_str(), 0755);
    mkdir((dir / "data/applications").c_str(), 0755);
    mkdir((dir / "config").c_str(), 0755);
    WriteFile(dir / "data/applications/testbrowser.desktop",
              "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" + script +
                  " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    WriteFile(dir / "config/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/http=testbrowser.desktop\nx-scheme-handler/https=testbrowser.desktop\n");
    ScopedVariable datahome("XDG_DATA_HOME", dir / "data");
    ScopedVariable datadirs("XDG_DATA_DIRS", dir / "nothing");
    ScopedVariable confighome("XDG_CONFIG_HOME", dir / "config");
    ScopedVariable configdirs("XDG_CONFIG_DIRS", dir / "nothing");

    EXPECT_FALSE(OpenURLInDefaultBrowser("not a url", nullptr));
    struct Case {
        const char* url;
        const char* query;
        const char* received;  // the browser may be given a local file as its path
    } cases[] = {
        {"  http://example.com/page", "a=1", "http://example.com/page?a=1"},
        // A local file goes to the browser too, not to whatever program its type names.
        {"file:///tmp/page.sh", nullptr, "/tmp/page.sh"},
        // Only a mailto: URL goes to the mail program; one that merely mentions it is a page.
        {"ftp://example.com/mailto:me@example.com", nullptr, "ftp://example.com/mailto:me@example.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::remove(out.c_str());
        ASSERT_TRUE(OpenURLInDefaultBrowser(c.url, c.query));
        for (int i = 0; i < 1200 && ReadFile(out).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string received = ReadFile(out);
        EXPECT_TRUE(received == c.received || received == std::string("file://") + c.received) << received;
    }
}

} // namespace
