#pragma once
// Microphone of ActionScript 1 and 2: Microphone.get and Microphone.names, the settings
// methods and read-only properties, and onActivity once a frame after sound and silence change.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/media/sound/CSoundChannel.h"
#include "kestrel/player/MicrophoneInstanceManager.h"

class CoreMicrophone;
class ScriptThread;

namespace avm1 {

class Interpreter;
class ScriptAtom;

using MicrophoneServices = ::MicrophoneServices;
using ::DefaultMicrophoneIndex;

// The player's microphones, shared with its ActionScript 3 where the player gives both the same
// manager.
void SetMicrophoneInstances(Interpreter& in, std::shared_ptr<MicrophoneInstanceManager> instances);
// The microphones of the interpreter's manager (a player of this language alone has one of its
// own) are made with these.
void SetMicrophoneServices(Interpreter& in, MicrophoneServices services);
// The microphone behind a Microphone object of this player, or null.
CoreMicrophone* FindMicrophone(Interpreter& in, const ScriptAtom& value);
// The instance behind a Microphone object of this player while it has a microphone (a stream
// that publishes it joins the instance's streams), or null.
MicrophoneInstance* FindMicrophoneInstance(Interpreter& in, const ScriptAtom& value);

// MovieClip.attachAudio: the clip plays the microphone of a Microphone object locally, or the
// sound a NetStream's server sends, with the sound transforms of the clips it sits in
// (anything else stops what it played). True when the source was a microphone or a stream.
bool AttachAudioToClip(Interpreter& in, ScriptThread* clip, const ScriptAtom& source);
// What a stream's sound follows while a clip plays it: the clip's timeline, with the settings
// of its Sound object over those of the timelines above it; null without a clip. The mixer is
// told of the timeline, so that the channels that follow it move to its movie's root when it
// goes.
CSoundChannel::TimelineLink* ClipSoundTimeline(ScriptThread* clip);
// The player resets: clips play their microphones no more and the Microphone objects let go
// of theirs (a script that still holds one reads a microphone without a device);
// Microphone.get makes new ones.
void ReleaseMicrophones(Interpreter& in);

namespace natives {
// The native table's class of microphones.
constexpr int32_t kMicrophoneClass = 2104;
void InstallMicrophone(Interpreter& in);
}  // namespace natives

}  // namespace avm1
