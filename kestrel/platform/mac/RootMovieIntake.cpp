/*
 * Words the outcome of a root movie's load for the user. A server status of 400 or more outranks
 * the stream's own failure flag, so an error page that arrived in full still counts as a failure.
 */
#include "kestrel/platform/mac/RootMovieIntake.h"

#include "kestrel/platform/mac/MacURLStreamProvider.h"

namespace {

// The reason phrase of the refusals a server gives most.
const char* HttpStatusText(int32_t status) {
    switch (status) {
        case 400:
            return "(Bad Request)";
        case 401:
            return "(Unauthorized)";
        case 403:
            return "(Forbidden)";
        case 404:
            return "(Not Found)";
        case 410:
            return "(Gone)";
        case 500:
            return "(Internal Server Error)";
        case 502:
            return "(Bad Gateway)";
        case 503:
            return "(Service Unavailable)";
        case 504:
            return "(Gateway Timeout)";
        default:
            return "";
    }
}

}  // namespace

std::string RootMovieLoadFailure(URLStream* stream, bool failed, int32_t* status) {
    URLStreamProvider* provider = stream->Provider();
    *status = provider ? provider->httpStatus : 0;
    if (*status >= 400) {
        std::string failure = "the server answered " + std::to_string(*status);
        // A status without a phrase ends after its number, with no trailing space; 404 gives "the
        // server answered 404 (Not Found)".
        if (*HttpStatusText(*status)) failure += std::string(" ") + HttpStatusText(*status);
        return failure;
    }
    if (!failed) return "";
    // The cast gives null for a null provider or one of another class, and the general text then
    // stands in, as it does for an empty FailureText.
    auto* transfer = dynamic_cast<MacURLStreamProvider*>(provider);
    return transfer && !transfer->FailureText().empty() ? transfer->FailureText() : "the movie could not be loaded";
}
