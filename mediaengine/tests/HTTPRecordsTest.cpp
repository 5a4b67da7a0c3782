/*
 * Checks the request and response records of the HTTP layer by building them directly, with no
 * connection opened. A request starts from a parsed URL and takes its host and port from it;
 * headers, body, text pair and host entries are attached afterwards. Much of what is checked is
 * ownership: which parts a clone copies, which it shares, and whether bytes are borrowed or owned.
 * Handle addresses and use counts serve as the evidence for that.
 */
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "mediaengine/net/HTTPRecords.h"
#include "mediaengine/tests/KernelStrings.h"

namespace {

SharedRef<HTTPRequestRecord> Request(const char* url) {
    return HTTPRequestRecord::Create(ParsedURLRef::Create(UTF8String(url)), 1, false);
}

}  // namespace

TEST(HTTPRecordsTest, NewRequestDefaultsHostAndPort) {
    // The port is clamped, not wrapped: 99999 gives 65535, where cutting it to 16 bits would give
    // 34463. Without a port in the URL, https supplies 443, and the host comes back in lower case.
    struct {
        const char* url;
        const char* host;
        uint32_t port;
    } cases[] = {{"http://media.example:8080/a.m3u8", "media.example", 8080},
                 {"http://h:99999/x", "h", 65535},
                 {"https://Secure.Example/x", "secure.example", 443}};
    for (const auto& c : cases) {
        auto r = Request(c.url);
        EXPECT_EQ(Text(r->GetHost()), c.host) << c.url;
        EXPECT_EQ(r->GetPort(), c.port) << c.url;
    }
    // An empty URL handle is a caller's mistake, not a reason to crash.
    auto none = HTTPRequestRecord::Create(ParsedURLRef(), 1, false);
    EXPECT_EQ(none->GetHost().length, 0u);
    EXPECT_EQ(none->GetPort(), 0u);
    // Cloning has to cope with the missing URL too, and the clone has none either.
    EXPECT_FALSE(none->Clone()->GetURL());
    auto r = HTTPRequestRecord::Create(ParsedURLRef::Create(UTF8String("http://h/")), 3, true);
    EXPECT_TRUE(r->GetRequestFlag());
    EXPECT_EQ(r->Method(), 3);
    EXPECT_EQ(r->Attribute(), 0);
    // These three start out true, so cookie handling has to be switched off explicitly, as the
    // clone test does.
    EXPECT_TRUE(r->FirstFlag() && r->SecondFlag() && r->HandleCookies());
    EXPECT_EQ(r->GetHeaders(), nullptr);
    EXPECT_FALSE(r->GetBody());
    EXPECT_EQ(r->ClientName().length, 0u);
}

TEST(HTTPRecordsTest, BodyDecidesBetweenGetAndPost) {
    const char payload[] = "a=1";
    struct {
        const char* what;
        SharedRef<HTTPRequestBody> body;
        // Tells a request whose body was never set from one given a body with nothing in it;
        // neither sends a body.
        bool set;
        bool post;
    } cases[] = {{"no body", {}, false, false},
                 {"empty body", HTTPRequestBody::Copy(payload, 0), true, false},
                 {"null bytes", HTTPRequestBody::Copy(nullptr, 5), true, false},
                 {"owned bytes", HTTPRequestBody::Copy(payload, 3), true, true},
                 {"borrowed bytes", HTTPRequestBody::Borrow(payload, 3), true, true}};
    for (const auto& c : cases) {
        auto r = Request("http://h/post");
        // Setting a body is not enough for a POST: it must also hold bytes. A null source with a
        // stated length of 5 still counts as empty.
        if (c.set) r->SetBody(c.body);
        EXPECT_EQ(r->SendsBody(), c.post) << c.what;
    }
    // A borrowed body points straight at the caller's array, which must therefore outlive it.
    auto borrowed = HTTPRequestBody::Borrow(payload, 3);
    EXPECT_EQ(borrowed->data, payload);
    EXPECT_FALSE(borrowed->ownsData);
    auto owned = HTTPRequestBody::Copy(payload, 3);
    EXPECT_NE(owned->data, payload);
    EXPECT_TRUE(owned->ownsData);
}

