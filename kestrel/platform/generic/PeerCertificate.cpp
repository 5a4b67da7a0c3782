/*
 * Reads single fields out of an OpenSSL certificate and hands them over as copied bytes, text or
 * calendar times, so the results outlive the certificate. A null certificate gives false, zero, an
 * empty string or a zeroed time. Object identifiers pass through OidText and validity dates
 * through ReadValidityTime, which work on raw content and need no certificate.
 */
#include "kestrel/platform/generic/PeerCertificate.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cstring>

namespace peercert {

namespace {

// Replaces what `out` held; for an absent field it returns false and leaves `out` untouched.
bool Assign(const ASN1_STRING* s, Bytes* out) {
    if (!s) return false;
    const unsigned char* p = ASN1_STRING_get0_data(s);
    out->assign(p, p + ASN1_STRING_length(s));
    return true;
}

std::string ObjectText(const ASN1_OBJECT* o) {
    if (!o) return std::string();
    const unsigned char* p = OBJ_get0_data(o);
    return p ? OidText(p, OBJ_length(o)) : std::string();
}

std::tm Time(const ASN1_TIME* t) {
    std::tm broken{};
    if (t) {
        const std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(t)), size_t(ASN1_STRING_length(t)));
        // An unreadable time becomes all zeros; its day of month 0 sets it apart from a real date.
        if (!ReadValidityTime(text, ASN1_STRING_type(t) == V_ASN1_UTCTIME, &broken)) broken = std::tm{};
    }
    return broken;
}

bool Digits(const std::string& text, size_t at, size_t n, int* out) {
    if (at + n > text.size()) return false;
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        v = v * 10 + (text[i] - '0');
    }
    *out = v;
    return true;
}

}  // namespace

// The encoded number is zero-based: a version 3 certificate gives 2, and null gives 0 just as
// version 1 does.
int32_t Version(X509* cert) { return cert ? int32_t(X509_get_version(cert)) : 0; }

bool SerialNumber(X509* cert, Bytes* out) { return cert && Assign(X509_get0_serialNumber(cert), out); }

bool SignatureAlgorithmParams(X509* cert, Bytes* out) {
    if (!cert) return false;
    const X509_ALGOR* algorithm = nullptr;
    X509_get0_signature(nullptr, &algorithm, cert);
    int type = 0;
    const void* value = nullptr;
    if (algorithm) X509_ALGOR_get0(nullptr, &type, &value, algorithm);
    // Absent parameters have type -1, and types 0 and 1 (a boolean) carry no string to copy. An
    // ASN.1 NULL has a null value. In these cases `out` stays untouched and the result is still
    // true.
    if (type > 1 && value) {
        if (type == V_ASN1_OBJECT) {
            const auto* o = static_cast<const ASN1_OBJECT*>(value);
            const unsigned char* p = OBJ_get0_data(o);
            if (p) out->assign(p, p + OBJ_length(o));
        } else {
            Assign(static_cast<const ASN1_STRING*>(value), out);
        }
    }
    return true;
}

bool SubjectPublicKey(X509* cert, Bytes* out) { return cert && Assign(X509_get0_pubkey_bitstr(cert), out); }

bool IssuerUniqueId(X509* cert, Bytes* out) {
    const ASN1_BIT_STRING *issuer = nullptr, *subject = nullptr;
    if (cert) X509_get0_uids(cert, &issuer, &subject);
    return Assign(issuer, out);
}

bool SubjectUniqueId(X509* cert, Bytes* out) {
    const ASN1_BIT_STRING *issuer = nullptr, *subject = nullptr;
    if (cert) X509_get0_uids(cert, &issuer, &subject);
    return Assign(subject, out);
}

bool Encoded(X509* cert, Bytes* out) {
    if (!cert) return false;
    // Given a null pointer, i2d_X509 allocates the buffer itself, so it is freed here after the
    // copy.
    unsigned char* der = nullptr;
    int n = i2d_X509(cert, &der);
    if (n <= 0) return false;
    out->assign(der, der + n);
    OPENSSL_free(der);
    return true;
}

std::tm ValidNotBefore(X509* cert) { return cert ? Time(X509_get0_notBefore(cert)) : std::tm{}; }
std::tm ValidNotAfter(X509* cert) { return cert ? Time(X509_get0_notAfter(cert)) : std::tm{}; }

std::string SignatureAlgorithmOid(X509* cert) {
    if (!cert) return std::string();
    const X509_ALGOR* algorithm = nullptr;
    X509_get0_signature(nullptr, &algorithm, cert);
    const ASN1_OBJECT* o = nullptr;
    if (algorithm) X509_ALGOR_get0(&o, nullptr, nullptr, algorithm);
    return ObjectText(o);
}

