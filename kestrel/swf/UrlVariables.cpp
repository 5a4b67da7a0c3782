#include "kestrel/swf/UrlVariables.h"

#include <strings.h>

#include <algorithm>

#include "core/PercentEscape.h"
#include "core/KestrelString.h"
#include "core/TextEncoding.h"

std::string Latin1ToUtf8(const std::string& s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

namespace {

// An escaped NUL below version 9 is a byte of the text like any other: the conversion works on
// C strings, so each stretch between NULs is converted on its own and the NULs kept, rather than
// the text ending at the first of them.
std::string CodePageToUtf8(const std::string& bytes)
{
    std::string out;
    for (size_t at = 0;;) {
        const size_t nul = std::min(bytes.find('\0', at), bytes.size());
        char* converted = SystemCodePageToUTF8Dup(bytes.substr(at, nul - at).c_str(), 6, true);
        if (converted)
            out += converted;
        StrFree(converted);
        if (nul == bytes.size())
            return out;
        out += '\0';
        at = nul + 1;
    }
}

bool IsAsciiText(const std::string& s)
{
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

bool SwitchedToCodepage(const std::string& text)
{
    static const char kWord[] = "useCodepage";
    const size_t word = sizeof kWord - 1;
    for (size_t i = 0; i + word + 1 + 4 <= text.size(); ++i)
        if (strncasecmp(text.c_str() + i, kWord, word) == 0 && strncasecmp(text.c_str() + i + word + 1, "true", 4) == 0)
            return true;
    return false;
}

class Decoder {
public:
    Decoder(const std::string& text, const VariablesDecoding& how) : s_(text), how_(how) {}

    // Appends what the character or escape at `i` stands for; answers the position after it.
    size_t DecodeChar(size_t i, std::string& out, bool useCodepage) const
    {
        const auto c = uint8_t(s_[i]);
        if (how_.version >= 6 && !useCodepage && c >= 0xC0) {
            const size_t n = size_t(UTF8SequenceLength(c));
            size_t k = 0;
            for (; k < n && i + k < s_.size(); ++k)
                out += s_[i + k];
            return i + (k ? k : 1);
        }
        if (c == '+') {
            out += ' ';
            return i + 1;
        }
        if (c != '%') {
            out += char(c);
            return i + 1;
        }
        // Below version 6 the whole text becomes UTF-8 afterwards, escapes with it.
        if (how_.escapedRunsAreCodepage && how_.version >= 6)
            return DecodeRun(i, out);
        uint8_t byte;
        bool valid;
        const size_t next = Escape(i, &byte, &valid);
        if (valid)
            AppendByte(byte, out);
        return next;
    }

private:
    // The escape at `i`: the position after it, and its byte when it is one. A '%' without
    // two hex digits is dropped with the characters it took (the first that is not a digit
    // ends it).
    size_t Escape(size_t i, uint8_t* byte, bool* valid) const
    {
        *valid = false;
        const size_t n = s_.size();
        if (i + 1 >= n)
            return i + 1;
        const int high = HexDigitValue(s_[i + 1]);
        if (high < 0 || i + 2 >= n)
            return i + 2;
        const int low = HexDigitValue(s_[i + 2]);
        if (low >= 0) {
            *byte = uint8_t(high << 4 | low);
            *valid = true;
        }
        return i + 3;
    }

    void AppendByte(uint8_t byte, std::string& out) const
    {
        if (byte == 0 && how_.version >= 9)
            out += "%00";
        else
            out += char(byte);
    }

    size_t DecodeRun(size_t i, std::string& out) const
    {
        std::string run;
        while (i < s_.size() && s_[i] == '%') {
            uint8_t byte;
            bool valid;
            const size_t next = Escape(i, &byte, &valid);
            // What the run held so far goes with the malformed escape.
            if (!valid)
                return next;
            i = next;
            if (byte == 0) {
                out += CodePageToUtf8(run);
                run.clear();
                AppendByte(byte, out);
                continue;
            }
            run += char(byte);
        }
        out += CodePageToUtf8(run);
        return i;
    }

    const std::string& s_;
    const VariablesDecoding& how_;
};

std::string InternalForm(const std::string& text, const VariablesDecoding& how, bool useCodepage)
{
    if (how.version < 6)
        return Latin1ToUtf8(text);
    if (useCodepage && !IsAsciiText(text))
        return CodePageToUtf8(text);
    return text;
}

} // namespace

std::vector<std::pair<std::string, std::string>> DecodeUrlVariables(const std::string& received,
                                                                     const VariablesDecoding& how)
{
    // The text ends at its first NUL: a switch or a '%' after it is no part of the text.
    const std::string text = received.substr(0, received.find('\0'));
    std::vector<std::pair<std::string, std::string>> pairs;
    bool useCodepage = how.useCodepage;
    if (!text.empty() && (!how.scanOnlyWithPercent || text.find('%') != std::string::npos) &&
        SwitchedToCodepage(text))
        useCodepage = true;
    const Decoder decoder(text, how);
    const size_t end = text.size();
    auto ends = [&](size_t i, bool atEquals) {
        const char c = text[i];
        return c == '&' || (atEquals && c == '=') || (how.stopAtHash && c == '#');
    };
    size_t at = 0;
    while (at < end) {
        std::string name, value;
        while (at < end && !ends(at, true))
            at = decoder.DecodeChar(at, name, useCodepage);
        if (at < end && text[at] == '=')
            ++at;
        while (at < end && !ends(at, false))
            at = decoder.DecodeChar(at, value, useCodepage);
        // A name the code page cannot read converts to nothing: that pair has no name either.
        if (!name.empty())
            if (std::string internal = InternalForm(name, how, useCodepage); !internal.empty())
                pairs.emplace_back(std::move(internal), InternalForm(value, how, useCodepage));
        if (at >= end || (how.stopAtHash && text[at] == '#'))
            break;
        ++at; // the '&'
    }
    return pairs;
}
