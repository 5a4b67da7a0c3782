#include "core/KestrelFileString.h"

#include <cstring>

#include "core/KestrelString.h"
#include "core/TextEncoding.h"
#include "host/PlatformText.h"

namespace {

// This type's own shared empty UTF-8 form; never written, never freed.
char gSharedEmptyPath[1] = {0};

char* CopyOrShared(const char* text) { return (text && *text) ? StrDup(text) : gSharedEmptyPath; }

char* OwnedCopy(const char* text) { return StrDup(text ? text : ""); }

template <typename T>
T* Duplicate(const T* form);

template <>
char* Duplicate(const char* form) {
    return form ? OwnedCopy(form) : nullptr;
}

template <>
uint16_t* Duplicate(const uint16_t* form) {
    return form ? UTF16DupSwap(form, 1200) : nullptr;
}

}  // namespace

KestrelFileString::KestrelFileString() : utf8(gSharedEmptyPath) {}

KestrelFileString::KestrelFileString(const KestrelFileString& other) : utf8(nullptr) { CopyForms(other); }

KestrelFileString& KestrelFileString::operator=(const KestrelFileString& other) {
    if (&other == this) return *this;
    FreeForms();
    CopyForms(other);
    return *this;
}

void KestrelFileString::CopyForms(const KestrelFileString& other) {
    native = Duplicate(other.native);
    utf8 = Duplicate<char>(other.utf8);  // the shared empty form becomes an owned one
    utf16 = Duplicate(other.utf16);
    primaryIsUTF8 = other.primaryIsUTF8;
}

KestrelFileString KestrelFileString::KestrelFileStringUTF8(const char* text) {
    KestrelFileString s;
    s.utf8 = CopyOrShared(text);
    return s;
}

bool KestrelFileString::UsesSharedEmpty() const { return utf8 == gSharedEmptyPath; }

void KestrelFileString::FreeForms() {
    if (native) StrFree(native);
    if (utf8 && utf8 != gSharedEmptyPath) StrFree(utf8);
    if (utf16) StrFree(utf16);
    native = nullptr;
    utf8 = nullptr;
    utf16 = nullptr;
}

void KestrelFileString::Clear() { FreeForms(); }

void KestrelFileString::Reset() {
    FreeForms();
    utf8 = gSharedEmptyPath;
    primaryIsUTF8 = 1;
}

void KestrelFileString::SetUTF8(const char* text) {
    FreeForms();
    utf8 = CopyOrShared(text);
    primaryIsUTF8 = 1;
}

void KestrelFileString::SetPrimaryText(const char* text) {
    if (primaryIsUTF8) {
        SetUTF8(text);
        return;
    }
    FreeForms();
    native = OwnedCopy(text);
}

char* KestrelFileString::GetUTF8() {
    if (!utf8 && !primaryIsUTF8) utf8 = ConvertTextToUTF8(native, kEncodingSystem, false);
    return utf8;
}

char* KestrelFileString::GetNative() {
    if (!native) native = PlatformConvertToSystemEncoding(GetUTF8(), false);
    return native;
}

uint16_t* KestrelFileString::GetUTF16() {
    if (!utf16) utf16 = UTF8ToUTF16(GetUTF8());
    return utf16;
}

bool KestrelFileString::IsEmpty() const {
    const char* primary = primaryIsUTF8 ? utf8 : native;
    return !primary || primary[0] == 0;
}

bool KestrelFileString::Equals(KestrelFileString& other) {
    const char* a = GetUTF8();
    const char* b = other.GetUTF8();
    return std::strcmp(a ? a : "", b ? b : "") == 0;
}

void KestrelFileString::Append(KestrelFileString& other) {
    if (primaryIsUTF8) {
        const char* a = GetUTF8();
        const char* b = other.GetUTF8();
        char* joined = StrConcatDup(a ? a : "", b ? b : "");
        FreeForms();
        utf8 = joined;
    } else {
        const char* a = GetNative();
        const char* b = other.GetNative();
        char* joined = StrConcatDup(a ? a : "", b ? b : "");
        FreeForms();
        native = joined;
    }
}

bool KestrelFileString::EnsureTrailingChar(char c) {
    if (static_cast<signed char>(c) <= 0) return false;
    const char* text = GetUTF8();
    size_t n = text ? std::strlen(text) : 0;
    if (n > 0 && text[n - 1] == c) return false;
    const char one[2] = {c, 0};
    KestrelFileString tail = KestrelFileStringUTF8(one);
    Append(tail);
    return true;
}

void KestrelFileString::AppendPath(KestrelFileString& other) {
    EnsureTrailingChar('/');
    Append(other);
}

void KestrelFileString::AppendPathUTF8(const char* text) {
    EnsureTrailingChar('/');
    KestrelFileString tail = KestrelFileStringUTF8(text);
    Append(tail);
}

bool KestrelFileString::SplitAtLastSlash(KestrelFileString* leafOut) {
    if (leafOut) *leafOut = *this;
    KestrelFileString copy(*this);
    char* searched = primaryIsUTF8 ? copy.utf8 : copy.native;
    char* slash = searched ? StrRChr(searched, '/') : nullptr;
    if (!slash) return false;
    if (leafOut) leafOut->SetPrimaryText(slash + 1);
    *slash = 0;
    SetPrimaryText(searched);
    return true;
}

KestrelFileString* KestrelFileString::OwnUTF8(void* record) {
    auto* s = reinterpret_cast<KestrelFileString*>(static_cast<char*>(record) + sizeof(void*));
    if (s->utf8 == gSharedEmptyPath) s->utf8 = OwnedCopy("");
    return s;
}
