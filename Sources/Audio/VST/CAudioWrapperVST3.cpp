/*
 * Puts the wrapper behind the VST3 host interfaces: buses, parameters, programs, state and block
 * processing. A block comes in through process, which tries the graph lock, turns the host's
 * parameter queues into events and hands the buffers to processBlock; when the lock is taken, it
 * passes the audio through and sends the changes by the main side. Values and gestures of the
 * plug-in go the other way through callHost, which calls the host at once where the thread may,
 * and otherwise queues the call for a later flush. initialize builds the buses and parameters that
 * terminate removes, and the two may alternate on one object.
 */
#include "Audio/VST/CAudioWrapperVST3.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/VST/CAudioWrapperVST3Parameter.h"
#include "Audio/VST/CInputStreamVST.h"
#include "Audio/VST/COutputStreamVST.h"
#include "Audio/VST/CVstLoopDriver.h"
#include "Core/CMemPool.h"
#include "Core/CObject.h"
#include "Core/CSystem.h"
#include "platform/MainLoop.h"

namespace qel {
namespace vst {

namespace {

// Serves as the program list's id and as the id of the program parameter, so queueChanges looks
// for it before it takes an id as a parameter index.
constexpr ProgramListID kProgramListId = 999;
constexpr int32 kTrackNameUnits = 128;

// Each set bit of an arrangement is one speaker, so stereo, with two bits set, gives 2.
int32 speakerCount(SpeakerArrangement arr) { return __builtin_popcountll(arr); }

// The arrangement used for a channel count: the first row whose count is at most n.
SpeakerArrangement arrangementFor(int32 n) {
    // The rows must stay in falling order of count, since the first that fits is taken: 10
    // channels end at the row for 8, and 2 channels pass six rows before stereo.
    static const struct {
        int32 count;
        SpeakerArrangement arr;
    } table[] = {{8, SpeakerArr::k71Music}, {7, SpeakerArr::k61Music}, {6, SpeakerArr::k51},
                 {5, SpeakerArr::k41Music}, {4, SpeakerArr::k31Music}, {3, SpeakerArr::k30Music},
                 {2, SpeakerArr::kStereo},  {1, SpeakerArr::kMono}};
    for (const auto& row : table)
        if (row.count <= n) return row.arr;
    // Reached only for a count below 1.
    return SpeakerArr::kMono;
}

// A point's offset as the block applies it: one at or beyond the block's end
// in its last sample, so that the host's last value holds (a call without
// samples keeps the host's offsets for their order).
int32 blockOffset(int32 offset, int32 numSamples) {
    // With 64 samples an offset of 64 becomes 63 and one of -5 becomes 0. Without samples the
    // upper bound would be -1, below the lower one, which std::clamp does not allow; hence the
    // separate case.
    return numSamples > 0 ? std::clamp(offset, 0, numSamples - 1) : offset;
}

// The points of a queue the binding reads, in queue order: all of them up to
// `limit`, else `limit` spread over the queue, the last one always among
// them.
template <class F>
void forSampledPoints(IParamValueQueue* queue, int32 limit, F&& f) {
    const int32 n = queue->getPointCount();
    const int32 m = n < limit ? n : limit;
    for (int32 j = 0; j < m; ++j) {
        // With 10 points and a limit of 4 the indices are 0, 2, 5 and 9; when all points fit, m
        // equals n and the index is simply j. The product is taken in 64 bits so that a long queue
        // cannot overflow it.
        const int32 index = j < m - 1 ? int32(int64(j) * n / m) : n - 1;
        int32 offset = 0;
        ParamValue value = 0.0;
        // A point the queue fails to give is left out and not replaced, so f may run fewer than m
        // times, and an empty queue does not call it at all.
        if (queue->getPoint(index, offset, value) == kResultOk) f(offset, value);
    }
}

// Adds one name per set bit, lowest bit first. A speaker past the named ones gets an empty name,
// so that the number of names still equals the number of channels.
void appendSpeakerNames(SpeakerArrangement arr, CStringArray& names) {
    for (int32 bit = 0; bit < 64; ++bit)
        if (arr & (SpeakerArrangement(1) << bit))
            names.add(CString(bit < CAudioWrapper::kNamedSpeakers ? CAudioWrapper::kSpeakerNames[bit] : ""));
}

}  // namespace

// Gives null when there is no memory for the object, so the caller has to test the result.
CAudioWrapperVST3* CAudioWrapperVST3::create() { return new (std::nothrow) CAudioWrapperVST3(); }

CAudioWrapperVST3::~CAudioWrapperVST3() {
    platform::mainLoop().call([&] {
        if (CAudioParamCollector* collector = getParamCollector()) collector->stopMainLoopDrain();
        m_params.removeAll();
        // After terminate both pointers are null and nothing is released twice; a host that
        // skipped terminate gets its references back here.
        if (m_componentHandler) m_componentHandler->release();
        if (m_hostContext) m_hostContext->release();
    });
    CVstLoopDriver::get().withdraw(this);
}

// ---- IPluginBase

tresult CAudioWrapperVST3::initialize(FUnknown* context) {
    // Read before the call below, because the loop may run the lambda on another thread, and it is
    // the host's thread that m_uiThread has to name.
    const std::thread::id caller = std::this_thread::get_id();
    const tresult result = platform::mainLoop().call([&]() -> tresult {
        // A second initialize without a terminate between them is refused before any reference is
        // taken.
        if (m_open) return kResultFalse;
        if (context) context->addRef();
        m_hostContext = context;
        m_uiThread = caller;
        // terminate leaves this flag set: a later initialize skips init and the project's
        // settings, restarts the drain, and then rebuilds the buses and parameters as the first
        // one did.
        if (!m_vstInitialised) {
            CErrorTrace* e = init();
            if (e) {
                CSystem::showErrorAlert(e);
                // The host does not terminate after a failed initialize: let a later one try again.
                if (m_hostContext) m_hostContext->release();
                // Cleared together with the release, so that neither terminate nor the destructor
                // releases the context once more.
                m_hostContext = nullptr;
                return kResultFalse;
            }
            finishInit();
            if (CObject* project = getRootObject()->findObject("shared::project")) {
                m_useSidechain = project->getAttrBool("use-sidechain");
                m_isSymmetricIO = project->getAttrBool("is-symmetric-io");
            }
            m_programListId = kProgramListId;
            m_unitInfo = UnitInfo{};
            m_unitInfo.id = kRootUnitId;
            m_unitInfo.parentUnitId = kNoParentUnitId;
            toString128(CString("Root"), m_unitInfo.name);
            m_unitInfo.programListId = m_programListId;
            // A block's events never outgrow the queue: kQueueSamplePoints
            // per parameter and one program.
            const int32 extCount = getExtParamList()->getCount();
            // One record per parameter, indexed by its id. Sizing it here leaves queueChanges with
            // only a reset per block, and the size later serves as the bound for ids.
            m_blockEvents.assign(size_t(extCount), CBlockEvents{});
            reserveEvents(extCount * kQueueSamplePoints + 1);
            // Set last, once everything above is in place: getState and setState refuse to work
            // until then.
            m_vstInitialised = true;
        } else if (CAudioParamCollector* collector = getParamCollector()) {
            collector->startMainLoopDrain();
        }

        // Stereo is only the starting layout, which setBusArrangements may replace. A sidechain
        // arrangement of 0 means that no such bus is added.
        addMainBuses(SpeakerArr::kStereo, SpeakerArr::kStereo, useSidechain() ? SpeakerArr::kStereo : 0);
        m_buses.addEventBus(kInput, CString("MIDI In"), 1, kMain, BusInfo::kDefaultActive);

        CAudioExtParamList* list = getExtParamList();
        for (int32 i = 0; i < list->getCount(); ++i)
            if (CAudioExtParam* ext = list->getItem(i)) m_params.addParameter(new CAudioWrapperVST3Parameter(ext));
        m_programParameter = new CAudioWrapperVST3ProgramParameter(ParamID(m_programListId), getParamRegistry(),
                                                                   static_cast<CAudioWrapper*>(this));
        // The list holds the parameter from here on and m_programParameter is a plain pointer into
        // it, which is why terminate clears that pointer before it empties the list.
        m_params.addParameter(m_programParameter);
        m_open = true;
        return kResultOk;
    });
    // Newer hosts offer their run loop for the instance's whole life; offered
    // outside the loop's thread, which a host loop taking over stops.
    if (result == kResultOk) CVstLoopDriver::get().offerFrom(this, context);
    return result;
}

tresult CAudioWrapperVST3::terminate() {
    // The drain calls into this object: it stops before the host may release it.
    // Everything goes before the run loop is given back, so that no queued
    // host call reaches the host once the thread that takes over runs.
    platform::mainLoop().call([&] {
        if (CAudioParamCollector* collector = getParamCollector()) collector->stopMainLoopDrain();
        {
            // Other threads may be adding calls at this moment, hence the lock. Calls still
            // waiting are dropped, not made, since the handler they were meant for is released
            // just below.
            std::lock_guard<std::mutex> lock(m_pendingMutex);
            m_pendingCalls.clear();
        }
        m_programParameter = nullptr;
        m_params.removeAll();
        m_buses.removeAll();
        if (m_componentHandler) m_componentHandler->release();
        m_componentHandler = nullptr;
        if (m_hostContext) m_hostContext->release();
        m_hostContext = nullptr;
        // Lets initialize run again on the same object.
        m_open = false;
    });
    CVstLoopDriver::get().withdraw(this);
    return kResultOk;
}

// ---- buses

void CAudioWrapperVST3::addMainBuses(SpeakerArrangement in, SpeakerArrangement out, SpeakerArrangement sidechain) {
    // Only the audio buses go; the event bus added by initialize survives a change of arrangement.
    m_buses.removeAudioBuses();
    // The main input has to be added before the sidechain: setBusArrangements and processGraph
    // read the main bus at index 0 and the sidechain at index 1.
    m_buses.addAudioBus(kInput, CString("Audio In"), kMain, BusInfo::kDefaultActive, in);
    m_buses.addAudioBus(kOutput, CString("Audio Out"), kMain, BusInfo::kDefaultActive, out);
    // Auxiliary and without the default-active flag, so it is up to the host to switch it on.
    if (sidechain) m_buses.addAudioBus(kInput, CString("Sidechain"), kAux, 0, sidechain);
}

void CAudioWrapperVST3::setChannelNames(SpeakerArrangement in, SpeakerArrangement sidechain) {
    CStringArray mainNames, sidechainNames;
    appendSpeakerNames(in, mainNames);
    appendSpeakerNames(sidechain, sidechainNames);
    setHostChannelNames(mainNames, sidechainNames);
    // Comes after the names are set, so that the routing is updated with the new ones in place.
    updateRouting(true, CAudioParamChangeContext());
}

tresult CAudioWrapperVST3::setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                              int32 numOuts) {
    return hostCall([&]() -> tresult {
        // Refused here, the request leaves the present buses untouched; further down even a
        // refused request sets up a layout.
        if (numIns <= 0 || numOuts <= 0 || !inputs || !outputs) return kResultFalse;
        const int32 n = getInternalChannelCount();
        SpeakerArrangement inArr = inputs[0], outArr = outputs[0];
        int32 in = speakerCount(inArr), out = speakerCount(outArr);
        // A second input counts only if the project uses a sidechain and the host gives it
        // speakers; otherwise the request is handled as if it had the main input alone.
        const int32 sc = numIns >= 2 && useSidechain() && inputs[1] != 0 ? speakerCount(inputs[1]) : 0;
        SpeakerArrangement scArr = sc > 0 ? inputs[1] : 0;
        // Goes false as soon as something the host asked for is altered. The altered layout is set
        // up all the same, so that the host can read back what it may have instead.
        bool accepted = true;
        if (in == 0 || in > n) {
            in = n;
            inArr = arrangementFor(n);
            accepted = false;
        }
        // As for the input: if the wrapper has 2 channels and the host asks for 6, the output
        // becomes stereo and the request counts as altered. No speakers at all are treated the
        // same way.
        if (out == 0 || out > n) {
            out = n;
            outArr = arrangementFor(n);
            accepted = false;
        }
        // A mono or stereo sidechain is kept as asked; a wider one is cut to stereo.
        if (sc >= 3) {
            scArr = SpeakerArr::kStereo;
            accepted = false;
        }
        if (in != out) {
            if (isSymmetricIO()) {
                // Both sides take the wider count: mono in with stereo out becomes stereo on both.
                inArr = outArr = arrangementFor(in > out ? in : out);
                accepted = false;
            } else if (in != 1 && out != 2) {
                // Unequal counts stand when the input is mono or the output is stereo, such as 1
                // in 6 out or 4 in 2 out. The rest, such as 4 in 1 out, fall back to mono in and
                // stereo out.
                inArr = SpeakerArr::kMono;
                outArr = SpeakerArr::kStereo;
                accepted = false;
            }
        }
        addMainBuses(inArr, outArr, scArr);
        setChannelNames(inArr, scArr);
        return accepted ? kResultTrue : kResultFalse;
    });
}

// ---- processing

uint32 CAudioWrapperVST3::getLatencySamples() {
    return hostCall([&]() -> uint32 {
        onLatencyQueried();
        const int32 latency = getAudioEnv()->latencySamples;
        // A negative latency would become a huge number in the unsigned result, so it is reported
        // as 0.
        return latency > 0 ? uint32(latency) : 0;
    });
}

uint32 CAudioWrapperVST3::getTailSamples() {
    return hostCall([&]() -> uint32 {
        const double samples = getTailSeconds() * getSampleRate();
        // Written as a negation so that a value that is not a number also gives 0.
        if (!(samples > 0.0)) return 0;
        const double r = std::floor(samples + 0.5);
        // Half a second at 44100 Hz gives 22050. From 4294967295 on, infinity included, the tail
        // is reported as endless, because converting a double too large for uint32 is undefined.
        return r < 4294967295.0 ? uint32(r) : kInfiniteTail;
    });
}

tresult CAudioWrapperVST3::setupProcessing(ProcessSetup& setup) {
    return hostCall([&]() -> tresult {
        if (!std::isfinite(setup.sampleRate) || setup.sampleRate <= 0.0) return kInvalidArgument;
        {
            // Waits for a block in progress to finish before stopping. The lock is given back
            // before the rate and mode change and is taken again for the start.
            CSpinLockGuard guard(m_graphLock);
            stopProcessing();
        }
        setSampleRate(setup.sampleRate);
        setOfflineMode(setup.processMode == kOffline);
        m_processSetup = setup;
        CSpinLockGuard guard(m_graphLock);
        startProcessing();
        // Stored with release after the start, and read with acquire in setProcessing: a thread
        // that sees true also sees what startProcessing made.
        m_setUp.store(true, std::memory_order_release);
        return kResultOk;
    });
}

tresult CAudioWrapperVST3::setProcessing(TBool state) {
    // Any thread, also while another one is in process: setupProcessing made
    // the blocks and spares on the host's main thread; a host that never set
    // up has them made there.
    const bool setUp = m_setUp.load(std::memory_order_acquire);
    // The host's main thread may wait for the lock, so here the switch is made before the call
    // returns.
    if (std::this_thread::get_id() == m_uiThread) {
        CSpinLockGuard guard(m_graphLock);
        if (state)
            startProcessing(!setUp);
        else
            stopProcessing();
        return kResultOk;
    }
    // Another thread, the audio thread perhaps, waits for nothing: what a
    // held lock keeps waits for the next block or the main loop's drain.
    if (state && !setUp) m_reserveDue.store(true, std::memory_order_release);
    // Recorded before the lock is tried. If another thread holds it, the request stays for whoever
    // runs the switches next: a block, a later call, or the drain asked for below.
    requestProcessing(state != 0);
    bool done = false;
    if (m_graphLock.tryLock()) {
        done = runSwitches(false);
        m_graphLock.unlock();
    }
    // Needed also when the switches succeeded, because the reserving itself is left to
    // onSwitchesPending.
    if (!done || m_reserveDue.load(std::memory_order_acquire)) askSwitchDrain();
    return kResultOk;
}

void CAudioWrapperVST3::onSwitchesPending() {
    CSpinLockGuard guard(m_graphLock);
    // The exchange clears the flag as it reads it, so several requests lead to one reservation. It
    // comes before the switches, so that a start finds its memory ready.
    if (m_reserveDue.exchange(false, std::memory_order_acq_rel)) reserveForProcessing();
    runSwitches(true);
}

tresult CAudioWrapperVST3::process(ProcessData& data) {
    // A start or stop on another thread holds the graph: the block passes
    // through, and its changes go by the main side.
    if (!m_graphLock.tryLock()) {
        takeHeldChanges(data.inputParameterChanges, data.numSamples);
        passThrough(data);
        return kResultOk;
    }
    // Switches of processing not made yet come before the block's events.
    runSwitches(false);
    // processGraph returns from several places; keeping the lock here spares each of them the
    // unlocking.
    const tresult result = processGraph(data);
    m_graphLock.unlock();
    return result;
}

void CAudioWrapperVST3::passThrough(ProcessData& data) {
    if (data.numInputs <= 0 || data.numOutputs <= 0 || !data.inputs || !data.outputs || data.numSamples <= 0) return;
    const AudioBusBuffers& in = data.inputs[0];
    AudioBusBuffers& out = data.outputs[0];
    if (!out.channelBuffers32) return;
    // 64 samples are 256 bytes as floats and 512 as doubles. The two kinds of channel pointers
    // share a union in AudioBusBuffers, so the copy below needs to know only the byte count.
    const size_t bytes =
        size_t(data.numSamples) * (data.symbolicSampleSize == kSample64 ? sizeof(double) : sizeof(float));
    void* const* outs = reinterpret_cast<void* const*>(out.channelBuffers32);
    const void* const* ins = reinterpret_cast<const void* const*>(in.channelBuffers32);
    for (int32 c = 0; c < out.numChannels; ++c) {
        if (!outs[c]) continue;
        // An output channel without an input of its own is filled with zeros: mono in and stereo
        // out leave the second channel silent. The copy is a memmove because a host may pass the
        // same buffer for both sides.
        const void* src = ins && c < in.numChannels ? ins[c] : nullptr;
        if (src)
            std::memmove(outs[c], src, bytes);
        else
            std::memset(outs[c], 0, bytes);
    }
    // Clears flags left in the struct, so that the host does not take the copied channels for
    // silent ones.
    out.silenceFlags = 0;
}

tresult CAudioWrapperVST3::processGraph(ProcessData& data) {
    setOfflineMode(data.processMode == kOffline, true);

    if (const ProcessContext* ctx = data.processContext) {
        if ((ctx->state & ProcessContext::kTempoValid) && std::isfinite(ctx->tempo) && ctx->tempo > 0.0)
            setHostTempo(ctx->tempo, true);
    }

    // Has to come before the returns below, or a call that carries only parameter changes would
    // lose them.
    if (IParameterChanges* changes = data.inputParameterChanges) queueChanges(changes, data.numSamples);

    // A call without audio (hosts flush parameter changes so) applies its changes now.
    if (data.numInputs <= 0 || data.numOutputs <= 0 || !data.inputs || !data.outputs) {
        processWithoutSamples();
        return kResultOk;
    }
    AudioBusBuffers& mainIn = data.inputs[0];
    AudioBusBuffers& mainOut = data.outputs[0];
    if (mainIn.numChannels <= 0 || mainOut.numChannels <= 0 || !mainIn.channelBuffers32 || !mainOut.channelBuffers32) {
        processWithoutSamples();
        return kResultOk;
    }

    const bool is64 = data.symbolicSampleSize == kSample64;
    int32 sidechain = 0;
    if (data.numInputs >= 2 && data.inputs[1].numChannels >= 1) {
        const AudioBusBuffers& sc = data.inputs[1];
        void* const* pointers = reinterpret_cast<void* const*>(sc.channelBuffers32);
        bool active = false;
        if (pointers) {
            // silenceFlags has 64 bits, and a shift by 64 or more is undefined.
            const int32 channels = sc.numChannels < 64 ? sc.numChannels : 64;
            bool allPointers = true;
            for (int32 c = 0; c < channels; ++c) allPointers = allPointers && pointers[c];
            // One channel with its flag clear is enough: for two channels, flags of 3 mean silence
            // and flags of 1 leave the second one active. A null pointer among the channels looked
            // at keeps the whole sidechain inactive.
            for (int32 c = 0; c < channels && allPointers; ++c) active = active || !(sc.silenceFlags >> c & 1);
        }
        setSidechainBuffers(pointers);
        // The count stays 0 for a silent or incomplete sidechain, although its pointers were set
        // above; the calls below then treat the block as having none.
        if (active) sidechain = sc.numChannels;
    }
    setSidechainFormat(sidechain > 0 && is64, false);
    // The input count includes the sidechain: 2 main and 2 sidechain channels are passed as 4, 2
    // and 2.
    setChannelCounts(mainIn.numChannels + sidechain, mainOut.numChannels, sidechain);
    setInputFormat(is64, false);
    setOutputFormat(is64, false);
    mainOut.silenceFlags = 0;

    if (data.numSamples > 0)
        processBlock(reinterpret_cast<const void* const*>(mainIn.channelBuffers32),
                     reinterpret_cast<void* const*>(mainOut.channelBuffers32), data.numSamples);
    else
        processWithoutSamples();
    return kResultOk;
}

void CAudioWrapperVST3::queueChanges(IParameterChanges* changes, int32 numSamples) {
    // Counts and event indices belong to a single block; kept, they would point at events of the
    // one before.
    for (CBlockEvents& b : m_blockEvents) b = CBlockEvents{};
    const int32 extCount = int32(m_blockEvents.size());
    int32 programEvent = -1;
    const int32 queues = changes->getParameterCount();
    for (int32 q = 0; q < queues; ++q) {
        IParamValueQueue* queue = changes->getParameterData(q);
        if (!queue) continue;
        const ParamID id = queue->getParameterId();
        const int32 n = queue->getPointCount();
        // An empty queue says nothing about its parameter, so the present value stays.
        if (n <= 0) continue;
        if (id == ParamID(m_programListId) && m_programParameter) {
            // The block's last program wins, at its offset; the main side loads it.
            int32 index = 0, offset = 0;
            ParamValue value = 0.0;
            if (!readProgram(queue, numSamples, index, offset, value)) continue;
            const CAudioWrapperEvent event{offset, CAudioWrapperEvent::kProgram, index, value};
            // The first program of the block adds an event and a later one overwrites it in place,
            // so there is at most one, as the space reserved in initialize assumes. At equal
            // offsets the queue read last wins.
            if (programEvent < 0) {
                programEvent = eventCount();
                addEvent(event);
            } else if (offset >= eventAt(programEvent).offset) {
                eventAt(programEvent) = event;
            } else {
                // Skips the store below too, so that the parameter keeps showing the program that
                // will be loaded.
                continue;
            }
            m_programParameter->storeNormalized(value);
            continue;
        }
        // Drops ids that have no record in m_blockEvents, which is indexed without a further
        // check.
        if (id >= ParamID(extCount)) continue;
        forSampledPoints(queue, kQueueSamplePoints, [&](int32 offset, ParamValue value) {
            queueParamEvent(int32(id), blockOffset(offset, numSamples), value);
        });
    }
}

// Looks at the queue's last point only. False means that it could not be read or names no existing
// program, and the outputs are then not to be used. Callers make sure that m_programParameter is
// set.
bool CAudioWrapperVST3::readProgram(IParamValueQueue* queue, int32 numSamples, int32& index, int32& offset,
                                    ParamValue& value) const {
    const int32 n = queue->getPointCount();
    if (n <= 0 || queue->getPoint(n - 1, offset, value) != kResultOk) return false;
    index = m_programParameter->programIndex(value);
    if (index < 0 || index >= m_programParameter->getProgramCount()) return false;
    // Within the block, so that the program it reports is loaded; the
    // points' own rule, so that both keep the host's order.
    offset = blockOffset(offset, numSamples);
    return true;
}

void CAudioWrapperVST3::queueParamEvent(int32 index, int32 offset, ParamValue value) {
    CBlockEvents& b = m_blockEvents[size_t(index)];
    if (b.count < kQueueSamplePoints) {
        // Read before the event is added, eventCount() is the index the new event will get. At
        // equal offsets the newer point becomes the latest.
        if (b.latest < 0 || offset >= eventAt(b.latest).offset) b.latest = eventCount();
        ++b.count;
        addEvent(CAudioWrapperEvent{offset, CAudioWrapperEvent::kParamChange, index, value});
        return;
    }
    // More points than a queue gives (a host that split them over queues):
    // a later one takes the place of the parameter's latest; an earlier one
    // is passed over.
    CAudioWrapperEvent& latest = eventAt(b.latest);
    // With the latest event at 40, a point at 30 is dropped, while one at 50 moves that event to
    // 50 with its own value. The number of events stays the same, so the reserved space holds.
    if (offset < latest.offset) return;
    latest.offset = offset;
    latest.value = value;
}

// Runs without the graph lock, so it adds no events and reads only the size of m_blockEvents; the
// values go straight to the parameters instead.
void CAudioWrapperVST3::takeHeldChanges(IParameterChanges* changes, int32 numSamples) {
    if (!changes) return;
    const int32 extCount = int32(m_blockEvents.size());
    const int32 queues = changes->getParameterCount();
    // The block's program: the one at the latest offset.
    int32 program = -1, programOffset = 0;
    ParamValue programValue = 0.0;
    for (int32 q = 0; q < queues && m_programParameter; ++q) {
        IParamValueQueue* queue = changes->getParameterData(q);
        if (!queue || queue->getParameterId() != ParamID(m_programListId)) continue;
        int32 index = 0, offset = 0;
        ParamValue value = 0.0;
        if (!readProgram(queue, numSamples, index, offset, value)) continue;
        // At equal offsets the later queue wins, as in queueChanges.
        if (program >= 0 && offset < programOffset) continue;
        program = index;
        programOffset = offset;
        programValue = value;
    }
    // Each parameter's last value before the program, the program, then each
    // one's last value from the program's offset on.
    for (int32 pass = 0; pass < 2; ++pass) {
        // With a program at 32 and points at 10, 20 and 40, the first pass sets the value at 20,
        // then the program is requested, and the second pass sets the value at 40. Without a
        // program the first pass finds nothing and the second takes each parameter's last value.
        const bool afterProgram = pass == 1;
        if (afterProgram && program >= 0) {
            m_programParameter->storeNormalized(programValue);
            requestProgramOnAudio(program);
        }
        for (int32 q = 0; q < queues; ++q) {
            IParamValueQueue* queue = changes->getParameterData(q);
            if (!queue) continue;
            const ParamID id = queue->getParameterId();
            if (id >= ParamID(extCount)) continue;
            bool found = false;
            int32 lastOffset = 0;
            ParamValue last = 0.0;
            forSampledPoints(queue, kQueueSamplePoints, [&](int32 offset, ParamValue value) {
                offset = blockOffset(offset, numSamples);
                // A point at the program's own offset counts as after it, so that its value is set
                // on top of the program.
                if ((program < 0 || offset >= programOffset) != afterProgram) return;
                // Points need not come in order of offset: an earlier one is passed over, and of
                // two at the same offset the later in the queue wins.
                if (found && offset < lastOffset) return;
                found = true;
                lastOffset = offset;
                last = value;
            });
            if (!found) continue;
            if (auto* p = dynamic_cast<CAudioWrapperVST3Parameter*>(m_params.getParameter(id)))
                p->setNormalizedOnAudio(last, true);
        }
    }
}

// ---- state

tresult CAudioWrapperVST3::setState(IBStream* state) {
    return hostCall([&]() -> tresult {
        if (!state) return kInvalidArgument;
        if (!m_vstInitialised) return kResultFalse;
        // Values that blocks have left behind are taken in first; drained after the load, they
        // would overwrite what the state has just set.
        takeBlockValues();
        CInputStreamVST in(state);
        // The host's own values are not reported back.
        m_hostSetsState = true;
        CErrorTrace* e = loadState(in);
        // Reset before the result is looked at, so that a failed load does not leave later edits
        // unreported.
        m_hostSetsState = false;
        if (!e) return kResultOk;
        errorTraceFree(e);
        return kResultFalse;
    });
}

tresult CAudioWrapperVST3::getState(IBStream* state) {
    return hostCall([&]() -> tresult {
        if (!state) return kInvalidArgument;
        if (!m_vstInitialised) return kResultFalse;
        // Brings in the values of blocks already processed, so that the saved state includes them.
        takeBlockValues();
        COutputStreamVST out(state);
        CErrorTrace* e = saveState(out);
        if (!e) return kResultOk;
        errorTraceFree(e);
        return kResultFalse;
    });
}

// ---- parameters

tresult CAudioWrapperVST3::getParameterInfo(int32 paramIndex, ParameterInfo& info) {
    return hostCall([&]() -> tresult {
        CVstParameter* p = m_params.getParameterByIndex(paramIndex);
        if (!p) return kResultFalse;
        info = p->getInfo();
        return kResultTrue;
    });
}

tresult CAudioWrapperVST3::getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) {
    return hostCall([&]() -> tresult {
        CVstParameter* p = m_params.getParameter(id);
        if (!string) return kInvalidArgument;
        if (!p) return kResultFalse;
        p->toString(p->inRange(valueNormalized), string);
        return kResultTrue;
    });
}

