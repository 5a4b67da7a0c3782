#include "kestrel/api/X509CertificateObject.h"

#include <openssl/x509.h>

#include <ctime>
#include <string>

#include "core/KestrelString.h"
#include "gc/GC.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/SocketObject.h"
#include "kestrel/avm1/XMLSocketLink.h"
#include "kestrel/platform/generic/PeerCertificate.h"
#include "vm/builtins/ByteArrayObject.h"
#include "vm/builtins/DateClass.h"
#include "vm/builtins/DateObject.h"
#include "vm/builtins/String.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// Runs `read` with the source socket's certificate, or with null when there is none now.
template <class F> void WithCertificate(const CertificateSource* self, F read) {
    avm1::XMLSocketChannel* channel = self->source() ? self->source()->channel() : nullptr;
    if (!channel) {
        read(nullptr);
        return;
    }
    channel->WithPeerCertificate([&](x509_st* cert) { read(cert); });
}

String* Text(MethodEnv* env, const std::string& text) {
    return text.empty() ? nullptr : env->core()->newStringUTF8(text.c_str(), int32_t(text.size()));
}

// Bytes as lowercase hexadecimal, first byte first; null for none.
String* Hex(MethodEnv* env, bool (*field)(X509*, peercert::Bytes*), const CertificateSource* self) {
    std::string text;
    WithCertificate(self, [&](X509* cert) {
        peercert::Bytes bytes;
        if (cert && field(cert, &bytes))
            text = KestrelString::KestrelStringFromHexBytes(bytes.data(), int32_t(bytes.size())).c_str();
    });
    return Text(env, text);
}

ByteArrayObject* Bytes(MethodEnv* env, bool (*field)(X509*, peercert::Bytes*), const CertificateSource* self) {
    peercert::Bytes bytes;
    bool read = false;
    WithCertificate(self, [&](X509* cert) { read = cert && field(cert, &bytes); });
    if (!read) return nullptr;
    auto* array = static_cast<ByteArrayObject*>(env->toplevel()->builtinClass(Toplevel::kByteArrayClass)->constructObject());
    if (!bytes.empty()) array->byteArray().write(bytes.data(), uint32_t(bytes.size()));
    array->byteArray().position = 0;
    return array;
}

// The broken-down UTC time as a Date of that instant; null without a certificate.
ScriptObject* Date(MethodEnv* env, std::tm (*field)(X509*), const CertificateSource* self) {
    bool have = false;
    std::tm when{};
    WithCertificate(self, [&](X509* cert) {
        if (!cert) return;
        have = true;
        when = field(cert);
    });
    if (!have) return nullptr;
    const double ms = double(timegm(&when)) * 1000.0;
    auto* dates = static_cast<DateClass*>(env->toplevel()->builtinClass(DateClass::kClassNumber));
    return dates->newDate(ms);
}

String* Oid(MethodEnv* env, std::string (*field)(X509*), const CertificateSource* self) {
    std::string text;
    WithCertificate(self, [&](X509* cert) {
        if (cert) text = field(cert);
    });
    return Text(env, text);
}

ScriptObject* Name(MethodEnv* env, X509CertificateObject* self, bool subject) {
    bool has = false;
    WithCertificate(self, [&](X509* cert) {
        has = cert && (subject ? X509_get_subject_name(cert) : X509_get_issuer_name(cert));
    });
    if (!has) return nullptr;
    ClassClosure* cls = Top(env)->findClassByName("kestrel.security.X500DistinguishedName");
    if (!cls) return nullptr;
    auto* name = static_cast<X500DistinguishedNameObject*>(cls->ivtable()->createInstance(cls));
    name->setSource(self->source());
    name->setName(subject);
    return name;
}

String* Attribute(MethodEnv* env, X500DistinguishedNameObject* self, bool subject, peercert::NameAttribute which) {
    std::string text;
    WithCertificate(self, [&](X509* cert) {
        if (cert) text = peercert::Attribute(cert, subject, which);
    });
    return Text(env, text);
}

}  // namespace

bool CertificateSource::gcTrace(GC* gc, size_t cursor) {
    if (cursor == 0) gc->markItem(m_source);
    return ScriptObject::gcTrace(gc, cursor);
}

void CertificateSource::setSource(SocketObject* source) { GC::writeBarrier(gc(), this, &m_source, source); }

