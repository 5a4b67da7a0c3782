// How a request of the engine's road keeps an answer as the engine's delivery thread hands it
// over in pieces: the buffer's growth by the announced length, what counts as a good policy
// answer, and the limits on what a server can make it keep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/net/security/PolicyFileManager.h"
#include "kestrel/net/security/SecurityContextTable.h"
#include "kestrel/player/NetContextRequest.h"

namespace {

// Hands `pieces` over as the engine does: a buffer asked for each piece, the bytes written
// into it, then the commit. False when a piece found no room.
bool Feed(NetContextRequest& request, const std::vector<std::string>& pieces) {
    for (const std::string& piece : pieces) {
        int32_t available = 0;
        uint8_t* at = request.GetBuffer(uint32_t(piece.size()), &available);
        if (!at || available < int32_t(piece.size())) return false;
        memcpy(at, piece.data(), piece.size());
        request.Commit(at, uint32_t(piece.size()));
    }
    return true;
}

struct GrowthCase {
    const char* name;
    int64_t contentLength;
    std::vector<std::string> pieces;
    int32_t capacity;
};

TEST(NetContextRequestTest, TheBufferGrowsOnceToTheAnnouncedLengthOrToWhatIsAsked) {
    const GrowthCase cases[] = {
        {"announced", 10, {"0123456789"}, 11},
        {"announced in pieces", 10, {"0123", "456789"}, 11},
        {"unannounced in pieces", 0, {"0123", "456789"}, 11},
        {"longer than announced", 4, {"0123", "456789"}, 11},
    };
    for (const GrowthCase& c : cases) {
        NetContextRequest request("http://127.0.0.1:1/crossdomain.xml", true);
        request.SetResponseInfo(200, "text/xml", c.contentLength);
        ASSERT_TRUE(Feed(request, c.pieces)) << c.name;
        request.Complete(0);
        EXPECT_EQ(request.Capacity(), c.capacity) << c.name;
        EXPECT_EQ(request.Body(), "0123456789") << c.name;
        EXPECT_EQ(request.Received(), 10) << c.name;
        EXPECT_TRUE(request.Done() && request.AnswerOk()) << c.name;
    }
}

TEST(NetContextRequestTest, APolicyAnswerIsGoodForAStatusFrom200To399AndAnEndWithoutError) {
    struct Case {
        int32_t status;
        int32_t error;
        bool ok;
    } cases[] = {{200, 0, true}, {302, 0, true}, {399, 0, true}, {404, 0, false},
                 {500, 0, false}, {0, 0, false}, {200, NetContextRequest::kEngineError, false}};
    for (const Case& c : cases) {
        NetContextRequest request("http://127.0.0.1:1/crossdomain.xml", true);
        request.SetResponseInfo(c.status, "", 0);
        request.Complete(c.error);
        // A second end (the engine reports two) changes nothing.
        request.Complete(c.error == 0 ? NetContextRequest::kEngineError : 0);
        EXPECT_EQ(request.AnswerOk(), c.ok) << c.status << " " << c.error;
    }
}

// What the engine asks of a request through its listener: no hold on the answer, the poll
// interval its own loaders ask for, and an error that ends the request as failed.
// The engine's road keeps only the content type of a policy answer; an answer without one is
// refused as on the player's own road (message 62), not taken for a reply without headers.
TEST(NetContextRequestTest, APolicyAnswerWithoutAContentTypeIsRefused) {
    const std::string url = "http://b.example/crossdomain.xml";
    struct Case {
        const char* contentType;
        int32_t state;
        const char* line;
    } cases[] = {{"", PolicyFile::kInvalid, "3 62 http://b.example/crossdomain.xml"},
                 {"text/x-cross-domain-policy", PolicyFile::kValid, "0 60 http://b.example/crossdomain.xml"}};
    for (const Case& c : cases) {
        SecurityConfiguration config;
        SecurityPlayerState player;
        SecurityContextTable table;
        table.Init(&config, &player);
        PolicyFileManager files(&table);
        std::vector<std::string> log;
        files.log = [&log](int32_t level, int32_t id, const std::vector<std::string>& args) {
            std::string line = std::to_string(level) + " " + std::to_string(id);
            for (size_t i = 0; i < args.size(); ++i) line += (i ? "|" : " ") + args[i];
            log.push_back(line);
        };
        PolicyFile* file = files.Push(std::make_unique<PolicyFile>(&files, table.FindOrAddRemoteDomain(url), url, false, true));
        ASSERT_NE(file, nullptr);
        file->state = PolicyFile::kLoading;
        NetContextRequest request(url, true);
        const std::string body = "<cross-domain-policy><allow-access-from domain=\"*\"/></cross-domain-policy>";
        request.SetResponseInfo(200, c.contentType, int64_t(body.size()));
        ASSERT_TRUE(Feed(request, {body}));
        request.Complete(0);
        request.DeliverToPolicyFiles(files);
        EXPECT_EQ(file->state, c.state) << c.contentType;
        EXPECT_NE(std::find(log.begin(), log.end(), c.line), log.end()) << c.contentType;
        EXPECT_EQ(std::find(log.begin(), log.end(), "2 63"), log.end()) << c.contentType;
    }
}

TEST(NetContextRequestTest, TheEngineHearsTheRequestsWishesThroughItsListener) {
    NetContextRequest request("http://127.0.0.1:1/crossdomain.xml", true);
    HttpConnectionListener& listener = request;
    EXPECT_FALSE(listener.IsApprovalRequired());
    EXPECT_EQ(listener.GetPollInterval(), 10000000);
    request.SetResponseInfo(200, "text/xml", 0);
    listener.OnError(nullptr, 3);
    EXPECT_TRUE(request.Done());
    EXPECT_FALSE(request.Succeeded());
    EXPECT_FALSE(request.AnswerOk());
}

// A body shorter than its announced length is handed on as the bytes that came, not as a
// buffer whose unwritten rest reads as part of the file.
TEST(NetContextRequestTest, AShortBodyIsTheBytesThatCame) {
    NetContextRequest request("http://127.0.0.1:1/crossdomain.xml", true);
    request.SetResponseInfo(200, "text/xml", 100);
    ASSERT_TRUE(Feed(request, {"<cross"}));
    request.Complete(NetContextRequest::kEngineError);
    EXPECT_EQ(request.Capacity(), 101);
    EXPECT_EQ(request.Body(), "<cross");
    EXPECT_FALSE(request.AnswerOk());
}

// What a server announces or sends never makes a request keep more than its limit: a length
// past it is not taken for the buffer's size, and a body past it fails the request.
TEST(NetContextRequestTest, AServerCannotMakeTheRequestKeepMoreThanItsLimit) {
    NetContextRequest announced("http://127.0.0.1:1/crossdomain.xml", true);
    announced.SetResponseInfo(200, "text/xml", int64_t(1) << 40);
    ASSERT_TRUE(Feed(announced, {"<cross-domain-policy/>"}));
    EXPECT_EQ(announced.Capacity(), 23);

    NetContextRequest endless("http://127.0.0.1:1/crossdomain.xml", true);
    endless.SetResponseInfo(200, "text/xml", 0);
    const std::string mega(1 << 20, 'x');
    std::vector<std::string> pieces(NetContextRequest::kMaxBody / mega.size(), mega);
    ASSERT_TRUE(Feed(endless, pieces));
    int32_t available = -1;
    EXPECT_EQ(endless.GetBuffer(uint32_t(mega.size()), &available), nullptr);
    EXPECT_EQ(available, 0);
    endless.Complete(0);
    EXPECT_FALSE(endless.AnswerOk());
}

// An answer nobody reads is counted, not kept: every piece goes to one small buffer.
TEST(NetContextRequestTest, ARequestNobodyHearsKeepsNoAnswer) {
    NetContextRequest request("http://127.0.0.1:1/send", false);
    request.SetResponseInfo(200, "text/plain", 50 << 20);
    const std::string mega(1 << 20, 'x');
    ASSERT_TRUE(Feed(request, std::vector<std::string>(50, mega.substr(0, NetContextRequest::kDiscardBuffer))));
    EXPECT_EQ(request.Capacity(), NetContextRequest::kDiscardBuffer);
    EXPECT_EQ(request.Received(), 50 * int64_t(NetContextRequest::kDiscardBuffer));
    EXPECT_EQ(request.Body(), "");
    EXPECT_FALSE(request.ForPolicyFiles());
}

}  // namespace
