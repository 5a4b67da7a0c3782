#pragma once
// The body of a getURL action: the URL and the window, each ended by a zero byte.
#include <cstdint>
#include <string>
#include <vector>

namespace avm1test {

inline std::vector<uint8_t> GetURLTexts(const std::string& url, const std::string& window) {
    std::vector<uint8_t> body(url.begin(), url.end());
    body.push_back(0);
    body.insert(body.end(), window.begin(), window.end());
    body.push_back(0);
    return body;
}

}  // namespace avm1test
