#pragma once
// Driving a new parser component over bytes in memory or a local file, for the
// tests, the fuzz targets and the benchmarks alike.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class IEngine;
class ISampleSink;
class ParserComponent;
class ParserContext;

struct ParseWatch {
    // True once the sink has what it waits for (an end of stream, an error).
    std::function<bool()> finished;
    // What the sink has received so far; a pass that adds nothing outside the
    // parsing state ends the parse.
    std::function<size_t()> received;
};

// Calls ParseAll until the watch says the sink is finished, a call fails, or the
// parser has left the parsing state without delivering anything (a fragmented
// stream is delivered one fragment per call).
void ParseToEnd(ParserComponent* parser, const ParseWatch& watch);

// Parses the bytes (delivered in pieces of at most chunk bytes) with a new parser
// of the type into the sink; the parser is destroyed afterwards. False when the
// engine has no such parser or the parser refuses the sink.
bool ParseInMemory(IEngine* engine, int32_t parserType, const std::vector<uint8_t>& bytes, ISampleSink* sink,
                   const ParseWatch& watch, int32_t chunk = INT32_MAX, ParserContext* context = nullptr);

// The same over a local file read by the engine's file loader; false also when
// the file does not open. viaThread sets run mode instead, so that the parser's
// own thread parses (until the watch is finished or a second passes without
// anything new), and flushes what the end left unfinished.
bool ParseLocalFile(IEngine* engine, int32_t parserType, const std::string& path, ISampleSink* sink,
                    const ParseWatch& watch, bool viaThread = false);
