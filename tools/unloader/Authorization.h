#pragma once
#include <cstddef>
#include <string>
#include <vector>

// Our host's stand-in for the system's authorization services. An installer running as
// root creates one record file per authorization in a root-owned directory; the file's
// name is the lowercase hex form of the authorization's 32-byte external form, and its
// text names the rights granted and when they lapse:
//
//     kestrel-authorization 1
//     expires <seconds since 1970-01-01 UTC>
//     right <name>            (one line per right)
//
// Recreating an authorization consumes its record, so an external form works once.

enum AuthorizationStatus : int {
    kAuthorizationSuccess = 0,
    kAuthorizationStoreUnavailable = 1, // directory missing, not root's, or writable by others
    kAuthorizationUnknown = 2,          // no record under this external form, or used already
    kAuthorizationUntrusted = 3,        // record not a plain root-owned file only root can write
    kAuthorizationMalformed = 4,
    kAuthorizationExpired = 5,
    kAuthorizationDenied = 6,           // the authorization lacks the right asked for
};

constexpr std::size_t kAuthorizationExternalFormSize = 32;

// The right that stands for administrator rights.
constexpr const char kAdministratorRight[] = "system.privilege.admin";

class Authorization {
public:
    // Looks up and consumes the record that externalForm (32 bytes) names in directory.
    static AuthorizationStatus CreateFromExternalForm(const char* directory,
                                                      const unsigned char* externalForm,
                                                      Authorization& out);

    // Confirms the right without asking anyone.
    AuthorizationStatus CopyRight(const char* right) const;

    // Reads a record's text as of the time now; fills rights on success.
    static AuthorizationStatus ParseRecord(const std::string& text, long long now,
                                           std::vector<std::string>& rights);

private:
    std::vector<std::string> rights_;
};
