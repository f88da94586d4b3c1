// Records, through the server's RECORD extension, the requests of every
// client that draw into one window, in the order the server runs them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

namespace qeltest {

class CXDrawLog {
public:
    // A request that draws into the window: its major opcode (and minor for
    // an extension's request).
    struct CRequest {
        int major = 0;
        int minor = -1;
    };

    ~CXDrawLog() { stop(); }

    // Starts recording on `display` for `window`; false with `error` set when
    // the server has no RECORD extension or a connection fails.
    bool start(const char* display, Window window, std::string& error) {
        m_window = window;
        m_control = XOpenDisplay(display);
        m_data = XOpenDisplay(display);
        if (!m_control || !m_data) {
            error = std::string("cannot open ") + (display ? display : "the display");
            return false;
        }
        int major = 0, minor = 0;
        if (!XRecordQueryVersion(m_control, &major, &minor)) {
            error = "the X server has no RECORD extension";
            return false;
        }
        int event = 0, fault = 0;
        if (!XQueryExtension(m_control, "MIT-SHM", &m_shmMajor, &event, &fault)) m_shmMajor = -1;
        XRecordRange* ranges[2] = {XRecordAllocRange(), XRecordAllocRange()};
        ranges[0]->core_requests.first = 1;
        ranges[0]->core_requests.last = X_NoOperation;
        int count = 1;
        if (m_shmMajor > 0) {
            ranges[1]->ext_requests.ext_major.first = static_cast<unsigned char>(m_shmMajor);
            ranges[1]->ext_requests.ext_major.last = static_cast<unsigned char>(m_shmMajor);
            ranges[1]->ext_requests.ext_minor.first = 0;
            ranges[1]->ext_requests.ext_minor.last = 255;
            count = 2;
        }
        XRecordClientSpec clients = XRecordAllClients;
        m_context = XRecordCreateContext(m_control, 0, &clients, 1, ranges, count);
        XFree(ranges[0]);
        XFree(ranges[1]);
        XSync(m_control, False);
        if (!m_context) {
            error = "cannot make a RECORD context";
            return false;
        }
        // The data connection blocks in the context until stop disables it.
        m_thread = std::thread(
            [this] { XRecordEnableContext(m_data, m_context, intercept, reinterpret_cast<XPointer>(this)); });
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_seen.wait_for(lock, std::chrono::seconds(10), [&] { return m_started; })) {
                error = "the RECORD context does not start";
                return false;
            }
        }
        if (!take(nullptr)) {
            error = "the RECORD context records nothing";
            return false;
        }
        return true;
    }

    void stop() {
        if (m_context && m_control) {
            XRecordDisableContext(m_control, m_context);
            XSync(m_control, False);
        }
        if (m_thread.joinable()) m_thread.join();
        if (m_context && m_control) {
            XRecordFreeContext(m_control, m_context);
            XSync(m_control, False);
        }
        m_context = 0;
        if (m_data) XCloseDisplay(m_data);
        if (m_control) XCloseDisplay(m_control);
        m_data = m_control = nullptr;
    }

    // Waits until the server has run every request that any client sent
    // before (a marker request follows them), then hands over the drawing
    // requests into the window recorded since the last call; false when the
    // marker does not come back within ten seconds (a broken recording, not
    // a slow one).
    bool take(std::vector<CRequest>* out) {
        const int mark = ++m_marksSent;
        XNoOp(m_control);
        // The server hands recorded requests over when it flushes its output: a reply makes it.
        XSync(m_control, False);
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_seen.wait_for(lock, std::chrono::seconds(10), [&] { return m_marksSeen >= mark; })) return false;
        if (out) *out = m_requests;
        m_requests.clear();
        return true;
    }

    // The requests' names ("PutImage", "CopyArea", "ShmPutImage", else the
    // opcodes), each after a space.
    static std::string names(const std::vector<CRequest>& requests) {
        std::string text;
        for (const CRequest& r : requests) {
            text += " ";
            if (r.major == X_PutImage)
                text += "PutImage";
            else if (r.major == X_CopyArea)
                text += "CopyArea";
            else if (r.minor == 3)
                text += "ShmPutImage";
            else
                text += std::to_string(r.major) + (r.minor >= 0 ? "." + std::to_string(r.minor) : std::string());
        }
        return text;
    }

private:
    static void intercept(XPointer closure, XRecordInterceptData* d) {
        auto* self = reinterpret_cast<CXDrawLog*>(closure);
        if (d->category == XRecordStartOfData) {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_started = true;
            self->m_seen.notify_all();
        }
        if (d->category == XRecordFromClient && d->data && d->data_len >= 1) self->request(d->data, d->data_len * 4u);
        XRecordFreeData(d);
    }

    static uint32_t word(const unsigned char* p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }

    void request(const unsigned char* p, size_t bytes) {
        const int major = p[0];
        std::lock_guard<std::mutex> lock(m_mutex);
        if (major == X_NoOperation) {
            ++m_marksSeen;
            m_seen.notify_all();
            return;
        }
        // A big request carries its length in a word after the header.
        const size_t skip = (p[2] | p[3]) == 0 ? 4 : 0;
        size_t target = 0;  // where the drawable drawn into lies
        if (major == X_ClearArea || (major >= X_PolyPoint && major <= X_PutImage) ||
            (major >= X_PolyText8 && major <= X_ImageText16))
            target = 4;
        else if (major == X_CopyArea || major == X_CopyPlane)
            target = 8;
        else if (major == m_shmMajor && p[1] == 3)  // ShmPutImage
            target = 4;
        if (target == 0 || bytes < skip + target + 4) return;
        if (word(p + skip + target) != m_window) return;
        m_requests.push_back(CRequest{major, major == m_shmMajor ? p[1] : -1});
    }

    Display* m_control = nullptr;
    Display* m_data = nullptr;
    XRecordContext m_context = 0;
    Window m_window = 0;
    int m_shmMajor = -1;
    std::thread m_thread;  // runs the recording
    std::mutex m_mutex;
    std::condition_variable m_seen;
    bool m_started = false;  // by the recording thread
    int m_marksSent = 0;
    int m_marksSeen = 0;               // by the recording thread
    std::vector<CRequest> m_requests;  // by the recording thread
};

}  // namespace qeltest
