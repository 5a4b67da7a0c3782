#pragma once
// Where a stream's media comes from: a streaming server, a progressive file, appended bytes.
// The dispatcher hands each stream command to the stream's source; the result says whether
// the command still goes to a server.
#include <vector>

#include "kestrel/net/rtmp/AMFValue.h"

class NetStream;
class ProgressiveNetStreamSource;
class RtmpNetStreamSource;

class NetStreamSource {
public:
    explicit NetStreamSource(NetStream* owner) : owner_(owner) {}
    virtual ~NetStreamSource() = default;
    NetStreamSource(const NetStreamSource&) = delete;
    NetStreamSource& operator=(const NetStreamSource&) = delete;

    // args: the command's own arguments (after the name and the responder).
    virtual bool Play(std::vector<AMFValue>& args) = 0;
    virtual bool StartPlay(std::vector<AMFValue>& args) = 0;
    virtual bool Seek(std::vector<AMFValue>& args) = 0;
    virtual bool Pause(std::vector<AMFValue>& args) = 0;
    virtual bool Publish(std::vector<AMFValue>&) { return false; }
    virtual bool CloseStream() { return false; }
    virtual void ResetState() {}
    virtual ProgressiveNetStreamSource* AsProgressiveSource() { return nullptr; }
    virtual RtmpNetStreamSource* AsRtmpSource() { return nullptr; }
    // The service step ran.
    virtual void CheckPauseBuffer() {}
    // Tells the server of a seek (raw: one served from the buffer, which only tells it the new
    // position); args as Seek's.
    virtual void SendSeek(const std::vector<AMFValue>&, bool) {}
    // Asks the server to go on sending (on) or to hold off; answers whether it is held off.
    virtual bool SetTransmit(bool) { return false; }

protected:
    NetStream* owner_;
};
