// Builds an object as the description reader does: attributes, init,
// createChilds, the children the caller makes, initChilds.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Core/CObject.h"
#include "support/ErrorText.h"

namespace stagedtest {

using StagedAttrs = std::vector<std::pair<const char*, const char*>>;

// The error text of the object's own steps; `out` holds the object from its
// creation on, also when a later step fails.
template <class Children>
std::string buildStaged(qel::CObject* owner, const char* tag, const char* name, const StagedAttrs& attrs,
                        qel::CObject** out, Children children) {
    using qel::CString;
    using qeltest::takeAll;
    qel::CObject* o = nullptr;
    std::string error = takeAll(owner->addChild(&o, CString(tag), CString(name), true));
    if (!error.empty()) return error;
    *out = o;
    for (const auto& a : attrs)
        if ((error = takeAll(o->setAttribute(CString(a.first), CString(a.second), false))) != "") return error;
    if ((error = takeAll(o->init())) != "") return error;
    if ((error = takeAll(o->createChilds())) != "") return error;
    children(o);
    return takeAll(o->initChilds());
}

}  // namespace stagedtest
