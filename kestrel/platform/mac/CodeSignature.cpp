/*
 * Checks signed PKCS#7 messages against one certificate and uses the result to decide whether a
 * product's files on disk are the ones its digest names. LocateProduct drives the whole path:
 * ReadProductDigest loads the digest file and passes it to VerifyMessage, ParseDigestDocument
 * splits the verified text into file names and an expected value, and the named files are hashed
 * in order and compared in Base64. Nothing is parsed or hashed until the signature has passed.
 * VerifyMessage also stands alone for other signed messages, and reports each result as a
 * VerifyOutcome that can be logged.
 */
#include "kestrel/platform/mac/CodeSignature.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "kestrel/net/storage/StorageFiles.h"
#include "kestrel/player/LogPrintf.h"
#include "kestrel/player/PlatformGlobals.h"

namespace {

constexpr char kCodeSignLog[] = "codesign.txt";
constexpr char kDigestFile[] = "digest.s";
// Files are hashed in pieces of this size.
constexpr size_t kHashReadSize = 65536;
// The markers of a digest document's lines, which must stand at the very start and end of a line.
constexpr char kReferenceStart[] = "<Reference URI=\"";
constexpr char kReferenceEnd[] = "\" />";
constexpr char kDigestStart[] = "<DigestValue>";
constexpr char kDigestEnd[] = "</DigestValue>";
// The longest digest value a record keeps; the expected SHA-256 in Base64 has 44 characters.
constexpr size_t kDigestValueCapacity = 71;

// The program's own trust certificate: only the public certificate is kept anywhere.
constexpr char kBuiltInTrustCertificatePem[] =
    "MIIDmzCCAoOgAwIBAgIUJ5jIEOnQ2mem3neV0MGjU+eZrywwDQYJKoZIhvcNAQEL"
    "BQAwVTEPMA0GA1UECgwGT3J2YW5lMRcwFQYDVQQLDA5LZXN0cmVsIFBsYXllcjEp"
    "MCcGA1UEAwwgS2VzdHJlbCBQbGF5ZXIgQ29kZSBTaWduaW5nIFJvb3QwHhcNMjcw"
    "MTAxMTUwOTQxWhcNNDYxMjI3MTUwOTQxWjBVMQ8wDQYDVQQKDAZPcnZhbmUxFzAV"
    "BgNVBAsMDktlc3RyZWwgUGxheWVyMSkwJwYDVQQDDCBLZXN0cmVsIFBsYXllciBD"
    "b2RlIFNpZ25pbmcgUm9vdDCCASIwDQYJKoZIhvcNAQEBBQADggEPADCCAQoCggEB"
    "AKTOePGdR4RiULrj8IeNiaQJilbytmMXtyzP9iKjc7fmTPw+U9l6FlxexSjKqMB7"
    "AeI3TkKuWHvb664dLfpl1cvXaMw36M+J+iI95fRx5LDLVcCbjiNkxBwvAsS2Ymxo"
    "HwIRhzaaad/qdZ3lrTGsq3xxyUgmzWJ18zkrKD4uairAbrHDHjdPF+nxWolmAzQM"
    "6OAAz88ZT4VcRm6uuiCdJKGenRyy/HDle1OEMctJCKdNceCPAcruuwx/C3ZeoHt7"
    "TWnxDRomIYg1MObPr6G81c7e992znYQFuen0fP6NUpH64UsYIU8e9yZIVe3YrDUk"
    "v92G8Svb11ckxoWPLjggSccCAwEAAaNjMGEwHQYDVR0OBBYEFEWqMQ+AJ8byCjD2"
    "BSvryzCt37kWMB8GA1UdIwQYMBaAFEWqMQ+AJ8byCjD2BSvryzCt37kWMA8GA1Ud"
    "EwEB/wQFMAMBAf8wDgYDVR0PAQH/BAQDAgGGMA0GCSqGSIb3DQEBCwUAA4IBAQAH"
    "H/fBczT+ClkyxbXLTOdZeJreFKWtSNGsXtjvFXCmP9+re4sAOKmJCW4F1V+U+JNX"
    "KXqqXRcBNqhZki/h/9tK2Hl1MQkd4ZTXpjJBSM0Wh3rKezkgUlwU6MjKXY27Hw5v"
    "I3sD9Os7RCrpRjBWeL2k/pDhfog2dz6g6I+eo3tuSLEnl8yqXv0XpgY88xc9T+Kz"
    "aj/XT3+3IRcCSKAADoNPllo2hq65aOJqLNfM82U90Ye8lWTCn+SFQTK6uYp6XfjK"
    "BwZWZxmIixuh5dBDNkEVQCdz6uN0nQIW3dVTJCA57M0wboiPLi0UoiIFdq4kIEEq"
    "zyzh3ivprGSunrDSXp6m";

// These deleters let unique_ptr release each OpenSSL object on every early return, so a new step
// in Verify needs no cleanup code of its own.
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct Pkcs7Free {
    void operator()(PKCS7* p) const { PKCS7_free(p); }
};
struct MdFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
// unique_ptr does not call its deleter for null, so a failed fopen never reaches fclose, which
// must not be given null.
struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// compare cuts its range to the string's length, so a line shorter than the prefix is simply
// unequal.
bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// The size test has to come first: for a string shorter than the suffix, s.size() - n would wrap
// around to a huge position.
bool EndsWith(const std::string& s, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Needs both the option and an installed writer; without a writer the outcome is dropped. The
// pointer is loaded once, so the test and the call use the same writer.
void LogOutcome(const CodeSignOptions& options, VerifyOutcome outcome)
{
    if (!options.logOutcome) return;
    if (LogFileWriter* w = LogChannels::writer.load()) w->Write(kCodeSignLog, VerifyOutcomeMessage(outcome), 0);
}

// Steps 3 to 6 of the check; the caller logs.
VerifyOutcome Verify(const uint8_t* bytes, size_t length, std::vector<uint8_t>* content, const CodeSignOptions& options)
{
    // The memory BIO reads the caller's bytes in place, so they must stay valid until the check
    // ends. The cast to int relies on the length limit in VerifyMessage.
    std::unique_ptr<BIO, BioFree> signedBio(BIO_new_mem_buf(bytes, int(length)));
    if (!signedBio) return VerifyOutcome::kSignedBufferFailed;
    std::unique_ptr<BIO, BioFree> contentBio(BIO_new(BIO_s_mem()));
    if (!contentBio) return VerifyOutcome::kContentBufferFailed;
    std::unique_ptr<BIO, BioFree> certificateBio;
    if (!options.rootCertificate.empty()) {
        // A configured certificate file replaces the built-in one entirely: if it cannot be opened
        // the check fails, with no fallback.
        certificateBio.reset(BIO_new_file(options.rootCertificate.c_str(), "rb"));
        if (!certificateBio) return VerifyOutcome::kCertificateFileFailed;
    } else {
        const std::vector<uint8_t>& builtIn = BuiltInTrustCertificate();
        certificateBio.reset(builtIn.empty() ? nullptr : BIO_new_mem_buf(builtIn.data(), int(builtIn.size())));
        if (!certificateBio) return VerifyOutcome::kBuiltInCertificateFailed;
    }
    std::unique_ptr<X509, X509Free> certificate(d2i_X509_bio(certificateBio.get(), nullptr));
    if (!certificate) return VerifyOutcome::kCertificateNotDer;
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (!store) return VerifyOutcome::kStoreFailed;
    // The store takes a reference of its own, so the certificate and the store can each be
    // released by their own unique_ptr.
    if (X509_STORE_add_cert(store.get(), certificate.get()) != 1) return VerifyOutcome::kAddCertificateFailed;
    std::unique_ptr<PKCS7, Pkcs7Free> message(d2i_PKCS7_bio(signedBio.get(), nullptr));
    if (!message) return VerifyOutcome::kMessageNotDer;
    // No extra certificates are passed, so the signer's must come inside the message, and the
    // store's single certificate is the only anchor for its chain. The null fourth argument means
    // the content must be embedded too; it is written to contentBio as it is read.
    if (PKCS7_verify(message.get(), nullptr, store.get(), nullptr, contentBio.get(), PKCS7_BINARY) != 1)
        return VerifyOutcome::kSignatureInvalid;
    char* data = nullptr;
    // data points into memory that contentBio owns, so the bytes are copied out before the BIO is
    // freed on return. Signed content of zero length still counts as verified and gives an empty
    // vector.
    const long n = BIO_get_mem_data(contentBio.get(), &data);
    try {
        content->assign(data, data + (n > 0 ? n : 0));
    } catch (const std::bad_alloc&) {
        return VerifyOutcome::kAllocationFailed;
    }
    return VerifyOutcome::kVerified;
}

}  // namespace

CodeSignOptions CodeSignOptionsOf(const PlatformGlobals* globals)
{
    CodeSignOptions options;
    if (globals) {
        options.rootCertificate = globals->codeSignRootCert;
        options.logOutcome = globals->codeSignLogFile;
    }
    return options;
}

const char* VerifyOutcomeMessage(VerifyOutcome outcome)
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point at
    // a newly added outcome. The final return covers values outside the enumeration.
    switch (outcome) {
        case VerifyOutcome::kVerified: return "VerifyMessage : Message Verified!\n";
        case VerifyOutcome::kSignedBufferFailed: return "VerifyMessage : BIO_new_mem_buf failed\n";
        case VerifyOutcome::kContentBufferFailed: return "VerifyMessage : BIO_new failed\n";
        case VerifyOutcome::kCertificateFileFailed: return "VerifyMessage : BIO_new_file failed\n";
        case VerifyOutcome::kBuiltInCertificateFailed: return "VerifyMessage : third BIO_new_mem_buf failed\n";
        case VerifyOutcome::kCertificateNotDer: return "VerifyMessage : d2i_X509_bio failed\n";
        case VerifyOutcome::kStoreFailed: return "VerifyMessage : X509_STORE_new failed\n";
        case VerifyOutcome::kAddCertificateFailed: return "VerifyMessage : X509_STORE_add_cert failed\n";
        case VerifyOutcome::kMessageNotDer: return "VerifyMessage : d2i_PKCS7_bio failed\n";
        case VerifyOutcome::kSignatureInvalid: return "VerifyMessage : PKCS7_verify failed\n";
        case VerifyOutcome::kAllocationFailed: return "VerifyMessage : allocation failed\n";
    }
    return "";
}

