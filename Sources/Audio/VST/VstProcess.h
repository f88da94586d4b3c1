// VST3 binary interface: processing records and the host's process-time
// objects (parameter changes, their queues, event lists).
#pragma once

#include "Audio/VST/VstComponent.h"

namespace qel {
namespace vst {

using Sample32 = float;
using Sample64 = double;
using SampleRate = double;
using TSamples = int64;
using TQuarterNotes = double;

// These values cross the binary interface as plain int32 in ProcessSetup and ProcessData, so the
// numbers are fixed and cannot be reordered.
enum SymbolicSampleSizes : int32 { kSample32 = 0, kSample64 = 1 };
enum ProcessModes : int32 { kRealtime = 0, kPrefetch = 1, kOffline = 2 };
constexpr uint32 kNoTail = 0;
// The largest uint32 is set aside as a marker and is not a length. Test for it before doing
// arithmetic on a tail, since 0xFFFFFFFF + 1 wraps to 0, which is kNoTail.
constexpr uint32 kInfiniteTail = 0xFFFFFFFF;

// Three int32 fields end at byte 12 and the double starts at 16, so four bytes of padding lie
// between them. The asserts at the end of the file hold this.
struct ProcessSetup {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 maxSamplesPerBlock;
    SampleRate sampleRate;
};

// Bit i of silenceFlags: channel i is all zeros (its buffer is still valid memory).
struct AudioBusBuffers {
    int32 numChannels;
    uint64 silenceFlags;
    // symbolicSampleSize decides which member is valid: kSample32 selects channelBuffers32,
    // kSample64 selects channelBuffers64. Both are pointers at offset 16, so reading the wrong one
    // compiles and misreads the samples.
    union {
        Sample32** channelBuffers32;
        Sample64** channelBuffers64;
    };
};

struct Chord {
    uint8 keyNote;
    uint8 rootNote;
    int16 chordMask;
};

struct FrameRate {
    enum FrameRateFlags : uint32 { kPullDownRate = 1 << 0, kDropRate = 1 << 1 };
    uint32 framesPerSecond;
    uint32 flags;
};

// One record of transport and timing, in which state tells which of the other fields hold a value.
// Test the matching bit first: tempo, for example, means something only when state & kTempoValid
// (1 << 10, or 1024) is nonzero. sampleRate and projectTimeSamples have no such bit.
struct ProcessContext {
    enum StatesAndFlags : uint32 {
        // The first three bits describe what the transport is doing; the names ending in Valid
        // describe which fields are filled.
        kPlaying = 1 << 1,
        kCycleActive = 1 << 2,
        kRecording = 1 << 3,
        kSystemTimeValid = 1 << 8,
        kProjectTimeMusicValid = 1 << 9,
        kTempoValid = 1 << 10,
        kBarPositionValid = 1 << 11,
        kCycleValid = 1 << 12,
        kTimeSigValid = 1 << 13,
        kSmpteValid = 1 << 14,
        kClockValid = 1 << 15,
        // Bit 16 has no name here, so the value goes from 1 << 15 to 1 << 17. Closing the gap
        // would shift the meaning of the bits exchanged across the interface.
        kContTimeValid = 1 << 17,
        kChordValid = 1 << 18
    };
    uint32 state;
    SampleRate sampleRate;
    TSamples projectTimeSamples;
    int64 systemTime;
    TSamples continousTimeSamples;
    TQuarterNotes projectTimeMusic;
    TQuarterNotes barPositionMusic;
    TQuarterNotes cycleStartMusic;
    TQuarterNotes cycleEndMusic;
    double tempo;
    int32 timeSigNumerator;
    int32 timeSigDenominator;
    Chord chord;
    int32 smpteOffsetSubframes;
    FrameRate frameRate;
    int32 samplesToNextClock;
};

// Calls across the interface go through the vtable, so the order of the virtual methods is part of
// the contract. Inserting, removing or swapping one would send later calls to the wrong slot. The
// same holds for the other interfaces here.
class IParamValueQueue : public FUnknown {
public:
    virtual ParamID getParameterId() = 0;
    virtual int32 getPointCount() = 0;
    virtual tresult getPoint(int32 index, int32& sampleOffset, ParamValue& value) = 0;
    // index is an output: it receives the position at which the point was placed in the queue.
    virtual tresult addPoint(int32 sampleOffset, ParamValue value, int32& index) = 0;

