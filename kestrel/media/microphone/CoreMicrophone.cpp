/*
 * Runs one microphone's capture, from device buffers to the audio messages handed to its
 * consumers. A capture thread lives while the consumers' counts ask for sound; it opens the
 * device, reads a buffer, applies gain, decides between sound and silence, stamps the buffer, then
 * passes on the raw samples and an encoded packet. Rate, codec and packet-size setters do not
 * touch the open device: they leave a word in pendingFormat_, and the thread reopens with it after
 * its next full read. captureLock_ covers the device and format, consumersLock_ the consumer list
 * and deliveries, and sampleDataLock_ the samples kept for scripts.
 */
#include "kestrel/media/microphone/CoreMicrophone.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iterator>

#include "core/IntegerNoise.h"
#include "host/PlatformTime.h"
#include "kestrel/media/microphone/AudioCaptureDevice.h"
#include "kestrel/net/rtmp/RtmpMessage.h"

namespace {

// Indexed by bits 2 and 3 of a format word: 0x66 gives index 1, which is 11025 Hz.
constexpr int32_t kRates[4] = {5512, 11025, 22050, 44100};
constexpr int32_t kShifts[4] = {3, 2, 1, 0};

int32_t RateIndex(int32_t word) { return (word >> 2) & 3; }
int32_t CodecBits(int32_t word) { return word & 0xF0; }

}  // namespace

// The consumer owns the message it is handed, so one that does not override this must still free
// it.
void MicrophoneConsumer::OnMicrophonePacket(RtmpMessage* message) { delete message; }

CoreMicrophone::CoreMicrophone(int32_t index, std::string deviceName, int32_t gainSetting, bool echoSetting,
                               DeviceFactory factory)
    : index_(index), deviceName_(std::move(deviceName)), factory_(std::move(factory))
{
    // The remainder keeps the sign of the noise value, so the table holds -2 to 2.
    for (int16_t& v : noiseTable_)
        v = int16_t(int16_t(IntegerNoise(PlatformGetMilliseconds())) % 3);
    SetGain(gainSetting < 1 ? 0.0 : double(gainSetting));
    useEchoSuppression_ = echoSetting;
    // Gives the fallback format first: with the default Nellymoser codec, rate 11 yields 0x66,
    // kept as the last good word. Rate 8 then yields 0x52, which stays pending as well as applied,
    // so the first open tries 0x52 and falls back to 0x66.
    SetRate(11);
    lastGoodFormat_ = pendingFormat_;
    SetRate(8);
    ApplyFormat(pendingFormat_);
}

CoreMicrophone::~CoreMicrophone()
{
    // The thread uses nearly every member, so it has to be joined before the device and the rest
    // are torn down.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    ReleaseCapture();
}

void CoreMicrophone::SetOutputAudible(std::function<bool()> audible)
{
    // The capture thread copies the function under this lock and calls the copy after letting go,
    // so the previous function may still be running once this returns.
    std::lock_guard<std::mutex> hold(audibleLock_);
    outputAudible_ = std::move(audible);
}

void CoreMicrophone::SetDeviceKindCheck(std::function<bool(bool)> wrong)
{
    std::lock_guard<std::mutex> hold(audibleLock_);
    wrongKind_ = std::move(wrong);
}

int32_t CoreMicrophone::CountConsumers()
{
    // Interest in sample data counts as one consumer, so it keeps the capture running by itself.
    // Negative counts are taken as 0 and cannot cancel another consumer's.
    int32_t sum = sampleDataWanted_ ? 1 : 0;
    for (MicrophoneConsumer* c : consumers_)
        sum += std::max(0, c->ConsumerCount());
    return sum;
}

bool CoreMicrophone::HasConsumers()
{
    std::lock_guard<std::mutex> hold(consumersLock_);
    return CountConsumers() > 0;
}

uint32_t CoreMicrophone::Now() const { return clock_ ? clock_() : uint32_t(PlatformGetMilliseconds()); }