// Decoded on first use and kept for the process, which lets Verify read the bytes in place. If
// decoding fails the vector is empty, and Verify turns that into kBuiltInCertificateFailed.
const std::vector<uint8_t>& BuiltInTrustCertificate()
{
    static const std::vector<uint8_t> der = [] {
        // sizeof includes the terminating zero, hence the minus 1. Each group of 4 characters
        // decodes to 3 bytes.
        const size_t n = sizeof kBuiltInTrustCertificatePem - 1;
        std::vector<uint8_t> out(n / 4 * 3);
        const int decoded = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(kBuiltInTrustCertificatePem), int(n));
        if (decoded < 0) return std::vector<uint8_t>();
        // The decoder counts the padding's zero bytes too.
        size_t size = size_t(decoded);
        // Each trailing '=' takes one byte off: "QQ==" decodes to 3 bytes, and its two signs leave
        // 1.
        for (size_t i = n; i > 0 && kBuiltInTrustCertificatePem[i - 1] == '='; --i) --size;
        out.resize(size);
        return out;
    }();
    return der;
}

bool VerifyMessage(const uint8_t* bytes, size_t length, std::vector<uint8_t>* content, const CodeSignOptions& options,
                   VerifyOutcome* outcome)
{
    // Cleared before the message is read, so bytes must not point into content.
    content->clear();
    // A length the memory buffer cannot take is refused as that buffer would be.
    const VerifyOutcome result = bytes && length <= size_t(INT32_MAX) ? Verify(bytes, length, content, options)
                                                                      : VerifyOutcome::kSignedBufferFailed;
    if (result != VerifyOutcome::kVerified) content->clear();
    // What the library noted of a failure is told by the outcome; the next check starts clean.
    ERR_clear_error();
    LogOutcome(options, result);
    if (outcome) *outcome = result;
    return result == VerifyOutcome::kVerified;
}