TEST(HTTPRecordsTest, CloneCopiesUrlAndHeadersButSharesTheRest) {
    auto r = Request("http://h/a");
    auto headers = HTTPHeaderCollection::Create(0);
    headers->Set(Latin1String("X-Test"), Latin1String("one"));
    r->SetHeaders(headers);
    r->SetBody(HTTPRequestBody::Copy("abc", 3));
    r->SetAttribute(7);
    r->SetHandleCookies(false);
    r->SetClientName(UTF8String("engine"));
    r->SetTextPair(UTF8String("k"), UTF8String("v"));
    // Both URLs have the host cdn.example and differ only in path, so the second call replaces the
    // first entry and "3" is found below.
    r->AddHostEntry(ParsedURLRef::Create(UTF8String("http://cdn.example/x")), UTF8String("1"), UTF8String("2"));
    r->AddHostEntry(ParsedURLRef::Create(UTF8String("http://cdn.example/y")), UTF8String("3"), UTF8String("4"));

    auto c = r->Clone();
    EXPECT_NE(c->GetURL().get(), r->GetURL().get());
    EXPECT_EQ(Text(c->GetURL()->GetSource()), "http://h/a");
    ASSERT_NE(c->GetHeaders(), nullptr);
    EXPECT_NE(c->GetHeaders(), r->GetHeaders());
    // Set on a name already present appends after a comma instead of replacing. The original still
    // reads "one", which proves the collection was copied.
    c->GetHeaders()->Set(Latin1String("X-Test"), Latin1String("two"));
    EXPECT_EQ(Text(r->GetHeaders()->Get(Latin1String("X-Test"))), "one");
    EXPECT_EQ(Text(c->GetHeaders()->Get(Latin1String("X-Test"))), "one, two");
    // The body is shared: a change is seen through both.
    c->GetBody()->data[0] = 'X';
    EXPECT_EQ(r->GetBody()->data[0], 'X');
    EXPECT_EQ(c->GetBody().get(), r->GetBody().get());
    EXPECT_EQ(c->TextPair(), r->TextPair());
    EXPECT_EQ(c->Attribute(), 7);
    EXPECT_FALSE(c->HandleCookies());
    EXPECT_EQ(Text(c->ClientName()), "engine");
    const HTTPHostEntry* e = c->FindHostEntry(UTF8String("cdn.example"));
    ASSERT_NE(e, nullptr);
    // The same address from both records: the entry itself is shared, not duplicated.
    EXPECT_EQ(e, r->FindHostEntry(UTF8String("cdn.example")));
    EXPECT_EQ(Text(e->first), "3") << "insert-or-replace by host";
    EXPECT_EQ(c->FindHostEntry(UTF8String("other")), nullptr);

    // Setting the object already held changes nothing; replacing drops it.
    auto body = r->GetBody();
    r->SetBody(body);
    EXPECT_EQ(r->GetBody().get(), body.get());
    EXPECT_EQ(body.UseCount(), 3);  // r, c and body
}

TEST(HTTPRecordsTest, TextPairWithBorrowedData) {
    const char first[] = "first-bytes";
    auto r = Request("http://h/");
    // The length 5 covers only "first" of the array. A negative length must become 0, since taken
    // as unsigned it would be huge.
    r->SetTextPairWithData(UTF8String("a"), 5, first, UTF8String("b"), -3, first);
    ASSERT_NE(r->TextPair(), nullptr);
    EXPECT_EQ(r->TextPair()->firstData->data, first);
    EXPECT_EQ(r->TextPair()->firstData->length, 5u);
    EXPECT_EQ(r->TextPair()->secondData->length, 0u) << "a negative length borrows nothing";
    // A plain text pair replaces the whole previous pair, so the borrowed data goes with it.
    r->SetTextPair(UTF8String("c"), UTF8String("d"));
    EXPECT_FALSE(r->TextPair()->firstData);
}

TEST(HTTPRecordsTest, ResponseRecord) {
    auto url = ParsedURLRef::Create(UTF8String("http://h/final"));
    auto response = HTTPResponseRecord::Create(url, 206);
    EXPECT_EQ(response->GetStatus(), 206);
    // Unlike a request's clone, the response keeps the very URL object it was given.
    EXPECT_EQ(response->GetURL().get(), url.get());
    EXPECT_FALSE(response->GetHeaders());
    auto headers = HTTPHeaderCollection::Create(1);
    headers->Set(Latin1String("Content-Range"), Latin1String("bytes 0-9/100"));
    response->SetHeaders(headers);
    // The response hands out the read-only view of its collection, which
    // shares the collection's count.
    static_assert(std::is_same_v<decltype(response->GetHeaders()), SharedRef<IHTTPHeaderReader>>);
    SharedRef<IHTTPHeaderReader> reader = response->GetHeaders();
    // Compared as the base type, because converting to a base class may change the address.
    EXPECT_EQ(static_cast<const IHTTPHeaderReader*>(headers.get()), reader.get());
    // The three holders are headers, the response and reader.
    EXPECT_EQ(headers.UseCount(), 3);
    EXPECT_EQ(Text(reader->Get(Latin1String("Content-Range"))), "bytes 0-9/100");
    EXPECT_EQ(Text(reader->GetById(kHeaderContentRange)), "bytes 0-9/100");
    // Dropping the collection's handle and then the response takes the count from 3 to 1, leaving
    // reader as the sole owner.
    headers = SharedRef<HTTPHeaderCollection>();
    response = SharedRef<HTTPResponseRecord>();
    EXPECT_EQ(reader.UseCount(), 1);
    EXPECT_EQ(Text(reader->Serialize()), "Content-Range: bytes 0-9/100\r\n") << "the view keeps the collection alive";
}
