// Throughput of the media engine kernel's hot paths: text building and
// decoding, message passing between threads, the sample queue and the timer
// thread's firing.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/engine/SampleQueue.h"
#include "mediaengine/kernel/Event.h"
#include "mediaengine/kernel/IKernel.h"
#include "mediaengine/kernel/Kernel.h"
#include "mediaengine/kernel/MessageQueue.h"
#include "mediaengine/kernel/TimerManager.h"
#include "mediaengine/kernel/UTF16String.h"
#include "mediaengine/kernel/UTF8String.h"

namespace {

// Appends whole 30-byte pieces until at least n bytes are there, so no multi-byte sequence is cut:
// 4096 gives 4110 bytes and 256 gives 270. Each piece holds UTF-8 sequences of one, two, three and
// four bytes. Callers must report the real size, not n.
std::string MixedText(size_t n) {
    std::string s;
    while (s.size() < n) s += "caf\xC3\xA9 \xE2\x82\xAC 42 \xF0\x9F\x98\x80 plain ascii ";
    return s;
}

// The text is 16 bytes, "http.request 404". Builder and string are made anew in each iteration, so
// their set-up and teardown are part of the time.
void BM_ShortBuilderToString(benchmark::State& state) {
    for (auto _ : state) {
        UTF8StringBuilder b;
        b.AppendCString("http.request ");
        b.AppendInt(404);
        UTF8String s;
        s.InitFromBuilder(b);
        benchmark::DoNotOptimize(s.data);
    }
}
BENCHMARK(BM_ShortBuilderToString);

void BM_AppendCodePoints(benchmark::State& state) {
    for (auto _ : state) {
        UTF8StringBuilder b;
        // This code point takes three bytes in UTF-8, so 1000 of them make 3000 bytes. The builder
        // starts empty each time, which puts the cost of its growth into the result.
        for (int i = 0; i < state.range(0); ++i) b.AppendCodePoint(0x20AC);
        benchmark::DoNotOptimize(b.data);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AppendCodePoints)->Arg(1000)->Arg(100000);

void BM_Utf8ToUtf16(benchmark::State& state) {
    std::string text = MixedText(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        UTF16String w;
        w.InitFromUTF8(text.size(), text.data());
        benchmark::DoNotOptimize(w.data);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Utf8ToUtf16)->Arg(4096);

// The needle does not occur in the text, so no early match cuts the search short and the rate can
// be given over the whole length.
void BM_Utf8Find(benchmark::State& state) {
    UTF8String hay(MixedText(4096).c_str());
    UTF8String needle("not there");
    for (auto _ : state) benchmark::DoNotOptimize(hay.Find(needle, 0));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(hay.length));
}
BENCHMARK(BM_Utf8Find);

void BM_Hash(benchmark::State& state) {
    UTF8String s(MixedText(256).c_str());
    for (auto _ : state) benchmark::DoNotOptimize(s.Hash());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.length));
}
BENCHMARK(BM_Hash);

// Messages posted by one thread and received by another.
void BM_MessageQueuePingPong(benchmark::State& state) {
    Kernel::Create(0, nullptr, nullptr);
    IKernel* k = GetKernel();
    MessageQueue* q = k->CreateMessageQueue();
    const int batch = 1000;
    for (auto _ : state) {
        // A new thread is started in each iteration; its cost is spread over the 1000 messages.
        // Posting and receiving overlap, and since exactly as many messages are received as
        // posted, the queue is empty again before the next iteration.
        std::thread poster([&] {
            for (int i = 0; i < batch; ++i) q->Post(1, nullptr);
        });
        for (int i = 0; i < batch; ++i) q->Done(q->Receive(&kWaitForever));
        poster.join();
    }
    state.SetItemsProcessed(state.iterations() * batch);
    k->DestroyMessageQueue(q);
    Kernel::Release();
}
// By default the benchmark library times the processor use of the main thread, which would miss
// the other thread's work and the waiting. Wall time covers both.
BENCHMARK(BM_MessageQueuePingPong)->UseRealTime();

void BM_SendAndWait(benchmark::State& state) {
    Kernel::Create(0, nullptr, nullptr);
    IKernel* k = GetKernel();
    MessageQueue* q = k->CreateMessageQueue();
    std::thread receiver([&] {
        for (;;) {
            Message* m = q->Receive(&kWaitForever);
            if (!m) continue;
            // The type is read before Done, so the message is not touched once it has been handed
            // back. Type 2 ends the thread, type 1 is the measured traffic.
            bool quit = m->GetType() == 2;
            q->Done(m);
            if (quit) return;
        }
    });
    for (auto _ : state) q->SendAndWait(1, nullptr);
    // The quit message follows the last answered send. The join must come before the queue is
    // destroyed, because the receiver may still be using it.
    q->Post(2, nullptr);
    receiver.join();
    state.SetItemsProcessed(state.iterations());
    k->DestroyMessageQueue(q);
    Kernel::Release();
}
BENCHMARK(BM_SendAndWait)->UseRealTime();

void BM_SampleQueuePushPop(benchmark::State& state) {
    SampleQueue q;
    q.Init();
    MediaSample* s = CreateMediaSample(nullptr, kMediaVideo, kSampleFrame, 0, nullptr, 0);
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i) {
            // One sample stands in for all 64 entries. A reference is added for each push and
            // dropped for each pop, so the count is back where it started after every iteration,
            // and the last Release gives up the reference from creation.
            s->AddRef();
            q.Push(s, false);
        }
        for (int i = 0; i < 64; ++i) q.Pop()->Release();
    }
    state.SetItemsProcessed(state.iterations() * 64);
    s->Release();
    q.Destroy();
}
BENCHMARK(BM_SampleQueuePushPop);

// Timers added, fired by the timer thread and received: a full round trip.
void BM_TimerRoundTrip(benchmark::State& state) {
    Kernel::Create(0, nullptr, nullptr);
    IKernel* k = GetKernel();
    MessageQueue* q = k->CreateMessageQueue();
    const uint32_t type = k->GetTimerMessageType();
    int64_t zero = 0;
    for (auto _ : state) {
        k->AddTimer(&zero, q, 0);
        Message* m = q->Receive(&kWaitForever);
        // The data is cast only when the type shows a timer message. Its reference is dropped
        // before Done, while the message is still held.
        if (static_cast<uint32_t>(m->GetType()) == type) static_cast<TimerExpiry*>(m->GetData())->Release();
        q->Done(m);
    }
    state.SetItemsProcessed(state.iterations());
    k->DestroyMessageQueue(q);
    Kernel::Release();
}
BENCHMARK(BM_TimerRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