bool ReadProductDigest(const std::string& folder, std::string* text, const CodeSignOptions& options)
{
    std::vector<uint8_t> bytes;
    // A digest file that cannot be read returns here, before any check, so no outcome is logged
    // for it.
    if (!ReadEntireFile(folder + "/" + kDigestFile, &bytes)) return false;
    std::vector<uint8_t> content;
    if (!VerifyMessage(bytes.data(), bytes.size(), &content, options)) return false;
    text->assign(content.begin(), content.end());
    return true;
}

void ParseDigestDocument(ParsedDigest* record, const std::string& text)
{
    // For the line <Reference URI="a.b" /> the markers take 16 + 4 = 20 of its 23 characters, so
    // the name is the 3 characters from position 16.
    const size_t referenceMarkers = std::strlen(kReferenceStart) + std::strlen(kReferenceEnd);
    const size_t digestMarkers = std::strlen(kDigestStart) + std::strlen(kDigestEnd);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may lack a newline: start then moves one past the text and the loop ends.
        // A carriage return stays part of its line and keeps the end marker from matching.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // The length must exceed the markers' total, which skips an empty name and keeps the start
        // and end markers from overlapping. Names are added to whatever the record already holds.
        if (line.size() > referenceMarkers && StartsWith(line, kReferenceStart) && EndsWith(line, kReferenceEnd)) {
            record->files.push_back(line.substr(std::strlen(kReferenceStart), line.size() - referenceMarkers));
        } else if (line.size() > digestMarkers && StartsWith(line, kDigestStart) && EndsWith(line, kDigestEnd)) {
            // A value too long for the record can match no digest: it counts as none.
            const std::string value = line.substr(std::strlen(kDigestStart), line.size() - digestMarkers);
            // A later digest line replaces an earlier one, even when it is too long and so leaves
            // the value empty. LocateProduct refuses an empty value.
            record->digestValue = value.size() <= kDigestValueCapacity ? value : std::string();
        }
    }
}