tresult CAudioWrapperVST3::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) {
    return hostCall([&]() -> tresult {
        CVstParameter* p = m_params.getParameter(id);
        if (!string) return kInvalidArgument;
        if (!p) return kResultFalse;
        return p->fromString(string, valueNormalized) ? kResultTrue : kResultFalse;
    });
}

// The conversions read fixed ranges and run on the caller's thread: hosts
// convert automation on their audio thread.
ParamValue CAudioWrapperVST3::normalizedParamToPlain(ParamID id, ParamValue valueNormalized) {
    CVstParameter* p = m_params.getParameter(id);
    // An unknown id gives the value back unchanged.
    const ParamValue plain = p ? p->toPlain(p->inRange(valueNormalized)) : valueNormalized;
    flushOnHostThread();
    return plain;
}

ParamValue CAudioWrapperVST3::plainParamToNormalized(ParamID id, ParamValue plainValue) {
    CVstParameter* p = m_params.getParameter(id);
    // Limited after the conversion, so that a plain value outside the parameter's range still
    // gives a valid normalized one.
    const ParamValue normalized = p ? p->inRange(p->toNormalized(plainValue)) : plainValue;
    flushOnHostThread();
    return normalized;
}

ParamValue CAudioWrapperVST3::getParamNormalized(ParamID id) {
    // Off the host's UI thread the stored value is read at once, without
    // waiting for the main loop.
    if (std::this_thread::get_id() != m_uiThread) {
        CVstParameter* p = m_params.getParameter(id);
        return p ? p->getNormalized() : 0.0;
    }
    return hostCall([&]() -> ParamValue {
        CVstParameter* p = m_params.getParameter(id);
        return p ? p->getNormalized() : 0.0;
    });
}

