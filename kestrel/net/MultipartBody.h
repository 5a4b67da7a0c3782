#pragma once
// The body of a file upload: an HTML form submission in the multipart/form-data encoding with
// a "Filename" part, one part per form variable of the request's data, the file, and a closing
// "Upload" part. Names, values and the file name go in byte for byte, nothing escaped. The
// file is streamed in chunks, never held whole.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// The form variables of an upload's data: "name=value" pairs split at "&", each character
// decoded ("+" a blank, "%" and two hexadecimal digits that byte); pairs whose name or value
// is empty give none.
std::vector<std::pair<std::string, std::string>> UploadFormVariables(const std::string& postData);

class MultipartBodyBuilder {
public:
    // The file read at most this many bytes at a time.
    static constexpr size_t kChunkSize = 32768;

    // The boundary, made from a noise value only while there is none: ten "-", then ten
    // groups of three characters from the noise's low bits.
    void MakeBoundary(int32_t noise);
    // The content type, the head and the tail for the file's name, the request's data and the
    // form field the file goes in (after MakeBoundary).
    void Build(const std::string& fileName, const std::string& postData, const std::string& uploadFieldName);

    const std::string& boundary() const { return boundary_; }
    const std::string& contentType() const { return contentType_; }
    const std::string& head() const { return head_; }
    const std::string& tail() const { return tail_; }
    // The body's length for a file of that size.
    uint64_t BodyLength(uint64_t fileSize) const { return head_.size() + fileSize + tail_.size(); }

    // The body to `write`: the head, the file at `path` (exactly `fileSize` bytes, in chunks
    // of at most kChunkSize), the tail. False when the file cannot be read whole or a write
    // fails; `stop` is asked before each chunk and ends the body early (false) when it says so.
    using Writer = std::function<bool(const uint8_t* bytes, size_t length)>;
    bool WriteBody(const std::string& path, uint64_t fileSize, const Writer& write,
                   const std::function<bool()>& stop = nullptr) const;

private:
    std::string boundary_, contentType_, head_, tail_;
};
