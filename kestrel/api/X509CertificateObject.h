// The server certificate of a secure socket as scripts read it (X509Certificate) and the names
// in it (X500DistinguishedName). Each object forwards its members to a delegate the player's
// component factory makes; the delegates read the socket's live connection on every access:
// once the socket has closed, the same objects answer 0 and null.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gc/RCObject.h"
#include "kestrel/api/NativeClassOf.h"
#include "vm/core/ScriptObject.h"

namespace corvex {
class ByteArrayObject;
class GC;
class MethodEnv;
class String;
}  // namespace corvex

class PlayerToplevel;

namespace kestrel_api {

class SocketObject;

// What a certificate object reads: the secure socket whose connection holds the certificate
// (counted), set when the socket's serverCertificate getter makes the object.
class X509CertificateDelegate : public corvex::RCObject {
public:
    static constexpr uint32_t kAllocFlags = corvex::GCAllocFlags::Zero | corvex::GCAllocFlags::ContainsPointers |
                                            corvex::GCAllocFlags::Finalized | corvex::GCAllocFlags::RefCounted |
                                            corvex::GCAllocFlags::ExactlyTraced;

    explicit X509CertificateDelegate(PlayerToplevel* toplevel);
    ~X509CertificateDelegate() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    void SetSource(SocketObject* source);
    SocketObject* source() const { return m_source; }
    PlayerToplevel* toplevel() const { return m_toplevel; }

    virtual int32_t GetVersion(corvex::MethodEnv* env);
    virtual corvex::String* GetSerialNumber(corvex::MethodEnv* env);
    virtual corvex::String* GetSignatureAlgorithmOID(corvex::MethodEnv* env);
    virtual corvex::ByteArrayObject* GetSignatureAlgorithmParams(corvex::MethodEnv* env);
    virtual corvex::ScriptObject* GetIssuer(corvex::MethodEnv* env);
    virtual corvex::ScriptObject* GetValidNotBefore(corvex::MethodEnv* env);
    virtual corvex::ScriptObject* GetValidNotAfter(corvex::MethodEnv* env);
    virtual corvex::ScriptObject* GetSubject(corvex::MethodEnv* env);
    virtual corvex::String* GetSubjectPublicKeyAlgorithmOID(corvex::MethodEnv* env);
    virtual corvex::String* GetSubjectPublicKey(corvex::MethodEnv* env);
    virtual corvex::String* GetIssuerUniqueID(corvex::MethodEnv* env);
    virtual corvex::String* GetSubjectUniqueID(corvex::MethodEnv* env);
    virtual corvex::ByteArrayObject* GetEncoded(corvex::MethodEnv* env);

private:
    corvex::ScriptObject* Name(corvex::MethodEnv* env, bool subject);

    PlayerToplevel* m_toplevel;
    SocketObject* m_source = nullptr;
};

// What a distinguished-name object reads: the socket (counted) and which of its certificate's
// names, 0 the issuer's, 1 the subject's.
class X500NameDelegate : public corvex::RCObject {
public:
    static constexpr uint32_t kAllocFlags = X509CertificateDelegate::kAllocFlags;

    X500NameDelegate() = default;
    ~X500NameDelegate() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    virtual void SetSource(SocketObject* source, int32_t which);
    virtual corvex::String* GetCommonName(corvex::MethodEnv* env);
    virtual corvex::String* GetOrganizationName(corvex::MethodEnv* env);
    virtual corvex::String* GetOrganizationalUnitName(corvex::MethodEnv* env);
    virtual corvex::String* GetLocalityName(corvex::MethodEnv* env);
    virtual corvex::String* GetStateOrProvinceName(corvex::MethodEnv* env);
    virtual corvex::String* GetCountryName(corvex::MethodEnv* env);
    virtual corvex::String* ToString(corvex::MethodEnv* env);

    SocketObject* source() const { return m_source; }
    int32_t which() const { return m_which; }

private:
    SocketObject* m_source = nullptr;
    int32_t m_which = 0;
};

// A script object that keeps the delegate its members forward to (counted).
template <class Delegate> class ForwardingObject : public corvex::ScriptObject {
public:
    ForwardingObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : ScriptObject(vtable, delegate) {}
    ~ForwardingObject() override { m_delegate = nullptr; }
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

protected:
    Delegate* m_delegate = nullptr;
};

extern template class ForwardingObject<X509CertificateDelegate>;
extern template class ForwardingObject<X500NameDelegate>;

class X509CertificateObject : public ForwardingObject<X509CertificateDelegate> {
public:
    using ForwardingObject::ForwardingObject;

    // A new certificate object for the socket's connection.
    static X509CertificateObject* make(corvex::MethodEnv* env, SocketObject* source);
    // Made by the player's component factory on first use.
    X509CertificateDelegate* delegate();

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

class X500DistinguishedNameObject : public ForwardingObject<X500NameDelegate> {
public:
    using ForwardingObject::ForwardingObject;

    // Made by the player's component factory on first use.
    X500NameDelegate* delegate();

    static corvex::String* get_commonName(corvex::MethodEnv* env, X500DistinguishedNameObject* self);
    static corvex::String* get_organizationName(corvex::MethodEnv* env, X500DistinguishedNameObject* self);
    static corvex::String* get_organizationalUnitName(corvex::MethodEnv* env, X500DistinguishedNameObject* self);
    static corvex::String* get_localityName(corvex::MethodEnv* env, X500DistinguishedNameObject* self);
    static corvex::String* get_stateOrProvinceName(corvex::MethodEnv* env, X500DistinguishedNameObject* self);
    static corvex::String* get_countryName(corvex::MethodEnv* env, X500DistinguishedNameObject* self);
    static corvex::String* toString(corvex::MethodEnv* env, X500DistinguishedNameObject* self);
};

using X509CertificateClass = NativeClassOf<X509CertificateObject>;
using X500DistinguishedNameClass = NativeClassOf<X500DistinguishedNameObject>;

}  // namespace kestrel_api
