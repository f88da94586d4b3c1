/*
 * Ties the text ids of the audio classes, and of two connector classes under the "other:" prefix,
 * to the functions that build them. A row joins an id, the createObjectOf instance for the
 * concrete class and the registerHandlers function that binds the events of that class. The table
 * is constant data; control enters through audioClassTable, which hands out the first row, and
 * from there on the reader works with the rows directly. A new class needs its header included and
 * a row in the table, or its id has no entry here.
 */
#include "Audio/AudioClassTable.h"

#include "Audio/CAudioCCTable.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamAllocDef.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamFilter.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamRemapDef.h"
#include "Audio/CAudioParamSharedStorage.h"
#include "Audio/CAudioProcessBypassStateDef.h"
#include "Audio/CAudioProcessDef.h"
#include "Audio/CAudioProcessLinkDef.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/Converters/CAudioParamConverterEnum.h"
#include "Audio/Converters/CAudioParamConverterNumber.h"
#include "Audio/Converters/CAudioParamConverterTime.h"
#include "Audio/Filters/CAudioFilterGen.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Filters/CAudioFilterOrlimGen.h"
#include "Audio/Filters/CAudioFilterPointsGen.h"
#include "Audio/Processes/CModBypass.h"
#include "Audio/Processes/CModFilterIIR.h"
#include "Audio/Processes/CModMSCoder.h"
#include "Audio/Processes/CModMeter.h"
#include "Audio/Processes/CModMeterCorr.h"
#include "Audio/Processes/CModNode.h"
#include "Audio/Processes/CModRouter.h"
#include "Audio/Processes/CModSpectrum.h"
#include "Audio/Processes/CModStatsPeak.h"
#include "Audio/Processes/CModStatsRMS.h"
#include "Core/CObject.h"
#include "Other/CParamInterfaceUni.h"

