// The context a movie's script code runs in: the domain environment its blocks were loaded
// into and the movie itself, so that natives can tell whose code calls them. Several movies
// may share one domain environment; each has a context of its own.
#pragma once

#include "vm/core/CodeContext.h"

class ScriptPlayer;
class PlayerAvmCore;

class PlayerCodeContext : public corvex::CodeContext {
public:
    PlayerCodeContext(corvex::DomainEnv* env, corvex::BugCompatibility* bugs, ScriptPlayer* movie = nullptr)
        : m_env(env), m_bugs(bugs), m_movie(movie) {}
    // A context whose fixes follow its movie's version, or the root movie's while it has
    // none (the toplevel's own context); `bugs` stands while neither is known.
    PlayerCodeContext(corvex::DomainEnv* env, corvex::BugCompatibility* bugs, ScriptPlayer* movie,
                      PlayerAvmCore* core)
        : m_env(env), m_bugs(bugs), m_movie(movie), m_core(core) {}
    corvex::BugCompatibility* bugCompatibility() const override;
    corvex::DomainEnv* domainEnv() const override { return m_env; }
    // Null for the player's own code and, once it is gone, for a loaded movie.
    ScriptPlayer* movie() const { return m_movie; }
    void forgetMovie();

private:
    corvex::DomainEnv* m_env;
    corvex::BugCompatibility* m_bugs;
    ScriptPlayer* m_movie;
    PlayerAvmCore* m_core = nullptr;
};
