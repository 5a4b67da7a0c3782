// The profiling tool's commands. A command whose parameters do not match its form does
// nothing and answers nothing.
#include "kestrel/debugger/profiler/ProfilerServer.h"

#include "kestrel/platform/host/ProfilerState.h"

#include <cstdlib>
#include <cstring>

namespace {

bool Is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// Parameter `i` exists and has that name.
bool Named(const ProfilerCommand& c, int32_t i, const char* name) {
    // The count is tested first, so a missing parameter gives false before its name is looked at.
    // Callers use this to refuse commands that are too short.
    return i < c.attributeCount && Is(c.attributeNames[i], name);
}

int32_t IntegerValue(const ProfilerCommand& c, int32_t i) {
    // Does not check that parameter `i` exists, so callers test the count or Named first. Parsing
    // stops at the first character that is no digit: "12x" gives 12, and a text without a number
    // gives 0.
    return static_cast<int32_t>(std::strtol(c.attributeValues[i], nullptr, 10));
}

// The category index of parameter 0 ("id"), -1 when it names none.
int32_t CategoryId(const ProfilerCommand& c) {
    const int32_t id = IntegerValue(c, 0);
    return id >= 0 && id < CoreProfiler::kLogCategoryCount ? id : -1;
}

ProfilerGraph* GraphAt(ProfilerState& p, int32_t position) {
    // Null for a position outside the array, so enabling or disabling a graph that does not exist
    // changes nothing.
    return position >= 0 && position < CoreProfiler::kGraphCount ? &p.graphs[position] : nullptr;
}

// Reached only from the last branch of HandleCommand, for a name that matches no command. Wrong
// parameters of a known command end silently in that command's own branch.
void LogInvalidCommand(const ProfilerCommand& c) {
    CoreProfiler::LogError(CoreProfiler::kTraceCategory, -1, "Invalid profiler command: \"%s\"", c.name);
    if (c.attributeCount == 0) return;
    CoreProfiler::LogError(CoreProfiler::kTraceCategory, -1, "params");
    for (int32_t i = 0; i < c.attributeCount; ++i)
        CoreProfiler::LogError(CoreProfiler::kTraceCategory, -1, " %d - %s = \"%s\"", i, c.attributeNames[i],
                               c.attributeValues[i]);
}

}  // namespace

