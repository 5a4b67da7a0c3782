/*
 * Checks that stream events reach the handler chosen by their flag, with their values intact. Two
 * recorders fill the slots of a target and write each call as a line of text, so one comparison
 * covers the choice, the order and the arguments. Events without a handler must vanish quietly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/StreamEventForwarders.h"

namespace {

class Recorder : public StreamEventHandler {
public:
    // The fixed answer tells the recorders apart when OnStreamEventC returns it.
    explicit Recorder(int32_t answer) : answer_(answer) {}
    void OnStreamEventA(intptr_t a, bool flag, intptr_t c, intptr_t d, intptr_t e) override
    {
        log.push_back("A " + std::to_string(a) + " " + std::to_string(flag) + " " + std::to_string(c) + " " +
                      std::to_string(d) + " " + std::to_string(e));
    }
    void OnStreamEventB(uint32_t aLow, int64_t a, int64_t b, bool flag) override
    {
        log.push_back("B " + std::to_string(aLow) + " " + std::to_string(a) + " " + std::to_string(b) + " " +
                      std::to_string(flag));
    }
    int32_t OnStreamEventC(int64_t a, int64_t b, bool flag) override
    {
        log.push_back("C " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(flag));
        return answer_;
    }
    std::vector<std::string> log;

private:
    int32_t answer_;
};

TEST(StreamEventForwarders, TheFlagPicksTheHandler)
{
    Recorder off(7), on(9);
    StreamEventTarget target;
    // Slot 0 takes events whose flag is false and slot 1 those whose flag is true.
    target.handlers[0] = &off;
    target.handlers[1] = &on;
    forwardStreamEventA(&target, 1, false, 2, 3, 4);
    forwardStreamEventA(&target, 5, true, 6, 7, 8);
    // B hands on the low 32 bits of its first value beside the whole value, and drops x.
    forwardStreamEventB(&target, 99, 0x100000002LL, 3, true);
    EXPECT_EQ(forwardStreamEventC(&target, 10, 11, false), 7);
    EXPECT_EQ(forwardStreamEventC(&target, 12, 13, true), 9);
    EXPECT_EQ(off.log, (std::vector<std::string>{"A 1 0 2 3 4", "C 10 11 0"}));
    // 0x100000002 is 4294967298, whose low 32 bits are 2; the 99 passed as x appears nowhere.
    EXPECT_EQ(on.log, (std::vector<std::string>{"A 5 1 6 7 8", "B 2 4294967298 3 1", "C 12 13 1"}));
}

TEST(StreamEventForwarders, AnEmptySlotSwallowsTheEvent)
{
    Recorder off(7);
    // Slot 1 is never assigned, so the test relies on a new target starting with null handlers.
    StreamEventTarget target;
    target.handlers[0] = &off;
    forwardStreamEventA(&target, 1, true, 2, 3, 4);
    forwardStreamEventB(&target, 0, 1, 2, true);
    // With no handler to ask, the answer is 0, and a null target gives the same.
    EXPECT_EQ(forwardStreamEventC(&target, 1, 2, true), 0);
    EXPECT_TRUE(off.log.empty());
    EXPECT_EQ(forwardStreamEventC(nullptr, 1, 2, false), 0);
}

} // namespace