std::string SubjectPublicKeyAlgorithmOid(X509* cert) {
    X509_PUBKEY* key = cert ? X509_get_X509_PUBKEY(cert) : nullptr;
    ASN1_OBJECT* o = nullptr;
    if (!key || X509_PUBKEY_get0_param(&o, nullptr, nullptr, nullptr, key) != 1) return std::string();
    return ObjectText(o);
}

std::string Attribute(X509* cert, bool subject, NameAttribute which) {
    static const struct {
        int nid;
        size_t buffer;
    } kAttributes[] = {{NID_commonName, 64},    {NID_organizationName, 64},     {NID_organizationalUnitName, 64},
                       {NID_localityName, 128}, {NID_stateOrProvinceName, 128}, {NID_countryName, 128}};
    X509_NAME* name = cert ? (subject ? X509_get_subject_name(cert) : X509_get_issuer_name(cert)) : nullptr;
    if (!name) return std::string();
    // Indexed by the enum's value, so the table must keep the order of NameAttribute. No size in
    // it may exceed the 128 bytes of `buffer`; a size of 64 cuts the text to 63 characters.
    const auto& a = kAttributes[static_cast<int>(which)];
    char buffer[128] = {};
    if (X509_NAME_get_text_by_NID(name, a.nid, buffer, int(a.buffer)) <= 0) return std::string();
    return buffer;
}

std::string NameText(X509* cert, bool subject) {
    X509_NAME* name = cert ? (subject ? X509_get_subject_name(cert) : X509_get_issuer_name(cert)) : nullptr;
    if (!name) return std::string();
    std::vector<char> buffer(32768);
    // With a buffer given, X509_NAME_oneline writes into it and allocates nothing; a longer name
    // is cut to fit.
    return X509_NAME_oneline(name, buffer.data(), int(buffer.size())) ? std::string(buffer.data()) : std::string();
}

std::string OidText(const uint8_t* content, size_t length) {
    if (!content || length == 0) return std::string();
    // The first byte packs two arcs as 40 * first + second. The bytes 2A 86 48 give "OID.1.2.840":
    // 42 splits into 1 and 2, then 6 * 128 + 72 is 840.
    std::string text = "OID." + std::to_string(content[0] / 40) + "." + std::to_string(content[0] % 40);
    uint64_t arc = 0;
    for (size_t i = 1; i < length; ++i) {
        arc = arc << 7 | (content[i] & 0x7F);
        // A set high bit means the arc goes on in the next byte; an arc still open at the end is
        // left out.
        if (content[i] & 0x80) continue;
        text += "." + std::to_string(static_cast<unsigned>(arc));
        arc = 0;
    }
    return text;
}

bool ReadValidityTime(const std::string& text, bool utcTime, std::tm* out) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    size_t at = 0;
    if (utcTime) {
        if (!Digits(text, 0, 2, &year)) return false;
        // 49 becomes 2049 and 50 becomes 1950; the range check below then refuses 1950 to 1969.
        year += year >= 50 ? 1900 : 2000;
        at = 2;
    } else {
        if (!Digits(text, 0, 4, &year)) return false;
        at = 4;
    }
    if (!Digits(text, at, 2, &month) || !Digits(text, at + 2, 2, &day) || !Digits(text, at + 4, 2, &hour) ||
        !Digits(text, at + 6, 2, &minute) || !Digits(text, at + 8, 2, &second))
        return false;
    at += 10;
    int64_t offset = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int hh = 0, mm = 0;
        if (!Digits(text, at + 1, 2, &hh) || !Digits(text, at + 3, 2, &mm)) return false;
        // Local time is ahead of UTC by a "+" offset, so the offset is subtracted below: "+0100"
        // takes off 3600 s. Without a sign the time counts as UTC.
        offset = (text[at] == '-' ? -1 : 1) * (int64_t(hh) * 3600 + int64_t(mm) * 60);
    }
    if (year < 1970 || year > 2070 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 59)
        return false;
    static const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Counts the leap days since 1970, this year's included, which the next line takes back for
    // January and February. One in four years holds because the accepted range contains 2000, a
    // leap year, but neither 1900 nor 2100.
    int64_t leapDays = (year - 1968) / 4;
    if (year % 4 == 0 && month <= 2) --leapDays;
    int64_t days = 0;
    for (int m = 0; m < month - 1; ++m) days += kMonthDays[m];
    // For 1 March 2024, 00:00: 54 years of 365 days are 19710, plus 14 leap days and 59 days of
    // January and February, makes 19783 days.
    int64_t seconds = int64_t(year - 1970) * 31536000 + 86400 * (leapDays + days + day - 1) + 3600 * hour +
                      60 * minute + second - offset;
    // An offset can move a time early in 1970 to before the epoch, which is refused.
    if (seconds < 0) return false;
    const std::time_t t = static_cast<std::time_t>(seconds);
    return gmtime_r(&t, out) != nullptr;
}

}  // namespace peercert
