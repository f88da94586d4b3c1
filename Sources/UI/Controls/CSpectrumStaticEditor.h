// The static spectrum editor: the CSV export of a spectrum.
#pragma once

#include "Core/CErrorTrace.h"
#include "Core/CString.h"

namespace qel {

class CAudioVizDataSpectrum;
class CObject;

class CSpectrumStaticEditor {
public:
    // The record (linear magnitudes) as a ';' table: a header row of the
    // analysis fields and the channel names, then one row of frequency and
    // level in dB per bin. The file is replaced whole or left as it was.
    [[nodiscard]] static CErrorTrace* writeCSV(CObject* editor, const CString& path,
                                               const CAudioVizDataSpectrum& record, const CString& channelNames);
};

}  // namespace qel
