// libFuzzer target for the XML tokenizer the DASH manifest is read with: any
// bytes as a document, read token by token to its end or first fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mediaengine/manifests/XmlTokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 22)) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    XmlTokenizer tokenizer;
    tokenizer.Init(text.c_str(), (size & 1) != 0, true, -1);
    XmlToken token;
    int32_t result;
    size_t tokens = 0;
    while ((result = tokenizer.Next(&token, "&amp\0<lt\0")) == 0) {
        if (!token.text || ++tokens > size) abort();
        for (const XmlAttribute* a = token.attributes; a; a = a->next) {
            if (token.GetAttribute(a->name) == nullptr) abort();
        }
    }
    if (result < -8) abort();
    return 0;
}
