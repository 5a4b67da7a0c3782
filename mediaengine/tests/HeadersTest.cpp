#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include "mediaengine/kernel/UTF8String.h"
#include "mediaengine/net/CookieStore.h"
#include "mediaengine/net/HTTPHeaderCollection.h"
#include "mediaengine/tests/KernelStrings.h"

namespace {

Latin1String L(const std::string& s) {
    Latin1String r;
    r.InitFromBytes(s.size(), s.data());
    return r;
}

// Two different texts of the form prefix + number whose engine string hashes
// are equal (a birthday search; the hash is 32 bits).
std::pair<std::string, std::string> HashCollision(const std::string& prefix, const std::string& suffix) {
    std::unordered_map<uint32_t, std::string> seen;
    for (uint64_t i = 0;; ++i) {
        std::string s = prefix + std::to_string(i) + suffix;
        auto [it, fresh] = seen.emplace(EngineStringHash(s.data(), s.size()), s);
        if (!fresh) return {it->second, s};
    }
}

TEST(HTTPHeaderCollectionTest, SetGetAndJoin) {
    struct Step {
        const char* name;
        const char* value;
    };
    struct Case {
        std::vector<Step> sets;
        const char* getName;
        const char* expected;
    } cases[] = {
        {{{"Accept-Encoding", ""}}, "Accept-Encoding", "identity"},
        {{{"TE", ""}}, "te", "chunked"},
        {{{"accept-encoding", ""}}, "Accept-Encoding", ""},
        {{{"Content-Type", "a"}}, "content-type", "a"},
        {{{"Via", "x"}, {"Via", "y"}}, "VIA", "x, y"},
        {{{"Warning", "a,"}, {"Warning", "b"}}, "Warning", "a, b"},
        {{{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}, "Set-Cookie", "a=1; b=2"},
        {{{"Cookie", "id=7; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Path=/; HttpOnly"}}, "Cookie", "id=7;"},
        {{{"Set-Cookie", "Domain=x; a=1"}}, "Set-Cookie", "Domain=x; a=1"},
        {{{"Set-Cookie", "a=1; expires=x;, b=2"}}, "Set-Cookie", "a=1; b=2"},
        {{{"Set-Cookie", "a=1; HTTPONLY; path=/p"}}, "Set-Cookie", "a=1;"},
        // A cut that joins text into a new attribute: that one goes too.
        {{{"Set-Cookie", "a=1; pa path=;th=/; b=2"}}, "Set-Cookie", "a=1; b=2"},
        // Attributes go in the order expires, domain, path, httponly, each
        // to the ";" after it: where one is not closed before the next, the
        // order decides what is left. Expires goes first, up to its ";";
        // then domain runs on to the next one.
        {{{"Set-Cookie", "a=1; domain=x expires=y; b=2; c"}}, "Set-Cookie", "a=1; c"},
        {{{"Set-Cookie", "a=1; HttpOnly path=;  ex"}}, "Set-Cookie", "a=1;"},
        {{{"Set-Cookie", "a=1; path=/ domain=x; b=2; c=3"}}, "Set-Cookie", "a=1; c=3"},
        {{{"X-Unknown", "v"}}, "x-unknown", "v"},
        {{}, "Absent", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.getName);
        auto h = HTTPHeaderCollection::Create(0);
        for (const Step& s : c.sets) h->Set(Latin1String(s.name), Latin1String(s.value));
        EXPECT_EQ(Text(h->Get(Latin1String(c.getName))), c.expected);
    }

    auto h = HTTPHeaderCollection::Create(0);
    h->SetById(kHeaderVia, Latin1String("x"));
    h->SetById(kHeaderVia, Latin1String("y"));
    EXPECT_EQ(Text(h->Serialize()), "Via: x, y\r\n");
    EXPECT_EQ(Text(h->GetById(kHeaderNone)), "");
    h->SetById(kHeaderNone, Latin1String("v"));
    EXPECT_EQ(Text(h->Get(Latin1String(""))), "v") << "id 49 stores under the empty name";
    EXPECT_EQ(Text(HTTPHeaderCollection::Create(1)->Serialize()), "");
    EXPECT_STREQ(HTTPHeaderName(kHeaderUserAgent), "User-Agent");
    EXPECT_STREQ(HTTPHeaderName(kHeaderContentLength), "Content-Length");
    EXPECT_STREQ(HTTPHeaderName(50), "");
}

TEST(HTTPHeaderCollectionTest, SerializeWalksTheBucketsAndCloneCopies) {
    auto h = HTTPHeaderCollection::Create(1);
    const char* names[] = {"Accept", "Host", "Range", "User-Agent", "Cookie", "ETag", "Age", "Server", "Vary",
                           "Allow", "Date", "Via", "From", "TE", "Expect", "Expires", "Pragma", "Upgrade",
                           "Trailer", "Location", "Referer", "If-Match", "Warning", "Connection", "Content-MD5"};
    // Up to 24 lines stay in 8 buckets: the order is by bucket
    // ((hash >> 4) % 8), and within one the newest first.
    std::vector<std::pair<uint32_t, std::string>> order;
    for (int i = 0; i < 24; ++i) {
        h->Set(Latin1String(names[i]), Latin1String("v"));
        std::string key = std::string(names[i]) + ":";
        for (char& ch : key) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        order.insert(order.begin(), {(EngineStringHash(key.data(), key.size()) >> 4) % 8, std::string(names[i]) + ": v\r\n"});
    }
    std::stable_sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::string expected;
    for (auto& o : order) expected += o.second;
    EXPECT_EQ(Text(h->Serialize()), expected);
    h->Set(Latin1String(names[24]), Latin1String("v"));  // grows to 16 buckets
    EXPECT_EQ(h->LineCount(), 25u);
    std::string serialized = Text(h->Serialize());
    for (const char* n : names) EXPECT_NE(serialized.find(std::string(n) + ": v\r\n"), std::string::npos) << n;

    auto copy = h->Clone();
    EXPECT_EQ(copy->Kind(), 1);
    EXPECT_EQ(Text(copy->Serialize()), serialized);
    copy->Set(Latin1String("Host"), Latin1String("w"));
    EXPECT_EQ(Text(h->Get(Latin1String("Host"))), "v");
    EXPECT_EQ(Text(copy->Get(Latin1String("Host"))), "v, w");

    // The read-only view reaches the same lines.
    IHTTPHeaderReader* reader = h.get();
    EXPECT_EQ(Text(reader->GetById(kHeaderHost)), "v");
}

// A joined line is stored anew: it goes to the head of its bucket's chain,
// before the lines set since it was first set.
TEST(HTTPHeaderCollectionTest, AJoinedLineMovesToTheHeadOfItsBucket) {
    std::unordered_map<uint32_t, std::string> byBucket;
    std::string first, second;
    for (int i = 0; second.empty(); ++i) {
        std::string name = "X-N" + std::to_string(i), key = "x-n" + std::to_string(i) + ":";
        auto [it, fresh] = byBucket.emplace((EngineStringHash(key.data(), key.size()) >> 4) % 8, name);
        if (!fresh) {
            first = it->second;
            second = name;
        }
    }
    auto h = HTTPHeaderCollection::Create(0);
    h->Set(L(first), L("1"));
    h->Set(L(second), L("2"));
    EXPECT_EQ(Text(h->Serialize()), second + ": 2\r\n" + first + ": 1\r\n");
    h->Set(L(first), L("3"));
    EXPECT_EQ(Text(h->Serialize()), first + ": 1, 3\r\n" + second + ": 2\r\n");
}

TEST(HTTPHeaderCollectionTest, ParseBlock) {
    struct Case {
        const char* block;
        const char* name;
        const char* expected;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/\r\nSet-Cookie: b=2; Domain=.x; HttpOnly\r\n", "Set-Cookie", "a=1; b=2;"},
        {"HTTP/1.1 200 OK\r\nset-cookie: a=1; path=/\r\n", "Set-Cookie", "a=1; path=/"},
        {"HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\n", "Set-Cookie", "a=1, b=2"},
        {"HTTP/1.1 200 OK\r\nContent-Length:    42\r\n\r\n", "content-length", "42"},
        {"HTTP/1.1 200 OK\nBroken\nX: 1\n", "Broken\nX", "1"},
        {"HTTP/1.1 200 OK\r\nNoColonAtAll", "NoColonAtAll", ""},
        {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK", ""},
        {"", "", ""},
        {"HTTP/1.1 200 OK\r\nEmpty:\r\nNext: n\r\n", "Next", "n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        auto h = HTTPHeaderCollection::Create(1);
        h->ParseBlock(c.block);
        EXPECT_EQ(Text(h->Get(Latin1String(c.name))), c.expected);
    }
    auto h = HTTPHeaderCollection::Create(1);
    h->ParseBlock(nullptr);
    EXPECT_EQ(h->LineCount(), 0u);
}

TEST(HTTPHeaderCollectionTest, MegabyteLines) {
    const std::string big(1 << 20, 'v');
    struct Case {
        std::string block;
        const char* name;
        size_t expectedLength;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nX-Big: " + big + "\r\nAfter: 1\r\n", "X-Big", big.size()},
        // A line without ":" runs on into the next one's name.
        {"HTTP/1.1 200 OK\r\n" + big + "\r\nAfter: 1\r\n", "", 0},
        {"HTTP/1.1 200 OK\r\nSet-Cookie: id=" + big + "; Path=/; HttpOnly\r\n", "Set-Cookie", big.size() + 4},
        {"HTTP/1.1 200 OK\r\nX: " + std::string(1 << 20, ';') + "\r\n", "X", 1u << 20},
        {"HTTP/1.1 200 OK\r\n" + std::string(1 << 20, ':') + "\r\n", "", (1u << 20) - 1},
        // A megabyte of attributes is cut in one pass over the line.
        {"HTTP/1.1 200 OK\r\nSet-Cookie: a=1;" + [] {
             std::string s;
             while (s.size() < (1u << 20)) s += " Path=/; httponly; DOMAIN=x;";
             return s;
         }() + "\r\n",
         "Set-Cookie", 4},
    };
    for (const Case& c : cases) {
        auto h = HTTPHeaderCollection::Create(1);
        h->ParseBlock(c.block.c_str());
        if (c.expectedLength == 0) {
            EXPECT_EQ(h->Get(L(big + "\r\nAfter")).length, 1u);
            continue;
        }
        EXPECT_EQ(h->Get(Latin1String(c.name)).length, c.expectedLength) << c.name;
    }
}

namespace {

// The cookie attribute rule done the plain way: passes that each cut the
// first occurrence (any case) of every attribute, in their order, until none
// is found.
std::string PlainStrip(std::string v) {
    struct Attribute {
        const char* text;
        bool takesComma;
    } const attributes[] = {{" expires=", true}, {" domain=", true}, {" path=", true}, {" httponly", false}};
    auto find = [&](const std::string& a) {
        for (size_t i = 0; i + a.size() <= v.size(); ++i) {
            bool same = true;
            for (size_t k = 0; k < a.size() && same; ++k)
                same = (v[i + k] >= 'A' && v[i + k] <= 'Z' ? v[i + k] + 32 : v[i + k]) == a[k];
            if (same) return i;
        }
        return std::string::npos;
    };
    for (bool any = true; any;) {
        any = false;
        for (const Attribute& a : attributes) {
            const size_t at = find(a.text);
            if (at == std::string::npos) continue;
            any = true;
            const size_t semi = v.find(';', at);
            size_t end = semi == std::string::npos ? v.size() : semi + 1;
            if (semi != std::string::npos && a.takesComma && end < v.size() && v[end] == ',') ++end;
            v.erase(at, end - at);
        }
    }
    return v;
}

}  // namespace

TEST(HTTPHeaderCollectionTest, StrippingAgreesWithPlainPasses) {
    // Pieces of attributes that cuts can join into new ones, with and without
    // the ";" that should close them.
    static const char* const kPieces[] = {" ", ";", ",", " expires=", " Domain=", " path=", " HttpOnly",
                                          "a", "=", "x", " ex", "pires=", " do", "main="};
    uint32_t x = 4242;
    auto next = [&] {
        x = x * 1103515245u + 12345u;
        return x >> 16;
    };
    for (int i = 0; i < 20000; ++i) {
        std::string value;
        for (uint32_t k = next() % 20; k > 0; --k) value += kPieces[next() % 14];
        ASSERT_EQ(Text(StripCookieAttributes(L(value))), PlainStrip(value)) << '"' << value << '"';
    }
}

// Two header names whose keys hash alike are still two headers.
TEST(HTTPHeaderCollectionTest, CollidingNamesStayApart) {
    auto [a, b] = HashCollision("x-", ":");
    std::string nameA = a.substr(0, a.size() - 1), nameB = b.substr(0, b.size() - 1);
    auto h = HTTPHeaderCollection::Create(0);
    h->Set(L(nameA), Latin1String("first"));
    h->Set(L(nameB), Latin1String("second"));
    EXPECT_EQ(Text(h->Get(L(nameA))), "first");
    EXPECT_EQ(Text(h->Get(L(nameB))), "second");
    EXPECT_EQ(h->LineCount(), 2u);
}

TEST(CookieTest, MergeCookieStrings) {
    struct Case {
        const char* current;
        const char* update;
        const char* expected;
    } cases[] = {
        {"a=1;b=3;", "c=4", "a=1;b=3;c=4"},
        {"a=1", "c=4;", "a=1;c=4;"},
        {"", "c=4", ";c=4"},
        {"xa=1", "a=2", "xa=2"},
        {"a=1", "no pairs here", "a=1"},
        {"a=1;b=2;c=3", "b=9", "a=1;b=9;c=3"},
        {"a=1;b=2;c=3", "b=9;", "a=1;b=9;c=3"},
        {"a=1; b=2", "a=5; b=6", "a=5; b=6"},
        {"a=1;b=2", "b=7;d=8", "a=1;b=7;d=8"},
        {"a=1", "=;=;", "a=;"},  // the key "=" is found inside "a=1"
        {"a=1", "", "a=1"},
        {"a=1;a=2", "a=3", "a=3;a=2"},         // the first occurrence is replaced
        {"a=b=c;d=1", "b=9", "a=b=9;d=1"},     // a key inside a value
        {"x;y=1;z=2", "x;y=5", "x;y=5;z=2"},   // a key that spans a ";"
        {"", "a=1;a=2", ";a=2;"},              // an appended pair is found again
        {"k=1;", "k=2;k=3;k=4", "k=4;"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(MergeCookieStrings(Latin1String(c.current), Latin1String(c.update))), c.expected)
            << c.current << " + " << c.update;
}

// The merge as a plain scan of the whole string for every key: quadratic,
// but the reading the indexed merge must agree with.
std::string ScanMerge(const std::string& current, const std::string& u) {
    std::string merged = current;
    for (size_t pos = 0; pos < u.size();) {
        size_t eq = u.find('=', pos);
        if (eq == std::string::npos) break;
        size_t semi = u.find(';', eq + 1);
        size_t pairEnd = semi == std::string::npos ? u.size() : semi + 1;
        const std::string key = u.substr(pos, eq + 1 - pos), pair = u.substr(pos, pairEnd - pos);
        size_t found = merged.find(key);
        if (found == std::string::npos) {
            if (merged.empty() || merged.back() != ';') merged += ';';
            merged += pair;
        } else {
            size_t oldEnd = merged.find(';', found + key.size());
            if (oldEnd == std::string::npos) oldEnd = merged.size();
            std::string value = pair;
            if (!value.empty() && value.back() == ';' && oldEnd < merged.size()) value.pop_back();
            merged.replace(found, oldEnd - found, value);
        }
        pos = pairEnd;
    }
    return merged;
}

TEST(CookieTest, MergeAgreesWithAPlainScan) {
    // Short strings over a small alphabet hit every overlap of keys, values
    // and separators.
    uint32_t x = 12345;
    auto next = [&] {
        x = x * 1103515245u + 12345u;
        return x >> 16;
    };
    auto random = [&](size_t maxLength) {
        static const char kAlphabet[] = "ab=; ";
        std::string s(next() % (maxLength + 1), ' ');
        for (char& c : s) c = kAlphabet[next() % 5];
        return s;
    };
    for (int i = 0; i < 50000; ++i) {
        const std::string current = random(14), update = random(14);
        ASSERT_EQ(Text(MergeCookieStrings(Latin1String(current.c_str()), Latin1String(update.c_str()))),
                  ScanMerge(current, update))
            << '"' << current << "\" + \"" << update << '"';
    }
}

TEST(CookieTest, StoreByHost) {
    CookieStore store;
    EXPECT_EQ(Text(store.GetCookies(UTF8String("h"))), "");
    store.SetCookies(UTF8String("h"), Latin1String("id=7;"));
    EXPECT_EQ(Text(store.GetCookies(UTF8String("h"))), "id=7;");
    store.SetCookies(UTF8String("h"), Latin1String("id=8;x=1"));
    EXPECT_EQ(Text(store.GetCookies(UTF8String("h"))), "id=8;x=1");
    EXPECT_EQ(Text(store.GetCookies(UTF8String("H"))), "") << "host case is kept";
    store.SetCookies(UTF8String("e"), Latin1String(""));
    store.SetCookies(UTF8String("e"), Latin1String("c=4"));
    EXPECT_EQ(Text(store.GetCookies(UTF8String("e"))), "c=4") << "never merged into an empty string";

    // Hosts whose names hash alike never see each other's cookies.
    auto [a, b] = HashCollision("host", ".example");
    store.SetCookies(UTF8String(a.c_str()), Latin1String("secret=1"));
    EXPECT_EQ(Text(store.GetCookies(UTF8String(b.c_str()))), "");
    store.SetCookies(UTF8String(b.c_str()), Latin1String("other=2"));
    EXPECT_EQ(Text(store.GetCookies(UTF8String(a.c_str()))), "secret=1");
    EXPECT_EQ(Text(store.GetCookies(UTF8String(b.c_str()))), "other=2");
}

}  // namespace
