/*
 * Lets scripts list the sound output devices and choose one, by passing each request on to the
 * process's device manager. The instance members go through CheckedDeviceManager first, which
 * throws unless the call comes from a user action and the feature is there, so they can use its
 * result without a null test. A script error skips native destructors, which decides where the
 * setter may throw.
 */
#include "kestrel/api/AudioDeviceManagerObject.h"

#include <string>
#include <vector>

#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/media/sound/AudioOutputDeviceManager.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/core/ErrorIds.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// The process's device manager, as the machine's player reaches it; null without either.
AudioOutputDeviceManager* DeviceManagerOf(CorePlayer* player) {
    // Either link may be missing, so callers must expect null; get_isSupported turns that into
    // false and CheckedDeviceManager into an error.
    PlatformGlobals* globals = player ? player->Globals() : nullptr;
    return globals ? globals->GetAudioDeviceManager() : nullptr;
}

// What every instance member does first: only the user may look at or move the output, the
// feature must be there, and its first use makes the selection tracked.
AudioOutputDeviceManager* CheckedDeviceManager(MethodEnv* env, CorePlayer** player) {
    *player = Core(env)->streamPlayer();
    // The user check comes first, so a call outside a user action hears of that even where the
    // feature is missing.
    if (!Core(env)->userActionAllowed())
        Core(env)->throwErrorV(CallerTop(env)->playerClass(PlayerAvmCore::kIllegalOperationErrorClass),
                               PlayerErrorId::kNeedsUserInteraction, nullptr, nullptr, nullptr);
    AudioOutputDeviceManager* devices = DeviceManagerOf(*player);
    if (!devices || !devices->IsEnabled(AudioOutputDeviceManager::kSupported))
        Core(env)->throwErrorV(CallerTop(env)->playerClass(PlayerAvmCore::kIllegalOperationErrorClass),
                               PlayerErrorId::kFeatureUnavailable, nullptr, nullptr, nullptr);
    devices->SetEnabled(true, AudioOutputDeviceManager::kTracking, *player);
    return devices;
}

}  // namespace

AudioDeviceManagerObject* AudioDeviceManagerClass::getInstance(MethodEnv* env, AudioDeviceManagerClass*) {
    return static_cast<AudioDeviceManagerObject*>(Core(env)->getAudioDeviceManager(Top(env)));
}

// Needs no user action and throws nothing here, so content can ask before it tries the other
// members.
bool AudioDeviceManagerClass::get_isSupported(MethodEnv* env, AudioDeviceManagerClass*) {
    AudioOutputDeviceManager* devices = DeviceManagerOf(Core(env)->streamPlayer());
    return devices && devices->IsEnabled(AudioOutputDeviceManager::kSupported);
}

ArrayObject* AudioDeviceManagerObject::get_deviceNames(MethodEnv* env, AudioDeviceManagerObject*) {
    CorePlayer* player = nullptr;
    AudioOutputDeviceManager* devices = CheckedDeviceManager(env, &player);
    return InternedTextArray(env, devices->DeviceNames(player));
}

int32_t AudioDeviceManagerObject::get_selectedDeviceIndex(MethodEnv* env, AudioDeviceManagerObject*) {
    CorePlayer* player = nullptr;
    return CheckedDeviceManager(env, &player)->GetSelectedIndex();
}

void AudioDeviceManagerObject::set_selectedDeviceIndex(MethodEnv* env, AudioDeviceManagerObject*, int32_t index) {
    CorePlayer* player = nullptr;
    AudioOutputDeviceManager* devices = CheckedDeviceManager(env, &player);
    // Script errors unwind past native frames: nothing to destroy may be left when one is thrown.
    uint32_t count = 0;
    {
        // The list lives in this inner block so that it is destroyed before the throw below; count
        // alone is carried out of it.
        const std::vector<std::string> uids = devices->DeviceUIDs(player);
        count = uint32_t(uids.size());
        if (index >= 0 && uint32_t(index) < count) devices->SetRequestedDevice(uids[size_t(index)]);
    }
    // With 3 devices, 0 to 2 are accepted, while 3 or -1 request nothing and throw with the index
    // and the count 3.
    if (index < 0 || uint32_t(index) >= count)
        CallerTop(env)->throwRangeError2(ErrorId::kIndexOutOfRange, Core(env)->intToString(index),
                                         Core(env)->uintToString(count));
    // Reached with a valid index only, after SetRequestedDevice has stored the choice.
    devices->ApplyUserSelection(player);
}

}  // namespace kestrel_api
