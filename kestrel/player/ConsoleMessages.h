#pragma once
// Console messages: ids 1 to 104 and the keys of their texts in the
// platform's "PlayerUILocalizable" table.
#include <cstdint>

constexpr int32_t kConsoleMessageFirst = 1;
constexpr int32_t kConsoleMessageLast = 104;

enum ConsoleMessageId : int32_t {
    kMsgSandbox = 2,
    kMsgNotPermitted = 3,
    kMsgCorruptData = 28,
    kMsgWarningLimit = 39,
    kMsgStack = 43,
    kMsgSecurityDialog = 49,
    kMsgLocalOutbound = 50,
    kMsgLocalInbound = 51,
    kMsgAllowNetwork = 54,
    kMsgPrefixOk = 57,
    kMsgPrefixWarning = 58,
    kMsgPrefixError = 59,
    kMsgScriptStreamUrl = 90,
    kMsgQuestionableScripting = 95,
};

// The key of a message id; null outside 1 to 104.
const char* ConsoleMessageKey(int32_t id);