void CoreMicrophone::SetRate(int32_t kHz)
{
    int32_t rate, bits;
    // A rate is rounded up to the next one supported, and anything above 22 becomes 44. Bits 2 and
    // 3 carry the index into kRates; 8 and 16 kHz are not in that table, so they leave the index
    // at 0 and are told by the codec bits 0x50 and 0x40 instead.
    if (kHz <= 5) {
        rate = 5;
        bits = 0x02;
    } else if (kHz <= 8) {
        rate = 8;
        bits = 0x00;
    } else if (kHz <= 11) {
        rate = 11;
        bits = 0x06;
    } else if (kHz <= 16) {
        rate = 16;
        bits = 0x00;
    } else if (kHz <= 22) {
        rate = 22;
        bits = 0x0A;
    } else {
        rate = 44;
        bits = 0x0E;
    }
    int32_t base = rate == 8 ? 0x52 : rate == 16 ? 0x42 : 0x62;
    rateKHz_ = rate;
    {
        // A block of its own, so that encoderLock_ is released before captureLock_ is taken below.
        std::lock_guard<std::mutex> hold(encoderLock_);
        encoder_.DiscardNellymoser();
    }
    // Speex and G.711 have fixed rates here and override the one asked for. For Speex the asked
    // rate's bits may remain in the word, but CaptureSampleRate goes by rateKHz_ for that codec.
    if (codec_ == "speex") {
        rateKHz_ = 16;
        base = 0xB2;
    } else if (codec_ == "pcmu" || codec_ == "pcma") {
        rateKHz_ = 8;
        base = codec_ == "pcmu" ? 0x82 : 0x72;
        bits = 0;
    }
    std::lock_guard<std::recursive_mutex> hold(captureLock_);
    pendingFormat_ = base | bits;
}

bool CoreMicrophone::SetCodec(const std::string& name)
{
    std::string lower = name;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    if (lower != "speex" && lower != "nellymoser" && lower != "pcma" && lower != "pcmu")
        return true;
    if (lower != codec_) {
        // The new name must be stored before SetRate, which builds the format word from codec_.
        codec_ = lower;
        SetRate(rateKHz_);
    }
    return false;
}

void CoreMicrophone::SetFramesPerPacket(int32_t n)
{
    std::lock_guard<std::recursive_mutex> hold(captureLock_);
    if (codec_ != "speex" && codec_ != "pcma" && codec_ != "pcmu")
        return;
    framesPerPacket_ = std::clamp(n, 1, 8);
    // The number of samples per buffer depends on this setting, so a word is left pending even if
    // the codec is unchanged; that makes a running capture reopen with the new size.
    pendingFormat_ = codec_ == "speex" ? 0xB2 : codec_ == "pcma" ? 0x72 : 0x82;
}

void CoreMicrophone::SetEncodeQuality(int32_t q)
{
    std::lock_guard<std::recursive_mutex> hold(captureLock_);
    if (codec_ == "speex")
        encodeQuality_ = std::clamp(q, 0, 10);
}

void CoreMicrophone::SetNoiseSuppressionLevel(int32_t db)
{
    std::lock_guard<std::recursive_mutex> hold(captureLock_);
    // An open enhanced device suppresses noise by its own processing, whatever the codec.
    if (device_ && device_->IsEnhanced())
        device_->PassNoiseSuppression(db < 0);
    if (codec_ == "speex")
        noiseSuppressionLevel_ = db <= 0 ? db : 0;
}

void CoreMicrophone::SetEnableVAD(bool on)
{
    std::lock_guard<std::recursive_mutex> hold(captureLock_);
    if (codec_ == "speex")
        enableVAD_ = on ? 1 : 0;
}

void CoreMicrophone::SetGain(double g)
{
    // Written as a negated comparison so that NaN also ends up as gain 0, which mutes the input.
    if (!(g >= 0.001)) {
        gain_ = 0;
        gainMultiplier_ = 0;
        return;
    }
    gain_ = std::min(g, 100.0);
    // Gain 50 leaves samples unchanged (10 to the power 0), 100 multiplies them by 10, and values
    // near 0 approach a tenth.
    gainMultiplier_ = float(std::pow(10.0, gain_ / 50.0 - 1.0));
}

