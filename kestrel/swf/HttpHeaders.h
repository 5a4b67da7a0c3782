#pragma once
// A block of HTTP header lines as one text: how a request's headers travel to the network
// provider and a response's back to the movie. Lookup by name, the list of names a policy
// file is asked about, and whether a cross-domain request may carry the headers unasked.
#include <optional>
#include <string>
#include <vector>

class HttpHeaders {
public:
    // How Set reads its text.
    enum Mode { kAsIs = 0, kContentType = 1, kCustomLines = 2 };

    HttpHeaders() = default;
    virtual ~HttpHeaders() = default;
    HttpHeaders(const HttpHeaders&) = default;
    HttpHeaders& operator=(const HttpHeaders&) = default;

    // kAsIs: the text unchanged; kContentType: "Content-Type: " then the text (a request's
    // header text: a content type, then its custom lines); kCustomLines: the text after its first
    // line and the line breaks that follow it. An empty result, or an unknown mode, leaves no
    // block; a block always ends with a line break ("\r\n" is added when the text has none).
    void Set(const std::string& text, int mode);
    bool HasHeaders() const { return block_.has_value(); }
    const std::string* Block() const { return block_ ? &*block_ : nullptr; }

    // Appends to out the value of every line named `name` (ASCII case-insensitive), joined by
    // ", "; whether out holds text afterwards.
    bool GetValue(const std::string& name, std::string* out) const;
    // The header names in the order of their lines; none when there is no block, or when a line
    // without a colon is left at the end (a line without one runs into the next line's name).
    std::optional<std::vector<std::string>> SplitLines() const;
    // Whether every line is one a cross-domain request may carry without asking the target:
    // Accept, Accept-Language, Content-Language, or a Content-Type of a form, multipart form or
    // plain text (multipart, when given, tells which).
    bool IsSimpleRequestHeaderSet(bool* multipart = nullptr) const;

    // The names of the custom headers a request's header text carries, as a policy file is
    // asked about them (none when the text has none).
    static std::vector<std::string> CustomHeaderNames(const std::string& headerText);
    // A request's header text read apart: its first line is the content type, every later
    // line (lines end at NUL, CR or LF) with a colon is a custom header line.
    static void SplitRequestText(const std::string& text, std::string* contentType,
                                 std::vector<std::string>* customLines);

private:
    std::optional<std::string> block_;
};
