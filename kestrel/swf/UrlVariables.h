#pragma once
// URL-encoded variables (name=value pairs joined by '&'): what loadVariables and LoadVars
// receive, LoadVars.decode's text and the query of a movie's own URL.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct VariablesDecoding {
    // The file version of the receiving movie: text below 6 is the system code page's (read as
    // Latin-1), from 6 on UTF-8; from 9 on an escaped NUL stays the three characters "%00".
    int32_t version = 10;
    // The caller's default for taking non-ASCII text of version 6 and later as code-page text;
    // "useCodepage=true" anywhere in the text turns it on as well.
    bool useCodepage = false;
    // The text is searched for that switch only when it holds a '%'.
    bool scanOnlyWithPercent = false;
    // System.useCodepage: each run of escapes is code-page bytes.
    bool escapedRunsAreCodepage = false;
    // '#' ends the whole text.
    bool stopAtHash = false;
};

// The pairs in order, names and values as UTF-8; pairs without a name are passed over.
std::vector<std::pair<std::string, std::string>> DecodeUrlVariables(const std::string& text,
                                                                     const VariablesDecoding& how);

// Text of the system code page, as movies below version 6 have it (read as Latin-1), as UTF-8.
std::string Latin1ToUtf8(const std::string& text);
