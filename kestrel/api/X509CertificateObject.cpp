/*
 * Reads fields out of a socket's peer certificate and turns them into script values. A getter
 * passes from the script object to its delegate, and from there to a helper that borrows the
 * certificate through WithCertificate, copies one field into a local and builds the script value
 * after the callback has ended. No certificate pointer outlives a callback; delegates hold the
 * socket instead. SetSource therefore has to come before the getters can answer anything but 0 or
 * null. Issuer and subject come back as further objects that hold the same socket and a number for
 * which name to read.
 */
#include "kestrel/api/X509CertificateObject.h"

#include <openssl/x509.h>

#include <ctime>
#include <string>

#include "core/KestrelString.h"
#include "gc/GC.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerComponentFactory.h"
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

// Runs `read` with the socket's certificate, or with null when there is none now.
template <class F> void WithCertificate(SocketObject* source, F read) {
    // Callers capture their locals by reference and use them as soon as this returns, so the read
    // has to be finished by then. It runs with null when the socket or its channel is missing, so
    // each callback tests the certificate before touching it.
    avm1::XMLSocketChannel* channel = source ? source->channel() : nullptr;
    if (!channel) {
        read(nullptr);
        return;
    }
    channel->WithPeerCertificate([&](x509_st* cert) { read(cert); });
}

// Empty text becomes null, so a script can't tell a missing certificate from a field that is
// absent or empty.
String* Text(MethodEnv* env, const std::string& text) {
    return text.empty() ? nullptr : env->core()->newStringUTF8(text.c_str(), int32_t(text.size()));
}

// Bytes as lowercase hexadecimal, first byte first; null for none.
String* Hex(MethodEnv* env, bool (*field)(X509*, peercert::Bytes*), SocketObject* source) {
    // A field function that returns false leaves the text empty, and so does one that yields no
    // bytes: both end as null. The two bytes 0x0A 0xFF would give "0aff".
    std::string text;
    WithCertificate(source, [&](X509* cert) {
        peercert::Bytes bytes;
        if (cert && field(cert, &bytes))
            text = KestrelString::KestrelStringFromHexBytes(bytes.data(), int32_t(bytes.size())).c_str();
    });
    return Text(env, text);
}

// Unlike Hex, this keeps the field's success apart from its length: a field read with zero bytes
// gives an empty array, and only a failed read or a missing certificate gives null. The array is a
// fresh copy on each call, so a script that writes to it changes nothing here.
ByteArrayObject* Bytes(MethodEnv* env, bool (*field)(X509*, peercert::Bytes*), SocketObject* source) {
    peercert::Bytes bytes;
    bool read = false;
    WithCertificate(source, [&](X509* cert) { read = cert && field(cert, &bytes); });
    if (!read) return nullptr;
    auto* array = static_cast<ByteArrayObject*>(env->toplevel()->builtinClass(Toplevel::kByteArrayClass)->constructObject());
    if (!bytes.empty()) array->byteArray().write(bytes.data(), uint32_t(bytes.size()));
    // Puts the position at the start, so that a script's first read gets the first byte.
    array->byteArray().position = 0;
    return array;
}

// The broken-down UTC time as a Date of that instant; null without a certificate.
ScriptObject* Date(MethodEnv* env, std::tm (*field)(X509*), SocketObject* source) {
    // A separate flag is needed because a zeroed time can't be told from a real answer of the
    // field function.
    bool have = false;
    std::tm when{};
    WithCertificate(source, [&](X509* cert) {
        if (!cert) return;
        have = true;
        when = field(cert);
    });
    if (!have) return nullptr;
    // timegm takes the fields as UTC, where mktime would shift them by the machine's time zone.
    // Dates count milliseconds, hence the factor: 2 January 1970, 00:00:00 is 86400 seconds and
    // becomes 86400000.
    const double ms = double(timegm(&when)) * 1000.0;
    auto* dates = static_cast<DateClass*>(env->toplevel()->builtinClass(DateClass::kClassNumber));
    return dates->newDate(ms);
}

