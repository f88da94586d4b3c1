/*
 * Runs the plug-in and its editor inside this process, with a hand-advanced main loop and a
 * headless window service in place of the real ones. The constructor installs both, and openPlugin
 * must succeed before openView or feedAudio. Interface time passes only through turn, which
 * advances the loop and then delivers the due paints; feedAudio and setScale call it too.
 * readPicture then copies what the service holds for a window.
 */
#include "HostRig.h"

#include <algorithm>
#include <chrono>

#include "Audio/VST/CAudioWrapperVST3Editor.h"
#include "Audio/VST/CVstFactory.h"
#include "HostCommands.h"
#include "UI/CWindowRenderer.h"

namespace qel {
namespace host {

// m_previousLoop is declared after loop, so the loop is already built when it is installed here.
CEditorRig::CEditorRig() : m_previousLoop(platform::setMainLoop(&loop)) { platform::windowSystemSetService(&windows); }

// The view goes before the instance that created it, and the factory after both. The last pass
// runs while the loop and the window service are still installed, so work left by the closing can
// finish.
CEditorRig::~CEditorRig() {
    editor.close();
    plugin.close();
    if (m_factory) m_factory->release();
    loop.runOnePass();
    platform::windowSystemSetService(nullptr);
    platform::setMainLoop(m_previousLoop);
}

CErrorTrace* CEditorRig::openPlugin() {
    m_factory = vst::pluginFactory();
    if (!m_factory) return QEL_ERROR("the plug-in offers no factory");
    vst::PClassInfo info{};
    if (!findEffectClass(m_factory, info)) return QEL_ERROR("the factory offers no audio effect class");
    return QEL_PASS(plugin.open(m_factory, info.cid));
}

// Times the paint flush as well, so the shorter time from editor.open is dropped. An editor
// already open is closed first, within the measured time.
CErrorTrace* CEditorRig::openView(double* ms, vst::IPlugFrame* frame) {
    const auto start = std::chrono::steady_clock::now();
    double attachMs = 0.0;
    if (CErrorTrace* e = editor.open(plugin.controller, frame, kHostWindow, attachMs)) return QEL_PASS(e);
    windows.flushPaints();
    *ms = msSince(start);
    return nullptr;
}

CWindowRenderer* CEditorRig::renderer() const {
    // The cast holds because the view comes from the plug-in's own in-process factory.
    auto* view = static_cast<vst::CAudioWrapperVST3Editor*>(editor.view);
    return view ? view->getWindowRenderer() : nullptr;
}

// Plays the audio once, with a shorter last block if needed. audio.sampleRate and tick must be
// above 0, or nextTick would never pass pos. *frames is not written if start fails.
CErrorTrace* CEditorRig::feedAudio(const CHostAudio& audio, int32_t blockSize, double tick, int64_t* frames) {
    CProcessRig process(audio, blockSize, false);
    if (CErrorTrace* e = process.start(plugin.processor, plugin.component)) return QEL_PASS(e);
    const int64_t total = audio.frameCount();
    const double tickFrames = audio.sampleRate * tick;
    double nextTick = tickFrames;
    CErrorTrace* error = nullptr;
    int64_t pos = 0;
    while (pos < total) {
        const int32_t n = int32_t(std::min<int64_t>(blockSize, total - pos));
        if (process.process(plugin.processor, n) != vst::kResultOk) {
            error = QEL_ERROR("process failed at frame %1", CString::fromInt64(pos));
            break;
        }
        pos += n;
        // A block may span several ticks: at 48000 Hz and a tick of 1/40 s, a tick is 1200 frames,
        // so one block of 4096 frames gives three turns and leaves nextTick at 4800.
        while (double(pos) >= nextTick) {
            turn(tick);
            nextTick += tickFrames;
        }
    }
    process.stop(plugin.processor, plugin.component);
    *frames = pos;
    return error;
}

CErrorTrace* CEditorRig::readPicture(std::vector<uint8_t>& rgba, int32_t* width, int32_t* height,
                                     CWindowRenderer* window) const {
    if (!window) window = renderer();
    const uint64_t id = window ? window->getNativeId() : 0;
    if (!id) return QEL_ERROR("the editor has no window");
    if (!windows.frameSize(id, width, height)) return QEL_ERROR("the editor's window is gone");
    const std::vector<uint8_t> frame = windows.frame(id);
    const size_t pixels = size_t(*width) * size_t(*height);
    // The size must match exactly, as the loop below indexes frame by the pixel count.
    if (*width <= 0 || *height <= 0 || frame.size() != pixels * 4)
        return QEL_ERROR("the editor's window holds no picture");
    rgba.resize(frame.size());
    for (size_t i = 0; i < pixels; ++i) {
        // Swaps the first and third bytes and replaces the unused fourth: 10, 20, 30, 0 becomes
        // 30, 20, 10, 255.
        rgba[4 * i + 0] = frame[4 * i + 2];
        rgba[4 * i + 1] = frame[4 * i + 1];
        rgba[4 * i + 2] = frame[4 * i + 0];
        rgba[4 * i + 3] = 255;
    }
    return nullptr;
}

CErrorTrace* CEditorRig::setScale(double scale) {
    CWindowRenderer* r = renderer();
    if (!r || !r->getNativeWindow()) return QEL_ERROR("the editor has no window");
    // The display's pixel scale: the window service tells the editor, which
    // lays itself out again and redraws at that scale.
    r->getNativeWindow()->setScale(scale);
    turn(1.0 / 40.0);
    return nullptr;
}

int CEditorRig::turn(double seconds) {
    loop.advance(seconds);
    return windows.flushPaints();
}

}  // namespace host
}  // namespace qel
