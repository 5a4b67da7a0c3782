// The administrator's file-reference switches judge a FileReference by the domain of the movie
// that made it, not of the movie whose code happens to use it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/testing/LoopbackServer.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"
#include "kestrel/swf/tests/support/ActionAssembler.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace filereferencerestrictionstest {

using swftest::ActionAssembler;

constexpr uint8_t kActionGetMember = 0x4E;
constexpr uint8_t kActionCallMethod = 0x52;
constexpr uint8_t kActionNewMethod = 0x53;
constexpr uint8_t kActionSetVariable = 0x1D;
constexpr uint8_t kActionGetURL2 = 0x9A;

std::vector<uint8_t> MovieOf(const ActionAssembler& actions) {
    swftest::SwfBuilder b(8, {0, 2000, 0, 2000});
    b.DoAction(actions.Bytes());
    b.ShowFrame().End();
    return b.Build();
}

class FileReferenceRestrictions : public LoadingPlayer {};

TEST_F(FileReferenceRestrictions, TheObjectsOwnDomainCounts) {
    // The child, from a server whose domain is exempt, reads a property of the parent's object.
    ActionAssembler child;
    child.GetVar("_level0").Str("f").Op(kActionGetMember).Str("postData").Op(kActionGetMember).Trace();
    LoopbackServer server({{"/child.swf", Ok(MovieOf(child))}});
    ASSERT_NE(0, server.port());
    const std::string port = std::to_string(server.port());
    globals_.fileUploadDisable = globals_.fileDownloadDisable = true;
    for (std::vector<std::string>* list : {&globals_.uploadDomains, &globals_.downloadDomains})
        *list = {"127.0.0.1", "127.0.0.1:" + port};
    // The parent, a local movie whose domain is not exempt, lets the child script it, makes the
    // object and loads the child.
    ActionAssembler parent;
    parent.Str("*").Int(1).GetVar("System").Str("security").Op(kActionGetMember).Str("allowDomain").Op(kActionCallMethod);
    parent.Str("f").Int(0).GetVar("kestrel").Str("net").Op(kActionGetMember).Str("FileReference").Op(kActionNewMethod);
    parent.Op(kActionSetVariable);
    parent.GetVar("f").Str("postData").Op(kActionGetMember).Trace();
    parent.Str(server.Url("/child.swf")).Str("_level1").Op(kActionGetURL2, {0});
    Play(MovieOf(parent));
    ServeUntil([&] { return traces.size() >= 2; });
    // Both see the switches of the parent's domain: everything is shut off.
    EXPECT_EQ(traces, (std::vector<std::string>{"false", "false"}));
}

}  // namespace filereferencerestrictionstest
