#pragma once
// Finds the XMP packet of an MP4 or F4V file: a 'uuid' box among the top-level boxes before the
// movie box, or among the 'uuid' boxes right after it. Called like MP4FileReader::Parse, from the
// start each time more data has arrived, until Scan returns true or Done() says to stop.
#include <cstdint>
#include <string>

class MediaDataStore;

class XMPScanner {
public:
    virtual ~XMPScanner() = default;
    virtual bool Scan(MediaDataStore* store, const volatile uint8_t* abort, int64_t fileLength);

    // The scan ended without (further) result.
    bool Done() const { return done_; }
    bool Found() const { return found_; }
    // The packet's bytes as stored in the file.
    const std::string& Packet() const { return packet_; }

private:
    bool done_ = false;
    bool found_ = false;
    std::string packet_;
};
