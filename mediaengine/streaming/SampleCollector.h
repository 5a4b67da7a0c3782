#pragma once
// Where one download pass gathers the samples of a segment set before they are
// sent: audio, video and events apart, with the time range of each medium.
#include <cstdint>

#include "mediaengine/manifests/KernelArray.h"

class MediaSample;

struct SampleCollector {
    SampleCollector();
    ~SampleCollector();
    SampleCollector(const SampleCollector&) = delete;
    SampleCollector& operator=(const SampleCollector&) = delete;

    bool HasMedia() const { return audio.count + video.count != 0; }
    // The smaller minimum of the lists that have samples (INT64_MAX when none).
    int64_t FirstTime() const;
    // The larger maximum of the lists that have samples (0 when none).
    int64_t LastTime() const;

    KernelArray<MediaSample*> audio;
    KernelArray<MediaSample*> video;
    KernelArray<MediaSample*> events;
    int64_t audioMin = INT64_MAX;
    int64_t audioMax = 0;
    int64_t videoMin = INT64_MAX;
    int64_t videoMax = 0;
    uint32_t audioCursor = 0;
    uint32_t videoCursor = 0;
    uint32_t eventCursor = 0;
};

// Appends the sample to its medium's list (the collector takes the caller's
// reference) and widens that medium's range.
void AddToCollector(SampleCollector& c, MediaSample* sample);
// The same at the front of the list.
void PrependToCollector(SampleCollector& c, MediaSample* sample);
// Puts every sample of from in front of to's, in from's order; from is left empty.
void MoveCollector(SampleCollector& to, SampleCollector& from);
// Appends every sample of from to to, list by list; from is left empty.
void AppendCollector(SampleCollector& to, SampleCollector& from);
// The next sample of the merge walk over the three lists from their cursors (its list's
// cursor moves on); null once every list is walked. A sample earlier than the other heads
// goes first; on equal times an event goes before video and video before audio.
MediaSample* NextInTimeOrder(SampleCollector& c);
// Empties the lists without releasing (the samples were handed on) and resets the ranges.
void ResetCollector(SampleCollector& c);
// Releases every sample and resets the collector.
void ReleaseCollector(SampleCollector& c);
