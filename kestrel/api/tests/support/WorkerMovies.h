// Movies of the worker tests: script that reaches the current worker, byte arrays of given
// bytes, and the movie of a worker that answers its parent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"

namespace kestrel_api_test {

inline const std::string kWorker = "\"kestrel.system\"::Worker";

inline std::string Current() { return "        getlex " + kWorker + "\n        getproperty current\n"; }

// Code that leaves a ByteArray holding `bytes` on the stack.
inline std::string ByteArrayOf(const std::vector<uint8_t>& bytes)
{
    std::string s = "        findpropstrict \"kestrel.utils\"::ByteArray\n"
                    "        constructprop \"kestrel.utils\"::ByteArray, 0\n";
    for (uint8_t b : bytes)
        s += "        dup\n        pushbyte " + std::to_string(int(int8_t(b))) + "\n        callpropvoid writeByte, 1\n";
    return s;
}

// The movie a worker plays: it reports whether it is primordial, then, holding the mutex of
// the condition it was given, answers through its shared property and the shared bytes and
// wakes its parent.
inline std::vector<uint8_t> WorkerMovie()
{
    std::string ctor = Trace(Current() + "        getproperty isPrimordial\n") +
                       Current() + "        pushstring \"cond\"\n        callproperty getSharedProperty, 1\n"
                       "        setlocal1\n"
                       "        getlocal1\n        getproperty mutex\n        callpropvoid lock, 0\n" +
                       Current() + "        pushstring \"reply\"\n        pushstring \"hello from the worker\"\n"
                       "        callpropvoid setSharedProperty, 2\n" +
                       Current() + "        pushstring \"bytes\"\n        callproperty getSharedProperty, 1\n"
                       "        pushbyte 42\n        callpropvoid writeByte, 1\n"
                       "        getlocal1\n        callpropvoid notify, 0\n"
                       "        getlocal1\n        getproperty mutex\n        callpropvoid unlock, 0\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor);
    return BuildMovie(spec);
}


// Makes a worker (local 1) from the bytes that `pushBytes` leaves on the stack and a condition
// (local 2) that it shares with the worker as "cond"; locks the condition's mutex, starts the
// worker and waits until the worker notifies.
// With makeWorker false, the worker is local 1 already.
inline std::string StartWorkerAndWait(const std::string& pushBytes, bool makeWorker = true)
{
    return (makeWorker ? "        getlex \"kestrel.system\"::WorkerDomain\n        getproperty current\n" + pushBytes +
                             "        callproperty createWorker, 1\n        setlocal1\n"
                       : std::string()) +
           "        getlex \"kestrel.concurrent\"::Condition\n"
           "        getlex \"kestrel.concurrent\"::Mutex\n        construct 0\n        construct 1\n        setlocal2\n"
           "        getlocal1\n        pushstring \"cond\"\n        getlocal2\n        callpropvoid setSharedProperty, 2\n"
           "        getlocal2\n        getproperty mutex\n        callpropvoid lock, 0\n"
           "        getlocal1\n        callpropvoid start, 0\n"
           "        getlocal2\n        callpropvoid wait, 0\n";
}

// The main movie of the message test: it starts the worker above, waits on the condition
// until the worker has answered, and traces the answer, the shared byte, and the worker's
// state before and after terminating it.
inline std::vector<uint8_t> AnsweredMainMovie()
{
    // local 1: the worker, 2: the condition, 3: the shared bytes.
    std::string ctor =
        Trace(Current() + "        getproperty isPrimordial\n") +
        Trace("        getlex \"kestrel.system\"::WorkerDomain\n        getproperty isSupported\n") +
        "        getlex \"kestrel.system\"::WorkerDomain\n        getproperty current\n" + ByteArrayOf(WorkerMovie()) +
        "        callproperty createWorker, 1\n        setlocal1\n" +
        Trace("        getlocal1\n        getproperty state\n") +
        "        getlex \"kestrel.concurrent\"::Condition\n"
        "        getlex \"kestrel.concurrent\"::Mutex\n        construct 0\n        construct 1\n        setlocal2\n"
        "        findpropstrict \"kestrel.utils\"::ByteArray\n        constructprop \"kestrel.utils\"::ByteArray, 0\n"
        "        setlocal3\n"
        "        getlocal3\n        pushtrue\n        setproperty shareable\n"
        "        getlocal3\n        pushbyte 4\n        setproperty length\n"
        "        getlocal1\n        pushstring \"cond\"\n        getlocal2\n        callpropvoid setSharedProperty, 2\n"
        "        getlocal1\n        pushstring \"bytes\"\n        getlocal3\n        callpropvoid setSharedProperty, 2\n"
        "        getlocal2\n        getproperty mutex\n        callpropvoid lock, 0\n"
        "        getlocal1\n        callpropvoid start, 0\n"
        "        getlocal2\n        callpropvoid wait, 0\n" +
        Trace("        getlocal1\n        pushstring \"reply\"\n        callproperty getSharedProperty, 1\n") +
        "        getlocal3\n        pushbyte 0\n        setproperty position\n" +
        Trace("        getlocal3\n        callproperty readByte, 0\n") +
        Trace("        getlocal1\n        getproperty state\n") +
        Trace("        getlocal1\n        callproperty terminate, 0\n") +
        Trace("        getlocal1\n        getproperty state\n") +
        "        getlocal2\n        getproperty mutex\n        callpropvoid unlock, 0\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor);
    return BuildMovie(spec);
}

// What the main movie above traces.
inline const char* AnsweredMainMovieTrace()
{
    return "true\ntrue\nnew\nfalse\nhello from the worker\n42\nrunning\ntrue\nterminated\n";
}

} // namespace kestrel_api_test
