#pragma once
// A rendezvous server for the tests of the player's RTMFP connection: an instance on loopback UDP
// that any URL selects, driven by a thread of its own, that introduces peers to each other (an
// IHello for an endpoint other than itself is answered with a Redirect to the address the test
// registered for the peer id it names) and, when asked, accepts each client's connect command and
// tells each member that opens its group's server channel of the members that opened it before.
// The test holds `lock` while it looks at or acts on it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/net/rtmfp/RtmfpBuffer.h"
#include "kestrel/net/rtmfp/RtmfpCertificate.h"
#include "kestrel/net/rtmfp/RtmfpCryptoAdapter.h"
#include "kestrel/net/rtmfp/RtmfpFlowMetadata.h"
#include "kestrel/net/rtmfp/RtmfpInstance.h"
#include "kestrel/net/rtmfp/RtmfpMetadataCodec.h"
#include "kestrel/net/rtmfp/RtmfpRecvFlow.h"
#include "kestrel/net/rtmfp/RtmfpSendFlow.h"
#include "kestrel/net/rtmfp/RtmfpSession.h"
#include "kestrel/net/rtmfp/RtmfpStartupSession.h"
#include "kestrel/net/rtmp/RtmpCommand.h"
#include "kestrel/net/rtmp/RtmpMessage.h"
#include "kestrel/net/tests/RtmfpTestPlatform.h"