namespace qel {

namespace {

// The third field has to name the registerHandlers that binds the class's own events.
// CAudioInterfaceBase, for example, has one that binds "listen-viz" and others after calling its
// parent's; with CObject::registerHandlers in that row, those events would not be bound through
// this table. Ids stand in byte order, capitals before small letters, so "audio:modMSCoder" comes
// before "audio:modMeter". An id need not match the class name: "audio:modNode" builds a
// CModNodeDef. The row with null functions must stay last, because the array is handed out without
// a count and nothing else in it marks the end.
const CClassIdEntry kAudioClassTable[] = {
    {"audio:audio-env", createObjectOf<CAudioEnv>, CObject::registerHandlers},
    {"audio:cctable", createObjectOf<CAudioCCTable>, CObject::registerHandlers},
    {"audio:cvt-bw", createObjectOf<CAudioParamConverterBW>, CObject::registerHandlers},
    {"audio:cvt-enum", createObjectOf<CAudioParamConverterEnum>, CAudioParamConverterEnum::registerHandlers},
    {"audio:cvt-freq", createObjectOf<CAudioParamConverterFreq>, CObject::registerHandlers},
    {"audio:cvt-gain", createObjectOf<CAudioParamConverterGain>, CObject::registerHandlers},
    {"audio:cvt-percent", createObjectOf<CAudioParamConverterPercent>, CObject::registerHandlers},
    {"audio:cvt-real", createObjectOf<CAudioParamConverterReal>, CObject::registerHandlers},
    {"audio:cvt-text", createObjectOf<CAudioParamConverterText>, CObject::registerHandlers},
    {"audio:cvt-time", createObjectOf<CAudioParamConverterTime>, CObject::registerHandlers},
    {"audio:ext-param", createObjectOf<CAudioExtParam>, CObject::registerHandlers},
    {"audio:ext-param-list", createObjectOf<CAudioExtParamList>, CObject::registerHandlers},
    {"audio:fltgen-array", createObjectOf<CAudioFilterGenArray>, CObject::registerHandlers},
    {"audio:fltgen-array-item", createObjectOf<CAudioFilterGenArrayItem>, CObject::registerHandlers},
    {"audio:fltgen-bypass", createObjectOf<CAudioFilterBypassGen>, CObject::registerHandlers},
    {"audio:fltgen-orlim", createObjectOf<CAudioFilterOrlimGen>, CObject::registerHandlers},
    {"audio:fltgen-points", createObjectOf<CAudioFilterPointsGen>, CObject::registerHandlers},
    {"audio:interface-base", createObjectOf<CAudioInterfaceBase>, CAudioInterfaceBase::registerHandlers},
    {"audio:interface-client", createObjectOf<CAudioInterfaceClient>, CAudioInterfaceClient::registerHandlers},
    {"audio:modBypass", createObjectOf<CModBypassDef>, CObject::registerHandlers},
    {"audio:modFilterIIR", createObjectOf<CModFilterIIRDef>, CObject::registerHandlers},
    {"audio:modMSCoder", createObjectOf<CModMSCoderDef>, CObject::registerHandlers},
    {"audio:modMeter", createObjectOf<CModMeterDef>, CObject::registerHandlers},
    {"audio:modMeterCorr", createObjectOf<CModMeterCorrDef>, CObject::registerHandlers},
    {"audio:modNode", createObjectOf<CModNodeDef>, CObject::registerHandlers},
    {"audio:modOutput", createObjectOf<CModOutputDef>, CObject::registerHandlers},
    {"audio:modRouter", createObjectOf<CModRouterDef>, CObject::registerHandlers},
    {"audio:modSpectrum", createObjectOf<CModSpectrumDef>, CObject::registerHandlers},
    {"audio:modStatsPeak", createObjectOf<CModStatsPeakDef>, CObject::registerHandlers},
    {"audio:modStatsRMS", createObjectOf<CModStatsRMSDef>, CObject::registerHandlers},
    {"audio:param", createObjectOf<CAudioParamDef>, CObject::registerHandlers},
    {"audio:param-alloc", createObjectOf<CAudioParamAllocDef>, CObject::registerHandlers},
    {"audio:param-collector", createObjectOf<CAudioParamCollector>, CObject::registerHandlers},
    {"audio:param-filter-bypass-group-solo", createObjectOf<CAudioParamFilterBypassGroupSoloDef>,
     CObject::registerHandlers},
    {"audio:param-filter-bypass-ms", createObjectOf<CAudioParamFilterBypassMSDef>, CObject::registerHandlers},
    {"audio:param-registry", createObjectOf<CAudioParamRegistry>, CObject::registerHandlers},
    {"audio:param-remap", createObjectOf<CAudioParamRemapDef>, CObject::registerHandlers},
    {"audio:param-shared-storage", createObjectOf<CAudioParamSharedStorage>, CObject::registerHandlers},
    {"audio:process-bypass-state", createObjectOf<CAudioProcessBypassStateDef>, CObject::registerHandlers},
    {"audio:process-def", createObjectOf<CAudioProcessDef>, CObject::registerHandlers},
    {"audio:process-link", createObjectOf<CAudioProcessLinkDef>, CObject::registerHandlers},
    {"audio:viz-collector", createObjectOf<CAudioVizCollector>, CAudioVizCollector::registerHandlers},
    {"other:param-interface-base-connector-uni", createObjectOf<CParamInterfaceBaseConnectorUni>,
     CObject::registerHandlers},
    {"other:param-interface-client-connector-uni", createObjectOf<CParamInterfaceClientConnectorUni>,
     CParamInterfaceClientConnectorUni::registerHandlers},
    {"", nullptr, nullptr},
};

}  // namespace

// The array decays to a pointer to its first row, the "audio:audio-env" one, and its length is
// lost on the way, so the closing row with the null functions is what tells a caller where to
// stop. The rows have static storage: repeated calls give the same pointer, and the caller neither
// frees nor changes them. Since the array sits in an unnamed namespace, other source files reach
// it through this function, and rows can be added without touching its declaration.
const CClassIdEntry* audioClassTable() { return kAudioClassTable; }

}  // namespace qel
