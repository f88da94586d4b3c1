/*
 * Turns the text attributes of a link definition into names, ports and state ids, and derives the
 * current value of a link state from a parameter. Both init methods run CObject::init first and
 * end at the first failure with an error trace. updateLinkState works apart from them: it reads
 * the storage and group held in a state record, rounds the value and compares it with the one
 * stored there, so callers learn only of real changes.
 */
#include "Audio/CAudioProcessLinkDef.h"

#include <cmath>

#include "Audio/CAudioParamStorage.h"

namespace qel {

namespace {

enum class LinkEndError { kNone, kPort, kName };

// "name" or "name/port", split at the first "/".
LinkEndError parseLinkEnd(const CString& text, CString& name, int32_t& port) {
    // "a/2" gives name "a" and port 2, and plain "a" gives port 0. The port is checked before the
    // name, so a bad port returns with `name` untouched, while "/3" parses its port and then fails
    // with kName.
    const int32_t slash = text.findChar('/');
    port = 0;
    if (slash >= 0) {
        bool ok = false;
        port = text.substring(slash + 1).toInt(0, &ok);
        if (!ok || port < 0) return LinkEndError::kPort;
    }
    name = slash >= 0 ? text.substring(0, slash) : text;
    return name.isEmpty() ? LinkEndError::kName : LinkEndError::kNone;
}

}  // namespace

CErrorTrace* CAudioProcessLinkDef::init() {
    CErrorTrace* e = CObject::init();
    if (e) return QEL_PASS_OBJ(e, getFullName());

    const CString src = getAttrString("src");
    if (src.isEmpty())
        return QEL_ERROR_OBJ(getFullName(), "@qelstr_CAudioProcessLinkDef_init_NoSrc No 'src' attribute defined.");
    const CString dst = getAttrString("dst");
    if (dst.isEmpty())
        return QEL_ERROR_OBJ(getFullName(), "@qelstr_CAudioProcessLinkDef_init_NoDst No 'dst' attribute defined.");

    switch (parseLinkEnd(src, srcName, srcPort)) {
        case LinkEndError::kPort:
            return QEL_ERROR_OBJ(getFullName(),
                                 "@qelstr_CAudioProcessLinkDef_init_SrcPortError Invalid port in the 'src' attribute "
                                 "value '%1' specified.",
                                 src);
        case LinkEndError::kName:
            return QEL_ERROR_OBJ(getFullName(),
                                 "@qelstr_CAudioProcessLinkDef_init_SrcNameError Invalid process in the 'src' "
                                 "attribute value '%1' specified.",
                                 src);
        case LinkEndError::kNone:
            break;
    }
    switch (parseLinkEnd(dst, dstName, dstPort)) {
        case LinkEndError::kPort:
            return QEL_ERROR_OBJ(getFullName(),
                                 "@qelstr_CAudioProcessLinkDef_init_DstPortError Invalid port in the 'dst' attribute "
                                 "value '%1' specified.",
                                 dst);
        case LinkEndError::kName:
            return QEL_ERROR_OBJ(getFullName(),
                                 "@qelstr_CAudioProcessLinkDef_init_DstNameError Invalid process in the 'dst' "
                                 "attribute value '%1' specified.",
                                 dst);
        case LinkEndError::kNone:
            break;
    }

    const CString state = getAttrString("state-id");
    // The fallback is the member's present value, which is -1 on a fresh definition.
    stateId = state.toInt(stateId);
    if (stateId < -1)
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CAudioProcessLinkDef_init_StateError Invalid state identifier '%1' specified.",
                             state);

    // Emptied first so that a repeated init does not append the ids again. "2 x -1 5" leaves 2 and
    // 5.
    bypassStateIds.clear();
    CStringArray ids;
    getAttrString("bypass-state-id").split(' ', ids, false, true);
    for (int32_t i = 0; i < ids.count(); ++i) {
        bool ok = false;
        const int32_t id = ids[i].toInt(0, &ok);
        if (ok && id >= 0) bypassStateIds.add(id);
    }
    return nullptr;
}

CErrorTrace* CAudioProcessLinkStateDef::init() {
    CErrorTrace* e = CObject::init();
    if (e) return QEL_PASS_OBJ(e, getFullName());
    param = getAttrString("param");
    if (param.isEmpty())
        return QEL_ERROR_OBJ(getFullName(), "@qelstr_CAudioProcessLinkStateDef_init Invalid parameter name specified.");
    return nullptr;
}

bool updateLinkState(CAudioProcessLinkState& state) {
    const CAudioParamStorage* storage = state.storage;
    // The sentinel passes through the rounding below unchanged, so a state that was never read
    // reports no change while its storage is not valid, and one that had a value falls back to
    // kUnset and reports true.
    double v = CAudioProcessLinkState::kUnset;
    if (storage && storage->isValid()) {
        const int32_t group = storage->isSingleGroup() ? 0 : state.groupIndex;
        if (group >= 0 && group < storage->getGroupCount() && storage->getElementCount(group) > 0)
            v = storage->getValue(group, 0, 0);
        else
            v = storage->getDefaultCount() > 0 ? storage->getDefaults()[0] : 0.0;
    }
    // Half away from zero; saturated to the int32 range (NaN reads as 0).
    double r = v >= 0 ? std::floor(v + 0.5) : -std::floor(0.5 - v);
    // NaN has to be caught first because it fails both range comparisons. The limits have to come
    // before the cast, since converting an out-of-range double to int32_t is undefined. 2.5
    // becomes 3 and -2.5 becomes -3.
    if (!(r == r)) r = 0;
    if (r > 2147483647.0) r = 2147483647.0;
    if (r < -2147483648.0) r = -2147483648.0;
    const int32_t value = static_cast<int32_t>(r);
    if (value == state.value) return false;
    state.value = value;
    return true;
}

}  // namespace qel
