#pragma once
// The signature check of what the player fetches from the maker and then trusts (add-in product
// packages and their digest documents) against one trust certificate, and the digest that proves
// which files on disk make up an installed product. OpenSSL does the cryptography.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PlatformGlobals;
typedef struct evp_md_ctx_st EVP_MD_CTX;

// Where a check's trust certificate comes from and whether its outcome is logged.
struct CodeSignOptions {
    // A DER certificate file; empty: the certificate built into the program.
    std::string rootCertificate;
    // Each outcome goes to "codesign.txt" in the log folder.
    bool logOutcome = false;
};
// The administrator's "CodeSignRootCert" and "CodeSignLogFile"; defaults without globals.
CodeSignOptions CodeSignOptionsOf(const PlatformGlobals* globals);

// How a check ended, one log message each (VerifyOutcomeMessage).
enum class VerifyOutcome {
    kVerified,
    kSignedBufferFailed,
    kContentBufferFailed,
    kCertificateFileFailed,
    kBuiltInCertificateFailed,
    kCertificateNotDer,
    kStoreFailed,
    kAddCertificateFailed,
    kMessageNotDer,
    kSignatureInvalid,
    kAllocationFailed,
};
const char* VerifyOutcomeMessage(VerifyOutcome outcome);

// The built-in trust certificate (DER).
const std::vector<uint8_t>& BuiltInTrustCertificate();

// Checks a DER PKCS#7 signed message that carries its content against the options' trust
// certificate; on success `content` holds the signed content, else it is empty. The outcome is
// logged when the options ask for it.
bool VerifyMessage(const uint8_t* bytes, size_t length, std::vector<uint8_t>* content, const CodeSignOptions& options,
                   VerifyOutcome* outcome = nullptr);

// The product folder's "digest.s", checked: its content in `text`. False leaves `text` alone.
bool ReadProductDigest(const std::string& folder, std::string* text, const CodeSignOptions& options);

// What a digest document names: the files, in its order, and the last expected digest given.
struct ParsedDigest {
    std::vector<std::string> files;
    std::string digestValue;
};
void ParseDigestDocument(ParsedDigest* record, const std::string& text);

// Standard Base64 with padding into `out`; the number of characters.
size_t Base64Encode(std::string* out, const uint8_t* bytes, size_t count);

// Feeds the file's bytes, then its "_rsrc" companion's when it has one, to the SHA-256 state;
// a file that does not open adds nothing.
void HashFileWithResourceFork(EVP_MD_CTX* sha256, const std::string& path);

// The product's files on disk match its signed digest, which names exactly one of its plain
// file (productPath) and its bundle's executable (productPath.app/Contents/MacOS/NAME);
// isBundle tells which.
bool LocateProduct(const std::string& name, const std::string& productPath, const CodeSignOptions& options,
                   bool* isBundle);
