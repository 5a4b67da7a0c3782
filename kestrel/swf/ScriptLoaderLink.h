#pragma once
// The ActionScript 3 loader that drives a movie's load, as the intake sees it: whether the
// loader lets code in, whose code asked, and where the intake's refusals of the content go.
#include <cstdint>
#include <string>

class SecurityContext;

class ScriptLoaderLink {
public:
    // Security errors the intake raises on the loader.
    static constexpr int32_t kErrorAvm1Refused = 2111;
    static constexpr int32_t kErrorLocalSandboxes = 2140;
    static constexpr int32_t kErrorAttachment = 2190;
    static constexpr int32_t kErrorCodeImport = 3226;

    virtual ~ScriptLoaderLink() = default;
    // False when the loader's context forbids importing a movie's code.
    virtual bool AllowsCodeImport() = 0;
    // The sandbox of the code that started the load; null when none is known.
    virtual const SecurityContext* RequesterContext() = 0;
    // The content is refused with security error `id` and its texts: the loader stops its load
    // and reports the error once the intake has returned. The movie forgets the link after
    // this call.
    virtual void RefuseContent(int32_t id, const std::string& first, const std::string& second) = 0;
};
