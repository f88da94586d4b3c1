/*
 * Joins the names of a linked value list into the view's "title" attribute. initChilds binds the
 * list and builds the first title itself; after that, a "values-changed" event builds it anew.
 */
#include "UI/Controls/CGroupLabel.h"

#include "Core/CClassRegistry.h"
#include "UI/CValueList.h"

namespace qel {

CGroupLabel::~CGroupLabel() = default;

CErrorTrace* CGroupLabel::initChilds() {
    if (CErrorTrace* e = CView::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    routingLabels.init(this, CString(), CString(), nullptr, CString("audio-routing-labels"));
    routingLabels.setReportMissing(true);
    routingLabels.listen(CString("values-changed"), CString("audio-routing-change"));
    return QEL_PASS_OBJ(onAudioRoutingChange(), getFullName());
}

CErrorTrace* CGroupLabel::onAudioRoutingChange() {
    CValueList* list = routingLabels.getChecked();
    // Without a list the title keeps its present text.
    if (!list) return nullptr;
    const CStringArray& names = list->getValues();
    CString title;
    if (names.count() <= 0) {
        title = CString("No active channels");
    } else {
        for (int32_t i = 0; i < names.count(); ++i) {
            // The separator goes before each name but the first, so "A" and "B" give "A, B" and a
            // single name stands alone.
            if (i > 0) title.appendC(", ");
            title.append(names[i]);
        }
    }
    return QEL_PASS_OBJ(setAttributeLiteral("title", title, true), getFullName());
}

void CGroupLabel::registerHandlers(CClassInfo* info) {
    CView::registerHandlers(info);
    QEL_BIND_EVENT(info, CGroupLabel, "audio-routing-change", onAudioRoutingChange);
}

}  // namespace qel
