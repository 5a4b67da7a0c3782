/*
 * Converts a shared-object message body to fields and back through AMFByteStream. Read takes the
 * format from the message type and splits the body into events; Write lays out the same fields in
 * the same order, so the two must change together. Read leaves encodedEvents alone, so a reused
 * struct still writes what was put there before.
 */
#include "kestrel/net/rtmp/SharedObjectMessage.h"

#include "kestrel/net/rtmp/AMFByteStream.h"

bool SharedObjectMessage::Read(const RtmpMessage& message) {
    const uint8_t type = message.Type();
    if (type != kRtmpSharedObject && type != kRtmpSharedObjectAmf3) return false;
    AMFByteStream in(message.Payload(), message.DataSize());
    amf3 = type == kRtmpSharedObjectAmf3;
    if (amf3 && in.ReadU8() != 0) return false;
    name = in.ReadUTF();
    version = in.ReadU32();
    flags = in.ReadU32();
    header = in.ReadU32();
    if (in.Failed()) return false;
    // Cleared only once the header has been read, so a refused header leaves the previous events
    // in place.
    events.clear();
    while (!in.AtEnd()) {
        uint32_t length = 0;
        const uint8_t eventType = in.ReadTagHeader(&length);
        // ReadTagHeader also fails on a length past the end, so this check must come before
        // ReadBytes and the pointer arithmetic on its result.
        if (in.Failed()) return false;
        const uint8_t* data = in.ReadBytes(length);
        events.push_back(Event{eventType, std::vector<uint8_t>(data, data + length)});
    }
    return true;
}

std::unique_ptr<RtmpMessage> SharedObjectMessage::Write() const {
    AMFByteStream out;
    if (amf3) out.WriteU8(0);
    out.WriteUTF(name);
    out.WriteU32(version);
    out.WriteU32(flags);
    out.WriteU32(header);
    for (const Event& e : events) {
        out.BeginTag(e.type);
        out.WriteBytes(e.data.data(), e.data.size());
        out.EndTag();
    }
    out.WriteBytes(encodedEvents.data(), encodedEvents.size());
    if (out.Failed() || out.Length() > kRtmpMaxMessageLength) return nullptr;
    auto m = std::make_unique<RtmpMessage>(uint32_t(out.Length()));
    m->SetType(amf3 ? kRtmpSharedObjectAmf3 : kRtmpSharedObject);
    m->Append(out.Data(), uint32_t(out.Length()));
    return m;
}

void SharedObjectMessage::AddEvent(uint8_t type, std::vector<uint8_t> data) { events.push_back(Event{type, std::move(data)}); }

// The name "x" gives 00 01 'x'; an empty value adds nothing after it.
std::vector<uint8_t> SharedObjectMessage::NameData(std::string_view text, const std::vector<uint8_t>& value) {
    AMFByteStream out;
    out.WriteUTF(text);
    out.WriteBytes(value.data(), value.size());
    return out.Release();
}
