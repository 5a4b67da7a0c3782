/*
 * Tests ParsedURL, its URL helpers and its shared handle in three ways: against tables of
 * hand-written answers, against python's urllib.parse, and against long, binary and cut-off texts.
 * The tests build a ParsedURL from raw text and judge href, the canonical text, together with the
 * positions that divide it into scheme, authority, path, query and fragment. Slice cuts href at
 * those positions, and ExpectOrderedPositions checks their order. The urllib tests collect their
 * requests first, run the script once through AskOracle and match answers by index, so requests
 * and rows must stay in the same order.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ScratchDir.h"
#include "mediaengine/net/ParsedURL.h"
#include "mediaengine/tests/KernelStrings.h"

namespace {

// The length is passed along with the bytes, so a text with a NUL inside reaches the parser whole.
// Callers that start from a const char* lose whatever follows the first NUL when the std::string
// is made.
UTF8String U(const std::string& s) { return UTF8String(s.size(), s.data()); }

// Returns the bytes of href from a up to but not including b. The positions must be in order: with
// b below a the unsigned difference wraps and substr returns everything from a to the end.
std::string Slice(const ParsedURL& u, uint64_t a, uint64_t b) { return Text(u.href).substr(a, b - a); }

// Positions never decrease and end at the length of href.
void ExpectOrderedPositions(const ParsedURL& u) {
    // Listed in the order the parts stand in href, so a position added to ParsedURL belongs at its
    // place in this list. For the first URL of SchemeFactsAndPositions the values are 5, 8, 9, 11,
    // 13, 18, 20, 22 and 24.
    uint64_t pos[] = {u.schemeEnd, u.authorityStart, u.userEnd,  u.userInfoEnd, u.hostEnd,
                      u.portEnd,   u.pathEnd,        u.queryEnd, u.fragmentEnd};
    // Equal neighbours are allowed because an absent part is an empty range: without a query,
    // queryEnd equals pathEnd.
    for (size_t i = 1; i < sizeof pos / sizeof pos[0]; ++i) EXPECT_LE(pos[i - 1], pos[i]) << "position " << i;
    EXPECT_EQ(u.fragmentEnd, u.href.length);
}

// Canonical forms. port 0 = not checked; host nullptr = not checked.
struct HrefCase {
    const char* text;
    const char* href;  // nullptr: invalid
    // Compared with GetPort(), which gives the scheme's default when the text names no port. The
    // row for tcp with port 0 therefore checks only its text.
    uint32_t port;
    // Compared with GetHost(), which decodes percent escapes while href keeps them: %41b in the
    // text gives Ab here. An empty string is a real expectation, unlike nullptr.
    const char* host;
};

// The first row shows several rules at once: scheme and host go to lower case, the user keeps its
// case, :80 is dropped as the default for http, and /a/./b/../c becomes /a/c. Port digits are read
// as a number, so 0080 is the default too, while 70000 stays in the text and GetPort() caps it at
// 65535. Literals such as "\xBC" "cher" are split because a hex escape would otherwise take the c
// as another digit.
const HrefCase kHrefCases[] = {
    {"HTTP://User@HOST:80/a/./b/../c?q=1#F", "http://User@host/a/c?q=1#F", 80, "host"},
    {"http://us:pw@h/", "http://us:pw@h/", 80, "h"},
    {"https://h:443", "https://h/", 443, "h"},
    {"https://h:8443/x", "https://h:8443/x", 8443, nullptr},
    {"tcp://h:1935", "tcp://h:1935", 1935, nullptr},
    {"tcp://h:0", "tcp://h:0", 0, nullptr},
    {"http://h:0080/", "http://h/", 80, nullptr},
    {"http://h:70000/", "http://h:70000/", 65535, nullptr},
    {"http://h:/", "http://h/", 80, nullptr},
    {"rtmp://h:1935/app", "rtmp://h/app", 1935, nullptr},
    {"rtmpte://h:80/app", "rtmpte://h/app", 80, nullptr},
    {"ftp://h/", nullptr, 0, nullptr},
    {"httpx://h/", nullptr, 0, nullptr},
    {"//h/p", nullptr, 0, nullptr},
    {"/p", nullptr, 0, nullptr},
    {"p", nullptr, 0, nullptr},
    {"", nullptr, 0, nullptr},
    {" \t ", nullptr, 0, nullptr},
    {"http:h/p", "http://h/p", 80, "h"},
    {"http:/h/p", "http://h/p", 80, "h"},
    {"http:", "http:/", 80, ""},
    {"http://user:@h", "http://user@h/", 80, "h"},
    {"http://a@b@c/", nullptr, 0, nullptr},
    {"http://[::1]:8080/x", "http://[::1]:8080/x", 8080, "[::1]"},
    {"http://[::1/x", nullptr, 0, nullptr},
    {"http://[FE80::1]/", "http://[fe80::1]/", 80, "[fe80::1]"},
    {"http://h o/", nullptr, 0, nullptr},
    {"http://h~/", nullptr, 0, nullptr},
    {"file://localhost/etc/x", "file:///etc/x", 0, nullptr},
    {"file://localhost", "file:///", 0, nullptr},
    {"file://", "file:///", 0, nullptr},
    {"file://user@localhost", "file:///", 0, nullptr},
    {"file://localhost:80", "file:///", 0, nullptr},
    {"file://user@localhost/x", "file://user@localhost/x", 0, "localhost"},
    {"file://C:/x", "file:///C:/x", 0, nullptr},
    {"file:///C|/x", "file:///C:/x", 0, nullptr},
    {"file://C:/a/../b", "file:///C:/b", 0, nullptr},
    {"file://C:/a/../../x", "file:///C:/x", 0, nullptr},  // ".." never climbs above the drive
    {"file://C:/..", "file:///C:/", 0, nullptr},
    {"file://C/./x", "file:///C/x", 0, nullptr},
    {"file://Host/x", "file://host/x", 0, "host"},
    {"app://:/%2e/x/../y", "app:/:/y", 0, nullptr},
    {"app://x/y", "app:/x/y", 0, nullptr},
    {"app://localhost/y", "app:/y", 0, nullptr},
    {"app:///y", "app:/y", 0, nullptr},
    {"app-storage://u@x:9/y", "app-storage:/u@x:9/y", 0, nullptr},  // the whole authority joins the path
    {"rtmp:///x", "rtmp:/x", 1935, nullptr},
    {"ad:///x", "ad:///x", 0, nullptr},
    {"http://h\\a\\b?x\\y", "http://h/a/b?x\\y", 80, nullptr},
    {"javascript:a\\b", "javascript:a\\b", 0, nullptr},
    {"javascript:alert(1) x", "javascript:alert(1) x", 0, nullptr},
    {"mailto:a b@c", "mailto:a b@c", 0, nullptr},
    {"http://h/%2e%2E/x", "http://h/x", 80, nullptr},
    {"http://h/a/%2e/b", "http://h/a/b", 80, nullptr},
    {"http://h/a/%2e%2fb", "http://h/a/b", 80, nullptr},
    {"http://h/../../x", "http://h/x", 80, nullptr},
    {"http://h/a/..", "http://h/", 80, nullptr},
    {"http://h/a/.b/..c", "http://h/a/.b/..c", 80, nullptr},
    {"http://h/\xC3\xA9", "http://h/%C3%A9", 80, nullptr},
    {"http://b\xC3\xBC" "cher/x", "http:/x", 80, nullptr},
    {"http://h/a b\"<>", "http://h/a%20b%22%3C%3E", 80, nullptr},
    {"http://h/a\tb\nc", "http://h/abc", 80, nullptr},
    {"http://h/a?b\xC3" "c", "http://h/a?b", 80, nullptr},
    {"http://h/a#", "http://h/a#", 80, nullptr},
    {"http://h/a#b c\x7F", "http://h/a#b c%7F", 80, nullptr},
    {"http://h/%zz", "http://h/%zz", 80, nullptr},
    {"  http://h/x  ", "http://h/x", 80, nullptr},
    {"http://h/%41?%42", "http://h/%41?%42", 80, nullptr},
    {"http://%41b/", "http://%41b/", 80, "Ab"},
    {"udp:x/y", "udp:x/y", 0, nullptr},
    {"mailto:u@b\xC3\xBC" "cher.de?subject=x", "mailto:u@?subject=x", 0, nullptr},
    {"mailto:\"q@\xC3\xA9\"@ok.de", "mailto:\"q@%C3%A9\"@ok.de", 0, nullptr},
};

TEST(ParsedURLTest, CanonicalForms) {
    for (const HrefCase& c : kHrefCases) {
        SCOPED_TRACE(c.text);
        ParsedURL u(U(c.text));
        EXPECT_EQ(Text(u.source), c.text) << "the source is kept untrimmed";
        // A rejected text must leave no half-filled result: href is empty, and the scheme id and
        // the last position are zero.
        if (!c.href) {
            EXPECT_FALSE(u.valid);
            EXPECT_EQ(Text(u.href), "");
            EXPECT_EQ(u.schemeId, 0u);
            EXPECT_EQ(u.fragmentEnd, 0u);
            continue;
        }
        ASSERT_TRUE(u.valid);
        EXPECT_EQ(Text(u.href), c.href);
        if (c.port) { EXPECT_EQ(u.GetPort(), c.port); }
        if (c.host) { EXPECT_EQ(Text(u.GetHost()), c.host); }
        ExpectOrderedPositions(u);
    }
}

TEST(ParsedURLTest, SchemeFactsAndPositions) {
    ParsedURL s(U("https://u:p@h:8443/p?q#f"));
    ASSERT_TRUE(s.valid);
    EXPECT_EQ(s.schemeId, kSchemeHttp);
    EXPECT_TRUE(s.secure);
    EXPECT_EQ(Slice(s, 0, s.schemeEnd), "https");
    EXPECT_EQ(Slice(s, s.authorityStart, s.userEnd), "u");
    // A delimiter belongs to the part it introduces, so the slices from here on carry their ':',
    // '@', '/', '?' or '#'. Only the "://" between schemeEnd 5 and authorityStart 8 lies outside
    // them.
    EXPECT_EQ(Slice(s, s.userEnd, s.userInfoEnd), ":p");
    EXPECT_EQ(Slice(s, s.userInfoEnd, s.hostEnd), "@h");
    EXPECT_EQ(Slice(s, s.hostEnd, s.portEnd), ":8443");
    EXPECT_EQ(Slice(s, s.portEnd, s.pathEnd), "/p");
    EXPECT_EQ(Slice(s, s.pathEnd, s.queryEnd), "?q");
    EXPECT_EQ(Slice(s, s.queryEnd, s.fragmentEnd), "#f");

    ParsedURL js(U("javascript:x"));
    EXPECT_EQ(js.authorityStart, js.schemeEnd + 1);
    EXPECT_EQ(js.portEnd, js.schemeEnd + 1);
    // The text becomes app:/x/y, with schemeEnd at 3 and the authority positions at 5, past the
    // slash at 4. A path cut from portEnd thus lacks its leading slash.
    ParsedURL app(U("app://x/y"));
    EXPECT_EQ(app.authorityStart, app.schemeEnd + 2);
    EXPECT_EQ(app.portEnd, app.schemeEnd + 2);

    struct {
        const char* text;
        uint32_t id;
        bool secure;
        uint32_t port;
        // Length of the matched name without its colon, or -1 for no match. The longer name wins,
        // app-storage giving 11 and not 3, while app-x matches just its app.
        int64_t length;
    } schemes[] = {{"HTTPS:", 4, true, 443, 5}, {"http", 4, false, 80, 4}, {"app-storage:", 7, false, 0, 11},
                   {"app-x", 6, false, 0, 3},   {"rtmpte:", 15, false, 80, 6}, {"rtmpt:", 12, false, 80, 5},
                   {"rtmfp:", 16, false, 1935, 5}, {"rtm", 0, false, 0, -1}, {"jar:", 10, false, 0, 3}};
    for (const auto& c : schemes) {
        SCOPED_TRACE(c.text);
        // Start values that the lookup has to overwrite: rtm matches nothing and still expects 0,
        // false and 0 afterwards.
        uint32_t id = 99, port = 99;
        bool secure = true;
        EXPECT_EQ(ParsedURL::LookupScheme(U(c.text), &id, &secure, &port), c.length);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(secure, c.secure);
        EXPECT_EQ(port, c.port);
    }
}

TEST(ParsedURLTest, PercentDecodeAndDotSegments) {
    // Decoded values are code points written as UTF-8, so %E9 gives the two bytes C3 A9. %00 stays
    // encoded, broken escapes such as %zz and a%4 stay as they are, and a lone lead byte C3 is
    // dropped.
    struct {
        const char* in;
        const char* out;
    } decode[] = {{"a%41%42b", "aABb"}, {"%zz", "%zz"}, {"%00", "%00"}, {"%E9", "\xC3\xA9"},
                  {"%41xy%42", "AxyB"}, {"%41xyz%42", "AxyzB"}, {"%", "%"}, {"a%4", "a%4"}, {"\xC3", ""}};
    for (const auto& c : decode) EXPECT_EQ(Text(ParsedURL::PercentDecode(U(c.in))), c.out) << c.in;

    // %2E counts as a dot and %2F as the slash that ends a segment, so /a/.%2F gives /a/. A path
    // that does not begin with a slash gives an empty result.
    struct {
        const char* in;
        const char* out;
    } dots[] = {{"/a/./b", "/a/b"},  {"/a/../b", "/b"},     {"/..", "/"},           {"/a/b/..", "/a/"},
                {"/.a/..b", "/.a/..b"}, {"/%2E%2e/x", "/x"}, {"/a/.%2F", "/a/"},     {"/a/%2e%zz", "/a/%2e%zz"},
                {"rel/./x", ""},      {"", ""}};
    for (const auto& c : dots) {
        UTF8StringBuilder b;
        uint64_t n = URLRemoveDotSegments(U(c.in), b);
        EXPECT_EQ(std::string(b.data, b.length), c.out) << c.in;
        EXPECT_EQ(n, b.length);
    }
}

TEST(ParsedURLTest, SharedHandles) {
    // The handle is set even for a text that does not parse, so a non-null handle says nothing
    // about valid.
    ParsedURLRef a = ParsedURLRef::Create(U("not a url"));
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->valid);
    ParsedURLRef b = ParsedURLRef::Create(U("http://h/"));
    {
        ParsedURLRef copy = b;
        EXPECT_EQ(b.UseCount(), 2);
    }
    EXPECT_EQ(b.UseCount(), 1);
    // Clone makes a second object with the same href, where copying the handle above shared the
    // one object and raised its count. Cloning an empty handle gives an empty one.
    ParsedURLRef c = ParsedURLRef::Clone(b);
    EXPECT_NE(c.get(), b.get());
    EXPECT_EQ(Text(c->href), "http://h/");
    EXPECT_FALSE(ParsedURLRef::Clone(ParsedURLRef()));
}

// --- Against an independent parser -------------------------------------

std::string Hex(const std::string& s) { return ToHex(s.data(), s.size()); }

// Reads pairs of hex digits, so 2f78 gives /x. A single "." stands for an empty field: rows are
// split with getline, which drops an empty last field and would leave the row one short.
std::string Unhex(const std::string& s) {
    if (s == ".") return "";
    std::string out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
    return out;
}

// Asks python's urllib.parse about each request ("split <url>" or
// "dots <path>"); one row of decoded fields per request.
std::vector<std::vector<std::string>> AskOracle(const std::vector<std::string>& requests) {
    ScratchDir dir;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the command below runs.
    std::ofstream(dir.File("in.txt")) << [&] {
        std::string all;
        for (const std::string& r : requests) {
            // Only the first space splits the request, since the URL may hold spaces itself. Hex
            // then keeps spaces and line breaks in the URL from disturbing the format of one line
            // per request.
            size_t sp = r.find(' ');
            all += r.substr(0, sp) + " " + Hex(r.substr(sp + 1)) + "\n";
        }
        return all;
    }();
    int status = 0;
    std::string out = RunCommand("python3 '" KESTREL_MEDIA_TEST_SOURCE_DIR "/url_oracle.py' '" + dir.File("in.txt") + "'",
                                 &status);
    // ASSERT macros return without a value and cannot be used in this function, so a failed run is
    // recorded here and the callers stop on the row count.
    EXPECT_EQ(status, 0);
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream f(line);
        for (std::string field; std::getline(f, field, '\t');) fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

struct OracleCase {
    const char* text;
    // Why urllib reads the text itself differently; nullptr when it agrees
    // with the components of our canonical form.
    const char* difference;
};

const OracleCase kOracleCases[] = {
    {"http://h/x", nullptr},
    {"https://user:pw@example.com:8443/a/b?c=d&e#frag", nullptr},
    {"http://[::1]:8080/x?y", nullptr},
    {"rtmp://media.example.com/app/stream", nullptr},
    {"tcp://h:1935", nullptr},
    {"file:///etc/hosts", nullptr},
    {"http://h/a?b#", nullptr},
    {"http://h/a%20b", nullptr},
    {"HTTP://HOST/x", "urllib keeps the host's case in netloc"},
    {"http://h:80/x", "urllib keeps a default port"},
    {"http://h/a/./b/../c", "urllib does not remove dot segments"},
    {"http://h\\a", "urllib keeps backslashes in the host"},
    {"http:h/p", "urllib reads no authority without //"},
    {"http://h/a b", "urllib does not escape the space"},
    {"file://localhost/x", "urllib keeps localhost as the host"},
    {"app://x/y", "urllib reads x as a host"},
    {"rtmp:///x", nullptr},
    {"http://h:70000/", nullptr},  // urllib refuses the port; we keep it (checked below)
};

TEST(ParsedURLTest, AgreesWithUrllib) {
    std::vector<ParsedURL> parsed;
    std::vector<std::string> requests;
    for (const OracleCase& c : kOracleCases) {
        parsed.emplace_back(U(c.text));
        ASSERT_TRUE(parsed.back().valid) << c.text;
        // The answer for href lands in row 2 * i and the one for the raw text in row 2 * i + 1.
        requests.push_back(std::string("split ") + Text(parsed.back().href));
        requests.push_back(std::string("split ") + c.text);
    }
    auto rows = AskOracle(requests);
    ASSERT_EQ(rows.size(), requests.size());
    for (size_t i = 0; i < parsed.size(); ++i) {
        const ParsedURL& u = parsed[i];
        const auto& ofHref = rows[2 * i];
        const auto& ofText = rows[2 * i + 1];
        SCOPED_TRACE(Text(u.href));
        // The fields are, in order, scheme, authority, path, query, fragment, user, password, host
        // and port.
        ASSERT_EQ(ofHref.size(), 9u);
        ASSERT_EQ(ofText.size(), 9u);
        // urllib splits our canonical text at our positions.
        bool hasSlashes = Text(u.href).compare(u.schemeEnd, 3, "://") == 0;
        EXPECT_EQ(Unhex(ofHref[0]), Slice(u, 0, u.schemeEnd));
        EXPECT_EQ(Unhex(ofHref[1]), hasSlashes ? Slice(u, u.authorityStart, u.portEnd) : "");
        // Difference: for app and app-storage the authority positions stand
        // one past the "/" after the colon, so our path range starts a byte
        // later than urllib's.
        bool app = u.schemeId == kSchemeApp || u.schemeId == kSchemeAppStorage;
        EXPECT_EQ(Unhex(ofHref[2]), Slice(u, app ? u.portEnd - 1 : u.portEnd, u.pathEnd));
        std::string query = Slice(u, u.pathEnd, u.queryEnd);
        // Our range includes the '?', which urllib leaves out. The empty case is tested first
        // because substr(1) on an empty string throws.
        EXPECT_EQ(Unhex(ofHref[3]), query.empty() ? "" : query.substr(1));
        std::string fragment = Slice(u, u.queryEnd, u.fragmentEnd);
        EXPECT_EQ(Unhex(ofHref[4]), fragment.empty() ? "" : fragment.substr(1));
        if (u.userEnd > u.authorityStart) { EXPECT_EQ(Unhex(ofHref[5]), Slice(u, u.authorityStart, u.userEnd)); }
        if (u.userInfoEnd > u.userEnd) { EXPECT_EQ(Unhex(ofHref[6]), Slice(u, u.userEnd + 1, u.userInfoEnd)); }
        if (hasSlashes && u.hostEnd > u.userInfoEnd) {
            std::string host = Text(u.GetHost());
            if (host.front() == '[') host = host.substr(1, host.size() - 2);  // urllib drops the brackets
            EXPECT_EQ(Unhex(ofHref[7]), host);
        }
        // Difference: urllib refuses a port above 65535, ours keeps the value.
        if (ofHref[8] == "!") {
            EXPECT_GT(u.port, 65535u);
        } else if (u.portEnd > u.hostEnd) {
            EXPECT_EQ(Unhex(ofHref[8]), std::to_string(u.port));
        }
        // Where urllib agrees on the text as given, it reads the same parts.
        if (!kOracleCases[i].difference)
            EXPECT_EQ(ofText, ofHref) << "urllib reads the text differently";
        else
            EXPECT_NE(ofText, ofHref) << "the named difference no longer shows: " << kOracleCases[i].difference;
    }
}

TEST(ParsedURLTest, DotSegmentsAgreeWithUrllib) {
    const char* paths[] = {"/a/./b",  "/a/../b", "/..",        "/a/b/..", "/a/b/../../../c", "/./a/.",
                           "/.a/..b", "/a//../b", "/a/b/./../c/", "/x/..//y"};
    std::vector<std::string> requests;
    for (const char* p : paths) requests.push_back(std::string("dots ") + p);
    auto rows = AskOracle(requests);
    ASSERT_EQ(rows.size(), requests.size());
    for (size_t i = 0; i < requests.size(); ++i) {
        UTF8StringBuilder b;
        URLRemoveDotSegments(U(paths[i]), b);
        ASSERT_EQ(rows[i].size(), 1u);
        EXPECT_EQ(std::string(b.data, b.length), Unhex(rows[i][0])) << paths[i];
    }
}

}  // namespace

namespace {

// Texts no one would write: long, binary, truncated at every byte. Each must
// give a URL that is either invalid or valid with sane positions.
TEST(ParsedURLTest, HostileTextsStayWellFormed) {
    // The last entry gives its length, 9 characters of URL plus the NUL and the x; without it the
    // string would stop at the NUL.
    std::vector<std::string> texts = {
        "http://" + std::string(1 << 20, 'a') + "/x",
        "http://h/" + std::string(1 << 20, '%'),
        "http://[" + std::string(4096, ':'),
        "file://" + std::string(3000, '\xC3'),
        "mailto:" + std::string(5000, '@'),
        std::string("http://h/\0x", 11),
    };
    uint32_t seed = 12345;
    for (int n = 0; n < 300; ++n) {
        std::string t = n % 2 ? "http://" : "app:";
        for (int i = 0; i < n % 40; ++i) {
            seed = seed * 1103515245u + 12345u;
            static const char kAlphabet[] = "/\\.%2eE@:[]?#\xC3\xA9\x80 aZ0";
            // Takes the index from the high bits, because the low bits of such a generator repeat
            // after a few steps. The - 1 leaves out the literal's terminating NUL.
            t += kAlphabet[(seed >> 16) % (sizeof kAlphabet - 1)];
        }
        texts.push_back(t);
    }
    const std::string full = "https://u:p@[::1]:8443/a/../b?q#f\xC3\xA9";
    // Runs from the empty text to the full one, so cuts fall inside the bracketed host, the port
    // and the final two-byte character.
    for (size_t i = 0; i <= full.size(); ++i) texts.push_back(full.substr(0, i));
    for (const std::string& t : texts) {
        ParsedURL u(U(t));
        if (!u.valid) {
            EXPECT_EQ(u.href.length, 0u);
            continue;
        }
        SCOPED_TRACE(t.substr(0, 80));
        ExpectOrderedPositions(u);
        // The result is unused: the point is that GetHost() can be called on whatever valid URL
        // came out.
        u.GetHost();
    }
}

}  // namespace
