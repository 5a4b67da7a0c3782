#pragma once
// The fields of a server's certificate as the script certificate class reads them: raw bytes
// of its parts, the names' attributes, object identifiers as text, and validity times broken
// down in UTC. Each reader answers false (or an empty text, or the all-zero time) when the
// field is not there.
#include <openssl/x509.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace peercert {

using Bytes = std::vector<uint8_t>;

// The version field, 0-based (2 for X.509 version 3).
int32_t Version(X509* cert);
// The content bytes of the serial number.
bool SerialNumber(X509* cert, Bytes* out);
// The signature algorithm's parameters when their type is above 1 (not absent, not a
// boolean): an object identifier's content bytes, any other type's string bytes. True
// whenever there is a certificate.
bool SignatureAlgorithmParams(X509* cert, Bytes* out);
// The content bytes of the subject's public key.
bool SubjectPublicKey(X509* cert, Bytes* out);
// The optional unique identifiers.
bool IssuerUniqueId(X509* cert, Bytes* out);
bool SubjectUniqueId(X509* cert, Bytes* out);
// The whole certificate's DER.
bool Encoded(X509* cert, Bytes* out);
// The validity times; all zero when they cannot be read.
std::tm ValidNotBefore(X509* cert);
std::tm ValidNotAfter(X509* cert);
// "OID." and the arcs of the identifiers.
std::string SignatureAlgorithmOid(X509* cert);
std::string SubjectPublicKeyAlgorithmOid(X509* cert);

// The attributes of the subject's or the issuer's name, each read into a buffer of the size
// the class gives it (64 bytes for the names, 128 for places): longer values are cut.
enum class NameAttribute { kCommonName, kOrganization, kOrganizationalUnit, kLocality, kStateOrProvince, kCountry };
std::string Attribute(X509* cert, bool subject, NameAttribute which);
// The name in OpenSSL's one-line form.
std::string NameText(X509* cert, bool subject);

// "OID." followed by the arcs of an identifier's content bytes: the first byte gives two
// (its quotient and remainder by 40), each further arc is read from base-128 groups.
std::string OidText(const uint8_t* content, size_t length);
// A UTCTime (type 23: two-digit years, 50 to 99 meaning 19xx) or GeneralizedTime text, with
// an optional +hhmm or -hhmm offset of the written local time, broken down in UTC. False for
// years before 1970 or more than a hundred years after, and fields out of range.
bool ReadValidityTime(const std::string& text, bool utcTime, std::tm* out);

}  // namespace peercert
