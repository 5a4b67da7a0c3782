// libFuzzer target: any bytes as a URL text. A parse must either fail or give
// positions that stay in order inside the canonical text. (The canonical text
// need not parse back to the same URL: "file:x" is written "file://x".)
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mediaengine/net/ParsedURL.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UTF8String text(size, reinterpret_cast<const char*>(data));
    ParsedURL url(text);
    if (!url.valid) {
        if (url.href.length != 0) abort();
        return 0;
    }
    const uint64_t pos[] = {url.schemeEnd, url.authorityStart, url.userEnd, url.userInfoEnd, url.hostEnd,
                            url.portEnd,   url.pathEnd,        url.queryEnd, url.fragmentEnd};
    for (size_t i = 1; i < sizeof pos / sizeof pos[0]; ++i)
        if (pos[i - 1] > pos[i]) abort();
    if (url.fragmentEnd != url.href.length) abort();
    url.GetHost();
    ParsedURL::PercentDecode(text);
    ParsedURL again(url.href);
    return 0;
}