tresult CAudioWrapperVST3::setParamNormalized(ParamID id, ParamValue value) {
    return hostCall([&]() -> tresult {
        CVstParameter* p = m_params.getParameter(id);
        if (!p) return kResultFalse;
        // Older values from blocks are taken in first, so that they cannot replace the one the
        // host sets now.
        takeBlockValues();
        // The registry's notifications of a program the host chose are not the
        // interface's: they are not reported back.
        const bool program = p == m_programParameter;
        if (program) m_hostChoosesProgram = true;
        p->setNormalized(value);
        if (program) m_hostChoosesProgram = false;
        return kResultTrue;
    });
}

tresult CAudioWrapperVST3::setComponentHandler(IComponentHandler* handler) {
    return hostCall([&]() -> tresult {
        if (handler == m_componentHandler) return kResultTrue;
        // The new handler is referenced before the old one is released, and a null handler just
        // drops the old one.
        if (handler) handler->addRef();
        if (m_componentHandler) m_componentHandler->release();
        m_componentHandler = handler;
        return kResultTrue;
    });
}

// ---- units and programs

tresult CAudioWrapperVST3::getUnitInfo(int32 unitIndex, UnitInfo& info) {
    return hostCall([&]() -> tresult {
        if (unitIndex != 0) return kResultFalse;
        info = m_unitInfo;
        return kResultOk;
    });
}

