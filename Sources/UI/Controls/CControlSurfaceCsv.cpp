// Control-point CSV files of the control surface's current layer: layout 1
// (frequency, value text through the xy parameter) and layout 2 (frequency,
// gain, bandwidth, dyn, filter type). No header row; read with ";" or ",".
#include <cmath>

#include "Core/CFileWriter.h"
#include "Core/CLog.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CCSVTable.h"
#include "UI/CFileDialog.h"
#include "UI/CMinMax.h"
#include "UI/Controls/CControlSurfaceEvents.h"

namespace qel {

namespace {

// Precision of the value texts written.
constexpr int32_t kTextPrecision = 3;

// One parsed row of a loaded file.
struct CCSVPointRow {
    double frequency = 0.0;
    // Filled by layout 1 only and kept as text, since the xy parameter parses it later; the fields
    // below are filled by layout 2 only.
    CString valueText;
    double gain = 0.0;
    double bandwidth = 0.0;
    double dyn = 0.0;
    CString filterType;
};

// Owns the parsed rows. Copying is disabled because two lists holding the same pointers would free
// them twice.
class CCSVPointRows {
public:
    CCSVPointRows() = default;
    CCSVPointRows(const CCSVPointRows&) = delete;
    CCSVPointRows& operator=(const CCSVPointRows&) = delete;
    ~CCSVPointRows() { destroyPointRows(); }

    // The row stays owned by the list; the pointer is good until that row is removed or the list
    // is cleared.
    CCSVPointRow* addPointRow() {
        auto* row = poolNew<CCSVPointRow>();
        rows.add(row);
        return row;
    }
    void removePointRow(int32_t index) { rows.removeAt(index); }
    void destroyPointRows() { rows.clear(); }

