#include "platform/Blit.h"

#include "platform/linux/X11Errors.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace qel {
namespace platform {

using x11::CErrorTrap;
using x11::errorText;
using x11::windowName;

namespace {

// X11 coordinates are 16-bit: nothing at or beyond this is visible.
constexpr int32_t kMaxCoordinate = 32767;

constexpr bool kHostBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// Where each colour byte goes in a 32-bit pixel value, the bits set in every
// pixel (alpha of 32-bit visuals), and whether the value is stored byte-swapped.
struct CPixelFormat {
    int redShift = 16;
    int greenShift = 8;
    int blueShift = 0;
    uint32_t extra = 0;
    bool swap = kHostBigEndian;  // the frame's byte order is blue, green, red, X
};

// A source rectangle checked and clipped against a frame.
struct CSourceRect {
    const uint8_t* pixels;
    int32_t stride;
    int32_t width;
    int32_t height;
    int32_t x;
    int32_t y;
};

bool sourceValid(const uint8_t* pixels, int32_t stride, int32_t width, int32_t height) {
    if (width < 0 || height < 0) return false;
    if (width == 0 || height == 0) return true;
    return pixels != nullptr && static_cast<int64_t>(stride) >= static_cast<int64_t>(width) * 4;
}

// Clips `r` to [0, frameWidth) x [0, frameHeight); false when nothing is left.
bool clipToFrame(CSourceRect& r, int32_t frameWidth, int32_t frameHeight) {
    int64_t left = r.x, top = r.y;
    int64_t right = left + r.width, bottom = top + r.height;
    const int64_t skipX = left < 0 ? -left : 0;
    const int64_t skipY = top < 0 ? -top : 0;
    left += skipX;
    top += skipY;
    if (right > frameWidth) right = frameWidth;
    if (bottom > frameHeight) bottom = frameHeight;
    if (left >= right || top >= bottom) return false;
    r.pixels += skipY * r.stride + skipX * 4;
    r.x = static_cast<int32_t>(left);
    r.y = static_cast<int32_t>(top);
    r.width = static_cast<int32_t>(right - left);
    r.height = static_cast<int32_t>(bottom - top);
    return true;
}

// Four pixels as 32-bit values.
using CPixels4 = uint32_t __attribute__((vector_size(16)));

// Red at 16, green at 8, blue at 0 from bytes red, green, blue, alpha, every
// extra bit in the top byte.
inline CPixels4 swapRedBlue(CPixels4 p, uint32_t extra) {
    return (p & 0xffu) << 16 | (p & 0xff00u) | (p >> 16 & 0xffu) | extra;
}

// Red at 16, green at 8, blue at 0 on a little-endian host without a swap,
// every extra bit in the top byte: eight pixels at a time in two vectors,
// then four (the width is read once: the stores could alias it).
void convertRowsUsual(const CSourceRect& r, uint8_t* dst, size_t dstStride, uint32_t extra) {
    const int32_t width = r.width;
    for (int32_t row = 0; row < r.height; ++row) {
        const uint8_t* s = r.pixels + static_cast<ptrdiff_t>(row) * r.stride;
        uint8_t* d = dst + row * dstStride;
        int32_t i = 0;
        CPixels4 a, b;
        for (; i + 8 <= width; i += 8, s += 32, d += 32) {
            std::memcpy(&a, s, sizeof a);
            std::memcpy(&b, s + 16, sizeof b);
            a = swapRedBlue(a, extra);
            b = swapRedBlue(b, extra);
            std::memcpy(d, &a, sizeof a);
            std::memcpy(d + 16, &b, sizeof b);
        }
        if (i + 4 <= width) {
            std::memcpy(&a, s, sizeof a);
            a = swapRedBlue(a, extra);
            std::memcpy(d, &a, sizeof a);
            i += 4;
            s += 16;
            d += 16;
        }
        for (; i < width; ++i, s += 4, d += 4) {
            const uint32_t v = static_cast<uint32_t>(s[0]) << 16 | static_cast<uint32_t>(s[1]) << 8 | s[2] | extra;
            std::memcpy(d, &v, 4);
        }
    }
}

void convertRows(const CSourceRect& r, uint8_t* dst, size_t dstStride, const CPixelFormat& f) {
    if (!kHostBigEndian && !f.swap && f.redShift == 16 && f.greenShift == 8 && f.blueShift == 0 &&
        (f.extra & 0xffffffu) == 0) {
        convertRowsUsual(r, dst, dstStride, f.extra);
        return;
    }
    for (int32_t row = 0; row < r.height; ++row) {
        const uint8_t* s = r.pixels + static_cast<ptrdiff_t>(row) * r.stride;
        uint8_t* d = dst + row * dstStride;
        for (int32_t i = 0; i < r.width; ++i, s += 4, d += 4) {
            uint32_t v = (static_cast<uint32_t>(s[0]) << f.redShift) | (static_cast<uint32_t>(s[1]) << f.greenShift) |
                         (static_cast<uint32_t>(s[2]) << f.blueShift) | f.extra;
            if (f.swap) v = __builtin_bswap32(v);
            std::memcpy(d, &v, 4);
        }
    }
}

// The shift of an 8-bit channel mask on a byte boundary; -1 for any other mask.
int byteShift(unsigned long mask) {
    for (int shift = 0; shift < 32; shift += 8)
        if (mask == (0xfful << shift)) return shift;
    return -1;
}

int bitsPerPixel(Display* display, int depth) {
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
    int bits = 0;
    for (int i = 0; formats && i < count; ++i)
        if (formats[i].depth == depth) bits = formats[i].bits_per_pixel;
    if (formats) XFree(formats);
    return bits;
}

// The pixel layout of a window's visual: TrueColor, 24 or 32 bits deep, 32 bits per pixel, one
// byte per channel.
bool pixelFormat(Display* display, const XWindowAttributes& attributes, CPixelFormat& format, std::string& error) {
    const Visual* visual = attributes.visual;
    const int depth = attributes.depth;
    if (!visual || visual->c_class != TrueColor || (depth != 24 && depth != 32) || bitsPerPixel(display, depth) != 32) {
        error = "Unsupported window visual (depth " + std::to_string(depth) + "; 24/32-bit TrueColor needed)";
        return false;
    }
    const int red = byteShift(visual->red_mask);
    const int green = byteShift(visual->green_mask);
    const int blue = byteShift(visual->blue_mask);
    if (red < 0 || green < 0 || blue < 0 || red == green || red == blue || green == blue) {
        char text[96];
        std::snprintf(text, sizeof(text), "Unsupported visual masks %#lx %#lx %#lx", visual->red_mask,
                      visual->green_mask, visual->blue_mask);
        error = text;
        return false;
    }
    format.redShift = red;
    format.greenShift = green;
    format.blueShift = blue;
    const uint32_t all = depth >= 32 ? 0xffffffffu : ((1u << depth) - 1);
    format.extra = all & ~static_cast<uint32_t>(visual->red_mask | visual->green_mask | visual->blue_mask);
    format.swap = (ImageByteOrder(display) == MSBFirst) != kHostBigEndian;
    return true;
}

// MIT-SHM needs the server on this machine: a display named ":n", "unix:n" or by a socket path.
bool localDisplay(Display* display) {
    const char* name = DisplayString(display);
    if (!name) return false;
    return name[0] == ':' || name[0] == '/' || std::strncmp(name, "unix:", 5) == 0;
}

class CX11Target : public CX11BlitTarget {
public:
    CX11Target(Display* display, Window window, const XWindowAttributes& attributes, GC gc, GC copyGc,
               const CPixelFormat& format, bool shm)
        : m_display(display),
          m_window(window),
          m_visual(attributes.visual),
          m_depth(attributes.depth),
          m_gc(gc),
          m_copyGc(copyGc),
          m_format(format),
          m_shmAllowed(shm) {}
    ~CX11Target() override {
        releaseShm();
        releasePixmap();
        XFreeGC(m_display, m_copyGc);
        XFreeGC(m_display, m_gc);
        x11::closeDisplay(m_display);
    }

