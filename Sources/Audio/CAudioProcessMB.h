// The multiband process made from a definition with "is-multiband": splits
// its input at crossover frequencies with low-pass, high-pass and optional
// pre-processing sub-processes made from other definitions, runs one instance
// of its own definition per band and makes the band instances its outputs
// (directOutput false), so that its output combines the bands.
// Threads: init runs on the main thread; prepare (which creates, wires and
// destroys the sub-processes when the band count or the ports change),
// process and reset run on the audio thread. A change of the band count or
// of the ports allocates; blocks without a change do not.
#pragma once

#include <cstdint>

#include "Audio/CAudioProcessBase.h"
#include "Core/CArray.h"
#include "Core/CString.h"

namespace qel {

// One band: its instance of the definition and, per input port id, the
// crossover sub-processes feeding it. Owns its processes.
struct CAudioProcessMBBand {
    CAudioProcessMBBand() = default;
    CAudioProcessMBBand(const CAudioProcessMBBand&) = delete;
    CAudioProcessMBBand& operator=(const CAudioProcessMBBand&) = delete;
    // Destroys module, then the hp, lp and pre processes.
    ~CAudioProcessMBBand();

    int32_t index = 0;
    // Wired as the last band.
    bool last = false;
    // Per port id: wired for that port.
    CArray<uint8_t> ports;
    // Per port id; null where not needed or not created.
    CArray<CAudioProcessBase*> pre;
    CArray<CAudioProcessBase*> lp;
    CArray<CAudioProcessBase*> hp;
    CAudioProcessBase* module = nullptr;
};

class CAudioProcessMB : public CAudioProcessBase {
public:
    CAudioProcessMB();
    // Destroys the bands with their processes (without unlinking).
    ~CAudioProcessMB() override;

    // Binds the frequency and count parameters and looks up the crossover
    // definitions; "multiband-lp" is required.
    [[nodiscard]] CErrorTrace* init() override;
    // The input delay lines, then every process of the sequence.
    void reset() override;
    // On a reconfiguration or a parameter change: recounts the bands,
    // rewires them to the input ports and rebuilds the sequence.
    void prepare() override;
    // Gathers (handing the ports on), releases, then runs the sequence.
    void process() override;
    // unlinkAll of every process of the sequence, then the base.
    void unlinkAll() override;

    // The band count the parameters ask for at the current input rate.
    int32_t computeBandCount() const;

    // ---- inspection ----
    int32_t getBandCount() const { return m_bands.count(); }
    const CAudioProcessMBBand* getBand(int32_t i) const { return m_bands[i]; }
    // Null-terminated.
    CAudioProcessBase* const* getSequence() const { return m_sequence.count() > 0 ? m_sequence.begin() : &m_end; }
    int32_t getSequenceCount() const { return m_sequence.count() > 0 ? m_sequence.count() - 1 : 0; }
    const CArray<int32_t>& getPassPorts() const { return m_passPorts; }

private:
    // A sub-process of the band number, or null (the error is logged).
    CAudioProcessBase* createSub(CAudioProcessDefBase* definition, const CString& name, int32_t band);
    bool isPassPort(int32_t port) const;
    // The previous band's hp process of the port, or null.
    CAudioProcessBase* previousHp(const CAudioProcessMBBand* band, int32_t port) const;
    void wirePort(CAudioProcessMBBand* band, int32_t port);
    void unwirePort(CAudioProcessMBBand* band, int32_t port);
    // Unwires the ports missing from `set` (shortening the per-port arrays),
    // or wires those `set` adds.
    void unwireTo(CAudioProcessMBBand* band, const CArray<uint8_t>& set);
    void wireTo(CAudioProcessMBBand* band, const CArray<uint8_t>& set);
    void addBand(bool last);
    void removeLastBand();
    void setBandCount(int32_t count);
    void buildSequence();

    CString m_lpName;
    CString m_hpName;
    CString m_preName;
    CString m_modName;
    const CAudioParamStorage* m_freqParam = nullptr;
    uint32_t m_freqChanged = 0;
    const CAudioParamStorage* m_countParam = nullptr;
    uint32_t m_countChanged = 0;
    CPtrList<CAudioProcessBase> m_sequence;
    CAudioProcessBase* m_end = nullptr;
    CArray<uint8_t> m_portSet;
    CPtrList<CAudioProcessMBBand, true> m_bands;
    CAudioProcessDefBase* m_preDef = nullptr;
    CAudioProcessDefBase* m_lpDef = nullptr;
    CAudioProcessDefBase* m_hpDef = nullptr;
    CArray<int32_t> m_passPorts;
};

}  // namespace qel
