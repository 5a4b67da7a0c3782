#pragma once
// The shared objects of the test's own streaming server, as an application serves them to its
// clients: "use" subscribes a client (answered with "use success" and the members as changes),
// a client's change or removal is stored, answered to that client as a success and told to the
// others as a change or removal, a handler message goes to every subscriber, "release" ends the
// subscription. A case may hold the answers (they go, in order, when it lets them) and may
// change or clear an object itself, as an application's own code would.
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kestrel/net/rtmp/AMFByteStream.h"
#include "kestrel/platform/generic/tests/RtmpFakeServer.h"

namespace rtmptest {

class SharedObjectApp {
public:
    // The handler the server is made with.
    FakeServer::SharedObjectHandler Handler() {
        return [this](FakeServer& s, const SharedObjectMessage& m, size_t client) { Handle(s, m, client); };
    }

    // The object's members (name to the value's encoded bytes), as the server keeps them.
    std::map<std::string, std::vector<uint8_t>> Members(const std::string& object) {
        std::lock_guard<std::mutex> hold(lock_);
        return objects_[object].members;
    }
    // The parameters a client's "use" came with (the text after '?'), the last given.
    std::string UseParameters(const std::string& object) {
        std::lock_guard<std::mutex> hold(lock_);
        return objects_[object].parameters;
    }
    // The clients that use the object (their "use" came and no "release" since).
    std::set<size_t> Subscribers(const std::string& object) {
        std::lock_guard<std::mutex> hold(lock_);
        return objects_[object].subscribers;
    }
    // While held, the answers to the clients' own changes wait.
    void Hold(bool on) {
        std::vector<std::pair<size_t, SharedObjectMessage>> held;
        {
            std::lock_guard<std::mutex> hold(lock_);
            holding_ = on;
            if (!on) held.swap(held_);
        }
        for (auto& [client, m] : held) SendTo(client, m);
    }
    // The application changes a member itself: every subscriber hears of it.
    void ServerChange(const std::string& object, const std::string& name, const std::vector<uint8_t>& value) {
        std::vector<size_t> to;
        uint32_t version = 0;
        {
            std::lock_guard<std::mutex> hold(lock_);
            Object& o = objects_[object];
            o.members[name] = value;
            version = ++o.version;
            to.assign(o.subscribers.begin(), o.subscribers.end());
        }
        for (size_t c : to) SendTo(c, Reply(object, version, kSoChange, SharedObjectMessage::NameData(name, value)));
    }
    void ServerClear(const std::string& object) {
        std::vector<size_t> to;
        uint32_t version = 0;
        {
            std::lock_guard<std::mutex> hold(lock_);
            Object& o = objects_[object];
            o.members.clear();
            version = ++o.version;
            to.assign(o.subscribers.begin(), o.subscribers.end());
        }
        for (size_t c : to) SendTo(c, Reply(object, version, kSoClear, {}));
    }
    // The application reports a status on the object to every subscriber.
    void ServerStatus(const std::string& object, const std::string& code, const std::string& level) {
        std::vector<uint8_t> data;
        for (const std::string* text : {&code, &level}) {
            data.push_back(uint8_t(text->size() >> 8));
            data.push_back(uint8_t(text->size()));
            data.insert(data.end(), text->begin(), text->end());
        }
        ToSubscribers(object, kSoStatus, data);
    }
    // A message of the server's own, as it is (for damaged ones).
    void SendRawTo(size_t client, const RtmpMessage& m) { server_->SendTo(client, m); }
    void Attach(FakeServer& server) { server_ = &server; }

private:
    struct Object {
        uint32_t version = 0;
        std::map<std::string, std::vector<uint8_t>> members;
        std::set<size_t> subscribers;
        std::string parameters;
    };

    static SharedObjectMessage Reply(const std::string& object, uint32_t version, uint8_t type,
                                     std::vector<uint8_t> data) {
        SharedObjectMessage m;
        m.name = object;
        m.version = version;
        m.AddEvent(type, std::move(data));
        return m;
    }
    // One event to every subscriber of the object, at its current version.
    void ToSubscribers(const std::string& object, uint8_t type, const std::vector<uint8_t>& data) {
        std::vector<size_t> to;
        uint32_t version = 0;
        {
            std::lock_guard<std::mutex> hold(lock_);
            Object& o = objects_[object];
            version = o.version;
            to.assign(o.subscribers.begin(), o.subscribers.end());
        }
        for (size_t c : to) SendTo(c, Reply(object, version, type, data));
    }
    // In the value format the client's own messages use.
    void SendTo(size_t client, SharedObjectMessage m) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            m.amf3 = amf3_.count(client) > 0;
        }
        std::unique_ptr<RtmpMessage> bytes = m.Write();
        if (bytes && server_) server_->SendTo(client, *bytes);
    }
    void Answer(size_t client, const SharedObjectMessage& m) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (holding_) {
                held_.emplace_back(client, m);
                return;
            }
        }
        SendTo(client, m);
    }

    void Handle(FakeServer& s, const SharedObjectMessage& in, size_t client) {
        server_ = &s;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (in.amf3) amf3_.insert(client);
        }
        std::string name = in.name;
        std::string parameters;
        if (const size_t q = name.find('?'); q != std::string::npos) {
            parameters = name.substr(q + 1);
            name.resize(q);
        }
        for (const SharedObjectMessage::Event& e : in.events) {
            AMFByteStream data(e.data.data(), e.data.size());
            switch (e.type) {
                case kSoUse: {
                    SharedObjectMessage answer;
                    {
                        std::lock_guard<std::mutex> hold(lock_);
                        Object& o = objects_[name];
                        o.subscribers.insert(client);
                        if (!parameters.empty()) o.parameters = parameters;
                        answer.name = name;
                        answer.version = o.version;
                        answer.AddEvent(kSoUseSuccess);
                        for (auto& [member, value] : o.members)
                            answer.AddEvent(kSoChange, SharedObjectMessage::NameData(member, value));
                    }
                    SendTo(client, answer);
                    break;
                }
                case kSoRelease: {
                    std::lock_guard<std::mutex> hold(lock_);
                    objects_[name].subscribers.erase(client);
                    break;
                }
                case kSoRequestChange:
                case kSoRequestRemove: {
                    const std::string member = data.ReadUTF();
                    if (data.Failed()) break;
                    const bool remove = e.type == kSoRequestRemove;
                    std::vector<uint8_t> value(e.data.begin() + long(data.Position()), e.data.end());
                    std::vector<size_t> others;
                    uint32_t version = 0;
                    {
                        std::lock_guard<std::mutex> hold(lock_);
                        Object& o = objects_[name];
                        if (remove)
                            o.members.erase(member);
                        else
                            o.members[member] = value;
                        version = ++o.version;
                        for (size_t c : o.subscribers)
                            if (c != client) others.push_back(c);
                    }
                    Answer(client, Reply(name, version, kSoSuccess, SharedObjectMessage::NameData(member)));
                    for (size_t c : others)
                        SendTo(c, remove ? Reply(name, version, kSoRemove, SharedObjectMessage::NameData(member))
                                         : Reply(name, version, kSoChange, SharedObjectMessage::NameData(member, value)));
                    break;
                }
                case kSoSendMessage:
                    ToSubscribers(name, kSoSendMessage, e.data);
                    break;
                default:
                    break;
            }
        }
    }

    std::mutex lock_;
    FakeServer* server_ = nullptr;
    std::map<std::string, Object> objects_;
    std::set<size_t> amf3_;
    bool holding_ = false;
    std::vector<std::pair<size_t, SharedObjectMessage>> held_;
};

}  // namespace rtmptest