    bool usesShm() const override { return m_shmAllowed; }

    void beginFrame() override { m_inFrame = true; }

    bool blit(const uint8_t* pixels, int32_t stride, int32_t width, int32_t height, int32_t x, int32_t y) override {
        if (!sourceValid(pixels, stride, width, height)) return false;
        CSourceRect r{pixels, stride, width, height, x, y};
        // The server clips to the window; only what lies left of or above it, or beyond the
        // coordinate range, is cut here.
        if (width == 0 || height == 0 || !clipToFrame(r, kMaxCoordinate, kMaxCoordinate)) return true;
        const bool alone = !m_inFrame;
        m_inFrame = true;
        const size_t rowBytes = static_cast<size_t>(r.width) * 4;
        const size_t offset = m_staged;
        convertRows(r, stage(rowBytes * static_cast<size_t>(r.height)), rowBytes, m_format);
        m_pending.push_back(CPending{r.x, r.y, r.width, r.height, offset});
        return alone ? endFrame() : true;
    }

    bool endFrame() override {
        if (!m_inFrame) return true;
        m_inFrame = false;
        bool shown = m_pending.empty() || show();
        if (!shown && m_shmImage) {
            // The segment failed at the server: copy through the connection from now on.
            m_buffer.assign(m_shmImage->data, m_shmImage->data + m_staged);
            releaseShm();
            m_shmAllowed = false;
            shown = show();
        }
        m_pending.clear();
        m_staged = 0;
        return shown;
    }

private:
    // A blit of the current frame, clipped, its converted pixels at `offset` of the staging area.
    struct CPending {
        int32_t x, y, width, height;
        size_t offset;
    };

