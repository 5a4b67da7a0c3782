// A clipboard of the test's own in place of the one every field uses, while it lives: what was
// set, and nothing to paste.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kestrel/text/field/EditText.h"

namespace kestrel_api_test {

struct KeptClipboard : FieldClipboard {
    KeptClipboard() : replaced(FieldClipboard::Set(this)) {}
    ~KeptClipboard() override { FieldClipboard::Set(replaced); }
    KeptClipboard(const KeptClipboard&) = delete;
    KeptClipboard& operator=(const KeptClipboard&) = delete;
    bool HasText() override { return false; }
    std::optional<std::string> GetText(int32_t) override { return std::nullopt; }
    void SetText(const std::string& bytes, int32_t) override { text = bytes; }
    std::string text;
    FieldClipboard* replaced;
};

} // namespace kestrel_api_test