size_t Base64Encode(std::string* out, const uint8_t* bytes, size_t count)
{
    // One character more than the text needs, because EVP_EncodeBlock also writes a terminating
    // zero. For 32 bytes that is 34 / 3 * 4 + 1 = 45, cut to 44 afterwards; a count of 0 ends as
    // an empty string.
    out->assign((count + 2) / 3 * 4 + 1, '\0');
    const int n = count ? EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out->data()), bytes, int(count)) : 0;
    out->resize(size_t(n > 0 ? n : 0));
    return out->size();
}

void HashFileWithResourceFork(EVP_MD_CTX* sha256, const std::string& path)
{
    std::unique_ptr<std::FILE, FileClose> f(std::fopen(path.c_str(), "rb"));
    // When the main file does not open, its companion is not tried either.
    if (!f) return;
    std::vector<uint8_t> buffer(kHashReadSize);
    const auto feed = [&](std::FILE* file) {
        for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;) EVP_DigestUpdate(sha256, buffer.data(), n);
    };
    feed(f.get());
    f.reset(std::fopen((path + "_rsrc").c_str(), "rb"));
    if (f) feed(f.get());
}

bool LocateProduct(const std::string& name, const std::string& productPath, const CodeSignOptions& options,
                   bool* isBundle)
{
    // 1. The folder the product and its digest live in.
    *isBundle = true;
    // The last part of productPath only marks where the folder ends; the file names below are
    // built from name. *isBundle stays true on every refusal, so it tells something only when the
    // result is true.
    const size_t slash = productPath.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string folder = productPath.substr(0, slash);
    // 2. The signed digest and what it names.
    std::string text;
    if (!ReadProductDigest(folder, &text, options)) return false;
    ParsedDigest digest;
    ParseDigestDocument(&digest, text);
    if (digest.files.empty()) return false;
    // 3. The two places the product may be.
    std::unique_ptr<EVP_MD_CTX, MdFree> sha(EVP_MD_CTX_new());
    if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1) return false;
    // With folder "/p" and name "Tool" the candidates are "/p/Tool" and
    // "/p/Tool.app/Contents/MacOS/Tool".
    const std::string plain = folder + "/" + name;
    const std::string bundle = folder + "/" + name + ".app/Contents/MacOS/" + name;
    // 4. Every named file in order, with its companion.
    bool namesPlain = false, namesBundle = false;
    // All files feed one running hash, so the order of the names in the document is part of the
    // result.
    for (const std::string& file : digest.files) {
        const std::string path = folder + "/" + file;
        // Paths are compared as text: a document that names "./Tool" has that file hashed, but it
        // does not count as the plain product.
        if (path == plain) namesPlain = true;
        else if (path == bundle) namesBundle = true;
        HashFileWithResourceFork(sha.get(), path);
    }
    // 5. The digest as the document writes it.
    uint8_t value[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(sha.get(), value, &size) != 1) return false;
    std::string encoded;
    // The comparison is made in Base64, so the document must use the same padded form: 44
    // characters for the 32 bytes of SHA-256.
    Base64Encode(&encoded, value, size);
    // 6. It matches, and exactly one of the two places was named.
    if (digest.digestValue.empty() || digest.digestValue != encoded || namesPlain == namesBundle) return false;
    *isBundle = namesBundle;
    return true;
}
