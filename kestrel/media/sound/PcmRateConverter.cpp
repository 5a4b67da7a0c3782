/*
 * Guards the time scaler with `made_`, so that it is used only between a successful Init and
 * Release.
 */
#include "kestrel/media/sound/PcmRateConverter.h"

bool PcmRateConverter::Init(int32_t sourceRate, double ratio)
{
    // A repeated Init drops the earlier scaler, and the samples it held, before making another.
    Release();
    if (!scaler_.Init(sourceRate, ratio)) {
        scaler_.Destroy();
        return false;
    }
    made_ = true;
    return true;
}

bool PcmRateConverter::SetRatio(double ratio) { return made_ && scaler_.SetSpeed(ratio); }

bool PcmRateConverter::Process(const int16_t* source, int32_t count, int16_t* destination, int32_t* outCount,
                               int32_t* state)
{
    // Null `source` is accepted only with a count of 0.
    if (!made_ || !outCount || !state || count < 0 || (count > 0 && !source))
        return false;
    // Without a destination nothing fits.
    if (!destination)
        *outCount = 0;
    return scaler_.Process(source, count, destination, outCount, state);
}

void PcmRateConverter::Release()
{
    if (made_)
        scaler_.Destroy();
    made_ = false;
}