namespace rtmfptest {

// One framed message of a flow: type, 32-bit time, body.
inline std::string Framed(uint8_t type, uint32_t time, const std::string& body)
{
    std::string out(1, static_cast<char>(type));
    for (int i = 0; i < 4; ++i) out += static_cast<char>(time >> (24 - 8 * i));
    return out + body;
}

// The command a framed message carries.
inline bool CommandOf(const std::string& framed, RtmpCommand* command)
{
    if (framed.size() < 5) return false;
    RtmpMessage message(0);
    message.SetType(static_cast<uint8_t>(framed[0]));
    message.Append(framed.data() + 5, static_cast<uint32_t>(framed.size() - 5));
    std::string why;
    return ParseRtmpCommand(message, command, &why);
}

struct IntroducingListener : RecordingListener {
    void OnUnmatchedIHello(const uint8_t* discriminator, uint32_t length, const uint8_t* tag, uint32_t tagLength,
                           const RtmfpAddress& from, int32_t interfaceId) override
    {
        RecordingListener::OnUnmatchedIHello(discriminator, length, tag, tagLength, from, interfaceId);
        RtmfpEndpointDiscriminator wanted;
        const char* id = wanted.Parse(discriminator, length) ? wanted.GetPeerIdText() : nullptr;
        if (!id || !instance) return;
        auto it = peers.find(id);
        // Otherwise a client of the server's that has that id, where the server sees it.
        std::string entry = it != peers.end() ? it->second : AddressOfClient(id);
        if (entry.empty()) return;
        RtmfpBuffer body;
        if (!RtmfpAppendVlu(tagLength, body) || !body.Append(tag, tagLength) ||
            !body.Append(entry.data(), static_cast<uint32_t>(entry.size())))
            return;
        instance->Startup()->QueueChunk(kRtmfpChunkRedirect, body.Data(), body.Length(), instance->Startup(), 0,
                                        interfaceId, from, RtmfpHandshakeChunk::kStartupMode);
    }
    void OnMessage(RtmfpRecvFlow* flow, void* context, const uint8_t* bytes, uint32_t length, uint64_t first,
                   uint32_t fragments) override
    {
        RecordingListener::OnMessage(flow, context, bytes, length, first, fragments);
        flowOf.push_back(flow);
    }
    // The peer of that id answers at 127.0.0.1:port; with the server's lock.
    void Introduce(const std::string& peerId, uint16_t port)
    {
        RtmfpAddress address;
        const uint8_t loopback[4] = {127, 0, 0, 1};
        uint8_t entry[32];
        const int n = address.SetAddress(loopback, 4, port) ? address.Encode(entry) : 0;
        if (n > 0) peers[peerId].assign(reinterpret_cast<const char*>(entry), static_cast<size_t>(n));
    }
    // The encoded address entry of the open session whose far end has the peer id.
    std::string AddressOfClient(const std::string& peerId) const
    {
        for (RtmfpSession* session : opened) {
            if (std::find(closed.begin(), closed.end(), session) != closed.end()) continue;
            RtmfpEndpointDiscriminator far;
            const char* text = far.SetFromCertificate(session->FarCertificate()) ? far.GetPeerIdText() : nullptr;
            if (!text || peerId != text) continue;
            uint8_t entry[32];
            const int n = session->FarAddress().Encode(entry);
            if (n > 0) return std::string(reinterpret_cast<const char*>(entry), static_cast<size_t>(n));
        }
        return std::string();
    }
    RtmfpInstance* instance = nullptr;
    // Peer id → the encoded address entry of a Redirect.
    std::map<std::string, std::string> peers;
    // The flow each of `messages` came on.
    std::vector<RtmfpRecvFlow*> flowOf;
};

struct Server {
    Server()
        : adapter(new RtmfpCryptoAdapter(true, nullptr, nullptr)), codec(new RtmfpMetadataCodec(true)),
          platform(true), instance(RtmfpInstance::Create(&platform, &listener, adapter, codec))
    {
        platform.interfaceId = instance->AddInterface(1);
        listener.instance = instance;
        pump = std::thread([this] {
            while (!stop) {
                {
                    std::lock_guard<std::mutex> hold(lock);
                    platform.Pump(instance);
                    if (acceptConnects) AcceptConnects();
                    if (introduceGroupMembers) IntroduceGroupMembers();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~Server()
    {
        stop = true;
        pump.join();
        for (auto& [flow, reply] : replies) RtmfpRefObject::Release(reply);
        for (RtmfpSendFlow* channel : channelReplies) RtmfpRefObject::Release(channel);
        platform.DropWork();
        instance->Release();
        codec->Release();
        adapter->Release();
    }
    uint16_t Port() const { return platform.LocalAddress().Port(); }
    std::string Url(const std::string& path) const { return "rtmfp://127.0.0.1:" + std::to_string(Port()) + path; }
    bool WaitFor(const std::function<bool()>& done, std::chrono::seconds patience = std::chrono::seconds(60))
    {
        auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < patience) {
            {
                std::lock_guard<std::mutex> hold(lock);
                if (done()) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // The server's flow back toward a client's server flow (the first one's without `to`),
    // for stream 0; with `lock` held.
    bool Answer(const std::string& bytes, RtmfpRecvFlow* to = nullptr)
    {
        if (!to && listener.newFlows.empty()) return false;
        if (!to) to = listener.newFlows.front();
        // A flow its client finished (a connect the client gave up on) may be gone already.
        for (const auto& [flow, abnormal] : listener.finished)
            if (flow == to) return false;
        RtmfpSendFlow*& reply = replies[to];
        if (!reply) {
            RtmfpFlowMetadata* metadata = RtmfpFlowMetadata::MakeStreamMetadata(0, 0);
            reply = instance->OpenReturnFlow(to, metadata, 65536, 7, nullptr);
            metadata->Release();
            if (!reply) return false;
        }
        return reply->Write(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    }
    // Every connect command not answered yet gets "_result" with "NetConnection.Connect.Success".
    void AcceptConnects()
    {
        for (; answered < listener.messages.size(); ++answered) {
            RtmpCommand command;
            if (!CommandOf(listener.messages[answered].bytes, &command) || command.name != "connect") continue;
            AMFValue info = AMFValue::Object({{"level", AMFValue::String("status")},
                                              {"code", AMFValue::String("NetConnection.Connect.Success")}});
            auto reply = MakeRtmpCommand("_result", command.transactionId, {AMFValue::Object({}), info}, false);
            Answer(Framed(kRtmpCommand, 0, std::string(reinterpret_cast<const char*>(reply->Payload()), reply->DataSize())),
                   listener.flowOf[answered]);
        }
    }
    // A group member's channel opening (1, then the option of type 21 with the group's 32-byte
    // digest) gets a flow back that names, one message each (type 11 and the peer id), the
    // members of that group heard before; with `lock` held.
    void IntroduceGroupMembers()
    {
        for (; channelsSeen < listener.messages.size(); ++channelsSeen) {
            const std::string& bytes = listener.messages[channelsSeen].bytes;
            RtmfpRecvFlow* flow = listener.flowOf[channelsSeen];
            auto* metadata = static_cast<const RtmfpFlowMetadata*>(flow->GetMetadata());
            if (!metadata || metadata->Kind() != RtmfpFlowMetadata::kKindServerChannel || bytes.size() != 35 ||
                bytes.compare(0, 3, "\x01\x21\x15") != 0)
                continue;
            RtmfpEndpointDiscriminator far;
            const char* id = flow->Session() && far.SetFromCertificate(flow->Session()->FarCertificate())
                                 ? far.GetPeerIdText()
                                 : nullptr;
            if (!id) continue;
            RtmfpBuffer peerId;
            peerId.AppendHex(id);
            std::vector<std::string>& members = groupMembers[bytes.substr(3)];
            RtmfpFlowMetadata* back = RtmfpFlowMetadata::MakeEmptyMetadata();
            back->SetKind(RtmfpFlowMetadata::kKindServerChannel);
            RtmfpSendFlow* reply = instance->OpenReturnFlow(flow, back, 65536, 3, nullptr);
            back->Release();
            if (!reply) continue;
            channelReplies.push_back(reply);
            for (const std::string& member : members) {
                RtmfpBuffer message;
                if (RtmfpAppendVlu(11, message) &&
                    message.Append(reinterpret_cast<const uint8_t*>(member.data()), static_cast<uint32_t>(member.size())))
                    reply->Write(message.Data(), message.Length());
            }
            members.emplace_back(reinterpret_cast<const char*>(peerId.Data()), peerId.Length());
        }
    }

    RtmfpCryptoAdapter* adapter;
    RtmfpMetadataCodec* codec;
    TestPlatform platform;
    IntroducingListener listener;
    RtmfpInstance* instance;
    std::map<RtmfpRecvFlow*, RtmfpSendFlow*> replies;
    // Set by the test (before its clients connect) to accept every connect.
    std::atomic<bool> acceptConnects{false};
    size_t answered = 0;
    // Set by the test to introduce the members of each group to each other.
    std::atomic<bool> introduceGroupMembers{false};
    size_t channelsSeen = 0;
    // Group digest → the peer ids of its members, in the order they opened their channels.
    std::map<std::string, std::vector<std::string>> groupMembers;
    std::vector<RtmfpSendFlow*> channelReplies;
    std::mutex lock;
    std::atomic<bool> stop{false};
    std::thread pump;
};

}  // namespace rtmfptest