String* Oid(MethodEnv* env, std::string (*field)(X509*), SocketObject* source) {
    std::string text;
    WithCertificate(source, [&](X509* cert) {
        if (cert) text = field(cert);
    });
    return Text(env, text);
}

// Only 1 selects the subject's name; any other value of which() reads the issuer's.
String* Attribute(MethodEnv* env, const X500NameDelegate* name, peercert::NameAttribute which) {
    std::string text;
    WithCertificate(name->source(), [&](X509* cert) {
        if (cert) text = peercert::Attribute(cert, name->which() == 1, which);
    });
    return Text(env, text);
}

// The cast relies on these objects living in a player's core, since the factory is looked up from
// it.
const PlayerComponentFactory& FactoryOf(ScriptObject* object) {
    return PlayerComponentFactory::Of(static_cast<PlayerAvmCore*>(object->core()));
}

}  // namespace

X509CertificateDelegate::X509CertificateDelegate(PlayerToplevel* toplevel) : m_toplevel(toplevel) {}

X509CertificateDelegate::~X509CertificateDelegate() { m_source = nullptr; }

// The single traced pointer is marked in one call, so the cursor is not used.
bool X509CertificateDelegate::gcTrace(GC* gc, size_t) {
    gc->markItem(m_source);
    return false;
}

// The store goes through the write barrier because the socket is counted and collected; a plain
// assignment would leave the collector unaware of the new reference.
void X509CertificateDelegate::SetSource(SocketObject* source) { GC::writeBarrierRC(&m_source, source); }

// The 0 set beforehand is what a script sees when there is no certificate.
int32_t X509CertificateDelegate::GetVersion(MethodEnv*) {
    int32_t version = 0;
    WithCertificate(m_source, [&](X509* cert) {
        if (cert) version = peercert::Version(cert);
    });
    return version;
}

String* X509CertificateDelegate::GetSerialNumber(MethodEnv* env) { return Hex(env, peercert::SerialNumber, m_source); }
String* X509CertificateDelegate::GetSignatureAlgorithmOID(MethodEnv* env) {
    return Oid(env, peercert::SignatureAlgorithmOid, m_source);
}
ByteArrayObject* X509CertificateDelegate::GetSignatureAlgorithmParams(MethodEnv* env) {
    return Bytes(env, peercert::SignatureAlgorithmParams, m_source);
}
ScriptObject* X509CertificateDelegate::GetIssuer(MethodEnv* env) { return Name(env, false); }
ScriptObject* X509CertificateDelegate::GetValidNotBefore(MethodEnv* env) {
    return Date(env, peercert::ValidNotBefore, m_source);
}
ScriptObject* X509CertificateDelegate::GetValidNotAfter(MethodEnv* env) {
    return Date(env, peercert::ValidNotAfter, m_source);
}
ScriptObject* X509CertificateDelegate::GetSubject(MethodEnv* env) { return Name(env, true); }
String* X509CertificateDelegate::GetSubjectPublicKeyAlgorithmOID(MethodEnv* env) {
    return Oid(env, peercert::SubjectPublicKeyAlgorithmOid, m_source);
}
String* X509CertificateDelegate::GetSubjectPublicKey(MethodEnv* env) {
    return Hex(env, peercert::SubjectPublicKey, m_source);
}
String* X509CertificateDelegate::GetIssuerUniqueID(MethodEnv* env) { return Hex(env, peercert::IssuerUniqueId, m_source); }
String* X509CertificateDelegate::GetSubjectUniqueID(MethodEnv* env) {
    return Hex(env, peercert::SubjectUniqueId, m_source);
}
ByteArrayObject* X509CertificateDelegate::GetEncoded(MethodEnv* env) { return Bytes(env, peercert::Encoded, m_source); }

