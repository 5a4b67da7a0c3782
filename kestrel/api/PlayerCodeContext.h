// The context a movie's script code runs in: the domain environment its blocks were loaded
// into and the movie itself, so that natives can tell whose code calls them. Several movies
// may share one domain environment; each has a context of its own.
#pragma once

#include "vm/core/CodeContext.h"

class ScriptPlayer;

class PlayerCodeContext : public corvex::CodeContext {
public:
    PlayerCodeContext(corvex::DomainEnv* env, corvex::BugCompatibility* bugs, ScriptPlayer* movie = nullptr)
        : m_env(env), m_bugs(bugs), m_movie(movie) {}
    corvex::BugCompatibility* bugCompatibility() const override { return m_bugs; }
    corvex::DomainEnv* domainEnv() const override { return m_env; }
    // Null for the player's own code and, once it is gone, for a loaded movie.
    ScriptPlayer* movie() const { return m_movie; }
    void forgetMovie() { m_movie = nullptr; }

private:
    corvex::DomainEnv* m_env;
    corvex::BugCompatibility* m_bugs;
    ScriptPlayer* m_movie;
};
