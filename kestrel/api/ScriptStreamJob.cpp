#include "kestrel/api/ScriptStreamJob.h"

#include <algorithm>

using namespace corvex;

namespace kestrel_api {

void KeptTransfers::Keep(ScriptObject* o, bool keep) {
    static_cast<PlayerAvmCore*>(o->core())->keepRunning(o, keep);
    std::lock_guard<std::mutex> hold(m_lock);
    if (keep)
        m_live.push_back(o);
    else
        m_live.erase(std::remove(m_live.begin(), m_live.end(), o), m_live.end());
}

void KeptTransfers::Forget(ScriptObject* o) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_live.erase(std::remove(m_live.begin(), m_live.end(), o), m_live.end());
}

std::vector<ScriptObject*> KeptTransfers::Of(const AvmCore* core) {
    std::vector<ScriptObject*> mine;
    std::lock_guard<std::mutex> hold(m_lock);
    for (ScriptObject* o : m_live)
        if (o->core() == core) mine.push_back(o);
    return mine;
}

}  // namespace kestrel_api