void CoreMicrophone::SetSilenceLevel(int32_t timeout, double level)
{
    level = std::clamp(level, 0.0, 100.0);
    if (timeout == -1)
        timeout = 2000;
    else if (timeout < 0)
        timeout = 0;
    {
        // An open enhanced device's processing hears it too.
        std::lock_guard<std::recursive_mutex> hold(captureLock_);
        // The percentage is scaled to 16 bits: level 10 gives 6553.
        if (device_ && device_->IsEnhanced())
            device_->PassSilenceLevel(uint16_t(int32_t(level * 65535 / 100)));
    }
    silenceLevel_ = level;
    silenceTimeout_ = timeout;
}

void CoreMicrophone::SetUseEchoSuppression(bool value, bool fromScript)
{
    if (fromScript) {
        // Once a script has chosen, later changes of the user's setting are ignored for the life
        // of this object.
        useEchoSuppression_ = value;
        echoFollowsSetting_ = false;
    } else if (echoFollowsSetting_) {
        useEchoSuppression_ = value;
    }
}

int32_t CoreMicrophone::GetActivityLevel() const
{
    // Negative means no capture has delivered a level. Otherwise a mean of 4096 at scale 16384
    // reads as 25.
    const float level = activityLevel_.load();
    if (level < 0)
        return -1;
    return std::min(100, int32_t(level * 100.0f / float(levelScale_.load())));
}

int32_t CoreMicrophone::CaptureSampleRate() const
{
    const int32_t word = int32_t(format_.flags);
    switch (CodecBits(word)) {
        case 0x50:
        case 0x70:
        case 0x80:
            return 8000;
        case 0x40:
            return 16000;
        case 0xB0:
            return rateKHz_ <= 8 ? 8000 : 16000;
        default:
            return kRates[RateIndex(word)];
    }
}

void CoreMicrophone::ApplyFormat(int32_t word)
{
    // Samples per buffer, not bytes. Examples: 0x52 gives 256; 0x66 gives 512, since 11025 is
    // above 11000; 0x6E gives 2048 after both doublings. With two frames per packet, G.711 gives
    // 160 samples (20 ms at 8000 Hz) and Speex at 16 kHz gives 640 (40 ms).
    format_ = SoundDescriptor();
    format_.flags = uint32_t(word);
    format_.complete = true;
    const int32_t r = RateIndex(word);
    int32_t count;
    switch (CodecBits(word)) {
        case 0x00:
        case 0x30:
            count = 1024 >> kShifts[r];
            break;
        case 0x10:
            count = 2048 >> kShifts[r];
            break;
        case 0x20:
        case 0xA0:
            count = 0;
            break;
        case 0x40:
            count = 768;
            break;
        case 0x50:
            count = 256;
            break;
        case 0x60:
            count = kRates[r] <= 11000 ? 256 : 512;
            if (kRates[r] > 20000)
                count *= 2;
            if (kRates[r] > 40000)
                count *= 2;
            break;
        case 0x70:
        case 0x80:
            count = framesPerPacket_ * 80;
            break;
        case 0xB0:
            count = framesPerPacket_ * (rateKHz_ > 8 ? 320 : 160);
            break;
        default:
            count = 1024;
    }
    format_.sampleCount = count;
}

int32_t CoreMicrophone::FrameBytes() const
{
    const int32_t word = int32_t(format_.flags);
    // Bits 0 and 1 each double the size. The words built by SetRate have bit 1 set and bit 0
    // clear, so a frame is 2 bytes.
    return ((word & 1) ? 2 : 1) * ((word & 2) ? 2 : 1);
}

void CoreMicrophone::AddConsumer(MicrophoneConsumer* c)
{
    {
        // Adding a consumer twice keeps one entry. The lock is dropped before UpdateCaptureThread,
        // which takes the same non-recursive mutex.
        std::lock_guard<std::mutex> hold(consumersLock_);
        if (std::find(consumers_.begin(), consumers_.end(), c) == consumers_.end())
            consumers_.push_back(c);
    }
    UpdateCaptureThread(false);
}

void CoreMicrophone::RemoveConsumer(MicrophoneConsumer* c)
{
    // Stops the thread first if at most one count remains, so the last taker is not called while
    // it leaves. If the remaining count belongs to someone else, the second call starts the
    // capture again.
    UpdateCaptureThread(true);
    {
        std::lock_guard<std::mutex> hold(consumersLock_);
        std::erase(consumers_, c);
    }
    UpdateCaptureThread(false);
}