// The certificate is only asked whether it has the name. OpenSSL returns a pointer into the
// certificate itself, which must not be kept past the callback, so the new object gets the socket
// and looks the name up again on each read. Every call makes a new object, so two reads of the
// same name are not the same object to a script.
ScriptObject* X509CertificateDelegate::Name(MethodEnv* env, bool subject) {
    bool has = false;
    WithCertificate(m_source, [&](X509* cert) {
        has = cert && (subject ? X509_get_subject_name(cert) : X509_get_issuer_name(cert));
    });
    if (!has) return nullptr;
    // The class is looked up by name, and null is returned when it isn't found. The cast below
    // depends on that class making X500DistinguishedNameObject instances.
    ClassClosure* cls = Top(env)->findClassByName("kestrel.security.X500DistinguishedName");
    if (!cls) return nullptr;
    auto* name = static_cast<X500DistinguishedNameObject*>(cls->ivtable()->createInstance(cls));
    // The source is set before the object is handed out; until then its getters would answer null.
    name->delegate()->SetSource(m_source, subject ? 1 : 0);
    return name;
}

X500NameDelegate::~X500NameDelegate() { m_source = nullptr; }

bool X500NameDelegate::gcTrace(GC* gc, size_t) {
    gc->markItem(m_source);
    return false;
}

// Socket and selector are set together, as the selector means nothing without the certificate it
// picks from.
void X500NameDelegate::SetSource(SocketObject* source, int32_t which) {
    GC::writeBarrierRC(&m_source, source);
    m_which = which;
}

String* X500NameDelegate::GetCommonName(MethodEnv* env) {
    return Attribute(env, this, peercert::NameAttribute::kCommonName);
}
String* X500NameDelegate::GetOrganizationName(MethodEnv* env) {
    return Attribute(env, this, peercert::NameAttribute::kOrganization);
}
String* X500NameDelegate::GetOrganizationalUnitName(MethodEnv* env) {
    return Attribute(env, this, peercert::NameAttribute::kOrganizationalUnit);
}
String* X500NameDelegate::GetLocalityName(MethodEnv* env) {
    return Attribute(env, this, peercert::NameAttribute::kLocality);
}
String* X500NameDelegate::GetStateOrProvinceName(MethodEnv* env) {
    return Attribute(env, this, peercert::NameAttribute::kStateOrProvince);
}
String* X500NameDelegate::GetCountryName(MethodEnv* env) {
    return Attribute(env, this, peercert::NameAttribute::kCountry);
}
// Gives the whole name as one text, chosen by the same test for 1 as the single attributes in
// Attribute.
String* X500NameDelegate::ToString(MethodEnv* env) {
    std::string text;
    WithCertificate(m_source, [&](X509* cert) {
        if (cert) text = peercert::NameText(cert, m_which == 1);
    });
    return Text(env, text);
}

// Tracing may come in several steps with a rising cursor. The delegate is marked on the first one
// only, and each step is passed on to the base class, whose answer is returned.
template <class Delegate> bool ForwardingObject<Delegate>::gcTrace(GC* gc, size_t cursor) {
    if (cursor == 0) gc->markItem(m_delegate);
    return ScriptObject::gcTrace(gc, cursor);
}

// The header declares these two instantiations extern and leaves gcTrace without a body, so they
// have to be made here, after its definition. Without them, users of the header would fail to
// link; a new delegate type needs its own pair of lines.
template class ForwardingObject<X509CertificateDelegate>;
template class ForwardingObject<X500NameDelegate>;

// Later calls return the same delegate, so a source set on it stays in force for every getter. The
// delegate's getters are virtual, which lets the factory supply a derived one.
X509CertificateDelegate* X509CertificateObject::delegate() {
    if (!m_delegate)
        GC::writeBarrierRC(&m_delegate, FactoryOf(this).CreateX509CertificateDelegate(
                                            gc(), static_cast<PlayerToplevel*>(toplevel())));
    return m_delegate;
}

// Whether the socket has a certificate at this moment is not checked: null comes back only when
// the class isn't found. With no certificate the object is still made, and its getters answer 0 or
// null.
X509CertificateObject* X509CertificateObject::make(MethodEnv* env, SocketObject* source) {
    ClassClosure* cls = Top(env)->findClassByName("kestrel.security.X509Certificate");
    if (!cls) return nullptr;
    auto* made = static_cast<X509CertificateObject*>(cls->ivtable()->createInstance(cls));
    made->delegate()->SetSource(source);
    return made;
}

