// A session's worth of encoder and decoder state for the telemetry tests.
#pragma once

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

template <typename T>
T* Retained(T* value) {
    TlmValue::Retain(value);
    return value;
}

}  // namespace tlmtest
