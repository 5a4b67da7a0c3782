// The per-object platform parts a machine's classes ask for, made by its player's component
// factory. A worker's player has no window: its factory makes the parts that answer with none.
#pragma once

#include <memory>

namespace corvex {
class GC;
}
class PlayerAvmCore;
class PlayerToplevel;

namespace kestrel_api {

class CameraClass;
class CameraDelegate;
class DisplayNodeHost;
class MicrophoneClass;
class MicrophoneDelegate;
class MouseCursorDelegate;
class StageDelegate;
class X500NameDelegate;
class X509CertificateDelegate;

class PlayerComponentFactory {
public:
    virtual ~PlayerComponentFactory() = default;

    // The delegate of a stage with a window: its display list and toplevel (neither counted).
    virtual StageDelegate* CreateStageDelegate(corvex::GC* gc, DisplayNodeHost* displayList,
                                               PlayerToplevel* toplevel) const;
    // One made for an owner alone, with neither.
    virtual StageDelegate* CreateStageDelegate(corvex::GC* gc, const void* owner) const;
    // The lookups of the Camera and Microphone class objects.
    virtual std::unique_ptr<CameraDelegate> CreateCameraDelegate(CameraClass* cls) const;
    virtual std::unique_ptr<MicrophoneDelegate> CreateMicrophoneDelegate(MicrophoneClass* cls) const;
    // The pointer shapes of the Mouse class object.
    virtual std::unique_ptr<MouseCursorDelegate> CreateMouseCursorDelegate() const;
    // What a secure socket's certificate object and the names in it read (the socket is given
    // once the object is made).
    virtual X509CertificateDelegate* CreateX509CertificateDelegate(corvex::GC* gc, PlayerToplevel* toplevel) const;
    virtual X500NameDelegate* CreateX500NameDelegate(corvex::GC* gc) const;

    // The factory of the machine's player: the worker players' one on a worker's machine.
    static const PlayerComponentFactory& Of(const PlayerAvmCore* core);
};

class WorkerComponentFactory final : public PlayerComponentFactory {
public:
    StageDelegate* CreateStageDelegate(corvex::GC* gc, DisplayNodeHost* displayList,
                                       PlayerToplevel* toplevel) const override;
    StageDelegate* CreateStageDelegate(corvex::GC* gc, const void* owner) const override;
    // One that finds no camera; the microphones are the player's own.
    std::unique_ptr<CameraDelegate> CreateCameraDelegate(CameraClass* cls) const override;
    // One that supports no cursor.
    std::unique_ptr<MouseCursorDelegate> CreateMouseCursorDelegate() const override;
};

}  // namespace kestrel_api
