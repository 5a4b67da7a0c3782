#pragma once
// The outcome of one step of a non-blocking socket transfer.
enum class SocketIo {
    kDone,       // the step completed
    kWantRead,   // call again once the socket is readable
    kWantWrite,  // call again once the socket is writable
    kClosed,     // the peer ended the stream in order
    kFailed,     // the connection failed; it cannot be used further
};
