#include "UI/Controls/CSpectrumStaticEditor.h"

#include <cmath>

#include "Audio/CAudioVizData.h"
#include "Core/CByteBuffer.h"
#include "Core/CObject.h"
#include "Core/CRounding.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CCSVTable.h"

namespace qel {

namespace {

// 20 / ln(10) times the 100 of two decimals.
constexpr double kLnToCentiDb = 868.5889638065037;

// value * 10^decimals rounded half away from zero, printed with that many
// decimals.
CString fixed(double value, int decimals) {
    return CString::fromFixed(int64_t(roundHalfAway(value * std::pow(10.0, decimals))), decimals);
}

}  // namespace

CErrorTrace* CSpectrumStaticEditor::writeCSV(CObject* editor, const CString& path, const CAudioVizDataSpectrum& record,
                                             const CString& channelNames) {
    const CString ownerName = editor ? editor->getFullName() : CString();
    CCSVTable table;
    CStringArray* header = table.addRow();
    header->addC("Frequency (Hz)");
    header->addC("Power (dB)");
    header->add(fixed(record.sampleRate, 4));
    header->add(CString::fromInt(record.blockSize));
    header->add(CString::fromInt(record.spectrumType));
    header->add(fixed(record.typeTime, 4));
    header->add(CString::fromInt(record.window));
    header->add(channelNames);
    const int32_t n = record.values.count;
    const double binWidth = n > 1 ? record.sampleRate / 2.0 / double(n - 1) : 0.0;
    for (int32_t i = 0; i < n; ++i) {
        CStringArray* row = table.addRow();
        row->add(fixed(double(i) * binWidth, 2));
        row->add(CString::fromFixed(int64_t(roundHalfAway(std::log(record.values[i] + 1e-15) * kLnToCentiDb)), 2));
    }
    CWriteSeqBuffer text;
    table.write(text);
    CByteBuffer bytes;
    text.moveTo(bytes);
    return QEL_PASS_OBJ(CSystem::writeFileAtomic(path, bytes.data(), bytes.size()), ownerName);
}

}  // namespace qel
