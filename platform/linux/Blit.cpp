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
    CX11Target(Display* display, Window window, const XWindowAttributes& attributes, GC gc, const CPixelFormat& format,
               bool shm)
        : m_display(display),
          m_window(window),
          m_visual(attributes.visual),
          m_depth(attributes.depth),
          m_gc(gc),
          m_format(format),
          m_shmAllowed(shm) {}
    ~CX11Target() override {
        releaseShm();
        XFreeGC(m_display, m_gc);
        x11::closeDisplay(m_display);
    }

    bool usesShm() const override { return m_shmAllowed; }

    bool blit(const uint8_t* pixels, int32_t stride, int32_t width, int32_t height, int32_t x, int32_t y) override {
        if (!sourceValid(pixels, stride, width, height)) return false;
        CSourceRect r{pixels, stride, width, height, x, y};
        // The server clips to the window; only what lies left of or above it, or beyond the
        // coordinate range, is cut here.
        if (width == 0 || height == 0 || !clipToFrame(r, kMaxCoordinate, kMaxCoordinate)) return true;
        if (m_shmAllowed && reserveShm(r.width, r.height)) {
            convertRows(r, reinterpret_cast<uint8_t*>(m_shmImage->data),
                        static_cast<size_t>(m_shmImage->bytes_per_line), m_format);
            // The round trip of the trap also waits until the server has read the segment.
            CErrorTrap trap(m_display);
            XShmPutImage(m_display, m_window, m_gc, m_shmImage, 0, 0, r.x, r.y, static_cast<unsigned>(r.width),
                         static_cast<unsigned>(r.height), False);
            if (trap.error() == 0) return true;
        }
        if (m_shmAllowed) {
            // The segment failed at the server: copy through the connection from now on.
            releaseShm();
            m_shmAllowed = false;
        }
        const size_t rowBytes = static_cast<size_t>(r.width) * 4;
        m_buffer.resize(rowBytes * static_cast<size_t>(r.height));
        convertRows(r, m_buffer.data(), rowBytes, m_format);
        XImage* image = XCreateImage(m_display, m_visual, static_cast<unsigned>(m_depth), ZPixmap, 0,
                                     reinterpret_cast<char*>(m_buffer.data()), static_cast<unsigned>(r.width),
                                     static_cast<unsigned>(r.height), 32, static_cast<int>(rowBytes));
        if (!image) return false;
        CErrorTrap trap(m_display);
        XPutImage(m_display, m_window, m_gc, image, 0, 0, r.x, r.y, static_cast<unsigned>(r.width),
                  static_cast<unsigned>(r.height));
        image->data = nullptr;  // the buffer is ours
        XDestroyImage(image);
        return trap.error() == 0;
    }

private:
    // A segment of at least width x height pixels, attached at the server; false when none can be
    // made (MIT-SHM is then given up for this target).
    bool reserveShm(int32_t width, int32_t height) {
        if (m_shmImage && m_shmWidth >= width && m_shmHeight >= height) return true;
        const int32_t w = std::max(width, m_shmWidth);
        const int32_t h = std::max(height, m_shmHeight);
        releaseShm();
        if (attachShm(w, h)) return true;
        m_shmAllowed = false;
        return false;
    }

    bool attachShm(int32_t width, int32_t height) {
        std::memset(&m_shmInfo, 0, sizeof(m_shmInfo));
        XImage* image = XShmCreateImage(m_display, m_visual, static_cast<unsigned>(m_depth), ZPixmap, nullptr,
                                        &m_shmInfo, static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (!image) return false;
        if (image->bits_per_pixel != 32 || image->bytes_per_line < width * 4) {
            XDestroyImage(image);
            return false;
        }
        const size_t bytes = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height);
        m_shmInfo.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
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
        m_shmWidth = width;
        m_shmHeight = height;
        return true;
    }

    void releaseShm() {
        if (!m_shmImage) return;
        {
            CErrorTrap trap(m_display);
            XShmDetach(m_display, &m_shmInfo);
        }
        shmdt(m_shmInfo.shmaddr);
        m_shmImage->data = nullptr;  // the segment is not Xlib's to free
        XDestroyImage(m_shmImage);
        m_shmImage = nullptr;
        m_shmWidth = m_shmHeight = 0;
    }

    Display* m_display;
    Window m_window;
    Visual* m_visual;
    int m_depth;
    GC m_gc;
    CPixelFormat m_format;
    bool m_shmAllowed;
    XShmSegmentInfo m_shmInfo{};
    XImage* m_shmImage = nullptr;
    int32_t m_shmWidth = 0;
    int32_t m_shmHeight = 0;
    std::vector<uint8_t> m_buffer;  // the converted pixels of an XPutImage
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
            code = trap.error();
            if (code != 0) {
                error = "Cannot draw into window " + windowName(window) + " (" + errorText(display, code) + ")";
                if (gc) XFreeGC(display, gc);
                gc = nullptr;
            }
        }
    }
    CPixelFormat format;
    if (gc && !pixelFormat(display, attributes, format, error)) {
        XFreeGC(display, gc);
        gc = nullptr;
    }
    if (!gc) {
        x11::closeDisplay(display);
        return nullptr;
    }
    const bool shm = allowShm && localDisplay(display) && XShmQueryExtension(display);
    return std::make_unique<CX11Target>(display, id, attributes, gc, format, shm);
}

CHeadlessBlitTarget::CHeadlessBlitTarget(int32_t width, int32_t height)
    : m_width(std::max(width, 0)),
      m_height(std::max(height, 0)),
      m_frame(static_cast<size_t>(m_width) * static_cast<size_t>(m_height) * 4, 0) {}

bool CHeadlessBlitTarget::blit(const uint8_t* pixels, int32_t stride, int32_t width, int32_t height, int32_t x,
                               int32_t y) {
    ++m_blitCount;
    if (!sourceValid(pixels, stride, width, height)) return false;
    CSourceRect r{pixels, stride, width, height, x, y};
    if (width == 0 || height == 0 || !clipToFrame(r, m_width, m_height)) return true;
    const size_t frameStride = static_cast<size_t>(m_width) * 4;
    uint8_t* dst = m_frame.data() + static_cast<size_t>(r.y) * frameStride + static_cast<size_t>(r.x) * 4;
    convertRows(r, dst, frameStride, CPixelFormat());
    return true;
}

uint32_t CHeadlessBlitTarget::pixel(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) return 0;
    const uint8_t* p = m_frame.data() + (static_cast<size_t>(y) * static_cast<size_t>(m_width) + x) * 4;
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
}

}  // namespace platform
}  // namespace qel
