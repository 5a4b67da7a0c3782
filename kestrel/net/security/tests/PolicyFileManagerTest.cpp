#include <gtest/gtest.h>

#include "kestrel/net/security/tests/PolicyTestSupport.h"

namespace {

class PolicyFileManagerTest : public PolicyTestFixture {
protected:
    // b.example's master, read from 10.0.0.1, grants port 5000; then the movie asks for that
    // port again by name, and the next service opens a second master connection. The second
    // request's verdict, null when the steps did not go so.
    std::shared_ptr<int> AskAgainByNameAfterAGrantFrom10001() {
        auto movie = Movie("http://a.example/m.swf", 9);
        auto first = AskGrantedByMasterAt(movie, "xmlsocket://b.example:5000", "10.0.0.1", "5000");
        if (transport.sockets.size() != 1u || *first != 1) return nullptr;
        auto again = Ask(movie, "xmlsocket://b.example:5000", false, UrlPermissionRequest::kMatchExact, 1);
        if (*again != 0) return nullptr;  // the policy of 10.0.0.1 does not speak for the name
        manager.ServicePolicyFiles();
        return transport.sockets.size() == 2u ? again : nullptr;
    }
};

constexpr const char* kMaster = "http://b.example/crossdomain.xml";

TEST(PolicyDocuments, GrammarTable) {
    struct Case {
        std::string text;
        bool valid;
        size_t access;
        size_t headers;
    } cases[] = {
        {"<cross-domain-policy/>", true, 0, 0},
        {"\xEF\xBB\xBF\n<?xml version=\"1.0\"?><cross-domain-policy><allow-access-from domain=\"*\"/>"
         "</cross-domain-policy>",
         true, 1, 0},
        {"junk<cross-domain-policy/>", false, 0, 0},
        {"<cross-domain-policy></cross-domain-policy><!-- done -->", true, 0, 0},
        {"<cross-domain-policy><?xml version=\"1.0\"?></cross-domain-policy>", false, 0, 0},
        {"<cross-domain-policy><other a=\"1\"><deep/>text</other><allow-access-from domain=\"a.x\"/>"
         "</cross-domain-policy>",
         true, 1, 0},
        {"<cross-domain-policy><allow-access-from domain=\"a.x\"></cross-domain-policy>", false, 0, 0},
        {"<cross-domain-policy><site-control permitted-cross-domain-policies=\"all\"></site-control>"
         "</cross-domain-policy>",
         false, 0, 0},
        {"<cross-domain-policy><![CDATA[x]]></cross-domain-policy>", false, 0, 0},
        {"<cross-domain-policy><allow-http-request-headers-from domain=\"*\" headers=\"X-A,X-B*\"/>"
         "<allow-http-request-headers-from domain=\"*\" headers=\"X-A, X-B\"/></cross-domain-policy>",
         true, 0, 1},
        {"<cross-domain-policy>", false, 0, 0},
        {"<other/>", false, 0, 0},
    };
    for (const Case& c : cases) {
        PolicyFile f(nullptr, nullptr, "http://b.example/crossdomain.xml", false, false);
        EXPECT_EQ(f.Parse(c.text), c.valid) << c.text;
        EXPECT_EQ(f.entries.accessEntries.size(), c.access) << c.text;
        EXPECT_EQ(f.entries.headerEntries.size(), c.headers) << c.text;
    }
}

TEST(PolicyDocuments, FirstReplyChunks) {
    EXPECT_TRUE(PolicyFile::LooksLikePolicyDocument("<?xml vers"));
    EXPECT_TRUE(PolicyFile::LooksLikePolicyDocument("<?xml version=\"1.0\"?><cross-domain-policy>"));
    EXPECT_FALSE(PolicyFile::LooksLikePolicyDocument("HTTP/1.1 200 OK\r\n"));
    EXPECT_FALSE(PolicyFile::LooksLikePolicyDocument("<html>"));
}

TEST_F(PolicyFileManagerTest, AnHttpMasterGrantsDeniesOrIsRefused) {
    struct Case {
        std::string body;
        std::string contentType;
        int verdict;
        const char* line;
    } cases[] = {
        {PolicyDocument("<allow-access-from domain=\"a.example\"/>"), "text/x-cross-domain-policy", 1, "0 87 "},
        {PolicyDocument("<allow-access-from domain=\"*.example\"/>"), "text/xml", 1, "0 87 "},
        {PolicyDocument("<allow-access-from domain=\"c.example\"/>"), "text/xml", -1, "3 88 "},
        {"<cross-domain-policy><allow-access-from", "text/xml", -1, "3 56 "},
        {PolicyDocument("<allow-access-from domain=\"*\"/>"), "image/png", -1, "3 61 "},
        {PolicyDocument("<allow-access-from domain=\"*\"/>"), "", -1, "3 62 "},
    };
    for (const Case& c : cases) {
        PolicyTestFixture::TearDown();
        log.clear();
        transport.httpLoads.clear();
        auto movie = Movie("http://a.example/m.swf", 9);
        auto verdict = Ask(movie, "http://b.example/data.txt");
        EXPECT_EQ(*verdict, 0) << "parked until the file is read";
        manager.ServicePolicyFiles();
        ASSERT_EQ(transport.httpLoads, std::vector<std::string>{kMaster});
        Answer(kMaster, c.body, c.contentType);
        EXPECT_EQ(*verdict, c.verdict) << c.body << " " << c.contentType;
        EXPECT_TRUE(Logged(c.line)) << c.line;
        // Once read, the file answers at once.
        EXPECT_EQ(*Ask(movie, "http://b.example/other.txt"), c.verdict);
    }
}

TEST_F(PolicyFileManagerTest, OneMasterForTwoChecksAndAFailedOneIsTriedAgainAfterTenSeconds) {
    auto movie = Movie("http://a.example/m.swf", 9);
    auto first = Ask(movie, "http://b.example/1"), second = Ask(movie, "http://b.example/2");
    ASSERT_EQ(manager.Files().size(), 1u);
    manager.ServicePolicyFiles();
    manager.OnHTTPPolicyLoaded(kMaster, kMaster, false, std::string(), nullptr);
    EXPECT_EQ(*first, -1);
    EXPECT_EQ(*second, -1);
    EXPECT_TRUE(Logged("2 55 " + std::string(kMaster)));
    now += 5000;
    EXPECT_EQ(*Ask(movie, "http://b.example/3"), -1) << "known and failed: no new load";
    now += 5000;
    auto later = Ask(movie, "http://b.example/4");
    EXPECT_EQ(*later, 0);
    manager.ServicePolicyFiles();
    EXPECT_EQ(transport.httpLoads.size(), 2u);
}

TEST_F(PolicyFileManagerTest, MetaPoliciesDecideWhichFilesCount) {
    auto movie = Movie("http://a.example/m.swf", 9);
    // An explicit file in a directory: its host's master says what the host permits.
    manager.LoadPolicyFile("http://b.example/sub/policy.xml", movie);
    manager.ServicePolicyFiles();
    ASSERT_EQ(transport.httpLoads.back(), "http://b.example/sub/policy.xml");
    auto verdict = Ask(movie, "http://b.example/sub/data.txt");
    Answer("http://b.example/sub/policy.xml", PolicyDocument("<allow-access-from domain=\"*\"/>"), "text/xml");
    EXPECT_EQ(*verdict, 0) << "waits for the master";
    manager.ServicePolicyFiles();
    ASSERT_EQ(transport.httpLoads.back(), kMaster);
    Answer(kMaster, PolicyDocument("<site-control permitted-cross-domain-policies=\"by-content-type\"/>"),
           "text/x-cross-domain-policy");
    // The directory's file came as text/xml: not a policy type.
    EXPECT_TRUE(Logged("3 82 http://b.example/sub/policy.xml|by-content-type"));
    // The master grants nothing, so the request is refused.
    EXPECT_EQ(*verdict, -1);
}

TEST_F(PolicyFileManagerTest, ResponseHeadersRedirectsAndBadURLs) {
    auto movie = Movie("http://a.example/m.swf", 9);
    // "none-this-response" refuses the one response.
    auto v1 = Ask(movie, "http://b.example/x");
    manager.ServicePolicyFiles();
    Answer(kMaster, PolicyDocument("<allow-access-from domain=\"*\"/>"), "text/xml", "",
           {{"X-Permitted-Cross-Domain-Policies", "none-this-response"}});
    EXPECT_EQ(*v1, -1);
    EXPECT_TRUE(Logged("3 71 "));
    // A redirect to another host is refused; one within the host moves the scope.
    auto movie2 = Movie("http://a.example/n.swf", 9);
    manager.LoadPolicyFile("http://c.example/p/policy.xml", movie2);
    manager.LoadPolicyFile("http://d.example/p/policy.xml", movie2);
    manager.ServicePolicyFiles();
    Answer("http://c.example/p/policy.xml", PolicyDocument("<allow-access-from domain=\"*\"/>"), "text/xml",
           "http://elsewhere.example/p/policy.xml");
    EXPECT_TRUE(Logged("3 65 http://c.example/p/policy.xml|http://elsewhere.example/p/policy.xml"));
    PolicyHeaders all = {{"X-Permitted-Cross-Domain-Policies", "all"}};
    Answer("http://d.example/p/policy.xml", PolicyDocument("<allow-access-from domain=\"*\"/>"), "text/xml",
           "http://d.example/q/policy.xml", all);
    EXPECT_TRUE(Logged("2 64 http://d.example/p/policy.xml|http://d.example/q/policy.xml"));
    EXPECT_EQ(*Ask(movie2, "http://d.example/q/data"), 1);
    // A data URL with a byte above 0x7F before its query is refused before any file.
    EXPECT_EQ(*Ask(movie2, "http://d.example/q/\xC3\xA9"), -1);
    EXPECT_TRUE(Logged("3 104 "));
}

// Custom headers to another domain need a header grant as well as a data grant.
TEST_F(PolicyFileManagerTest, CustomHeadersNeedTheirOwnGrant) {
    auto movie = Movie("http://a.example/m.swf", 9);
    auto ask = [&](std::vector<std::string> headers) {
        auto verdict = std::make_shared<int>(0);
        AskUrlPermission(
            table, movie, "http://b.example/post",
            [verdict](UrlPermissionRequest&, bool allowed) { *verdict = allowed ? 1 : -1; }, false, headers);
        return verdict;
    };
    auto first = ask({"X-Token"});
    manager.ServicePolicyFiles();
    Answer(kMaster,
           PolicyDocument("<allow-access-from domain=\"*\"/>"
                          "<allow-http-request-headers-from domain=\"a.example\" headers=\"X-T*,X-Other\"/>"),
           "text/x-cross-domain-policy");
    EXPECT_EQ(*first, 1);
    EXPECT_TRUE(Logged("0 94 http://b.example/post"));
    EXPECT_EQ(*ask({"X-Token", "X-Other"}), 1);
    EXPECT_EQ(*ask({"X-Secret"}), -1);
    EXPECT_EQ(*ask({}), 1);
}

// Content that may not reach the network names no policy location there; remote content and
// local content with network access do.
TEST_F(PolicyFileManagerTest, OnlyContentThatMayReachTheNetworkNamesPolicyLocations)
{
    manager.LoadPolicyFile("http://b.example/p/policy.xml", Movie("file:///m/f.swf", 9));
    EXPECT_TRUE(manager.Files().empty());
    manager.LoadPolicyFile("http://b.example/p/policy.xml",
                           Movie("file:///m/n.swf", 9, false, SecurityContextTable::kLoadUseNetwork));
    manager.LoadPolicyFile("http://b.example/p/policy.xml", Movie("http://a.example/m.swf", 9));
    ASSERT_EQ(manager.Files().size(), 1u) << "one file for one location";
    EXPECT_TRUE(manager.Files()[0]->isExplicit);
}

TEST_F(PolicyFileManagerTest, ASynchronousQueryLoadsNothing) {
    auto movie = Movie("http://a.example/m.swf", 9);
    EXPECT_EQ(CheckDataAccess(table, movie, "http://b.example/x"), kContentAccessNeedsPolicy);
    EXPECT_TRUE(manager.Files().empty());
}

TEST_F(PolicyFileManagerTest, SocketsAskTheMasterOn843ThenTheirPort) {
    auto movie = Movie("http://a.example/m.swf", 9);
    auto verdict = Ask(movie, "xmlsocket://b.example:5000");
    manager.ServicePolicyFiles();
    ASSERT_EQ(transport.sockets.size(), 1u);
    EXPECT_EQ(transport.sockets[0].port, 843);
    PolicySocketReader* master = transport.sockets[0].reader;
    master->OnConnect(false);
    EXPECT_EQ(transport.sockets[0].link->written, std::string("<policy-file-request/>", 23));
    // The master grants other ports only; the meta-policy "all" lets the port's own file count.
    const std::string reply = PolicyDocument("<allow-access-from domain=\"*\" to-ports=\"6000\"/>");
    master->OnData(false, reinterpret_cast<const uint8_t*>(reply.c_str()), int32_t(reply.size() + 1));
    EXPECT_TRUE(transport.sockets[0].link->closed);
    EXPECT_EQ(*verdict, 0);
    manager.ServicePolicyFiles();  // the master becomes valid; the port's file is made
    manager.ServicePolicyFiles();  // and its load starts
    ASSERT_EQ(transport.sockets.size(), 2u);
    EXPECT_EQ(transport.sockets[1].port, 5000);
    PolicySocketReader* own = transport.sockets[1].reader;
    own->OnConnect(false);
    const std::string grant = PolicyDocument("<allow-access-from domain=\"a.example\" to-ports=\"5000-5001\"/>");
    own->OnData(false, reinterpret_cast<const uint8_t*>(grant.data()), int32_t(grant.size()));
    own->OnClose();  // read to the end of the connection
    manager.ServicePolicyFiles();
    EXPECT_EQ(*verdict, 1);
    // A secure socket is not admitted by a policy that came in the clear.
    EXPECT_EQ(*Ask(movie, "tlssocket://b.example:5000", true), -1);
}

// The master's connection tells the server's address: the port's own policy is then read from
// that server, not from whatever the name leads to next, under the host's name (the one a
// secure connection checks the certificate against).
TEST_F(PolicyFileManagerTest, SocketPoliciesComeFromTheServerTheMasterCameFrom) {
    for (const bool tls : {false, true}) {
        PolicyTestFixture::TearDown();
        transport.sockets.clear();
        auto movie = Movie("http://a.example/m.swf", 9);
        auto verdict = Ask(movie, std::string(tls ? "tlssocket" : "xmlsocket") + "://b.example:5000", tls);
        manager.ServicePolicyFiles();
        ASSERT_EQ(transport.sockets.size(), 1u) << tls;
        EXPECT_EQ(transport.sockets[0].host, "b.example");
        EXPECT_EQ(transport.sockets[0].address, "") << "by the name";
        EXPECT_EQ(transport.sockets[0].tls, tls);
        transport.sockets[0].link->peer = "10.0.0.1";
        transport.sockets[0].reader->OnConnect(false);
        const std::string reply = PolicyDocument("<allow-access-from domain=\"*\" to-ports=\"6000\"/>");
        transport.sockets[0].reader->OnData(false, reinterpret_cast<const uint8_t*>(reply.c_str()),
                                            int32_t(reply.size() + 1));
        manager.ServicePolicyFiles();
        manager.ServicePolicyFiles();
        ASSERT_EQ(transport.sockets.size(), 2u) << tls;
        EXPECT_EQ(transport.sockets[1].port, 5000);
        EXPECT_EQ(transport.sockets[1].address, "10.0.0.1") << tls;
        EXPECT_EQ(transport.sockets[1].host, "b.example") << tls;
        EXPECT_EQ(transport.sockets[1].tls, tls);
        SecurityDomain* domain = table.FindOrAddRemoteDomain("b.example").get();
        ASSERT_NE(domain, nullptr);
        EXPECT_EQ(domain->address, "10.0.0.1");
        EXPECT_EQ(domain->socketMetaPolicy, kMetaAll);
        EXPECT_EQ(*verdict, 0);
    }
}

// A socket that asks again by name (its connect to the policy's server failed) is not
// vouched for by that server's policy: the name's master is read again, from wherever the
// name leads now.
TEST_F(PolicyFileManagerTest, ARetryByNameReadsTheMasterAgain) {
    auto again = AskAgainByNameAfterAGrantFrom10001();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(transport.sockets[1].host, "b.example");
    EXPECT_EQ(transport.sockets[1].address, "");
    EXPECT_EQ(transport.sockets[1].port, 843);
    transport.sockets[1].link->peer = "10.0.0.9";
    transport.sockets[1].reader->OnConnect(false);
    const std::string grant = PolicyDocument("<allow-access-from domain=\"*\" to-ports=\"5000\"/>");
    transport.sockets[1].reader->OnData(false, reinterpret_cast<const uint8_t*>(grant.c_str()),
                                        int32_t(grant.size() + 1));
    manager.ServicePolicyFiles();
    EXPECT_EQ(*again, 1);
    EXPECT_EQ(table.FindOrAddRemoteDomain("b.example")->address, "10.0.0.9");
}

TEST_F(PolicyFileManagerTest, SocketRepliesThatAreRefused) {
    auto movie = Movie("http://a.example/m.swf", 9);
    std::shared_ptr<int> status;
    PolicySocketReader* r = AskAndConnect(movie, "xmlsocket://b.example:843", &status);
    ASSERT_NE(r, nullptr);
    const std::string http = "HTTP/1.1 400 Bad Request\r\n";
    r->OnData(false, reinterpret_cast<const uint8_t*>(http.data()), int32_t(http.size()));
    EXPECT_EQ(*status, -1) << "refused at the first chunk";
    EXPECT_TRUE(Logged("2 56 xmlsocket://b.example:843"));

    auto big = Ask(movie, "xmlsocket://c.example:843");
    manager.ServicePolicyFiles();
    ASSERT_EQ(transport.sockets.size(), 2u);
    r = transport.sockets[1].reader;
    r->OnConnect(false);
    const std::string start = "<cross-domain-policy>";
    r->OnData(false, reinterpret_cast<const uint8_t*>(start.data()), int32_t(start.size()));
    const std::string chunk(1000, ' ');
    for (int i = 0; i < 25 && *big == 0; ++i)
        r->OnData(false, reinterpret_cast<const uint8_t*>(chunk.data()), int32_t(chunk.size()));
    EXPECT_EQ(*big, -1);
    EXPECT_TRUE(Logged("3 83 xmlsocket://c.example:843"));

    // The buffer grows by a thousand bytes at a time, and the chunk that would take it past
    // 20,480 bytes of room is refused: one byte at a time, that is the 21,001st.
    std::shared_ptr<int> byBytes;
    r = AskAndConnect(movie, "xmlsocket://d.example:843", &byBytes);
    ASSERT_NE(r, nullptr);
    const std::string reply = start + std::string(21001 - start.size(), ' ');
    for (size_t i = 0; i < 21000; ++i) r->OnData(false, reinterpret_cast<const uint8_t*>(&reply[i]), 1);
    EXPECT_EQ(*byBytes, 0);
    EXPECT_FALSE(Logged("3 83 xmlsocket://d.example:843"));
    r->OnData(false, reinterpret_cast<const uint8_t*>(&reply[21000]), 1);
    EXPECT_EQ(*byBytes, -1);
    EXPECT_TRUE(Logged("3 83 xmlsocket://d.example:843"));
}

TEST_F(PolicyFileManagerTest, ASilentPolicyServerTimesOutAndTheOwnHostIsRefused) {
    auto movie = Movie("http://b.example/m.swf", 9);
    auto verdict = Ask(movie, "xmlsocket://b.example:5000");
    manager.ServicePolicyFiles();
    ASSERT_EQ(transport.sockets.size(), 1u);
    transport.sockets[0].link->peer = "10.0.0.2";
    transport.sockets[0].reader->OnConnect(false);
    now += 2999;
    manager.ServicePolicyFiles();
    EXPECT_EQ(*verdict, 0);
    now += 1;
    manager.ServicePolicyFiles();
    EXPECT_TRUE(Logged("2 80 xmlsocket://b.example:843"));
    // The meta-policy is "all" now: the port's own file is tried, and it fails too.
    manager.ServicePolicyFiles();
    ASSERT_EQ(transport.sockets.size(), 2u);
    transport.sockets[1].reader->OnConnect(true);
    EXPECT_EQ(*verdict, -1);
    EXPECT_TRUE(Logged("3 79 "));
}

// Where no policy server of the host could be reached at all, the socket is unavailable: the
// request is refused then and there, even for older content whose administrator lets it read
// neighbouring hosts of its superdomain.
TEST_F(PolicyFileManagerTest, ASocketWhoseHostNoPolicyServerReachedIsUnavailable) {
    player.legacyDomainMatching = SecurityDomain::kAllowed;
    auto movie = Movie("http://a.b.example/m.swf", 6);
    auto verdict = Ask(movie, "xmlsocket://c.b.example:5000", false, UrlPermissionRequest::kMatchExactOrLegacy);
    manager.ServicePolicyFiles();
    ASSERT_EQ(transport.sockets.size(), 1u);
    transport.sockets[0].reader->OnConnect(true);
    manager.ServicePolicyFiles();
    ASSERT_EQ(transport.sockets.size(), 2u);
    EXPECT_EQ(transport.sockets[1].port, 5000);
    transport.sockets[1].reader->OnConnect(true);
    EXPECT_EQ(*verdict, -1);
    EXPECT_TRUE(Logged("3 89 xmlsocket://c.b.example:5000|http://a.b.example/m.swf"));
}

// A socket to the movie's own host that no policy admits: above port 1023 it is refused as a
// connection back home; up to 1023 it takes the plain denial.
TEST_F(PolicyFileManagerTest, TheOwnHostRefusalHoldsOnlyAbovePort1023) {
    struct Case {
        const char* target;
        const char* line;
        const char* notLine;
    } cases[] = {{"xmlsocket://b.example:5000", "3 79 ", "3 88 "}, {"xmlsocket://b.example:1023", "3 88 ", "3 79 "}};
    for (const Case& c : cases) {
        PolicyTestFixture::TearDown();
        log.clear();
        transport.sockets.clear();
        auto movie = Movie("http://b.example/m.swf", 9);
        auto verdict = Ask(movie, c.target);
        manager.ServicePolicyFiles();
        ASSERT_EQ(transport.sockets.size(), 1u);
        transport.sockets[0].link->peer = "10.0.0.2";
        transport.sockets[0].reader->OnConnect(false);
        now += PolicyFileManager::kSocketTimeoutMs;
        manager.ServicePolicyFiles();
        manager.ServicePolicyFiles();
        ASSERT_EQ(transport.sockets.size(), 2u) << c.target;
        transport.sockets[1].reader->OnConnect(true);
        EXPECT_EQ(*verdict, -1) << c.target;
        EXPECT_TRUE(Logged(c.line)) << c.target;
        EXPECT_FALSE(Logged(c.notLine)) << c.target;
    }
}

// Local content with network access is matched as "*": only a grant to every domain admits it.
TEST_F(PolicyFileManagerTest, LocalContentWithNetworkAccessIsAdmittedOnlyByAStar) {
    struct Case {
        const char* domain;
        int verdict;
    } cases[] = {{"*", 1}, {"*.example", -1}, {"localhost", -1}};
    for (const Case& c : cases) {
        PolicyTestFixture::TearDown();
        auto movie = Movie("file:///m/n.swf", 9, false, SecurityContextTable::kLoadUseNetwork);
        auto verdict = Ask(movie, "http://b.example/data.txt");
        manager.ServicePolicyFiles();
        Answer(kMaster, PolicyDocument(std::string("<allow-access-from domain=\"") + c.domain + "\"/>"),
               "text/x-cross-domain-policy");
        EXPECT_EQ(*verdict, c.verdict) << c.domain;
    }
}

// A byte above 0x7F only in the query is no reason to refuse: the request is checked as usual.
TEST_F(PolicyFileManagerTest, ANonAsciiQueryIsCheckedNormally) {
    auto movie = Movie("http://a.example/m.swf", 9);
    auto verdict = Ask(movie, "http://b.example/q?\xC3\xA9");
    EXPECT_EQ(*verdict, 0);
    manager.ServicePolicyFiles();
    Answer(kMaster, PolicyDocument("<allow-access-from domain=\"*\"/>"), "text/x-cross-domain-policy");
    EXPECT_EQ(*verdict, 1);
    EXPECT_FALSE(Logged("3 104 "));
}

// Two policy connections at a time: a third file waits, new, until one of them has ended.
TEST_F(PolicyFileManagerTest, AThirdSocketPolicyLoadWaitsForAFreeConnection) {
    auto movie = Movie("http://a.example/m.swf", 9);
    Ask(movie, "xmlsocket://b.example:5000");
    Ask(movie, "xmlsocket://c.example:5000");
    Ask(movie, "xmlsocket://d.example:5000");
    manager.ServicePolicyFiles();
    ASSERT_EQ(transport.sockets.size(), 2u);
    EXPECT_EQ(manager.ActiveSocketLoads(), 2);
    int32_t waitingNew = 0;
    for (const auto& f : manager.Files()) waitingNew += f->state == PolicyFile::kNew ? 1 : 0;
    EXPECT_EQ(waitingNew, 1);
    manager.ServicePolicyFiles();
    EXPECT_EQ(transport.sockets.size(), 2u) << "still no free connection";
    EXPECT_EQ(transport.sockets[0].host, "d.example") << "newest first";
    transport.sockets[0].reader->OnConnect(false);
    const std::string grant = PolicyDocument("<allow-access-from domain=\"*\" to-ports=\"5000\"/>");
    transport.sockets[0].reader->OnData(false, reinterpret_cast<const uint8_t*>(grant.c_str()),
                                        int32_t(grant.size() + 1));
    EXPECT_EQ(manager.ActiveSocketLoads(), 1);
    manager.ServicePolicyFiles();
    ASSERT_EQ(transport.sockets.size(), 3u);
    EXPECT_EQ(transport.sockets[2].host, "b.example");
    EXPECT_EQ(transport.sockets[2].port, 843);
}

TEST_F(PolicyFileManagerTest, ExplicitSocketLocationsAndMasterOnly) {
    auto movie = Movie("http://a.example/m.swf", 9);
    manager.LoadPolicyFile("xmlsocket://b.example:5000", movie);
    auto verdict = Ask(movie, "xmlsocket://b.example:5001");
    manager.ServicePolicyFiles();
    ASSERT_EQ(transport.sockets.size(), 1u);
    PolicySocketReader* master = transport.sockets[0].reader;
    master->OnConnect(false);
    const std::string reply = PolicyDocument("<site-control permitted-cross-domain-policies=\"master-only\"/>");
    master->OnData(false, reinterpret_cast<const uint8_t*>(reply.c_str()), int32_t(reply.size() + 1));
    manager.ServicePolicyFiles();
    EXPECT_EQ(*verdict, -1);
    EXPECT_TRUE(Logged("3 82 xmlsocket://b.example:5000|master-only"));
    manager.ServicePolicyFiles();
    EXPECT_EQ(transport.sockets.size(), 1u) << "no other port is asked";
}

// A second master for the same host whose connection reaches the server the first one read is a
// duplicate: what it reads grants nothing, and its requests are judged by the first one's policy.
TEST_F(PolicyFileManagerTest, ASecondFileReachingTheSameServerIsADuplicate) {
    auto again = AskAgainByNameAfterAGrantFrom10001();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(manager.ActiveSocketLoads(), 1);
    transport.sockets[1].link->peer = "10.0.0.1";
    transport.sockets[1].reader->OnConnect(false);
    const PolicyFile* second = manager.Files().front().get();
    EXPECT_EQ(second->state, PolicyFile::kDuplicate);
    const std::string refuse = PolicyDocument("");
    transport.sockets[1].reader->OnData(false, reinterpret_cast<const uint8_t*>(refuse.c_str()),
                                        int32_t(refuse.size() + 1));
    EXPECT_EQ(second->state, PolicyFile::kDuplicate);
    EXPECT_EQ(manager.ActiveSocketLoads(), 0);
    EXPECT_EQ(*again, 1) << "judged by the policy the first file read from 10.0.0.1";
}

}  // namespace

// A policy server on this machine or its link may grant to secure requesters without a
// warning, whichever address family it answered from.
TEST_F(PolicyFileManagerTest, ASecureGrantFromAServerNearbyIsNotWarnedAbout) {
    const struct {
        const char* address;
        bool warned;
    } cases[] = {
        {"127.0.0.1", false}, {"::1", false},         {"[::1]", false},        {"fe80::1", false},
        {"169.254.1.2", false}, {"10.0.0.1", true}, {"2001:db8::1", true}, {"", true},
    };
    for (const auto& c : cases) {
        log.clear();
        PolicyFile f(&manager, nullptr, "xmlsocket://b.example:843", "b.example", c.address, 843, true);
        ASSERT_TRUE(f.Parse("<cross-domain-policy><allow-access-from domain=\"*\" to-ports=\"80\" secure=\"true\"/>"
                            "</cross-domain-policy>"))
            << c.address;
        EXPECT_EQ(Logged("2 92 "), c.warned) << c.address;
        ASSERT_EQ(f.entries.accessEntries.size(), 1u) << c.address;
        EXPECT_FALSE(f.entries.accessEntries[0].insecureAllowed) << c.address;
    }
}
