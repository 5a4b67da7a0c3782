/*
 * Builds an upload's multipart body around a file that is read only while sending. MakeBoundary
 * comes first, then Build, which prepares the content type and the text before and after the file;
 * WriteBody sends head, file and tail. BodyLength holds only if exactly fileSize bytes go out
 * between them, so WriteBody fails rather than send fewer.
 */
#include "kestrel/net/MultipartBody.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The form decoding of one character at `at`: the byte it stands for, and how many it took.
char DecodeOne(const std::string& text, size_t at, size_t* used) {
    *used = 1;
    if (text[at] == '+') return ' ';
    // Both digits must lie inside the text. "%41" gives 0x41, while a cut-off "%4" or a
    // non-hexadecimal pair yields the "%" itself and takes one character.
    if (text[at] == '%' && at + 2 < text.size()) {
        const int high = HexValue(text[at + 1]), low = HexValue(text[at + 2]);
        if (high >= 0 && low >= 0) {
            *used = 3;
            return char(high << 4 | low);
        }
    }
    return text[at];
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

std::vector<std::pair<std::string, std::string>> UploadFormVariables(const std::string& postData) {
    std::vector<std::pair<std::string, std::string>> variables;
    size_t at = 0;
    while (at < postData.size()) {
        std::string name, value;
        size_t used = 0;
        // Separators are looked for in the raw text, before decoding, so an encoded one stays
        // data: "a=1%262&b=" gives a the value "1&2" and drops b. Only the first "=" splits, so
        // "a=b=c" has the value "b=c".
        while (at < postData.size() && postData[at] != '=' && postData[at] != '&') {
            name += DecodeOne(postData, at, &used);
            at += used;
        }
        if (at < postData.size() && postData[at] == '=') {
            ++at;
            while (at < postData.size() && postData[at] != '&') {
                value += DecodeOne(postData, at, &used);
                at += used;
            }
        }
        if (at < postData.size() && postData[at] == '&') ++at;
        if (!name.empty() && !value.empty()) variables.emplace_back(std::move(name), std::move(value));
    }
    return variables;
}

void MultipartBodyBuilder::MakeBoundary(int32_t noise) {
    if (!boundary_.empty()) return;
    boundary_.assign(10, '-');
    for (int i = 0; i < 10; ++i) {
        // Each group uses three bits, 0 to 7. For a noise of 5 the first group is "Ij5" and the
        // other nine are "ae0".
        const int a = noise & 7;
        boundary_ += char((noise & 1) ? 'D' + a : 'a' + a);
        boundary_ += char((noise & 2) ? 'F' + a : 'e' + a);
        boundary_ += char('0' + a);
        noise >>= 3;
    }
}

void MultipartBodyBuilder::Build(const std::string& fileName, const std::string& postData,
                                 const std::string& uploadFieldName) {
    const std::string& b = boundary_;
    contentType_ = "multipart/form-data; boundary=" + b;
    // The "--" before a boundary is written at the end of the preceding piece, which is why each
    // later part starts with the bare boundary.
    head_ = "--" + b + "\r\n";
    head_ += "Content-Disposition: form-data; name=\"Filename\"\r\n\r\n" + fileName + "\r\n--";
    for (const auto& [name, value] : UploadFormVariables(postData))
        head_ += b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n--";
    head_ += b + "\r\nContent-Disposition: form-data; name=\"" + uploadFieldName + "\"; filename=\"" + fileName +
             "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    // The leading line break ends the file's part, and the "--" after the last boundary closes the
    // body.
    tail_ = "\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"Upload\"\r\n\r\nSubmit Query\r\n--" + b + "--";
}

bool MultipartBodyBuilder::WriteBody(const std::string& path, uint64_t fileSize, const Writer& write,
                                     const std::function<bool()>& stop) const {
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return false;
    auto put = [&](const std::string& s) { return write(reinterpret_cast<const uint8_t*>(s.data()), s.size()); };
    if (!put(head_)) return false;
    // An empty file gives an empty buffer and skips the loop, but head and tail are still sent. A
    // file of 70000 bytes goes in pieces of 32768, 32768 and 4464 when the reads are full.
    std::vector<uint8_t> chunk(size_t(std::min<uint64_t>(fileSize, kChunkSize)));
    for (uint64_t remaining = fileSize; remaining > 0;) {
        if (stop && stop()) return false;
        const size_t want = size_t(std::min<uint64_t>(remaining, chunk.size()));
        const size_t got = std::fread(chunk.data(), 1, want, file.get());
        // A file that shrank since its size was taken is not sent short.
        if (got == 0 || !write(chunk.data(), got)) return false;
        remaining -= got;
    }
    if (stop && stop()) return false;
    return put(tail_);
}