    static constexpr TUIDBytes iid = makeIid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
};

// Queues returned here are borrowed.
class IParameterChanges : public FUnknown {
public:
    virtual int32 getParameterCount() = 0;
    virtual IParamValueQueue* getParameterData(int32 index) = 0;
    // Here index is an output too, giving the position of the queue for id; the queue itself is
    // the return value.
    virtual IParamValueQueue* addParameterData(const ParamID& id, int32& index) = 0;

    static constexpr TUIDBytes iid = makeIid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
};

// The field order differs from NoteOffEvent: tuning sits at byte 4 here but at byte 12 there, and
// noteId at 16 rather than 8. Code for one cannot be reused on the other through a cast.
struct NoteOnEvent {
    int16 channel;
    int16 pitch;
    float tuning;
    float velocity;
    int32 length;
    int32 noteId;
};

struct NoteOffEvent {
    int16 channel;
    int16 pitch;
    float velocity;
    int32 noteId;
    float tuning;
};

struct DataEvent {
    uint32 size;
    uint32 type;
    // The event holds only the pointer. Copying an Event does not copy these bytes, so whoever
    // keeps an event for longer has to copy size bytes as well. The text pointers in the other
    // kinds behave the same way.
    const uint8* bytes;
};

struct PolyPressureEvent {
    int16 channel;
    int16 pitch;
    float pressure;
    int32 noteId;
};

struct NoteExpressionValueEvent {
    uint32 typeId;
    int32 noteId;
    double value;
};

struct NoteExpressionTextEvent {
    uint32 typeId;
    int32 noteId;
    uint32 textLen;
    const TChar* text;
};

struct ChordEvent {
    int16 root;
    int16 bassNote;
    int16 mask;
    uint16 textLen;
    const TChar* text;
};

// Unlike ChordEvent there is no bass note, so textLen sits at byte 4 rather than 6; two bytes of
// padding then bring text to offset 8 in both.
struct ScaleEvent {
    int16 root;
    int16 mask;
    uint16 textLen;
    const TChar* text;
};

struct LegacyMIDICCOutEvent {
    uint8 controlNumber;
    int8 channel;
    int8 value;
    int8 value2;
};

// A fixed-size record for all kinds of event, with type telling which union member may be read.
// The header ends at byte 20, padding brings the union to 24, and its largest member takes 24
// more, which gives 48 bytes.
struct Event {
    enum EventFlags : uint16 { kIsLive = 1 << 0, kUserReserved1 = 1 << 14, kUserReserved2 = 1 << 15 };
    enum EventTypes : uint16 {
        kNoteOnEvent = 0,
        kNoteOffEvent = 1,
        kDataEvent = 2,
        kPolyPressureEvent = 3,
        kNoteExpressionValueEvent = 4,
        kNoteExpressionTextEvent = 5,
        kChordEvent = 6,
        kScaleEvent = 7,
        // This is the top uint16 value, far from the others, so type cannot serve directly as an
        // array index.
        kLegacyMIDICCOutEvent = 65535
    };
    int32 busIndex;
    int32 sampleOffset;
    TQuarterNotes ppqPosition;
    uint16 flags;
    uint16 type;
    union {
        NoteOnEvent noteOn;
        NoteOffEvent noteOff;
        DataEvent data;
        PolyPressureEvent polyPressure;
        NoteExpressionValueEvent noteExpressionValue;
        NoteExpressionTextEvent noteExpressionText;
        ChordEvent chord;
        ScaleEvent scale;
        LegacyMIDICCOutEvent midiCCOut;
    };
};

class IEventList : public FUnknown {
public:
    virtual int32 getEventCount() = 0;
    virtual tresult getEvent(int32 index, Event& e) = 0;
    virtual tresult addEvent(Event& e) = 0;