tresult CAudioWrapperVST3::getProgramListInfo(int32 listIndex, ProgramListInfo& info) {
    return hostCall([&]() -> tresult {
        if (listIndex != 0 || !m_programParameter) return kResultFalse;
        info.id = m_programListId;
        toString128(CString("Programs"), info.name);
        info.programCount = m_programParameter->getProgramCount();
        return kResultOk;
    });
}

tresult CAudioWrapperVST3::getProgramName(ProgramListID listId, int32 programIndex, String128 name) {
    return hostCall([&]() -> tresult {
        if (listId != m_programListId || !m_programParameter || !name) return kResultFalse;
        if (programIndex < 0 || programIndex >= m_programParameter->getProgramCount()) return kResultFalse;
        // Goes by way of the normalized value, so the list shows the same text as the program
        // parameter itself.
        m_programParameter->toString(m_programParameter->toNormalized(programIndex), name);
        return kResultOk;
    });
}

tresult CAudioWrapperVST3::selectUnit(UnitID unitId) {
    return hostCall([&]() -> tresult {
        if (unitId != kRootUnitId) return kResultFalse;
        m_selectedUnit = kRootUnitId;
        return kResultOk;
    });
}

// ---- channel context

tresult CAudioWrapperVST3::setChannelContextInfos(IAttributeList* list) {
    return hostCall([&]() -> tresult {
        if (!list) return kResultOk;
        // One unit more than the host may fill: the host does not terminate a longer name.
        TChar name[kTrackNameUnits + 1] = {};
        // The size is given in bytes: 128 units of two bytes are 256. The array starts as zeros
        // and its last unit is outside that size, so the name stays terminated.
        if (list->getString(ChannelContext::kChannelNameKey, name, kTrackNameUnits * sizeof(TChar)) == kResultOk)
            setTrackName(fromString16(name, kTrackNameUnits));
        return kResultOk;
    });
}