void CoreMicrophone::SetSampleDataWanted(bool wanted)
{
    // Only a real change clears what was kept; repeating the same value leaves samples and count
    // alone.
    if (sampleDataWanted_.exchange(wanted) != wanted) {
        std::lock_guard<std::mutex> hold(sampleDataLock_);
        sampleData_.clear();
        totalSamples_ = 0;
    }
    UpdateCaptureThread(false);
}

std::vector<uint8_t> CoreMicrophone::TakeSampleData(int32_t* totalSamples)
{
    std::lock_guard<std::mutex> hold(sampleDataLock_);
    std::vector<uint8_t> out;
    out.swap(sampleData_);
    // Read with the samples: the capture thread counts the next buffer under the same lock.
    if (totalSamples)
        *totalSamples = totalSamples_;
    return out;
}

void CoreMicrophone::UpdateCaptureThread(bool stopping)
{
    int32_t sum = 0;
    {
        // The lock must not be held over the join below: the capture thread takes it to deliver
        // buffers and would never finish. For the same reason, consumer callbacks, which run under
        // this lock, must not call this method.
        std::lock_guard<std::mutex> hold(consumersLock_);
        sum = CountConsumers();
    }
    const int32_t bound = stopping ? 1 : 0;
    if (sum > bound && !running_) {
        // A thread that ended by itself, after a failed open or read, clears running_ but stays
        // joinable. Assigning a new thread over a joinable one would terminate the process.
        if (thread_.joinable())
            thread_.join();
        stop_ = false;
        running_ = true;
        thread_ = std::thread([this] { CaptureThreadMain(); });
    } else if (sum <= bound && thread_.joinable()) {
        // The loop does not test this flag itself; the device's Read sees it and returns false, so
        // the join can last until that Read returns.
        stop_ = true;
        thread_.join();
        running_ = false;
    }
}

void CoreMicrophone::DisposeUsers()
{
    // The end of the talk spurt and the disposal under one hold of the lock: no packet the
    // capture thread sends reaches a user after the message that ended it.
    std::lock_guard<std::mutex> hold(consumersLock_);
    // Type 8 is the RTMP audio message. DistributeLocked takes over the message, and is used
    // because consumersLock_ is already held here.
    if (RtmpMessage* end = RtmpMessage::Create(0)) {
        end->SetType(8);
        end->SetTimestamp(sentTimestamp_.load());
        DistributeLocked(end);
    }
    for (MicrophoneConsumer* c : consumers_)
        c->OnMicrophoneDisposed();
    ++disposals_;
}

void CoreMicrophone::YieldKitInput()
{
    DisposeUsers();
    // The capture thread's next Read ends the loop, which closes the device; the thread itself
    // is joined on the player's thread, as always.
    stop_ = true;
}

bool CoreMicrophone::OpenCapture()
{
    std::lock_guard<std::recursive_mutex> hold(captureLock_);
    const int32_t pending = pendingFormat_;
    if (pending != -1)
        ApplyFormat(pending);
    // A failed open has already released the device, so the second attempt gets a new one from the
    // factory with the last word that worked. The pending word is cleared either way, so a
    // rejected format is not retried on each buffer.
    bool ok = OpenDevice();
    if (ok && pending != -1)
        lastGoodFormat_ = pending;
    if (!ok) {
        ApplyFormat(lastGoodFormat_);
        ok = OpenDevice();
    }
    pendingFormat_ = -1;
    return ok;
}