// Answers go out through SendText and SendFormatted, which open the envelope when needed. Closing
// it is left to the Flush in CommandLoop, so the answers to commands received in one chunk share a
// message.
void ProfilerServer::HandleCommand(const ProfilerCommand& c) {
    ProfilerState& p = TheProfiler();
    const char* name = c.name;
    const int32_t n = c.attributeCount;
    if (Is(name, "quit")) {
        // Leaves clientSocket_ at -1, which makes ParseCommandBytes ignore commands that follow in
        // the same chunk.
        CloseConnection();
    } else if (Is(name, "pause")) {
        // The flag lets a repeated pause suspend profiling only once. While it is set, CommandLoop
        // polls without a time limit and so holds the tick.
        if (!paused_) {
            paused_ = true;
            CoreProfiler::SuspendProfiling();
        }
    } else if (Is(name, "continue")) {
        // Clearing the flag puts CommandLoop's poll back to a zero time-out, so the tick can end.
        if (paused_) {
            paused_ = false;
            CoreProfiler::ResumeProfiling();
        }
    } else if (Is(name, "suspend")) {
        // Unlike "pause", this leaves paused_ alone: profiling stops but the tick does not wait
        // for the tool.
        CoreProfiler::SuspendProfiling();
    } else if (Is(name, "resume")) {
        CoreProfiler::ResumeProfiling();
    } else if (Is(name, "get-calibration")) {
        SendText(p.calibration);
    } else if (Is(name, "list-counters")) {
        SendCounterList();
    } else if (Is(name, "get-counter")) {
        if (n != 1 || !Named(c, 0, "id")) return;
        const int32_t id = IntegerValue(c, 0);
        // All limits are tested before the array is indexed: the id must lie below nextCounterId
        // and also inside the kCounterCount entries.
        if (id < 0 || id >= p.nextCounterId.load() || id >= CoreProfiler::kCounterCount) return;
        const ProfilerCounter& counter = p.counters[id];
        const char* counterName = counter.name.load();
        if (!counterName) return;
        // The product needs 128 bits: at a frequency of 1,000,000,000, ticks times a million would
        // pass 64 bits after about two and a half hours.
        const auto us = [&](int64_t ticks) {
            return static_cast<int32_t>(static_cast<__int128>(ticks) * 1000000 / p.frequency);
        };
        // rel is held in thousandths, so 12500 prints as 12.50.
        SendFormatted("<counter id=\"%d\"><name>%s</name><count>%d</count><total-time>%d</total-time>"
                      "<last-time>%d</last-time><rel>%.2f</rel></counter>\n",
                      id, counterName, counter.count.load(), us(counter.total.load()),
                      us(static_cast<int64_t>(counter.start.load())), counter.rel.load() / 1000.0);
    } else if (Is(name, "reset-counters")) {
        CoreProfiler::ResetCounters();
    } else if (Is(name, "list-graphs")) {
        if (!SendText("<graphs>\n")) return;
        for (int32_t i = 0; i < CoreProfiler::kGraphCount; ++i)
            if (!SendFormatted("<graph id=\"%d\"><name>%s</name>%s</graph>", i, p.graphs[i].id, p.graphs[i].label))
                return;
        SendText("</graphs>\n");
    } else if (Is(name, "enable-graph")) {
        // Parameters are matched by position as well as by name, so "pid" before "id" is refused.
        if (n != 2 || !Named(c, 0, "id") || !Named(c, 1, "pid")) return;
        if (ProfilerGraph* g = GraphAt(p, IntegerValue(c, 0))) {
            g->pid = IntegerValue(c, 1);
            g->firstSample.store(true);
            // Stored last, so a graph that was off is not switched on before its pid and
            // first-sample mark are in place.
            g->enabled.store(true);
        }
    } else if (Is(name, "disable-graph")) {
        if (n != 1 || !Named(c, 0, "id")) return;
        if (ProfilerGraph* g = GraphAt(p, IntegerValue(c, 0))) g->enabled.store(false);
    } else if (Is(name, "set")) {
        if (n != 1) return;
        if (Named(c, 0, "fpsId"))
            p.frameCounterId.store(IntegerValue(c, 0));
        else if (Named(c, 0, "cpuId"))
            p.usageCounterId.store(IntegerValue(c, 0));
        else if (Named(c, 0, "valueId"))
            p.valueCounterId.store(IntegerValue(c, 0));
        else if (Named(c, 0, "speed"))
            CoreProfiler::SetPollIntervalMs(std::strtod(c.attributeValues[0], nullptr));
    } else if (Is(name, "reset-log")) {
        // The reset comes before the message, so the message is logged on the new time base.
        CoreProfiler::ResetLogTimeBase();
        CoreProfiler::LogError(CoreProfiler::kTraceCategory, 1, "Log time base reset");
    } else if (Is(name, "list-log-features")) {
        if (!SendText("<log-features>\n")) return;
        for (uint32_t i = 0; i < uint32_t(CoreProfiler::kLogCategoryCount); ++i)
            if (!SendFormatted("<feature id=\"%u\"><name>%s</name><level>%d</level></feature>\n", i,
                               CoreProfiler::LogCategoryName(i), CoreProfiler::LogCategoryLevel(i)))
                return;
        SendText("</log-features>\n");
    } else if (Is(name, "enable-log") || Is(name, "disable-log")) {
        const bool enable = Is(name, "enable-log");
        // Without parameters the command switches the whole log; with an id it changes one
        // category's level.
        if (n == 0) return CoreProfiler::SetLogEnabled(enable);
        if (!Named(c, 0, "id") || n > (enable ? 2 : 1)) return;
        const int32_t id = CategoryId(c);
        if (id < 0) return;
        // Disabling sets kLevelOff. Enabling takes the level from the second parameter, or 4
        // without one: id 3 alone gives category 3 level 4.
        CoreProfiler::SetLogCategoryLevel(static_cast<uint32_t>(id),
                                          !enable ? CoreProfiler::kLevelOff : n == 2 ? IntegerValue(c, 1) : 4);
    } else if (Is(name, "enable-errors") || Is(name, "disable-errors")) {
        if (n == 0) CoreProfiler::SetErrorsEnabled(Is(name, "enable-errors"));
    } else if (Is(name, "get-errors")) {
        SendFormatted("<log-errors>%d</log-errors>", CoreProfiler::ErrorsEnabled() ? 1 : 0);
    } else if (Is(name, "get-log")) {
        if (n == 0) {
            SendFormatted("<log-state>%d</log-state>", CoreProfiler::LogEnabled() ? 1 : 0);
        } else if (n == 1 && Named(c, 0, "id")) {
            const int32_t id = CategoryId(c);
            if (id >= 0)
                SendFormatted("<log-item-state id=\"%d\">%d</log-item-state>", id,
                              CoreProfiler::LogCategoryLevel(static_cast<uint32_t>(id)));
        }
    } else if (Is(name, "grab")) {
        // Only records the wish. ServeFrameRequests makes the picture and a later tick sends it,
        // so nothing is answered here.
        RequestFrameWork(kGrab);
    } else if (Is(name, "displaylist")) {
        RequestFrameWork(kDisplayList);
    } else {
        LogInvalidCommand(c);
    }
}