    // `bytes` more of the staging area (the segment, else m_buffer); what it held stays.
    uint8_t* stage(size_t bytes) {
        const size_t need = m_staged + bytes;
        if (m_shmAllowed && need > m_shmBytes) {
            // A larger segment; the frame's pixels so far move over.
            XShmSegmentInfo old = m_shmInfo;
            XImage* oldImage = m_shmImage;
            m_shmImage = nullptr;
            const size_t oldBytes = m_shmBytes;
            if (attachShm(std::max(need, oldBytes * 2))) {
                if (oldImage) std::memcpy(m_shmImage->data, oldImage->data, m_staged);
            } else {
                m_shmAllowed = false;
                m_shmBytes = 0;
                if (oldImage) m_buffer.assign(oldImage->data, oldImage->data + m_staged);
            }
            if (oldImage) detachShm(old, oldImage);
        }
        m_staged = need;
        if (m_shmAllowed) return reinterpret_cast<uint8_t*>(m_shmImage->data) + need - bytes;
        if (m_buffer.size() < need) m_buffer.resize(need);
        return m_buffer.data() + need - bytes;
    }

    // Puts the frame's blits into the back pixmap, then copies their union to the window in one
    // request, clipped to the blits; the round trip of the trap also waits until the server has
    // read the segment.
    bool show() {
        int32_t left = kMaxCoordinate, top = kMaxCoordinate, right = 0, bottom = 0;
        for (const CPending& p : m_pending) {
            left = std::min(left, p.x);
            top = std::min(top, p.y);
            right = std::max(right, p.x + p.width);
            bottom = std::max(bottom, p.y + p.height);
        }
        {
            CErrorTrap trap(m_display);
            reservePixmap(right - left, bottom - top);
            m_clip.clear();
            for (const CPending& p : m_pending) {
                put(p, p.x - left, p.y - top);
                m_clip.push_back(XRectangle{static_cast<short>(p.x), static_cast<short>(p.y),
                                            static_cast<unsigned short>(p.width),
                                            static_cast<unsigned short>(p.height)});
            }
            XSetClipRectangles(m_display, m_copyGc, 0, 0, m_clip.data(), static_cast<int>(m_clip.size()), Unsorted);
            XCopyArea(m_display, m_pixmap, m_window, m_copyGc, 0, 0, static_cast<unsigned>(right - left),
                      static_cast<unsigned>(bottom - top), left, top);
            if (trap.error() == 0) return true;
        }
        releasePixmap();  // it may never have been made (the window gone)
        return false;
    }

    // One blit's pixels to (x, y) of the back pixmap.
    void put(const CPending& p, int32_t x, int32_t y) {
        const unsigned width = static_cast<unsigned>(p.width);
        const unsigned height = static_cast<unsigned>(p.height);
        if (m_shmImage) {
            XImage* image = XShmCreateImage(m_display, m_visual, static_cast<unsigned>(m_depth), ZPixmap,
                                            m_shmImage->data + p.offset, &m_shmInfo, width, height);
            if (!image) return;
            XShmPutImage(m_display, m_pixmap, m_gc, image, 0, 0, x, y, width, height, False);
            image->data = nullptr;  // the segment's
            XDestroyImage(image);
            return;
        }
        XImage* image = XCreateImage(m_display, m_visual, static_cast<unsigned>(m_depth), ZPixmap, 0,
                                     reinterpret_cast<char*>(m_buffer.data() + p.offset), width, height, 32,
                                     static_cast<int>(width * 4));
        if (!image) return;
        XPutImage(m_display, m_pixmap, m_gc, image, 0, 0, x, y, width, height);
        image->data = nullptr;  // the buffer is ours
        XDestroyImage(image);
    }