// ---- the wrapper's host side

void CAudioWrapperVST3::updateHostParam(int32_t index, double value) {
    uint64_t change = 0;
    // storeReported can turn the value down, and then nothing goes to the host. Otherwise it fills
    // in change, by which isOvertaken later tells whether the host has sent a newer value.
    if (auto* p = dynamic_cast<CAudioWrapperVST3Parameter*>(m_params.getParameter(ParamID(index))))
        if (!p->storeReported(value, change)) return;
    if (isInitialised() && !m_hostSetsState) callHost(CHostCall::kPerformEdit, ParamID(index), value, change);
}

void CAudioWrapperVST3::takeBlockValues() {
    if (CAudioParamCollector* collector = getParamCollector()) collector->drainAudioSide();
}

void CAudioWrapperVST3::onProgramChanged(const CUpdateRecord*) {
    if (!m_programParameter || m_hostChoosesProgram) return;
    const ParamValue v = m_programParameter->toNormalized(getParamRegistry()->getCurrentProgram());
    // Stored before the host is called, so that a host that reads the parameter during these calls
    // gets the new program.
    m_programParameter->storeNormalized(v);
    const ParamID id = ParamID(m_programListId);
    callHost(CHostCall::kBeginEdit, id, 0.0);
    callHost(CHostCall::kPerformEdit, id, v);
    callHost(CHostCall::kEndEdit, id, 0.0);
    // Sent after the edit is closed, so that the host reads the program list again with the new
    // program already known.
    callHost(CHostCall::kProgramListChanged, id, 0.0);
}