// The natives are static and get their object as self. They cache nothing, so two reads of one
// property can differ when the connection ends between them.
int32_t X509CertificateObject::get_version(MethodEnv* env, X509CertificateObject* self) {
    return self->delegate()->GetVersion(env);
}
String* X509CertificateObject::get_serialNumber(MethodEnv* env, X509CertificateObject* self) {
    return self->delegate()->GetSerialNumber(env);
}
String* X509CertificateObject::get_signatureAlgorithmOID(MethodEnv* env, X509CertificateObject* self) {
    return self->delegate()->GetSignatureAlgorithmOID(env);
}
ByteArrayObject* X509CertificateObject::get_signatureAlgorithmParams(MethodEnv* env, X509CertificateObject* self) {
    return self->delegate()->GetSignatureAlgorithmParams(env);
}
ScriptObject* X509CertificateObject::get_issuer(MethodEnv* env, X509CertificateObject* self) {
    return self->delegate()->GetIssuer(env);
}
ScriptObject* X509CertificateObject::get_validNotBefore(MethodEnv* env, X509CertificateObject* self) {
    return self->delegate()->GetValidNotBefore(env);
}
ScriptObject* X509CertificateObject::get_validNotAfter(MethodEnv* env, X509CertificateObject* self) {
    return self->delegate()->GetValidNotAfter(env);
}
ScriptObject* X509CertificateObject::get_subject(MethodEnv* env, X509CertificateObject* self) {
    return self->delegate()->GetSubject(env);
}
String* X509CertificateObject::get_subjectPublicKeyAlgorithmOID(MethodEnv* env, X509CertificateObject* self) {
    return self->delegate()->GetSubjectPublicKeyAlgorithmOID(env);
}
String* X509CertificateObject::get_subjectPublicKey(MethodEnv* env, X509CertificateObject* self) {
    return self->delegate()->GetSubjectPublicKey(env);
}
String* X509CertificateObject::get_issuerUniqueID(MethodEnv* env, X509CertificateObject* self) {
    return self->delegate()->GetIssuerUniqueID(env);
}
String* X509CertificateObject::get_subjectUniqueID(MethodEnv* env, X509CertificateObject* self) {
    return self->delegate()->GetSubjectUniqueID(env);
}
ByteArrayObject* X509CertificateObject::get_encoded(MethodEnv* env, X509CertificateObject* self) {
    return self->delegate()->GetEncoded(env);
}

// A name object that was never given a source still gets a delegate here; with a null socket and
// selector 0 its texts are all null.
X500NameDelegate* X500DistinguishedNameObject::delegate() {
    if (!m_delegate) GC::writeBarrierRC(&m_delegate, FactoryOf(this).CreateX500NameDelegate(gc()));
    return m_delegate;
}

String* X500DistinguishedNameObject::get_commonName(MethodEnv* env, X500DistinguishedNameObject* self) {
    return self->delegate()->GetCommonName(env);
}
String* X500DistinguishedNameObject::get_organizationName(MethodEnv* env, X500DistinguishedNameObject* self) {
    return self->delegate()->GetOrganizationName(env);
}
String* X500DistinguishedNameObject::get_organizationalUnitName(MethodEnv* env, X500DistinguishedNameObject* self) {
    return self->delegate()->GetOrganizationalUnitName(env);
}
String* X500DistinguishedNameObject::get_localityName(MethodEnv* env, X500DistinguishedNameObject* self) {
    return self->delegate()->GetLocalityName(env);
}
String* X500DistinguishedNameObject::get_stateOrProvinceName(MethodEnv* env, X500DistinguishedNameObject* self) {
    return self->delegate()->GetStateOrProvinceName(env);
}
String* X500DistinguishedNameObject::get_countryName(MethodEnv* env, X500DistinguishedNameObject* self) {
    return self->delegate()->GetCountryName(env);
}
// Null, not an empty string, is returned when there is no text, as with the single attributes.
String* X500DistinguishedNameObject::toString(MethodEnv* env, X500DistinguishedNameObject* self) {
    return self->delegate()->ToString(env);
}

}  // namespace kestrel_api
