// libFuzzer target of what the TLS client reads from peers and from its own cache file: the
// answers of an issuer or revocation-list fetch (headers and body), a certificate as a server
// or a script hands it over (its fields read as the script certificate class reads them, its
// names matched against hosts), certificate URLs split for a fetch, and the revocation cache
// file, looked up and stored into. The first byte chooses which (by its remainder by five) and
// the bucket of the cache file or the form of a time; the rest is the input.
#include <stdlib.h>
#include <unistd.h>

#include <openssl/err.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kestrel/platform/generic/CertificateJudge.h"
#include "kestrel/platform/generic/PeerCertificate.h"
#include "kestrel/platform/generic/RevocationCache.h"
#include "kestrel/platform/generic/TlsSession.h"

namespace {

std::string* gCacheFile = nullptr;

// Every field the script class offers, and the host rules, on one certificate.
void ReadCertificate(X509* cert) {
    peercert::Bytes bytes;
    peercert::Version(cert);
    peercert::SerialNumber(cert, &bytes);
    peercert::SignatureAlgorithmParams(cert, &bytes);
    peercert::SubjectPublicKey(cert, &bytes);
    peercert::IssuerUniqueId(cert, &bytes);
    peercert::SubjectUniqueId(cert, &bytes);
    peercert::Encoded(cert, &bytes);
    peercert::ValidNotBefore(cert);
    peercert::ValidNotAfter(cert);
    peercert::SignatureAlgorithmOid(cert);
    peercert::SubjectPublicKeyAlgorithmOid(cert);
    for (bool subject : {true, false}) {
        for (peercert::NameAttribute which :
             {peercert::NameAttribute::kCommonName, peercert::NameAttribute::kOrganization,
              peercert::NameAttribute::kOrganizationalUnit, peercert::NameAttribute::kLocality,
              peercert::NameAttribute::kStateOrProvince, peercert::NameAttribute::kCountry})
            peercert::Attribute(cert, subject, which);
        peercert::NameText(cert, subject);
    }
    for (const char* host : {"localhost", "a.example.org", "127.0.0.1", "::1", ""}) CheckHostName(cert, host);
}

void CacheFile(uint8_t bucket, const uint8_t* data, size_t size) {
    if (FILE* f = std::fopen(gCacheFile->c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    RevocationCache cache(*gCacheFile);
    uint8_t digest[RevocationCache::kDigestSize] = {};
    digest[0] = bucket;
    bool revoked = false;
    cache.Lookup(digest, &revoked, "261229000000Z");
    digest[1] = 0x5A;
    const bool stored = cache.Store(digest, "270101000000Z", true);
    // What was kept is found again.
    if (stored && (!cache.Lookup(digest, &revoked, "261229000000Z") || !revoked)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char folder[] = "/tmp/kestrel-certificate-fuzz-XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    gCacheFile = new std::string(std::string(folder) + "/RevocationCacheFile.dat");
    static std::string made(folder);
    std::atexit([] {
        std::remove(gCacheFile->c_str());
        ::rmdir(made.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const uint8_t* rest = data + 1;
    const size_t length = size - 1;
    const std::string text(reinterpret_cast<const char*>(rest), length);
    switch (mode % 5) {
        case 0:
            if (X509* issuer = ParseIssuerResponse(text)) {
                ReadCertificate(issuer);
                X509_free(issuer);
            }
            break;
        case 1:
            X509_CRL_free(ParseCrlResponse(text));
            break;
        case 2: {
            const std::vector<uint8_t> der(rest, rest + length);
            if (!TlsSession::IsParsableCertificate(der)) break;
            const unsigned char* p = der.data();
            if (X509* cert = d2i_X509(nullptr, &p, long(der.size()))) {
                ReadCertificate(cert);
                X509_free(cert);
            }
            break;
        }
        case 3: {
            FetchUrl url;
            if (SplitFetchUrl(text, &url)) HttpGetRequest(url.host, url.path);
            peercert::OidText(rest, length);
            std::tm t{};
            peercert::ReadValidityTime(text, mode & 8, &t);
            break;
        }
        default:
            // The mode byte names the bucket looked up and stored into.
            CacheFile(uint8_t(mode / 5), rest, length);
            break;
    }
    ERR_clear_error();
    return 0;
}