void CAudioWrapperVST3::applyHostProgram(int32_t index, uint64_t sequence) {
    // As setParamNormalized: not reported back.
    m_hostChoosesProgram = true;
    CAudioWrapper::applyHostProgram(index, sequence);
    m_hostChoosesProgram = false;
}

void CAudioWrapperVST3::beginEdit(int32_t hostIndex) { callHost(CHostCall::kBeginEdit, ParamID(hostIndex), 0.0); }

void CAudioWrapperVST3::endEdit(int32_t hostIndex) { callHost(CHostCall::kEndEdit, ParamID(hostIndex), 0.0); }

void CAudioWrapperVST3::onExtParamEvent(const CAudioWrapperEvent& event) {
    if (auto* p = dynamic_cast<CAudioWrapperVST3Parameter*>(m_params.getParameter(ParamID(event.index))))
        p->setNormalizedOnAudio(event.value);
}

bool CAudioWrapperVST3::mayCallHostNow() const {
    // Being on the right thread is not enough: the main thread lock must be held as well, since
    // the wrapper's main-side state is used during the call.
    if (!platform::holdsMainThreadLock()) return false;
    const CVstLoopDriver& driver = CVstLoopDriver::get();
    return std::this_thread::get_id() == m_uiThread || (driver.hostDrives() && driver.onDriverThread());
}