    COwnedPtrArray<CCSVPointRow> rows;
};

// Accepts finite numbers only. The output is written on failure too, so a caller that goes on
// after a false result has to set its own value again.
bool parseNumber(const CString& text, double* out) {
    bool ok = false;
    *out = text.trim().toDouble(&ok);
    return ok && std::isfinite(*out);
}

// Layout 1: adds the rows of 20 Hz and 20000 Hz ("0.0") that the table lacks.
void addEdgeRows(CCSVTable& table) {
    // Missing edges are appended at the end of the table, so the table has to be sorted
    // afterwards. A row at 20.005 counts as the 20 Hz edge, one at 20.02 does not.
    bool low = false, high = false;
    for (int32_t i = 0; i < table.rowCount(); ++i) {
        const CStringArray& row = table.row(i);
        double v = 0.0;
        if (row.count() < 1 || !parseNumber(row[0], &v) || !(v > 19.99 && v < 20000.01)) continue;
        low = low || std::fabs(v - 20.0) < 0.01;
        high = high || std::fabs(v - 20000.0) < 0.01;
    }
    const auto add = [&](const char* frequency) {
        CStringArray* row = table.addRow();
        row->add(CString(frequency));
        row->add(CString("0.0"));
    };
    if (!low) add("20.0");
    if (!high) add("20000.0");
}

// Expects a sorted table with the edge rows added. Rows with fewer than two cells or without a
// readable frequency, such as a header line, are skipped.
void parseLayout1(const CCSVTable& table, CCSVPointRows& out) {
    for (int32_t i = 0; i < table.rowCount(); ++i) {
        const CStringArray& row = table.row(i);
        double f = 0.0;
        if (row.count() < 2 || !parseNumber(row[0], &f)) continue;
        // Snapping comes before the range check, so 19.95 is kept as 20 instead of being dropped
        // as too low.
        if (std::fabs(f - 20.0) < 0.1)
            f = 20.0;
        else if (std::fabs(f - 20000.0) < 0.1)
            f = 20000.0;
        if (f < 20.0 || f > 20000.0) continue;
        // Of rows closer than 0.1 Hz the last in sorted order wins.
        for (int32_t j = out.rows.count() - 1; j >= 0; --j)
            if (std::fabs(out.rows[j]->frequency - f) < 0.1) out.removePointRow(j);
        CCSVPointRow* r = out.addPointRow();
        r->frequency = f;
        r->valueText = row[1];
    }
}

// Unlike layout 1 this accepts frequencies up to 96000, neither snaps nor merges close rows, and
// needs readable numbers in the first three cells; the other two are optional.
void parseLayout2(const CCSVTable& table, double defaultDyn, CCSVPointRows& out) {
    for (int32_t i = 0; i < table.rowCount(); ++i) {
        const CStringArray& row = table.row(i);
        double f = 0.0, gain = 0.0, bandwidth = 0.0;
        if (row.count() < 3 || !parseNumber(row[0], &f) || f < 20.0 || f > 96000.0) continue;
        if (!parseNumber(row[1], &gain) || !parseNumber(row[2], &bandwidth)) continue;
        CCSVPointRow* r = out.addPointRow();
        r->frequency = f;
        r->gain = gain;
        r->bandwidth = bandwidth;
        r->dyn = defaultDyn;
        // A row without a fourth cell keeps the default, a readable cell replaces it, and an
        // unreadable one gives 0 instead of whatever the failed parse left behind.
        if (row.count() >= 4 && !parseNumber(row[3], &r->dyn)) r->dyn = 0.0;
        // The default stands in for a missing cell only; an empty fifth cell is passed on as empty
        // text.
        r->filterType = row.count() >= 5 ? row[4] : CString("Peaking");
    }
}

// The normalised value of a value text of value index `index`.
double normalizedFromText(CUIParam* param, const CString& text, int32_t index) {
    // Goes through the bridge twice, from text to plain value and from there to the normalised
    // one; without a bridge the result is 0.
    CParamBridge* bridge = param->getBridge();
    return bridge ? bridge->toNormalizedValue(index, bridge->parseValueText(text, index)) : 0.0;
}

CFileDialogRequest csvDialogRequest(bool isSave) {
    CFileDialogRequest request;
    request.mode = isSave ? 1 : 0;
    request.folder = CString(".");
    request.fileTypes.findOrInsert(CString("csv"))->value = CString("Comma-separated values file");
    // Load and save share the dialog and are told apart by the event that reports the chosen file.
    request.resultEvent = CString(isSave ? "on-csv-save" : "on-csv-load");
    return request;
}

// Path and file name are joined as they come, so the path has to end with its separator. Without
// attributes the name is empty.
CString csvFileName(const CAttrMap* attrs) {
    CString name = attrs ? attrs->getString(CString("path")) : CString();
    if (attrs) name.append(attrs->getString(CString("filename")));
    return name;
}

}  // namespace

CErrorTrace* CControlSurfaceEvents::onCsvLoad() {
    return QEL_PASS_OBJ(CFileDialog::instance().show(this, csvDialogRequest(false)), getFullName());
}

CErrorTrace* CControlSurfaceEvents::onCsvSave() {
    return QEL_PASS_OBJ(CFileDialog::instance().show(this, csvDialogRequest(true)), getFullName());
}

// Replaces the current layer's points with the file's rows. Everything is read and parsed before
// the first parameter is touched, so a file that fails to load leaves the layer as it was. An
// unset or unknown layout number ends the call at once.
CErrorTrace* CControlSurfaceEvents::onPerformCsvLoad(CAttrMap* attrs) {
    const int32_t format = getAttrString("csv-table-format").trim().toInt();
    CLayerData* l = getLayer(currentLayer);
    if ((format != 1 && format != 2) || !l) return nullptr;
    CCSVTable table;
    if (CErrorTrace* e = table.load(csvFileName(attrs))) {
        // The trace is printed and freed here; the user hears of the failure through the
        // "error-csv-load" command, and only an error of that command is returned.
        errorTracePrintFree(e);
        return QEL_PASS_OBJ(runCommand(CString("error-csv-load"), nullptr), getFullName());
    }
    CCSVPointRows rows;
    if (format == 1) {
        // The order matters: the added edge rows need sorting in, and parseLayout1 relies on
        // sorted rows to decide which of two close ones stays.
        addEdgeRows(table);
        table.sortRows(0, true);
        parseLayout1(table, rows);
    } else {
        double defaultDyn = 0.0;
        if (CUIParam* dyn = l->params[kRoleDyn]) {
            CString text;
            dyn->getDefaultValueText(0, 0, 0, text);
            if (!parseNumber(text, &defaultDyn)) defaultDyn = 0.0;
        }
        table.sortRows(0, true);
        parseLayout2(table, defaultDyn, rows);
    }

    // More rows than the layer holds: the highest frequencies are dropped.
    int32_t current = 0, maximum = 0;
    CErrorTrace* noCount = getPointCount(currentLayer, -1, &current, &maximum);
    if (noCount) maximum = -1;  // no count role outside simple-xy mode: nothing to clamp to
    errorTraceFree(noCount);
    // The rows are in ascending order, so cutting from the end drops the top: with 12 rows and a
    // maximum of 10, indexes 11 and 10 go.
    if (maximum >= 0 && rows.rows.count() > maximum) {
        CString line("CSV file load: rows dropped beyond the layer's maximum point count: ");
        line.append(CString::fromInt(rows.rows.count() - maximum));
        logWithName(line);
        while (rows.rows.count() > maximum) rows.removePointRow(rows.rows.count() - 1);
    }
    // Freeform drawing goes off first, as its own step when it changes anything.
    if (CErrorTrace* e = toggleFreeformDrawing(currentLayer, false)) return QEL_PASS_OBJ(e, getFullName());
    const int32_t n = rows.rows.count();

    const int32_t roles1[] = {kRoleXY};
    const int32_t roles2[] = {kRoleX, kRoleY, kRoleBw, kRoleDyn, kRoleFilterMode};
    const int32_t* roles = format == 1 ? roles1 : roles2;
    const int32_t roleCount = format == 1 ? 1 : 5;
    // The parameters join the undo step before the first write, so that undoing returns to the
    // points from before the load.
    for (int32_t k = 0; k < roleCount; ++k)
        if (CUIParam* p = l->params[roles[k]]) undoCollector.addUIParam(p);
    // The count belongs to the same step: undoing the load restores it too.
    if (CUIParam* count = l->params[kRoleCount]) {
        undoCollector.addUIParam(count);
        CUIParamValues v;
        v[0] = n;
        // Written ahead of the elements. With no rows left it is the only write, because the loop
        // below skips every parameter when n is 0.
        count->setValues(0, -1, v);
    }
    // One buffer serves all roles in turn; each entry is reset before it is filled, so nothing
    // carries over from the role before.
    CArray<CUIParamValues> values;
    values.resize(n);
    for (int32_t k = 0; k < roleCount; ++k) {
        CUIParam* p = l->params[roles[k]];
        if (!p || n == 0) continue;
        for (int32_t i = 0; i < n; ++i) {
            const CCSVPointRow& r = *rows.rows[i];
            CUIParamValues& v = values[i];
            v = CUIParamValues();
            switch (roles[k]) {
                case kRoleXY:
                    v[0] = p->fromDisplayValue(0, r.frequency);
                    v[1] = normalizedFromText(p, r.valueText, 1);
                    break;
                case kRoleX:
                    v[0] = p->fromDisplayValue(0, r.frequency);
                    break;
                case kRoleY:
                    v[0] = p->fromDisplayValue(0, r.gain);
                    break;
                case kRoleBw:
                    v[0] = p->fromDisplayValue(0, r.bandwidth);
                    break;
                case kRoleDyn:
                    v[0] = p->fromDisplayValue(0, r.dyn);
                    break;
                default:
                    // The filter mode is the one role left for the default branch. It arrives as a
                    // name, so it is parsed like a value text.
                    v[0] = normalizedFromText(p, r.filterType, 0);
                    break;
            }
        }
        // Without a count the element list itself is the point list: it is replaced.
        p->setNormalizedElements(0, n, values.data(), !l->params[kRoleCount], -1);
    }
    // A single commit after all roles makes the count and the point values one undo step.
    undoCollector.commit(CString("CSV file load"));
    return nullptr;
}

// Writes one row per point of the current layer in the column order that onPerformCsvLoad reads,
// with texts made by the parameters themselves.
CErrorTrace* CControlSurfaceEvents::onPerformCsvSave(CAttrMap* attrs) {
    const int32_t format = getAttrString("csv-table-format").trim().toInt();
    CLayerData* l = getLayer(currentLayer);
    if ((format != 1 && format != 2) || !l) return nullptr;
    if (!l->rangeX.resolve() || !l->rangeY.resolve()) return nullptr;
    CCSVTable table;
    for (int32_t i = 0; i < l->pointCount; ++i) {
        CStringArray* row = table.addRow();
        // Cell params: the xy parameter twice (values 0 and 1), or the five roles.
        CUIParam* cells[5] = {};
        int32_t indexes[5] = {};
        int32_t cellCount = 0;
        if (format == 1) {
            cells[0] = cells[1] = l->params[kRoleXY];
            indexes[1] = 1;
            cellCount = 2;
        } else {
            for (int32_t role : {kRoleX, kRoleY, kRoleBw, kRoleDyn, kRoleFilterMode})
                cells[cellCount++] = l->params[role];
        }
        while (cellCount > 0 && !cells[cellCount - 1]) --cellCount;
        // Missing roles at the end were cut off above, but one in the middle still writes an empty
        // cell so that later columns keep their place: without a bandwidth parameter, dyn stays in
        // the fourth column.
        for (int32_t c = 0; c < cellCount; ++c) {
            CString text;
            if (cells[c]) cells[c]->getValueText(i, text, kTextPrecision, -1, indexes[c]);
            row->add(text);
        }
    }
    // Points are stored in the layer's own order; the file is ordered by its first column.
    table.sortRows(0, true);
    CWriteSeqBuffer buffer;
    table.write(buffer);
    CFileWriter file;
    // The file is opened only once the whole text is in the buffer. The first failure of opening
    // or writing stays in e and leads to the "error-csv-save" command.
    CErrorTrace* e = file.open(csvFileName(attrs));
    if (!e) e = buffer.writeTo(file);
    errorTraceFree(file.close());
    if (!e) return nullptr;
    errorTraceFree(e);
    return QEL_PASS_OBJ(runCommand(CString("error-csv-save"), nullptr), getFullName());
}

}  // namespace qel
