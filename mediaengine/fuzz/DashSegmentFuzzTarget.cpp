// libFuzzer target for the DASH segment information and MPD times: every segment
// element of any bytes read as an MPD is parsed into one level, which is then
// asked for counts, times and URLs of its first segments; every attribute value
// is read as a duration and a date.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mediaengine/manifests/DASHSegmentInfo.h"
#include "mediaengine/manifests/DASHTimes.h"
#include "mediaengine/manifests/XmlTokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 22)) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    XmlTokenizer tokenizer;
    tokenizer.Init(text.c_str(), false, true, -1);
    XmlToken token;
    DASHSegmentInfo outer, inner;
    DASHSegmentInfo* level = &outer;
    while (tokenizer.Next(&token, "") == 0) {
        if (token.kind != kXmlElementTag) continue;
        for (const XmlAttribute* a = token.attributes; a; a = a->next) {
            ParseDashDuration(a->value);
            ParseDashDateTime(a->value);
        }
        if (strcmp(token.text, "Representation") == 0) level = &inner;
        if (level->ParseChild(level == &inner ? &outer : nullptr, &tokenizer, &token) != 0) break;
    }
    inner.InheritFrom(outer);
    for (DASHSegmentInfo* info : {&outer, &inner}) {
        const int32_t count = info->CountSegments(int64_t(60) * 1000000000);
        for (int32_t n = -2; n < 8; ++n) {
            int64_t start = 0, end = 0, rangeStart = 0, rangeLength = INT64_MAX;
            info->GetTimeRange(n, &start, &end);
            UTF8String url("http://h/");
            info->GetURL(n, &url, "id", 1000, &rangeStart, &rangeLength);
            if (n >= 0 && n < count) info->IndexForTime(start);
        }
    }
    return 0;
}
