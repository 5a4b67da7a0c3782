#pragma once
// A file-system path or file name in up to three forms: native (system code
// page bytes), UTF-8 and UTF-16. One 8-bit form is primary, the one it was
// set from; the others are derived from it on first request and cached.
// Paths use '/' as separator.
#include <cstdint>

namespace corvex {
class String;
}

class KestrelFileString {
public:
    KestrelFileString();
    KestrelFileString(const KestrelFileString& other);  // each form duplicated
    // UTF-8 primary, from a script string (not null).
    explicit KestrelFileString(corvex::String* script);
    KestrelFileString& operator=(const KestrelFileString& other);
    ~KestrelFileString() { Clear(); }

    static KestrelFileString KestrelFileStringUTF8(const char* utf8);

    // Frees every form; the three pointers become null, the flag stays.
    void Clear();
    // Empty UTF-8 text, UTF-8 primary.
    void Reset();
    void SetUTF8(const char* utf8);
    // Sets the text of the current primary kind.
    void SetPrimaryText(const char* text);

    // Null when UTF-8 is primary and the string was cleared.
    char* GetUTF8();
    char* GetNative();
    uint16_t* GetUTF16();

    bool IsEmpty() const;
    bool Equals(KestrelFileString& other);
    void Append(KestrelFileString& other);
    // Appends c unless the text already ends with it; refuses a byte that is
    // not ASCII (and 0).
    bool EnsureTrailingChar(char c);
    void AppendPath(KestrelFileString& other);
    void AppendPathUTF8(const char* utf8);
    // Cuts at the last '/': this keeps the directory, leafOut (when given)
    // gets the name after it. False, with nothing changed, without a '/'.
    bool SplitAtLastSlash(KestrelFileString* leafOut);
    // For a record embedding a string after one pointer-sized field: gives
    // that string an owned empty UTF-8 form in place of the shared one.
    static KestrelFileString* OwnUTF8(void* record);

    bool UsesSharedEmpty() const;

    char* native = nullptr;
    char* utf8;
    uint16_t* utf16 = nullptr;
    int32_t primaryIsUTF8 = 1;

private:
    void FreeForms();
    void CopyForms(const KestrelFileString& other);
};
