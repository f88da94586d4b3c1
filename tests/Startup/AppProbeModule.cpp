// Built into a framework module for the load test: keeps the log lines of the
// start-up (and hands later ones to a sink of the loading program), and
// answers questions about the module's state through C functions.
#include <string>
#include <vector>

#include "Core/CApplication.h"
#include "Core/CLog.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"

namespace {

using Sink = void (*)(const char*);

class CProbeConsole : public qel::CConsole {
public:
    CProbeConsole() { qel::logSetConsole(this); }
    ~CProbeConsole() override { qel::logSetConsole(nullptr); }
    void clear() override {}
    void addLine(const qel::CString& text) override {
        const qel::CString u = text.toUtf8();
        if (sink)
            sink(u.c8());
        else
            lines.emplace_back(u.c8(), static_cast<size_t>(u.length()));
    }
    std::vector<std::string> lines;
    Sink sink = nullptr;
};

// Constructed before the framework's start-up (the module's own objects come
// first), destroyed after it.
CProbeConsole gConsole;
std::string gText;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int teskProbeLineCount() { return static_cast<int>(gConsole.lines.size()); }

__attribute__((visibility("default"))) const char* teskProbeLine(int i) { return gConsole.lines.at(i).c_str(); }

__attribute__((visibility("default"))) void teskProbeSetSink(Sink sink) { gConsole.sink = sink; }

__attribute__((visibility("default"))) int teskProbeHasApplication() {
    return qel::CApplication::getInstance() != nullptr;
}

__attribute__((visibility("default"))) const char* teskProbeProjectAttr(const char* name) {
    qel::CObject* shared = qel::CObject::getSharedRoot();
    qel::CObject* project = shared ? shared->findObject("shared::project") : nullptr;
    gText.clear();
    if (project) {
        const qel::CString v = project->getAttrString(name).toUtf8();
        gText.assign(v.c8(), static_cast<size_t>(v.length()));
    }
    return gText.c_str();
}

// Two instance roots: their event-server ids, or -1 on failure.
__attribute__((visibility("default"))) int teskProbeTwoRoots(int* first, int* second) {
    qel::CObject* a = nullptr;
    qel::CObject* b = nullptr;
    qel::CErrorTrace* e = qel::CApplication::initRootObject(qel::CApplication::getInstance(), &a, qel::CString());
    if (!e) e = qel::CApplication::initRootObject(qel::CApplication::getInstance(), &b, qel::CString());
    if (e) {
        qel::errorTraceFree(e);
        if (a) a->destroy();
        return -1;
    }
    *first = a->getEventServer()->getId();
    *second = b->getEventServer()->getId();
    a->destroy();
    b->destroy();
    return 0;
}
}
