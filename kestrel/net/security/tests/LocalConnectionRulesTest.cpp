/*
 * Checks the rules for messages between movies over a local connection: how a movie's domain and a
 * connection name are formed, and whether the receiver admits a message. A message header and the
 * receiving movie first yield a callback, its name and the domain passed to it. That callback then
 * goes either to the default policy or, with the answer the receiver's own callback gave, to the
 * final check, which can still refuse and fill in a violation report.
 */
#include "kestrel/net/security/LocalConnectionRules.h"

#include <gtest/gtest.h>

#include "kestrel/net/security/tests/SecurityTestFixture.h"

namespace {

using LocalConnectionRulesTest = SecurityTestFixture;

TEST_F(LocalConnectionRulesTest, DomainsNamesAndReservedMethods) {
    auto web = Movie("http://www.a.example/m.swf", 8);
    auto numeric = Movie("http://10.0.0.1/m.swf", 8);
    auto local = Movie("file:///tmp/m.swf", 8);
    EXPECT_EQ(GetLocalConnectionDomain(web.get(), true), "www.a.example");
    EXPECT_EQ(GetLocalConnectionDomain(web.get(), false), "a.example");
    EXPECT_EQ(GetLocalConnectionDomain(numeric.get(), false), "10.0.0.1");
    EXPECT_EQ(GetLocalConnectionDomain(local.get(), false), "localhost");
    EXPECT_EQ(GetLocalConnectionDomain(nullptr, false), "");
    // Only a plain name gets the domain in front. A leading underscore or a domain already present
    // leaves the name as it is.
    EXPECT_EQ(QualifyLocalConnectionName("chat", "a.example"), "a.example:chat");
    EXPECT_EQ(QualifyLocalConnectionName("_chat", "a.example"), "_chat");
    EXPECT_EQ(QualifyLocalConnectionName("b.example:chat", "a.example"), "b.example:chat");
    // Reserved names match in any letter case but only as a whole, which is why "sendAll" below is
    // free to use.
    for (const char* reserved :
         {"connect", "SEND", "Close", "domain", "allowdomain", "allowInsecureDomain", "ONSTATUS"})
        EXPECT_TRUE(IsReservedLocalConnectionMethod(reserved)) << reserved;
    EXPECT_FALSE(IsReservedLocalConnectionMethod("greet"));
    EXPECT_FALSE(IsReservedLocalConnectionMethod("sendAll"));
    EXPECT_EQ(LocalConnectionSenderPath(local.get()), "/tmp/m.swf");
    // A missing sender counts as secure, while a movie loaded over http does not.
    EXPECT_TRUE(IsSecureLocalConnectionSender(nullptr));
    EXPECT_FALSE(IsSecureLocalConnectionSender(web.get()));
}

// Each row gives a header and a receiver, then the expected callback name, the domain handed to it
// and the verdict when the receiver defines no callback of its own.
TEST_F(LocalConnectionRulesTest, TheReceiversCallbackAndTheDefaultPolicy) {
    struct RuleCase {
        const char* name;
        const char* receiverURL;
        int32_t receiverVersion;
        LocalConnectionMessageHeader header;
        const char* callback;
        const char* domain;
        bool byDefault;
    };
    auto header = [](const char* domain, int32_t level, bool exact, bool secure, int32_t sandbox) {
        LocalConnectionMessageHeader h;
        h.domain = domain;
        h.level = level;
        h.senderExactDomain = exact;
        h.senderSecure = secure;
        h.senderSandboxType = sandbox;
        return h;
    };
    // Some rows work as pairs. The two with an https receiver differ only in the sender's secure
    // flag, which changes both callback and verdict. The two local-with-file senders differ in
    // level and exact flag: the level 6 message is admitted, the level 8 one refused.
    const RuleCase cases[] = {
        {"same domain", "http://a.example/r.swf", 8, header("a.example", 8, true, false, kSandboxRemote), "allowDomain",
         "a.example", true},
        {"another domain", "http://a.example/r.swf", 8, header("b.example", 8, true, false, kSandboxRemote),
         "allowDomain", "b.example", false},
        {"an insecure sender of a secure receiver", "https://a.example/r.swf", 8,
         header("a.example", 8, true, false, kSandboxRemote), "allowInsecureDomain", "a.example", false},
        {"a secure sender of a secure receiver", "https://a.example/r.swf", 8,
         header("a.example", 8, true, true, kSandboxRemote), "allowDomain", "a.example", true},
        {"older receivers compare loose domains", "http://www.a.example/r.swf", 6,
         header("www.a.example", 7, false, false, kSandboxRemote), "allowDomain", "a.example", true},
        {"a local sender of an old message", "http://a.example/r.swf", 8,
         header("localhost", 6, false, true, kSandboxLocalWithFile), "allowDomain", "localhost", true},
        {"a strict old message from the network", "http://a.example/r.swf", 6,
         header("a.example", 6, true, true, kSandboxRemote), "allowDomain", "a.example", false},
        {"a trusted local sender", "http://a.example/r.swf", 8,
         header("localhost", 8, true, true, kSandboxLocalTrusted), "allowDomain", "localhost", true},
        {"a local file to the network", "http://a.example/r.swf", 8,
         header("localhost", 8, true, true, kSandboxLocalWithFile), "allowDomain", "localhost", false},
    };
    for (const RuleCase& c : cases) {
        auto receiver = Movie(c.receiverURL, c.receiverVersion);
        const LocalConnectionCallback cb = LocalConnectionCallbackFor(c.header, *receiver);
        // Compares characters, as EXPECT_EQ on two C strings would compare addresses. The row's
        // name is printed on failure, and the loop goes on to the remaining rows.
        EXPECT_STREQ(cb.name, c.callback) << c.name;
        EXPECT_EQ(cb.domain, c.domain) << c.name;
        EXPECT_EQ(LocalConnectionDefaultAdmits(c.header, cb, *receiver), c.byDefault) << c.name;
    }
}

TEST_F(LocalConnectionRulesTest, CallbacksCannotOpenLocalFilesToTheNetwork) {
    auto remote = Movie("http://a.example/r.swf", 9);
    auto local = Movie("file:///tmp/r.swf", 9);
    LocalConnectionMessageHeader fromFile;
    fromFile.domain = "localhost";
    fromFile.level = 8;
    fromFile.senderSandboxType = kSandboxLocalWithFile;
    fromFile.senderSwfVersion = 8;
    fromFile.senderPath = "/tmp/s.swf";
    LocalConnectionViolation violation;
    LocalConnectionCallback cb = LocalConnectionCallbackFor(fromFile, *remote);
    // The first argument is the callback's own answer. Even true does not admit a level 8 message
    // from a local-with-file sender to a network receiver.
    EXPECT_FALSE(LocalConnectionCallbackAdmits(true, fromFile, cb, *remote, &violation));
    EXPECT_TRUE(violation.present);
    EXPECT_EQ(violation.localFile, "/tmp/s.swf");
    EXPECT_EQ(violation.remoteDomain, "a.example");
    // The report names the two sides as local and remote whichever way the message went; here the
    // sender is the local side, so version 8 comes from the header and 9 from the receiver.
    EXPECT_FALSE(violation.localIsReceiver);
    EXPECT_EQ(violation.localVersion, 8);
    EXPECT_EQ(violation.remoteVersion, 9);

    // The opposite direction, a network sender and a local receiver, is refused as well, and the
    // report's flag turns round.
    LocalConnectionMessageHeader fromNetwork;
    fromNetwork.domain = "b.example";
    fromNetwork.level = 8;
    fromNetwork.senderSandboxType = kSandboxRemote;
    LocalConnectionViolation reported;
    cb = LocalConnectionCallbackFor(fromNetwork, *local);
    EXPECT_FALSE(LocalConnectionCallbackAdmits(true, fromNetwork, cb, *local, &reported));
    EXPECT_TRUE(reported.present);
    EXPECT_TRUE(reported.localIsReceiver);
    EXPECT_EQ(reported.remoteDomain, "b.example");
    // The same sender from the network is fine for a remote receiver, and an older message
    // is not checked.
    EXPECT_TRUE(LocalConnectionCallbackAdmits(true, fromNetwork, cb, *remote, nullptr));
    // Lowering the level from 8 to 7 is enough to admit the local sender refused above.
    fromFile.level = 7;
    EXPECT_TRUE(LocalConnectionCallbackAdmits(true, fromFile, cb, *remote, nullptr));
    // A callback that answered false refuses a message that true would have admitted; the report
    // pointer may be null here too.
    EXPECT_FALSE(LocalConnectionCallbackAdmits(false, fromNetwork, cb, *remote, nullptr));
}

}  // namespace
