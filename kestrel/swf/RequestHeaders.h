#pragma once
// The header text a script's request carries: its content type, then its custom headers,
// with the headers a script must not set dropped.
#include <string>
#include <utility>
#include <vector>

// The content type (the form-encoding default when empty or not plain printable ASCII),
// followed by "\r\n" + name + ": " + value for each accepted header, the latest first; a name
// given twice (in any case) keeps one entry with the later value, and a "Content-Type"
// header replaces the content type. Pairs are name and value as the script gave them.
std::string BuildRequestHeaderText(const std::string& contentType,
                                   const std::vector<std::pair<std::string, std::string>>& headers);
// For callers that refuse a request rather than drop what it may not carry: the first text
// refused (pair by pair the value, then the name; the content type after all pairs), or null.
// Pairs with an empty name or value are passed over, as the builder does.
const std::string* FirstRefusedRequestHeaderText(const std::string& contentType,
                                                 const std::vector<std::pair<std::string, std::string>>& headers);
// Whether a script may send a header of that name.
bool IsAllowedRequestHeaderName(const std::string& name);
