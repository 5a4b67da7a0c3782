#pragma once
// Command and data messages: a command is a name, a transaction id, a command object and
// arguments; a data message is a name and values. Both travel in the older value format
// (message types 20 and 18), or with a leading 0 byte and complex values in the newer format
// after the switch marker (types 17 and 15) on connections whose object encoding is 3.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/net/rtmp/AMFValue.h"
#include "kestrel/net/rtmp/RtmpMessage.h"

struct RtmpCommand {
    std::string name;
    double transactionId = 0;
    // The command object, then the arguments.
    std::vector<AMFValue> values;
    uint32_t streamId = 0;
    uint32_t timestamp = 0;
    bool amf3 = false;
    // The message's payload and where the command object starts in it, for the script layers,
    // which read the values again into their own.
    std::vector<uint8_t> body;
    size_t valuesOffset = 0;

    // values[index + 1], or null.
    const AMFValue* Argument(size_t index) const;
    // The first argument that is an object (the information object of a reply or a status).
    const AMFValue* Info() const;
};

// The values of a command (types 20, 17) or data message (18, 15) payload. False, with why,
// when it is damaged or is not one of those types.
bool ReadMessageValues(const RtmpMessage& message, std::vector<AMFValue>* values, std::string* why,
                       size_t* firstValueEnd = nullptr);
// A command message parsed: at least a name (a string) and a transaction id (a number, or 0
// when it is another value).
bool ParseRtmpCommand(const RtmpMessage& message, RtmpCommand* out, std::string* why);

// Writes values as a command or data body would carry them: objects after the switch marker
// when amf3.
std::vector<uint8_t> EncodeMessageValues(const std::vector<AMFValue>& values, bool amf3);

// A command message: name, transaction id, then the values (the command object first).
std::unique_ptr<RtmpMessage> MakeRtmpCommand(const std::string& name, double transactionId,
                                             const std::vector<AMFValue>& values, bool amf3);
// The same with the values after the command object given already encoded (by a script layer).
std::unique_ptr<RtmpMessage> MakeRtmpCommandBytes(const std::string& name, double transactionId,
                                                  const AMFValue& commandObject, const uint8_t* arguments,
                                                  size_t length, bool amf3);
// The answer to a server's call of a client method: "_result" with the method's result when
// the client has the method, else "_error" with a "NetConnection.Call.Failed" information
// object.
std::unique_ptr<RtmpMessage> MakeCallAnswer(double transactionId, bool found, const AMFValue& result, bool amf3);
// A data message: the values (a name first).
std::unique_ptr<RtmpMessage> MakeRtmpData(const std::vector<AMFValue>& values, bool amf3);
