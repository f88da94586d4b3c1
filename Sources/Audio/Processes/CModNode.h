// Processes without workers: the pass-through node ("audio:modNode"), a named
// junction that hands its input channels on unchanged, and the output sink
// ("audio:modOutput"), the end of the graph that reports the graph's latency.
// Also the helpers these processes share for their outputs and parameters.
#pragma once

#include <cstdint>

#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"

namespace qel {

class CAudioParamStorage;

// Output rate = input rate, output format = copies of port 0's slots
// {channel, group, latency} in slot order; updates every output link.
void modPassInputFormat(CAudioProcessBase& node);

// Hands a sample block to the entry of `channel` in every output link of the
// node and sets each link's block length to the node's. With `owned` the
// caller's reference goes to the first receiver (the block is released when
// no link takes it); otherwise every receiver gets a reference of its own.
void modPublishBlock(CAudioProcessBase& node, int32_t channel, double* block, bool owned);

// A block of n samples from the node's pool, or null.
double* modAcquireBlock(CAudioProcessBase& node, int32_t n);

// Rounds half away from zero.
int32_t modRound(double x);

// True when the storage has at least one group.
bool modParamHoldsValues(const CAudioParamStorage* storage);

// Value 0 of an element of a group; an element or group that is not stored
// takes the default of that element (the first default when there is none
// for it, 0 without defaults). 0 for a storage without values.
double modParamValue(const CAudioParamStorage* storage, int32_t group, int32_t element);

// Passes its input channels on by reference.
class CModNode : public CAudioProcessBase {
public:
    void prepare() override;
    void process() override;
};

class CModNodeDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createInstance() override;
};

// The end of the graph: its owner gathers its inputs and copies them out.
class CModOutput : public CAudioProcessBase {
public:
    // On a reconfiguration the environment's latency takes the node's.
    void prepare() override;
};

class CModOutputDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createInstance() override;
};

}  // namespace qel