X509CertificateObject* X509CertificateObject::make(MethodEnv* env, SocketObject* source) {
    ClassClosure* cls = Top(env)->findClassByName("kestrel.security.X509Certificate");
    if (!cls) return nullptr;
    auto* made = static_cast<X509CertificateObject*>(cls->ivtable()->createInstance(cls));
    made->setSource(source);
    return made;
}

int32_t X509CertificateObject::get_version(MethodEnv*, X509CertificateObject* self) {
    int32_t version = 0;
    WithCertificate(self, [&](X509* cert) {
        if (cert) version = peercert::Version(cert);
    });
    return version;
}

String* X509CertificateObject::get_serialNumber(MethodEnv* env, X509CertificateObject* self) {
    return Hex(env, peercert::SerialNumber, self);
}
String* X509CertificateObject::get_signatureAlgorithmOID(MethodEnv* env, X509CertificateObject* self) {
    return Oid(env, peercert::SignatureAlgorithmOid, self);
}
ByteArrayObject* X509CertificateObject::get_signatureAlgorithmParams(MethodEnv* env, X509CertificateObject* self) {
    return Bytes(env, peercert::SignatureAlgorithmParams, self);
}
ScriptObject* X509CertificateObject::get_issuer(MethodEnv* env, X509CertificateObject* self) {
    return Name(env, self, false);
}
ScriptObject* X509CertificateObject::get_validNotBefore(MethodEnv* env, X509CertificateObject* self) {
    return Date(env, peercert::ValidNotBefore, self);
}
ScriptObject* X509CertificateObject::get_validNotAfter(MethodEnv* env, X509CertificateObject* self) {
    return Date(env, peercert::ValidNotAfter, self);
}
ScriptObject* X509CertificateObject::get_subject(MethodEnv* env, X509CertificateObject* self) {
    return Name(env, self, true);
}
String* X509CertificateObject::get_subjectPublicKeyAlgorithmOID(MethodEnv* env, X509CertificateObject* self) {
    return Oid(env, peercert::SubjectPublicKeyAlgorithmOid, self);
}
String* X509CertificateObject::get_subjectPublicKey(MethodEnv* env, X509CertificateObject* self) {
    return Hex(env, peercert::SubjectPublicKey, self);
}
String* X509CertificateObject::get_issuerUniqueID(MethodEnv* env, X509CertificateObject* self) {
    return Hex(env, peercert::IssuerUniqueId, self);
}
String* X509CertificateObject::get_subjectUniqueID(MethodEnv* env, X509CertificateObject* self) {
    return Hex(env, peercert::SubjectUniqueId, self);
}
ByteArrayObject* X509CertificateObject::get_encoded(MethodEnv* env, X509CertificateObject* self) {
    return Bytes(env, peercert::Encoded, self);
}

String* X500DistinguishedNameObject::get_commonName(MethodEnv* env, X500DistinguishedNameObject* self) {
    return Attribute(env, self, self->m_subject, peercert::NameAttribute::kCommonName);
}
String* X500DistinguishedNameObject::get_organizationName(MethodEnv* env, X500DistinguishedNameObject* self) {
    return Attribute(env, self, self->m_subject, peercert::NameAttribute::kOrganization);
}
String* X500DistinguishedNameObject::get_organizationalUnitName(MethodEnv* env, X500DistinguishedNameObject* self) {
    return Attribute(env, self, self->m_subject, peercert::NameAttribute::kOrganizationalUnit);
}
String* X500DistinguishedNameObject::get_localityName(MethodEnv* env, X500DistinguishedNameObject* self) {
    return Attribute(env, self, self->m_subject, peercert::NameAttribute::kLocality);
}
String* X500DistinguishedNameObject::get_stateOrProvinceName(MethodEnv* env, X500DistinguishedNameObject* self) {
    return Attribute(env, self, self->m_subject, peercert::NameAttribute::kStateOrProvince);
}
String* X500DistinguishedNameObject::get_countryName(MethodEnv* env, X500DistinguishedNameObject* self) {
    return Attribute(env, self, self->m_subject, peercert::NameAttribute::kCountry);
}
String* X500DistinguishedNameObject::toString(MethodEnv* env, X500DistinguishedNameObject* self) {
    std::string text;
    WithCertificate(self, [&](X509* cert) {
        if (cert) text = peercert::NameText(cert, self->m_subject);
    });
    return Text(env, text);
}

}  // namespace kestrel_api