bool CoreMicrophone::OpenDevice()
{
    if (!device_ && factory_)
        device_ = factory_(*this);
    if (!device_)
        return false;
    // For 0x52 this is 256 samples of 2 bytes, 512 bytes.
    const size_t bytes = size_t(FrameBytes()) * size_t(format_.sampleCount);
    // Room for the samples as 16-bit values whatever the word says, plus a guard.
    sampleBuffer_.assign(size_t(format_.sampleCount) + 8, 0);
    if (!device_->Open(uint32_t(bytes))) {
        ReleaseCapture();
        return false;
    }
    // Copied out so that GetActivityLevel need not touch device_, which this thread may release
    // meanwhile.
    levelScale_ = device_->GetLevelScale();
    const int32_t word = int32_t(format_.flags);
    switch (CodecBits(word)) {
        case 0x40:
            rateKHz_ = 16;
            break;
        case 0x50:
        case 0x70:
        case 0x80:
            rateKHz_ = 8;
            break;
        case 0xB0:
            rateKHz_ = rateKHz_ > 8 ? 16 : 8;
            break;
        default:
            // Integer division turns 5512, 11025, 22050 and 44100 into the 5, 11, 22 and 44 that
            // SetRate uses. After a fallback this makes rateKHz_ report what was really opened.
            rateKHz_ = kRates[RateIndex(word)] / 1000;
    }
    return true;
}

void CoreMicrophone::ReleaseCapture()
{
    if (device_) {
        device_->Close();
        device_.reset();
    }
    // A zero base makes StampBuffer start a new time base on the next buffer. lastTimestamp_ is
    // kept, so stamps do not go back across a reopen.
    baseTime_ = 0;
    samplesSinceBase_ = 0;
    sampleBuffer_.clear();
    totalSamples_ = 0;
    std::lock_guard<std::mutex> hold(sampleDataLock_);
    sampleData_.clear();
    sampleDataCapacity_ = 0;
}

void CoreMicrophone::NotifyActivityChange()
{
    std::lock_guard<std::mutex> hold(consumersLock_);
    // Every consumer, whether it takes the sound now or not: the script objects hear sound and
    // silence while anyone captures.
    for (MicrophoneConsumer* c : consumers_)
        c->OnMicrophoneActivityChange();
}

void CoreMicrophone::CaptureThreadMain()
{
    if (!OpenCapture()) {
        // Lets a later UpdateCaptureThread try again with a new thread.
        running_ = false;
        return;
    }
    silent_ = true;
    uint32_t silenceStart = 0;
    while (device_) {
        std::function<bool(bool)> wrongKind;
        {
            std::lock_guard<std::mutex> hold(audibleLock_);
            // Copied so that the check runs without audibleLock_ held.
            wrongKind = wrongKind_;
        }
        if (wrongKind && wrongKind(device_->IsEnhanced())) {
            // The mode changed under the capture: a device of the other kind, while the
            // sound is still taken.
            if (!HasConsumers())
                break;
            std::lock_guard<std::recursive_mutex> hold(captureLock_);
            ReleaseCapture();
            if (!OpenCapture())
                break;
            continue;
        }
        bool gotData = false, aux = false;
        if (!device_->Read(sampleBuffer_.data(), &gotData, &aux))
            break;
        if (!gotData)
            continue;
        {
            std::lock_guard<std::recursive_mutex> hold(captureLock_);
            // The buffer just read is in the old format and is dropped. captureLock_ is recursive
            // because OpenCapture takes it again under this hold.
            if (pendingFormat_ != -1) {
                // A new format needs a new device and buffer.
                ReleaseCapture();
                if (!OpenCapture())
                    break;
                continue;
            }
        }
        ProcessBuffer(&silenceStart);
    }
    {
        std::lock_guard<std::recursive_mutex> hold(captureLock_);
        ReleaseCapture();
    }
    activityLevel_ = -1.0f;
    running_ = false;
}