    static constexpr TUIDBytes iid = makeIid(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);
};

// Do not read inputs/outputs when their count is 0; the optional pointers may be null.
struct ProcessData {
    // The five int32 fields end at byte 20; four bytes of padding follow so that the first pointer
    // lies at 24.
    int32 processMode;
    int32 symbolicSampleSize;
    int32 numSamples;
    int32 numInputs;
    int32 numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};

static_assert(sizeof(ProcessSetup) == 24 && alignof(ProcessSetup) == 8 &&
                  offsetof(ProcessSetup, maxSamplesPerBlock) == 8 && offsetof(ProcessSetup, sampleRate) == 16,
              "ProcessSetup layout");
static_assert(sizeof(AudioBusBuffers) == 24 && offsetof(AudioBusBuffers, silenceFlags) == 8 &&
                  offsetof(AudioBusBuffers, channelBuffers32) == 16 &&
                  offsetof(AudioBusBuffers, channelBuffers64) == 16,
              "AudioBusBuffers layout");
// Seven pointers of 8 bytes after offset 24 make 80, so this check also stops a build with 4-byte
// pointers.
static_assert(sizeof(ProcessData) == 80 && offsetof(ProcessData, numSamples) == 8 &&
                  offsetof(ProcessData, numInputs) == 12 && offsetof(ProcessData, numOutputs) == 16 &&
                  offsetof(ProcessData, inputs) == 24 && offsetof(ProcessData, outputs) == 32 &&
                  offsetof(ProcessData, inputParameterChanges) == 40 &&
                  offsetof(ProcessData, outputParameterChanges) == 48 && offsetof(ProcessData, inputEvents) == 56 &&
                  offsetof(ProcessData, outputEvents) == 64 && offsetof(ProcessData, processContext) == 72,
              "ProcessData layout");
// samplesToNextClock ends at byte 108, and the 8-byte alignment of the doubles rounds the size up
// to 112.
static_assert(sizeof(ProcessContext) == 112 && offsetof(ProcessContext, sampleRate) == 8 &&
                  offsetof(ProcessContext, projectTimeSamples) == 16 && offsetof(ProcessContext, systemTime) == 24 &&
                  offsetof(ProcessContext, continousTimeSamples) == 32 &&
                  offsetof(ProcessContext, projectTimeMusic) == 40 &&
                  offsetof(ProcessContext, barPositionMusic) == 48 && offsetof(ProcessContext, cycleStartMusic) == 56 &&
                  offsetof(ProcessContext, cycleEndMusic) == 64 && offsetof(ProcessContext, tempo) == 72 &&
                  offsetof(ProcessContext, timeSigNumerator) == 80 &&
                  offsetof(ProcessContext, timeSigDenominator) == 84 && offsetof(ProcessContext, chord) == 88 &&
                  offsetof(ProcessContext, smpteOffsetSubframes) == 92 && offsetof(ProcessContext, frameRate) == 96 &&
                  offsetof(ProcessContext, samplesToNextClock) == 104,
              "ProcessContext layout");
static_assert(sizeof(Chord) == 4 && offsetof(Chord, chordMask) == 2 && sizeof(FrameRate) == 8, "Chord, FrameRate");
static_assert(sizeof(Event) == 48 && alignof(Event) == 8 && offsetof(Event, ppqPosition) == 8 &&
                  offsetof(Event, flags) == 16 && offsetof(Event, type) == 18 && offsetof(Event, noteOn) == 24,
              "Event layout");
static_assert(sizeof(NoteOnEvent) == 20 && offsetof(NoteOnEvent, noteId) == 16 && sizeof(NoteOffEvent) == 16 &&
                  offsetof(NoteOffEvent, tuning) == 12 && offsetof(DataEvent, bytes) == 8 &&
                  sizeof(PolyPressureEvent) == 12 && offsetof(NoteExpressionValueEvent, value) == 8 &&
                  offsetof(NoteExpressionTextEvent, text) == 16 && offsetof(ChordEvent, textLen) == 6 &&
                  offsetof(ChordEvent, text) == 8 && offsetof(ScaleEvent, textLen) == 4 &&
                  offsetof(ScaleEvent, text) == 8 && sizeof(LegacyMIDICCOutEvent) == 4,
              "event kinds");

}  // namespace vst
}  // namespace qel
