// A session's worth of encoder and decoder state for the telemetry tests.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "kestrel/debugger/telemetry/TlmBufferedWriter.h"
#include "kestrel/debugger/telemetry/TlmContext.h"
#include "kestrel/debugger/telemetry/TlmReaderTables.h"
#include "kestrel/debugger/telemetry/TlmValue.h"
#include "kestrel/debugger/telemetry/TlmWriterTables.h"

namespace tlmtest {

// Keeps every block the writer hands on.
struct Sink : TlmSink {
    void Send(const uint8_t* bytes, uint32_t count) override { sends.emplace_back(bytes, bytes + count); }
    std::vector<std::vector<uint8_t>> sends;
};

struct Session {
    Session() {
        context->writerTables = &writerTables;
        context->readerTables = &readerTables;
        context->registry = &registry;
        writer = std::make_unique<TlmBufferedWriter>(context.get(), &sink, 1024);
    }
    // Everything written so far, sent or waiting.
    std::vector<uint8_t> Sent() const {
        std::vector<uint8_t> all;
        for (const auto& s : sink.sends) all.insert(all.end(), s.begin(), s.end());
        all.insert(all.end(), writer->Buffer(), writer->Buffer() + writer->Fill());
        return all;
    }

    TlmWriterTables writerTables;
    TlmReaderTables readerTables;
    TlmClassRegistry registry;
    std::unique_ptr<TlmContext> context = std::make_unique<TlmContext>();
    Sink sink;
    std::unique_ptr<TlmBufferedWriter> writer;
};

// A ".request" as a receiver sends it, traits and names inline; a negative
// id is sent as null (no reply wanted).
inline std::vector<uint8_t> RequestBytes(const char* method, const std::vector<uint8_t>& params, int32_t id) {
    std::vector<uint8_t> b = {0x0A, 0x33, 0x11, '.', 'r', 'e', 'q', 'u', 'e', 's', 't', 0x0D, 'm', 'e', 't', 'h', 'o',
                              'd', 0x0D, 'p', 'a', 'r', 'a', 'm', 's', 0x05, 'i', 'd'};
    size_t n = std::strlen(method);
    b.push_back(0x06);
    b.push_back(static_cast<uint8_t>(n * 2 + 1));
    b.insert(b.end(), method, method + n);
    b.insert(b.end(), params.begin(), params.end());
    if (id >= 0) {
        b.push_back(0x04);
        b.push_back(static_cast<uint8_t>(id));
    } else {
        b.push_back(0x01);
    }
    return b;
}

template <typename T>
T* Retained(T* value) {
    TlmValue::Retain(value);
    return value;
}

}  // namespace tlmtest
