#pragma once
// A root movie loaded through the player's URL streams (a movie on a server): the movie its
// stream fills, told of the bytes as they come and once of the end. Serves the window's player
// and the headless one alike.
#include <cstdint>
#include <functional>
#include <string>

#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/URLStream.h"

// What the user is told of a root movie's load that ended: "" when all arrived, else why not;
// `status` gets the server's status (0 for none).
std::string RootMovieLoadFailure(URLStream* stream, bool failed, int32_t* status);

template <class Player> class RootMovieIntakeOf : public Player {
public:
    using Player::Player;

    ScriptPlayer* rootMovieIntake = nullptr;
    std::function<void(int64_t received, int64_t total)> rootMovieProgress;
    // `failure` empty when all arrived; the server's status, 0 for none.
    std::function<void(const std::string& failure, int32_t httpStatus)> rootMovieEnded;

    ScriptPlayer* RootMovieConsumer() override { return rootMovieIntake; }
    void OnStreamTotalLength(URLStream* stream, int64_t total) override
    {
        Player::OnStreamTotalLength(stream, total);
        Progress(stream);
    }
    void RouteStreamData(URLStream* stream, const uint8_t* bytes, int32_t length) override
    {
        Player::RouteStreamData(stream, bytes, length);
        Progress(stream);
    }
    void OnStreamClosed(URLStream* stream) override
    {
        const bool root = stream->GetTarget() && stream->GetTarget() == rootMovieIntake;
        Player::OnStreamClosed(stream);
        if (root) Ended(stream, false);
    }
    void OnStreamFailed(URLStream* stream) override
    {
        // A stream refused before it opened has no movie yet: the request was the root movie's.
        const bool root = rootMovieIntake && (!stream->GetTarget() || stream->GetTarget() == rootMovieIntake);
        Player::OnStreamFailed(stream);
        if (root) Ended(stream, true);
    }

private:
    void Progress(URLStream* stream)
    {
        ScriptPlayer* movie = stream->GetTarget();
        if (!movie || movie != rootMovieIntake || !rootMovieProgress) return;
        rootMovieProgress(movie->bytesReceived, movie->bytesTotal > 0 ? movie->bytesTotal : -1);
    }
    // The hook hears once.
    void Ended(URLStream* stream, bool failed)
    {
        std::function<void(const std::string&, int32_t)> ended = std::move(rootMovieEnded);
        rootMovieEnded = nullptr;
        rootMovieProgress = nullptr;
        rootMovieIntake = nullptr;
        if (!ended) return;
        int32_t status = 0;
        const std::string failure = RootMovieLoadFailure(stream, failed, &status);
        ended(failure, status);
    }
};
