#pragma once
// The packet of a remoting call batch, posted to an HTTP gateway and answered in the same form:
// a version, headers (name, must-understand flag, one value) and bodies (target, response
// name, one value); values are in the older format, or the newer one after its switch marker
// for version 3. Values stay bytes here, for the script layer's own reader and writer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct RemotingPacket {
    struct Header {
        std::string name;
        bool mustUnderstand = false;
        std::vector<uint8_t> value;
    };
    struct Body {
        std::string target;
        std::string response;
        std::vector<uint8_t> value;
    };

    // A packet counts its headers and bodies in 16 bits.
    static constexpr size_t kMaxEntries = 0xFFFF;

    uint16_t version = 0;
    std::vector<Header> headers;
    std::vector<Body> bodies;

    // False when the packet is cut short or a value cannot be read (a length of 0xFFFFFFFF,
    // which answers use, is found by reading the value).
    bool Read(const uint8_t* bytes, size_t length);
    std::vector<uint8_t> Write() const;

    // The first `most` of the queued bodies, no more than one packet can count, moved out of
    // the queue; the rest wait for the next packet.
    static std::vector<Body> TakeBodies(std::vector<Body>* queued, size_t most = kMaxEntries);

    // The data of a body entry as a batch queues it: u16-length target and response, u32 value
    // length, the value.
    static std::vector<uint8_t> BodyEntry(std::string_view target, std::string_view response,
                                          const std::vector<uint8_t>& value);
    // The data of a header entry after its name: the flag byte, u32 value length, the value.
    static std::vector<uint8_t> HeaderData(bool mustUnderstand, const std::vector<uint8_t>& value);
    // An answer's target "/N/onResult" or "/N/onStatus": the call's number and which it is.
    static bool ParseResponseTarget(std::string_view target, uint32_t* call, bool* isResult);
};

// The description of "NetConnection.Call.Failed" for a request the gateway did not answer:
// "HTTP: Status " and the response's status, or "HTTP: Failed" when none came.
std::string RemotingFailureDescription(int32_t httpStatus);
