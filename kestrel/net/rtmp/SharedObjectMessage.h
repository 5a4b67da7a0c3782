#pragma once
// The message of a remote shared object (types 19 and 16 on the connection's control stream):
// the object's name, version, flags and header word, then events, each a type byte, a u32
// length and that many bytes of data. The newer-format message carries one 0 byte first. The
// events' data stay bytes here: names and values are read by the shared object's own layer.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/net/rtmp/RtmpMessage.h"

enum SharedObjectEventType : uint8_t {
    kSoUse = 1,
    kSoRelease = 2,
    kSoRequestChange = 3,
    kSoChange = 4,
    kSoSuccess = 5,
    kSoSendMessage = 6,
    kSoStatus = 7,
    kSoClear = 8,
    kSoRemove = 9,
    kSoRequestRemove = 10,
    kSoUseSuccess = 11,
};

struct SharedObjectMessage {
    struct Event {
        uint8_t type = 0;
        std::vector<uint8_t> data;
    };

    std::string name;
    uint32_t version = 0;
    uint32_t flags = 0;
    uint32_t header = 0;
    std::vector<Event> events;
    // Events already in their byte form (type, u32 length, data), written after those above.
    std::vector<uint8_t> encodedEvents;
    bool amf3 = false;

    // Reads a shared-object message. False when the header is cut short or an event's length
    // runs past the body; the events before it are kept, as the receiver handles those.
    bool Read(const RtmpMessage& message);
    // The message, type 16 with its leading 0 when amf3, else 19; null when it is too large.
    std::unique_ptr<RtmpMessage> Write() const;

    void AddEvent(uint8_t type, std::vector<uint8_t> data = {});
    // Event data of a name (u16 length and UTF-8) and, when given, the bytes of a value.
    static std::vector<uint8_t> NameData(std::string_view name, const std::vector<uint8_t>& value = {});
};
