// Copies rectangles of 32-bit pixels (memory order red, green, blue, alpha;
// rows top first) to a native window. The fourth byte is not shown. The
// rectangles of a frame (between beginFrame and endFrame) reach the window
// together: the real target composes them out of sight in a pixmap of the
// server (filled through MIT-SHM when the server offers it on a local
// display, else XPutImage) and shows them with one copy; the headless twin
// keeps an in-memory frame that tests read. Main-thread role only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qel {
namespace platform {

class CBlitTarget {
public:
    virtual ~CBlitTarget() = default;
    // Copies `width` x `height` pixels starting at `pixels` (rows `stride`
    // bytes apart) to (x, y) of the window, in pixels with y downward, clipped
    // to the window. An empty rectangle draws nothing and succeeds. False for a
    // bad source (null pixels, stride below width x 4, negative size) or when
    // the window can no longer be drawn into.
    virtual bool blit(const uint8_t* pixels, int32_t stride, int32_t width, int32_t height, int32_t x, int32_t y) = 0;
    // The blits until endFrame make one frame: none shows before endFrame,
    // which shows them all at once. A blit outside a frame shows at once.
    // A second beginFrame before endFrame changes nothing.
    virtual void beginFrame() = 0;
    // Shows the frame's blits (later ones over earlier ones where they
    // overlap); false when the window can no longer be drawn into. Without a
    // frame begun, nothing.
    virtual bool endFrame() = 0;
};

// The X11 target: draws into an existing window through a display connection
// of its own.
class CX11BlitTarget : public CBlitTarget {
public:
    // A target on `window`; null with `error` set when there is no display,
    // the window does not exist or its visual is not 24/32-bit TrueColor with
    // 8-bit channels. `allowShm` false keeps to XPutImage even where MIT-SHM
    // would work.
    static std::unique_ptr<CX11BlitTarget> create(uint64_t window, bool allowShm, std::string& error);
    // Whether the copies go through a shared-memory segment.
    virtual bool usesShm() const = 0;
};

// The headless twin: a frame of `width` x `height` pixels laid out as a
// 24-bit TrueColor server at 32 bits per pixel keeps them: bytes blue, green,
// red, 0, rows top first, all zero at the start.
class CHeadlessBlitTarget : public CBlitTarget {
public:
    // A side below 0 counts as 0.
    CHeadlessBlitTarget(int32_t width, int32_t height);

    bool blit(const uint8_t* pixels, int32_t stride, int32_t width, int32_t height, int32_t x, int32_t y) override;
    void beginFrame() override;
    bool endFrame() override;

    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    const uint8_t* frame() const { return m_frame.data(); }
    // The pixel at (x, y) as 0x00RRGGBB; 0 outside the frame.
    uint32_t pixel(int32_t x, int32_t y) const;
    // Calls of `blit`, whether or not they drew anything.
    int32_t blitCount() const { return m_blitCount; }

private:
    // A blit of the current frame, clipped, its pixels converted at `offset` of m_staged.
    struct CPending {
        int32_t x, y, width, height;
        size_t offset;
    };

    int32_t m_width;
    int32_t m_height;
    int32_t m_blitCount = 0;
    bool m_inFrame = false;
    std::vector<uint8_t> m_frame;
    std::vector<uint8_t> m_staged;
    std::vector<CPending> m_pending;
};

}  // namespace platform
}  // namespace qel
