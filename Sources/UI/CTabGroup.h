// Tab groups of focusable views: a group "g" is the value list
// ".tab-group-value-list-g" under the root view ("." and "#" in the name
// become "--"), holding the full names of its members in joining order.
// Main thread only.
#pragma once

#include "Core/CErrorTrace.h"
#include "Core/CString.h"

namespace qel {

class CValueList;
class CView;

// The list named by `path`, looked up from the view's root view; null when
// the path is empty or names no value list.
CValueList* findTabGroupList(const CView* view, const CString& path);

// Sets *path to the list path of `group` (empty for no group) and appends the
// view's full name to the list, which is made from the view's
// "value-list-manual-tag" when it does not exist yet.
[[nodiscard]] CErrorTrace* joinTabGroup(CView* view, const CString& group, CString* path);

// Removes the first item equal to the view's full name; an error of the
// store is printed and dropped.
void leaveTabGroup(CView* view, const CString& path);

// The member after (before, when backwards) `member` in its group, wrapping
// around and skipping `skip`, views not visible in the layout and disabled
// views; null when there is none.
CView* findTabGroupNeighbour(CView* member, const CString& path, bool backwards, const CView* skip);

}  // namespace qel