void CoreMicrophone::ProcessBuffer(uint32_t* silenceStart)
{
    const int32_t count = format_.sampleCount;
    // Echo suppression halves a plain device's input while the machine's own sound plays (the
    // kit of an enhanced device cancels it instead).
    double factor = 1.0;
    if (useEchoSuppression_ && device_ && !device_->IsEnhanced()) {
        std::function<bool()> audible;
        {
            std::lock_guard<std::mutex> hold(audibleLock_);
            audible = outputAudible_;
        }
        if (audible && audible())
            factor = 0.5;
    }
    // The multiplier is 1 at gain 50; with echo suppression active it becomes 0.5.
    const double multiplier = double(gainMultiplier_) * factor;
    float sum = 0;
    for (int32_t i = 0; i < count; ++i) {
        // Out-of-range results are clipped rather than wrapped: 4000 at gain 100 would be 40000
        // and becomes 32767.
        const double v = std::trunc(double(sampleBuffer_[size_t(i)]) * multiplier);
        const int32_t s = int32_t(std::clamp(v, -32768.0, 32767.0));
        sampleBuffer_[size_t(i)] = int16_t(s);
        sum += float(std::abs(s));
    }
    const float mean = count > 0 ? sum / float(count) : 0.0f;
    // Dividing by the factor reports the level as it was before halving: a halved mean of 1000
    // shows as 2000. The silence test below uses the halved mean, so during playback sound must be
    // twice as loud to count.
    activityLevel_ = float(mean / factor);

    StampBuffer(count);

    // Level 10 at scale 16384 gives about 1638. Level 0 gives 0, which every mean reaches, so
    // silence never begins.
    const float threshold = device_ ? float(silenceLevel_ * device_->GetLevelScale() / 100.0) : 0.0f;
    if (mean >= threshold) {
        *silenceStart = 0;
        if (silent_) {
            silent_ = false;
            NotifyActivityChange();
        }
    } else if (!silent_) {
        const uint32_t t = Now();
        // Zero means the timer is not running. The first quiet buffer starts it and later ones
        // compare against it, so quiet buffers are still sent until the timeout has passed. The
        // unsigned difference stays right when the clock wraps.
        if (*silenceStart == 0) {
            *silenceStart = t;
        } else if (uint32_t(t - *silenceStart) >= uint32_t(silenceTimeout_)) {
            // Set before the notice, so a consumer that asks Silent() in its callback sees the new
            // state.
            silent_ = true;
            NotifyActivityChange();
            // An empty buffer ends the talk spurt.
            {
                std::lock_guard<std::mutex> hold(consumersLock_);
                for (MicrophoneConsumer* c : consumers_)
                    c->OnMicrophoneBuffer(nullptr, 0, lastTimestamp_);
            }
            if (RtmpMessage* end = RtmpMessage::Create(0)) {
                end->SetType(8);
                end->SetTimestamp(lastTimestamp_);
                DistributePacket(end);
            }
        }
    }
    AppendSampleData(silent_, sampleBuffer_.data(), count * FrameBytes());
    if (silent_) {
        // Makes the next talk spurt start from the clock instead of counting on from samples
        // before the silence.
        baseTime_ = 0;
        return;
    }
    {
        std::lock_guard<std::mutex> hold(consumersLock_);
        for (MicrophoneConsumer* c : consumers_)
            c->OnMicrophoneBuffer(sampleBuffer_.data(), count, lastTimestamp_);
    }
    EncodeAndSend(lastTimestamp_);
}

// Time stamps follow the samples while they arrive faster than the clock, so that a burst of
// buffers keeps its spacing. A device whose own clock runs fast would lead the clock more and
// more over a long talk spurt (a publishing stream takes that lead for a backlog and drops its
// media), so the lead stops at kStampLeadLimitMs and the time base restarts there.
void CoreMicrophone::StampBuffer(int32_t count)
{
    const uint32_t now = Now();
    // Stamps never go below the previous one, even if the clock does.
    lastTimestamp_ = std::max(lastTimestamp_, now);
    const uint32_t rate = uint32_t(CaptureSampleRate());
    bool restart = baseTime_ == 0;
    if (!restart) {
        // Example at 8000 Hz with base 1000 and 512 samples counted: the prediction is 1064. At
        // clock 1040 it leads and is used. At 1070 the clock has overtaken it, so the base
        // restarts at 1070. At 950 the limit is 1050, so the stamp is 1050 and the base restarts
        // there.
        const uint32_t predicted = baseTime_ + uint32_t(uint64_t(samplesSinceBase_) * 1000 / rate);
        const uint32_t limit = now + kStampLeadLimitMs;
        if (predicted > lastTimestamp_) {
            restart = predicted > limit;
            lastTimestamp_ = restart ? std::max(lastTimestamp_, limit) : predicted;
        } else {
            restart = true;
        }
    }
    if (restart) {
        baseTime_ = lastTimestamp_;
        samplesSinceBase_ = 0;
    }
    // Added after stamping: a stamp marks the start of its buffer, so only earlier samples count
    // towards it.
    samplesSinceBase_ += uint32_t(count);
    // Silent buffers too: a talk spurt ended from another thread must not go back before the
    // message that started the silence.
    sentTimestamp_ = lastTimestamp_;
}

