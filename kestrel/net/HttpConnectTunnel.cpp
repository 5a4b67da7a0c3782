/*
 * Builds the CONNECT request and judges the proxy's reply from the text gathered so far. Nothing
 * is kept between calls, so each Read needs the answer from its first byte.
 */
#include "kestrel/net/HttpConnectTunnel.h"

#include <cstdlib>

namespace connecttunnel {

std::string Request(const std::string& host, uint16_t port) {
    // A numeric IPv6 host is bracketed in the request, as in a URL.
    const std::string target = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
    return "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\nProxy-Connection: Keep-Alive\r\n\r\n";
}

Answer Read(const std::string& answer) {
    Answer a;
    const size_t end = answer.find("\r\n\r\n");
    if (end == std::string::npos) {
        // Only an unfinished header block is measured; one whose end has arrived is read whatever
        // its length.
        if (answer.size() > kMaxAnswerBytes) a.state = Answer::kUnreadable;
        return a;
    }
    a.headerEnd = end + 4;
    a.line = answer.substr(0, answer.find("\r\n"));
    const size_t space = a.line.find(' ');
    // In "HTTP/1.1 200 OK" the first space is at 8, so atoi reads 200; a line without a space
    // counts as status 0 and is refused.
    const int status = space == std::string::npos ? 0 : std::atoi(a.line.c_str() + space + 1);
    a.state = a.line.rfind("HTTP/1.", 0) == 0 && status >= 200 && status < 300 ? Answer::kOpen : Answer::kRefused;
    return a;
}

std::string Failure(const Answer& answer, const std::string& proxyHost) {
    return answer.state == Answer::kRefused ? "the proxy " + proxyHost + " refused the tunnel: " + answer.line
                                            : "the proxy " + proxyHost + " gave no answer to read";
}

}  // namespace connecttunnel
