// libFuzzer target: any bytes as a response header block, and as two cookie
// strings to merge. Every stored line must come back through Serialize.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mediaengine/net/CookieStore.h"
#include "mediaengine/net/HTTPHeaderCollection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    auto headers = HTTPHeaderCollection::Create(1);
    headers->ParseBlock(text.c_str());
    Latin1String all = headers->Serialize();
    if (headers->LineCount() > 0 && all.length == 0) abort();
    headers->GetById(kHeaderSetCookie);
    size_t half = size / 2;
    Latin1String a, b;
    a.InitFromBytes(half, text.data());
    b.InitFromBytes(size - half, text.data() + half);
    MergeCookieStrings(a, b);
    StripCookieAttributes(b);
    return 0;
}
