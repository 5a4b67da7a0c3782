// The clip actions a placement gave a clip (CLIPACTIONS): each record names the events it
// answers; its action bytes are queued for the clip when one of them is delivered.
#include "kestrel/swf/MovieHost.h"
#include "kestrel/swf/SParser.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"

bool ScriptThread::RunClipActions(uint32_t event, int keyCode)
{
    const ClipActions* a = GetClipActions();
    if (!a || !movie || !movie->Buffer() || !host)
        return false;
    const int64_t end = int64_t(a->offset) + a->length;
    if (end > movie->Buffer()->length)
        return false;
    // Event sets are 32 bits wide from version 6, 16 before.
    const bool wide = a->version >= 6;
    SParser p;
    p.AttachShared(movie->Buffer(), a->offset, int32_t(end));
    auto events = [&] { return wide ? p.GetDWord() : uint32_t(p.GetWord()); };
    // The parser reads on into the rest of the movie: every read is measured against the
    // records' end here.
    const int32_t flagBytes = wide ? 4 : 2;
    if (int64_t(a->offset) + 2 + flagBytes > end)
        return false;
    // The reserved word is passed over as tag headers are: a tag of any code but 0 is skipped
    // with its body, and the records go on behind the first header of code 0 (for the 0 every
    // writer puts there, two bytes). A body past the records is corrupt content: the event set
    // is then read from the start.
    for (;;) {
        const int code = p.GetTagHeader(int32_t(end));
        if (code == 0)
            break;
        if (code < 0) {
            host->Halt();
            p.eof = false;
            p.pos = a->offset;
            break;
        }
        p.pos = p.tagEnd;
    }
    if (int64_t(p.pos) + flagBytes > end)
        return false;
    // Every event of the records: a clip that does not list the event has no record for it.
    const uint32_t listed = events();
    if (p.eof || !(listed & event))
        return false;
    bool ran = false;
    while (!p.eof && int64_t(p.pos) + flagBytes <= end) {
        const uint32_t answers = events();
        if (p.eof || answers == 0)
            break;
        // A record that cannot be measured is corrupt content: nothing after it is trusted.
        const bool sizeFits = int64_t(p.pos) + 4 <= end;
        const uint32_t size = sizeFits ? p.GetDWord() : 0;
        const int64_t recordEnd = int64_t(p.pos) + size;
        if (!sizeFits || p.eof || (size & 0x80000000u) || recordEnd > end) {
            host->Halt();
            break;
        }
        int32_t code = p.pos;
        bool matches = (answers & event) != 0;
        // A key-press record starts with its key code.
        if (answers & kClipKeyPress) {
            if (p.pos >= end) {
                host->Halt();
                break;
            }
            const uint8_t key = p.GetByte();
            if (event == kClipKeyPress && key != keyCode)
                matches = false;
            code = p.pos;
        }
        if (matches && recordEnd > code) {
            const MovieHost::ActionList queue = event == kClipInitialize  ? MovieHost::kInitActions
                                                : event == kClipConstruct ? MovieHost::kConstructActions
                                                                          : MovieHost::kFrameActions;
            host->QueueActions(queue, this, code, int32_t(recordEnd - code), a->fileOffset + (code - a->offset),
                               __builtin_ctz(event));
            ran = true;
        }
        p.pos = int32_t(recordEnd);
    }
    return ran;
}