void CAudioWrapperVST3::callHost(CHostCall call, ParamID id, ParamValue value, uint64_t change) {
    const CPendingCall c{call, id, value, change};
    bool queued = false, post = false;
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        // Behind calls already queued, so that the host sees them in order.
        if (!m_pendingCalls.empty() || !mayCallHostNow()) {
            m_pendingCalls.push_back(c);
            queued = true;
            // Only the call that finds no flush posted posts one; those after it share that flush.
            post = !m_flushPosted;
            m_flushPosted = true;
        }
    }
    // Made after the mutex is given back: the host may call straight back in and end up in
    // callHost, which locks the same mutex.
    if (!queued) {
        makeHostCall(c);
    } else if (post) {
        addRef();  // kept until the flush ran
        platform::mainLoop().post(&CAudioWrapperVST3::flushHostCalls, this);
    }
}

void CAudioWrapperVST3::flushHostCalls(void* self) {
    auto* w = static_cast<CAudioWrapperVST3*>(self);
    {
        platform::CMainThreadGuard role;
        // Without a host run loop this is our own thread: the calls wait for
        // the host's next call on its main thread.
        if (w->mayCallHostNow()) {
            w->makePendingCalls();
        } else {
            std::lock_guard<std::mutex> lock(w->m_pendingMutex);
            // The calls stay queued, but the flag is cleared, or no later call would post a flush
            // again.
            w->m_flushPosted = false;
        }
    }
    // May destroy the object, so it comes last, after the main thread guard has ended.
    w->release();
}