    // A back pixmap of at least width x height pixels: a new one when the frame outgrows it.
    void reservePixmap(int32_t width, int32_t height) {
        if (m_pixmap && m_pixmapWidth >= width && m_pixmapHeight >= height) return;
        if (m_pixmap) XFreePixmap(m_display, m_pixmap);
        m_pixmapWidth = std::max(width, m_pixmapWidth);
        m_pixmapHeight = std::max(height, m_pixmapHeight);
        m_pixmap = XCreatePixmap(m_display, m_window, static_cast<unsigned>(m_pixmapWidth),
                                 static_cast<unsigned>(m_pixmapHeight), static_cast<unsigned>(m_depth));
    }

    void releasePixmap() {
        if (!m_pixmap) return;
        {
            CErrorTrap trap(m_display);
            XFreePixmap(m_display, m_pixmap);
        }
        m_pixmap = 0;
        m_pixmapWidth = m_pixmapHeight = 0;
    }

    // A segment of `bytes` attached at the server as m_shmInfo and m_shmImage; false when none
    // can be made.
    bool attachShm(size_t bytes) {
        std::memset(&m_shmInfo, 0, sizeof(m_shmInfo));
        // An image of one row of the segment's size: it holds the segment for the blits' own images.
        const size_t width = (bytes + 3) / 4;
        if (width > static_cast<size_t>(INT32_MAX)) return false;
        XImage* image = XShmCreateImage(m_display, m_visual, static_cast<unsigned>(m_depth), ZPixmap, nullptr,
                                        &m_shmInfo, static_cast<unsigned>(width), 1);
        if (!image) return false;
        if (image->bits_per_pixel != 32) {
            XDestroyImage(image);
            return false;
        }
        m_shmInfo.shmid = shmget(IPC_PRIVATE, width * 4, IPC_CREAT | 0600);
        if (m_shmInfo.shmid < 0) {
            XDestroyImage(image);
            return false;
        }
        void* address = shmat(m_shmInfo.shmid, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(m_shmInfo.shmid, IPC_RMID, nullptr);
            XDestroyImage(image);
            return false;
        }
        m_shmInfo.shmaddr = image->data = static_cast<char*>(address);
        m_shmInfo.readOnly = False;
        bool attached = false;
        {
            CErrorTrap trap(m_display);
            attached = XShmAttach(m_display, &m_shmInfo) && trap.error() == 0;
        }
        // Marked for removal now: it goes away once both sides have detached, even after a crash.
        shmctl(m_shmInfo.shmid, IPC_RMID, nullptr);
        if (!attached) {
            shmdt(m_shmInfo.shmaddr);
            image->data = nullptr;
            XDestroyImage(image);
            return false;
        }
        m_shmImage = image;
        m_shmBytes = width * 4;
        return true;
    }

    void detachShm(XShmSegmentInfo& info, XImage* image) {
        {
            CErrorTrap trap(m_display);
            XShmDetach(m_display, &info);
        }
        shmdt(info.shmaddr);
        image->data = nullptr;  // the segment is not Xlib's to free
        XDestroyImage(image);
    }

    void releaseShm() {
        if (!m_shmImage) return;
        detachShm(m_shmInfo, m_shmImage);
        m_shmImage = nullptr;
        m_shmBytes = 0;
    }

