#pragma once
// The front of a local-connection message: the target name, the sender's domain and, for
// listeners of later protocol versions, the sender's flags, sandbox and argument encoding,
// then the method name; all in the older object format's simple values. The arguments that
// follow are the script machines' business. Knows nothing of the script machines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/net/LocalConnectionManager.h"

// What a sender puts in front of its arguments.
struct LocalConnectionSenderFields {
    std::string target;
    // The sender's domain in its exact form (for listeners of version 2 on) and its other form.
    std::string exactDomain;
    std::string looseDomain;
    bool usesExactDomain = false;
    bool secure = true;
    int32_t sandboxType = 0;
    int32_t swfVersion = 0;
    // Sent by local files only.
    std::string senderPath;
    // 0: the arguments follow in the older format, last first; 3: in the newer one, in order.
    int32_t argumentEncoding = 0;
    std::string method;
};

// The protocol versions whose messages carry the sender's flags, its sandbox, and the argument
// encoding.
inline constexpr int32_t kLocalConnectionVersionWithFlags = 2;
inline constexpr int32_t kLocalConnectionVersionWithSandbox = 3;
inline constexpr int32_t kLocalConnectionVersionWithEncoding = 4;
// The argument encodings of the newest front.
inline constexpr int32_t kLocalConnectionArgumentsAmf0 = 0;
inline constexpr int32_t kLocalConnectionArgumentsAmf3 = 3;

// Appends the front a listener of `version` reads (0 or 1: the oldest form).
void WriteLocalConnectionHeader(const LocalConnectionSenderFields& fields, int32_t version, std::vector<uint8_t>* out);
// Reads a front into `header`: the offset of the first argument, or 0 when the front has the
// wrong shape.
size_t ParseLocalConnectionHeader(const uint8_t* bytes, size_t length, LocalConnectionMessageHeader* header);