void CoreMicrophone::EncodeAndSend(uint32_t timestamp)
{
    const int32_t word = int32_t(format_.flags);
    // Settings are copied under captureLock_ so that the encoding itself, done under encoderLock_,
    // does not hold up the setters.
    MicrophoneCodecParams params;
    {
        std::lock_guard<std::recursive_mutex> hold(captureLock_);
        // G.711 and Speex buffers wait out a format change; Nellymoser goes on in the old one.
        const int32_t codec = word & 0xF0;
        if (pendingFormat_ != -1 && (codec == 0x70 || codec == 0x80 || codec == 0xB0))
            return;
        params.framesPerPacket = framesPerPacket_;
        params.encodeQuality = encodeQuality_;
        params.noiseSuppressionLevel = noiseSuppressionLevel_;
        params.enableVAD = enableVAD_;
        params.rateKHz = rateKHz_;
    }
    RtmpMessage* m = nullptr;
    {
        std::lock_guard<std::mutex> hold(encoderLock_);
        m = encoder_.Encode(sampleBuffer_.data(), format_.sampleCount, word, params, noiseTable_, timestamp);
    }
    // The encoder may return no message for a buffer; then nothing is sent.
    if (m)
        DistributePacket(m);
}

void CoreMicrophone::DistributePacket(RtmpMessage* message)
{
    std::lock_guard<std::mutex> hold(consumersLock_);
    DistributeLocked(message);
}

void CoreMicrophone::DistributeLocked(RtmpMessage* message)
{
    // Those that want the sound now, each asked once: a count may change meanwhile.
    MicrophoneConsumer* taking[16] = {};
    // Used only beyond sixteen takers, so the usual case needs no allocation for the list.
    std::vector<MicrophoneConsumer*> more;
    size_t n = 0;
    for (MicrophoneConsumer* c : consumers_) {
        if (!c->KeepSending() && c->ConsumerCount() <= 0)
            continue;
        if (n < std::size(taking))
            taking[n] = c;
        else
            more.push_back(c);
        ++n;
    }
    // With three takers, two get clones and the third the original, after which message is null
    // and the final delete does nothing. With no takers the loop is skipped and the delete frees
    // it. If a clone fails, that consumer just misses the packet.
    for (size_t i = 0; i < n && message; ++i) {
        MicrophoneConsumer* c = i < std::size(taking) ? taking[i] : more[i - std::size(taking)];
        // Each consumer but the last gets a copy, the last the message itself.
        RtmpMessage* mine = i + 1 < n ? message->Clone() : message;
        if (mine == message)
            message = nullptr;
        if (mine)
            c->OnMicrophonePacket(mine);
    }
    delete message;
}

void CoreMicrophone::AppendSampleData(bool silent, const int16_t* samples, int32_t bytes)
{
    if (!sampleDataWanted_)
        return;
    std::lock_guard<std::mutex> hold(sampleDataLock_);
    // Counted before the silence test, so the total also covers silent and dropped buffers whose
    // samples are not kept.
    totalSamples_ += format_.sampleCount;
    if (silent || bytes <= 0)
        return;
    const size_t n = size_t(bytes);
    // Room starts at four buffers and doubles. With 512-byte buffers it goes from 2048 up to
    // 2097152 bytes, the first step above the limit, which holds 4096 buffers.
    if (sampleDataCapacity_ == 0)
        sampleDataCapacity_ = 4 * n;
    const size_t need = sampleData_.size() + n;
    // Once the room has grown past the limit it grows no more: buffers that do not fit are
    // dropped until the script event empties what is kept.
    if (sampleDataCapacity_ > kSampleDataLimit && sampleDataCapacity_ < need)
        return;
    while (sampleDataCapacity_ < need)
        sampleDataCapacity_ *= 2;
    const auto* p = reinterpret_cast<const uint8_t*>(samples);
    sampleData_.insert(sampleData_.end(), p, p + bytes);
}
