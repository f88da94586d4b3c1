// Fuzz target of the compiled description reader. The first byte picks the
// form (bytes read in place or copied, life cycle run or not); the rest is
// the description, loaded into a fresh root with the core and audio classes
// registered and the parameter test tree as the shared root. Every run-time
// template the load left is then stamped once, which reads its body. The
// tree is destroyed at the end; nothing may crash, leak or touch a file.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "Core/CNotifyServer.h"
#include "FuzzTree.h"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 0x100000) return 0;
    fuzz::sharedTree();
    const bool borrowed = data[0] & 1;
    const bool runLifeCycle = data[0] & 2;
    // Borrowed bytes must outlive the tree: a copy that does.
    const std::vector<uint8_t> bytes(data + 1, data + size);

    CObject* root = new CObject();
    root->initRoot(new CNotifyServer());
    CErrorTrace* e =
        root->loadXMLDataFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), borrowed, runLifeCycle);
    errorTraceFree(e);

    // Stamps the templates held by the root and by its children, on their holders.
    std::vector<std::pair<CObject*, CString>> templates;
    for (auto& node : root->getTemplates()) templates.emplace_back(root, node.key);
    for (int32_t i = 0; i < root->getChildCount(); ++i)
        for (auto& node : root->getChild(i)->getTemplates()) templates.emplace_back(root->getChild(i), node.key);
    if (templates.size() > 16) templates.resize(16);
    for (auto& t : templates) {
        CObject* child = nullptr;
        e = t.first->createChild(&child, t.second, CString("stamp"), true);
        errorTraceFree(e);
    }
    root->destroy();
    return 0;
}