void CAudioWrapperVST3::flushOnHostThread() {
    if (std::this_thread::get_id() != m_uiThread) return;
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        // With nothing waiting, the main thread lock is not taken at all. The mutex is also free
        // again before that lock is asked for: callHost takes the two in the opposite order, and
        // holding both here could deadlock.
        if (m_pendingCalls.empty()) return;
    }
    platform::CMainThreadGuard role;
    makePendingCalls();
}

void CAudioWrapperVST3::makePendingCalls() {
    std::vector<CPendingCall> calls;
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        // Swapped out so that the host is called without the mutex held.
        calls.swap(m_pendingCalls);
        m_flushPosted = false;
    }
    for (const CPendingCall& c : calls) makeHostCall(c);
}

bool CAudioWrapperVST3::isOvertaken(const CPendingCall& c) {
    auto* p = dynamic_cast<CAudioWrapperVST3Parameter*>(m_params.getParameter(c.id));
    // Only value edits can be overtaken. Begin, end and program list calls still go out, as do
    // edits of the program parameter, which is not of this type.
    return c.call == CHostCall::kPerformEdit && p && p->isOvertaken(c.change);
}

void CAudioWrapperVST3::makeHostCall(const CPendingCall& c) {
    IComponentHandler* handler = m_componentHandler;
    // Without a handler the call is dropped, not kept for one set later.
    if (!handler) return;
    switch (c.call) {
        case CHostCall::kBeginEdit:
            // Noted before the host is told, so that a value sent from within its beginEdit
            // already finds the gesture open.
            m_openEdits.push_back(c.id);
            handler->beginEdit(c.id);
            break;
        case CHostCall::kPerformEdit:
            // A value older than one the host sent since is not sent.
            if (isOvertaken(c)) break;
            // An edit of no gesture (a program's value) gets brackets of its own.
            if (std::find(m_openEdits.begin(), m_openEdits.end(), c.id) != m_openEdits.end()) {
                handler->performEdit(c.id, c.value);
            } else {
                handler->beginEdit(c.id);
                // Again: the host may have sent one while it took the begin.
                if (!isOvertaken(c)) handler->performEdit(c.id, c.value);
                // Sent even if the value was held back, since the begin has gone out and needs its
                // end.
                handler->endEdit(c.id);
            }
            break;
        case CHostCall::kEndEdit: {
            const auto open = std::find(m_openEdits.begin(), m_openEdits.end(), c.id);
            // Removes a single entry, so that a parameter begun twice stays open until its second
            // end.
            if (open != m_openEdits.end()) m_openEdits.erase(open);
            handler->endEdit(c.id);
            break;
        }
        case CHostCall::kProgramListChanged: {
            void* unitHandler = nullptr;
            // IUnitHandler is optional for a host, and one without it is simply not told. A
            // successful query adds a reference, which is released after the call.
            if (handler->queryInterface(IUnitHandler::iid.bytes, &unitHandler) == kResultOk && unitHandler) {
                static_cast<IUnitHandler*>(unitHandler)
                    ->notifyProgramListChange(ProgramListID(c.id), kAllProgramInvalid);
                static_cast<IUnitHandler*>(unitHandler)->release();
            }
            break;
        }
    }
}

}  // namespace vst
}  // namespace qel
