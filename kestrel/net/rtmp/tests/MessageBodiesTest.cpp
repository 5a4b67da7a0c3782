/*
 * Checks the message bodies that travel over RTMP and remoting by building them, reading them back
 * and comparing. Commands, shared-object messages and remoting packets each go through their
 * writer and then their reader, and hand-written bytes pin the wire layout where a round trip
 * alone would hide an error made the same way on both sides. Each of these also gets malformed
 * input that its reader must refuse. The last case covers URLs instead: an incomplete network URL
 * is completed from the address of the content that uses it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/net/rtmp/AMFByteStream.h"
#include "kestrel/net/rtmp/AMFValueWriter.h"
#include "kestrel/net/rtmp/RemotingPacket.h"
#include "kestrel/net/rtmp/ResolveNetURL.h"
#include "kestrel/net/rtmp/RtmpCommand.h"
#include "kestrel/net/rtmp/SharedObjectMessage.h"

namespace {

// Returns the bare AMF0 bytes of one value, the form in which shared-object events and remoting
// packets carry their values here.
std::vector<uint8_t> Encoded(const AMFValue& v) {
    AMFByteStream out;
    AMFValueWriter(out).WriteAmf0(v);
    return out.Release();
}

}  // namespace

TEST(MessageBodiesTest, CommandsInBothForms) {
    for (bool amf3 : {false, true}) {
        auto m = MakeRtmpCommand("play", 0, {AMFValue::Null(), AMFValue::String("clip"), AMFValue::Number(-2),
                                             AMFValue::Object({{"k", AMFValue::Number(1)}})},
                                 amf3);
        EXPECT_EQ(m->Type(), amf3 ? kRtmpCommandAmf3 : kRtmpCommand);
        // The AMF3 form puts a 0 byte ahead of the values, so the name starts one byte later than
        // in the AMF0 form.
        if (amf3) EXPECT_EQ(m->Payload()[0], 0);
        RtmpCommand c;
        std::string why;
        ASSERT_TRUE(ParseRtmpCommand(*m, &c, &why)) << why;
        EXPECT_EQ(c.name, "play");
        EXPECT_EQ(c.transactionId, 0);
        // Arguments count from after the command object: the leading null is not argument 0,
        // "clip" is.
        ASSERT_NE(c.Argument(0), nullptr);
        EXPECT_EQ(c.Argument(0)->text, "clip");
        ASSERT_NE(c.Info(), nullptr);
        EXPECT_EQ(c.Info()->Get("k")->number, 1);
        // The script layers read the values again from where the command object starts.
        EXPECT_EQ(c.body[c.valuesOffset], corvex::kAmf0Null);
    }
    // A command whose name is not a string is no command.
    auto bad = MakeRtmpData({AMFValue::Number(1), AMFValue::Number(2)}, false);
    // Retagged as a command so that the type fits and the number in the name's place is what gets
    // it refused.
    bad->SetType(kRtmpCommand);
    RtmpCommand c;
    std::string why;
    EXPECT_FALSE(ParseRtmpCommand(*bad, &c, &why));
}

// The shared-object message of the table: name, version, flags, header word, then events.
TEST(MessageBodiesTest, SharedObjectMessages) {
    SharedObjectMessage so;
    so.name = "chat?x=1";
    so.version = 3;
    so.flags = 2;
    so.AddEvent(kSoUse);
    so.AddEvent(kSoRequestChange, SharedObjectMessage::NameData("n", Encoded(AMFValue::Number(1))));
    auto m = so.Write();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Type(), kRtmpSharedObject);
    // The name's length 8 and its text, version 3, flags 2, a zero word, then the events as type,
    // four-byte length and data. The first is type 1 with no data; the second is type 3 with 12
    // bytes: 2 for the name's length, 1 for "n" and 9 for the AMF0 number, whose marker is the
    // final 0 here.
    const std::vector<uint8_t> head = {0, 8, 'c', 'h', 'a', 't', '?', 'x', '=', '1', 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 0,
                                       1, 0, 0, 0, 0, 3, 0, 0, 0, 12, 0, 1, 'n', 0};
    // Must stop the test on failure, since the comparison below reads head.size() bytes of the
    // payload.
    ASSERT_GE(m->DataSize(), head.size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), m->Payload()));
    SharedObjectMessage back;
    ASSERT_TRUE(back.Read(*m));
    EXPECT_EQ(back.name, so.name);
    ASSERT_EQ(back.events.size(), 2u);
    EXPECT_EQ(back.events[1].type, kSoRequestChange);
    EXPECT_EQ(back.events[1].data, so.events[1].data);

    so.amf3 = true;
    auto m3 = so.Write();
    EXPECT_EQ(m3->Type(), kRtmpSharedObjectAmf3);
    EXPECT_EQ(m3->Payload()[0], 0);
    ASSERT_TRUE(back.Read(*m3));
    EXPECT_EQ(back.events.size(), 2u);

    // An event whose length runs past the body ends the reading; the events before it stay.
    m->SetLength(m->DataSize() - 1);
    EXPECT_FALSE(back.Read(*m));
    // The second event claims 12 bytes and 11 are left. The count of 1, down from the 2 read
    // before, also shows that Read replaces earlier events.
    EXPECT_EQ(back.events.size(), 1u);
}

TEST(MessageBodiesTest, RemotingPackets) {
    RemotingPacket p;
    p.headers.push_back({"Credentials", true, Encoded(AMFValue::Object({{"userid", AMFValue::String("u")}}))});
    p.bodies.push_back({"svc.echo", "/1", Encoded(AMFValue::Array({AMFValue::Number(5)}))});
    p.bodies.push_back({"svc.echo", "/2", Encoded(AMFValue::Array({}))});
    const std::vector<uint8_t> bytes = p.Write();
    EXPECT_EQ(bytes[0], 0);
    // Two bytes of version come first, then a big-endian header count whose low byte this is.
    EXPECT_EQ(bytes[3], 1);  // one header
    RemotingPacket back;
    ASSERT_TRUE(back.Read(bytes.data(), bytes.size()));
    ASSERT_EQ(back.bodies.size(), 2u);
    EXPECT_EQ(back.bodies[1].response, "/2");
    EXPECT_EQ(back.headers[0].value, p.headers[0].value);

    // An answer with the unknown length: its value is read to find its end.
    std::vector<uint8_t> answer = {0, 0, 0, 0, 0, 1, 0, 11, '/', '1', '/', 'o', 'n', 'R', 'e', 's', 'u', 'l', 't',
                                   0, 4, 'n', 'u', 'l', 'l', 0xFF, 0xFF, 0xFF, 0xFF};
    const std::vector<uint8_t> value = Encoded(AMFValue::String("hi"));
    answer.insert(answer.end(), value.begin(), value.end());
    ASSERT_TRUE(back.Read(answer.data(), answer.size()));
    ASSERT_EQ(back.bodies.size(), 1u);
    EXPECT_EQ(back.bodies[0].value, value);
    uint32_t call = 0;
    bool isResult = false;
    ASSERT_TRUE(RemotingPacket::ParseResponseTarget(back.bodies[0].target, &call, &isResult));
    EXPECT_EQ(call, 1u);
    EXPECT_TRUE(isResult);
    // The call must be a number that fits 32 bits: "x" is none, and 99999999999 below exceeds
    // 4294967295.
    EXPECT_FALSE(RemotingPacket::ParseResponseTarget("/x/onResult", &call, &isResult));
    EXPECT_FALSE(RemotingPacket::ParseResponseTarget("/99999999999/onStatus", &call, &isResult));
    // Cut short anywhere: refused.
    for (size_t n = 0; n < answer.size(); n++) EXPECT_FALSE(back.Read(answer.data(), n)) << n;
}

TEST(MessageBodiesTest, NetworkUrlsTakeTheContentsHost) {
    UrlResolution web, local;
    web.Set("http://media.example.com/movies/a.swf");
    local.Set("file:///home/me/a.swf");
    struct Case {
        const char* url;
        const UrlResolution* base;
        const char* expected;  // null: refused
    } cases[] = {
        {"rtmp://other.example.com/app", &web, "rtmp://other.example.com/app"},
        {"rtmp:/app/inst", &web, "rtmp://media.example.com/app/inst"},
        {"rtmpt::8080/app", &web, "rtmpt://media.example.com:8080/app"},
        {"rtmp:/app", &local, "rtmp://localhost/app"},
        {"gateway.php", &web, "http://media.example.com/movies/gateway.php"},
        {"http:gateway.php", &web, "http://media.example.com/movies/gateway.php"},
        {"rtmp:app", &web, nullptr},
        {"gateway.php", &local, nullptr},
        {"rtmp:", &web, nullptr},
    };
    for (const Case& c : cases) {
        UrlResolution u;
        u.Set(c.url);
        // Resolves u in place, so its text is compared only on success. "rtmpt::8080/app" keeps
        // its own port and borrows just the host, while "gateway.php" resolves against the http
        // base and is refused against the file one.
        const bool ok = ResolveNetURL(u, *c.base);
        EXPECT_EQ(ok, c.expected != nullptr) << c.url;
        if (ok && c.expected) EXPECT_EQ(u.url, c.expected) << c.url;
    }
}
