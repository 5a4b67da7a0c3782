// The server certificate of a secure socket as scripts read it (X509Certificate) and the names
// in it (X500DistinguishedName). Both read the socket's live connection on every access: once
// the socket has closed, the same objects answer 0 and null.
#pragma once

#include <cstdint>

#include "kestrel/api/NativeClassOf.h"
#include "vm/core/ScriptObject.h"

namespace corvex {
class ByteArrayObject;
class MethodEnv;
class String;
}  // namespace corvex

namespace kestrel_api {

class SocketObject;

// The object that reaches the socket's certificate: the socket, counted by the collector.
class CertificateSource : public corvex::ScriptObject {
public:
    CertificateSource(corvex::VTable* vtable, corvex::ScriptObject* delegate) : ScriptObject(vtable, delegate) {}
    ~CertificateSource() override { m_source = nullptr; }
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    void setSource(SocketObject* source);
    SocketObject* source() const { return m_source; }

private:
    SocketObject* m_source = nullptr;
};

class X509CertificateObject : public CertificateSource {
public:
    using CertificateSource::CertificateSource;

    // A new certificate object for the socket's connection.
    static X509CertificateObject* make(corvex::MethodEnv* env, SocketObject* source);

    static int32_t get_version(corvex::MethodEnv* env, X509CertificateObject* self);
    static corvex::String* get_serialNumber(corvex::MethodEnv* env, X509CertificateObject* self);
    static corvex::String* get_signatureAlgorithmOID(corvex::MethodEnv* env, X509CertificateObject* self);
    static corvex::ByteArrayObject* get_signatureAlgorithmParams(corvex::MethodEnv* env, X509CertificateObject* self);
    static corvex::ScriptObject* get_issuer(corvex::MethodEnv* env, X509CertificateObject* self);
    static corvex::ScriptObject* get_validNotBefore(corvex::MethodEnv* env, X509CertificateObject* self);
    static corvex::ScriptObject* get_validNotAfter(corvex::MethodEnv* env, X509CertificateObject* self);
    static corvex::ScriptObject* get_subject(corvex::MethodEnv* env, X509CertificateObject* self);
    static corvex::String* get_subjectPublicKeyAlgorithmOID(corvex::MethodEnv* env, X509CertificateObject* self);
    static corvex::String* get_subjectPublicKey(corvex::MethodEnv* env, X509CertificateObject* self);
    static corvex::String* get_issuerUniqueID(corvex::MethodEnv* env, X509CertificateObject* self);
    static corvex::String* get_subjectUniqueID(corvex::MethodEnv* env, X509CertificateObject* self);
    static corvex::ByteArrayObject* get_encoded(corvex::MethodEnv* env, X509CertificateObject* self);
};

class X500DistinguishedNameObject : public CertificateSource {
public:
    using CertificateSource::CertificateSource;

    // The issuer's name (subject false) or the subject's of the socket's certificate.
    void setName(bool subject) { m_subject = subject; }

    static corvex::String* get_commonName(corvex::MethodEnv* env, X500DistinguishedNameObject* self);
    static corvex::String* get_organizationName(corvex::MethodEnv* env, X500DistinguishedNameObject* self);
    static corvex::String* get_organizationalUnitName(corvex::MethodEnv* env, X500DistinguishedNameObject* self);
    static corvex::String* get_localityName(corvex::MethodEnv* env, X500DistinguishedNameObject* self);
    static corvex::String* get_stateOrProvinceName(corvex::MethodEnv* env, X500DistinguishedNameObject* self);
    static corvex::String* get_countryName(corvex::MethodEnv* env, X500DistinguishedNameObject* self);
    static corvex::String* toString(corvex::MethodEnv* env, X500DistinguishedNameObject* self);

private:
    bool m_subject = false;
};

using X509CertificateClass = NativeClassOf<X509CertificateObject>;
using X500DistinguishedNameClass = NativeClassOf<X500DistinguishedNameObject>;

}  // namespace kestrel_api
