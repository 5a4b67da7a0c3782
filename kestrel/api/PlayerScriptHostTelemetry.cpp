// The script host's part in the player's telemetry: its movies report to the
// player's session, the root movie's telemetry tag reaches the player's side of
// it, and the machine's sampler is handed to it.
#include "kestrel/api/PlayerScriptHost.h"
#include "kestrel/debugger/telemetry/PlayerTelemetry.h"
#include "kestrel/debugger/telemetry/Telemetry.h"
#include "kestrel/debugger/telemetry/TelemetrySampler.h"
#include "kestrel/platform/host/CoreProfiler.h"

void PlayerScriptHost::AttachTelemetry(PlayerTelemetry* telemetry)
{
    if (telemetry == telemetry_)
        return;
    UnlinkTelemetrySampler();
    telemetry_ = telemetry;
    if (core_)
        LinkTelemetrySampler(!bootFailed_ && core_->playerToplevel());
}

void PlayerScriptHost::LinkTelemetrySampler(bool coreReady)
{
    if (!telemetry_ || !telemetry_->ScriptSamplerWanted())
        return;
    telemetry_->AttachScriptSampler(core_->createTelemetrySampler(telemetry_->MemorySamplerWanted()), coreReady);
}

void PlayerScriptHost::TelemetryCoreReady()
{
    if (telemetry_ && core_->telemetrySampler() && telemetry_->ScriptSampler() == core_->telemetrySampler())
        telemetry_->MarkCoreReady();
}

void PlayerScriptHost::UnlinkTelemetrySampler()
{
    TelemetrySampler* sampler = core_ ? core_->telemetrySampler() : nullptr;
    if (!telemetry_ || !sampler)
        return;
    // The session it reports to goes with the player's telemetry.
    sampler->Stop();
    if (telemetry_->ScriptSampler() == sampler)
        telemetry_->AttachScriptSampler(nullptr, false);
}

void PlayerScriptHost::LogStreamRenderState(const char* status, const char* codec, bool accelerated)
{
    static const uint16_t category = CoreProfiler::RegisterLogCategory("StageVideo");
    ::Telemetry* session = telemetry_ ? telemetry_->Session() : nullptr;
    const bool recorded = session && session->enabled;
    if (codec) {
        CoreProfiler::LogMessage(category, 1, "Dispatch Video Render State Event: status: %s, codec: %s", status, codec);
        if (recorded)
            session->WriteValue(".rend.video.codec", codec);
    } else {
        CoreProfiler::LogMessage(category, 1, "Dispatch Video Render State Event, status: %s", status);
    }
    if (recorded)
        session->WriteValue(".rend.video.hwrender", accelerated);
}

corvex::Telemetry* PlayerScriptHost::TelemetrySession()
{
    return telemetry_ ? telemetry_->Session() : nullptr;
}

void PlayerScriptHost::StartDetailedMetrics(const uint8_t* digest)
{
    if (telemetry_ && telemetry_->Session()->IsSessionOpen())
        telemetry_->StartDetailedMetrics(digest);
}