    Display* m_display;
    Window m_window;
    Visual* m_visual;
    int m_depth;
    GC m_gc;      // puts into the back pixmap
    GC m_copyGc;  // the copy to the window: clipped to the frame's blits, no exposure events
    CPixelFormat m_format;
    bool m_shmAllowed;
    bool m_inFrame = false;
    XShmSegmentInfo m_shmInfo{};
    XImage* m_shmImage = nullptr;  // the whole segment
    size_t m_shmBytes = 0;
    Pixmap m_pixmap = 0;
    int32_t m_pixmapWidth = 0;
    int32_t m_pixmapHeight = 0;
    size_t m_staged = 0;              // bytes of the staging area the frame's blits use
    std::vector<uint8_t> m_buffer;    // the staging area without MIT-SHM
    std::vector<CPending> m_pending;  // the frame's blits, in order
    std::vector<XRectangle> m_clip;
};

}  // namespace

std::unique_ptr<CX11BlitTarget> CX11BlitTarget::create(uint64_t window, bool allowShm, std::string& error) {
    if (window == 0 || window > 0xffffffffu) {
        error = "No window " + windowName(window);
        return nullptr;
    }
    Display* display = x11::openDisplay(error);
    if (!display) return nullptr;
    const Window id = static_cast<Window>(window);
    XWindowAttributes attributes;
    GC gc = nullptr;
    GC copyGc = nullptr;
    {
        CErrorTrap trap(display);
        const Status found = XGetWindowAttributes(display, id, &attributes);
        int code = trap.error();
        if (!found || code != 0) {
            error = "No window " + windowName(window);
            if (code != 0) error += " (" + errorText(display, code) + ")";
        } else if (attributes.c_class == InputOnly) {
            error = "Window " + windowName(window) + " is input-only";
        } else {
            gc = XCreateGC(display, id, 0, nullptr);
            XGCValues values{};
            values.graphics_exposures = False;
            copyGc = XCreateGC(display, id, GCGraphicsExposures, &values);
            code = trap.error();
            if (code != 0 || !gc || !copyGc) {
                error = "Cannot draw into window " + windowName(window);
                if (code != 0) error += " (" + errorText(display, code) + ")";
                if (gc) XFreeGC(display, gc);
                if (copyGc) XFreeGC(display, copyGc);
                gc = copyGc = nullptr;
            }
        }
    }
    CPixelFormat format;
    if (gc && !pixelFormat(display, attributes, format, error)) {
        XFreeGC(display, gc);
        XFreeGC(display, copyGc);
        gc = copyGc = nullptr;
    }
    if (!gc) {
        x11::closeDisplay(display);
        return nullptr;
    }
    const bool shm = allowShm && localDisplay(display) && XShmQueryExtension(display);
    return std::make_unique<CX11Target>(display, id, attributes, gc, copyGc, format, shm);
}

CHeadlessBlitTarget::CHeadlessBlitTarget(int32_t width, int32_t height)
    : m_width(std::max(width, 0)),
      m_height(std::max(height, 0)),
      m_frame(static_cast<size_t>(m_width) * static_cast<size_t>(m_height) * 4, 0) {
    // Room for a frame that covers the window, made with the frame: growing it
    // blit by blit scatters freed blocks the size of a window over the heap.
    m_staged.reserve(m_frame.size());
}

bool CHeadlessBlitTarget::blit(const uint8_t* pixels, int32_t stride, int32_t width, int32_t height, int32_t x,
                               int32_t y) {
    ++m_blitCount;
    if (!sourceValid(pixels, stride, width, height)) return false;
    CSourceRect r{pixels, stride, width, height, x, y};
    if (width == 0 || height == 0 || !clipToFrame(r, m_width, m_height)) return true;
    if (!m_inFrame) {
        const size_t frameStride = static_cast<size_t>(m_width) * 4;
        uint8_t* dst = m_frame.data() + static_cast<size_t>(r.y) * frameStride + static_cast<size_t>(r.x) * 4;
        convertRows(r, dst, frameStride, CPixelFormat());
        return true;
    }
    // Held until endFrame, as the server's back pixmap holds them.
    const size_t rowBytes = static_cast<size_t>(r.width) * 4;
    const size_t offset = m_staged.size();
    m_staged.resize(offset + rowBytes * static_cast<size_t>(r.height));
    convertRows(r, m_staged.data() + offset, rowBytes, CPixelFormat());
    m_pending.push_back(CPending{r.x, r.y, r.width, r.height, offset});
    return true;
}

void CHeadlessBlitTarget::beginFrame() { m_inFrame = true; }

bool CHeadlessBlitTarget::endFrame() {
    if (!m_inFrame) return true;
    m_inFrame = false;
    const size_t frameStride = static_cast<size_t>(m_width) * 4;
    for (const CPending& p : m_pending) {
        const size_t rowBytes = static_cast<size_t>(p.width) * 4;
        for (int32_t row = 0; row < p.height; ++row)
            std::memcpy(m_frame.data() + static_cast<size_t>(p.y + row) * frameStride + static_cast<size_t>(p.x) * 4,
                        m_staged.data() + p.offset + static_cast<size_t>(row) * rowBytes, rowBytes);
    }
    m_pending.clear();
    m_staged.clear();
    return true;
}

uint32_t CHeadlessBlitTarget::pixel(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) return 0;
    const uint8_t* p = m_frame.data() + (static_cast<size_t>(y) * static_cast<size_t>(m_width) + x) * 4;
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
}

}  // namespace platform
}  // namespace qel
