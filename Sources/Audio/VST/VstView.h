// VST3 binary interface: editor view, frame, content scale and the Linux run
// loop with its handlers.
#pragma once

#include "Audio/VST/VstBase.h"

namespace qel {
namespace vst {

constexpr const char* kEditor = "editor";
constexpr const char* kPlatformTypeHWND = "HWND";
constexpr const char* kPlatformTypeHIView = "HIView";
constexpr const char* kPlatformTypeNSView = "NSView";
constexpr const char* kPlatformTypeUIView = "UIView";
// The only Linux type: the parent is an X11 window id carried in the void*.
constexpr const char* kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";

// Physical pixels on X11.
struct ViewRect {
    int32 left;
    int32 top;
    int32 right;
    int32 bottom;
};

static_assert(sizeof(ViewRect) == 16 && alignof(ViewRect) == 4 && offsetof(ViewRect, top) == 4 &&
                  offsetof(ViewRect, right) == 8 && offsetof(ViewRect, bottom) == 12,
              "ViewRect layout");

class IPlugFrame;

class IPlugView : public FUnknown {
public:
    virtual tresult isPlatformTypeSupported(FIDString type) = 0;
    virtual tresult attached(void* parent, FIDString type) = 0;
    virtual tresult removed() = 0;
    virtual tresult onWheel(float distance) = 0;
    virtual tresult onKeyDown(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult onKeyUp(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult getSize(ViewRect* size) = 0;
    virtual tresult onSize(ViewRect* newSize) = 0;
    virtual tresult onFocus(TBool state) = 0;
    virtual tresult setFrame(IPlugFrame* frame) = 0;
    virtual tresult canResize() = 0;
    virtual tresult checkSizeConstraint(ViewRect* rect) = 0;

    static constexpr TUIDBytes iid = makeIid(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
};

// Host object.
class IPlugFrame : public FUnknown {
public:
    virtual tresult resizeView(IPlugView* view, ViewRect* newSize) = 0;

    static constexpr TUIDBytes iid = makeIid(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
};

class IPlugViewContentScaleSupport : public FUnknown {
public:
    using ScaleFactor = float;
    virtual tresult setContentScaleFactor(ScaleFactor factor) = 0;

    static constexpr TUIDBytes iid = makeIid(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F);
};

namespace Linux {

using FileDescriptor = int;
using TimerInterval = uint64;

// Ours; the host calls it on its UI thread when fd is readable.
class IEventHandler : public FUnknown {
public:
    virtual void onFDIsSet(FileDescriptor fd) = 0;

    static constexpr TUIDBytes iid = makeIid(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);
};

// Ours; the host calls it on its UI thread.
class ITimerHandler : public FUnknown {
public:
    virtual void onTimer() = 0;

    static constexpr TUIDBytes iid = makeIid(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);
};

// Host object, queried on the frame or on the host context. Success is
// kResultTrue; a validator's dummy loop answers kNotImplemented to everything.
class IRunLoop : public FUnknown {
public:
    virtual tresult registerEventHandler(IEventHandler* handler, FileDescriptor fd) = 0;
    virtual tresult unregisterEventHandler(IEventHandler* handler) = 0;
    virtual tresult registerTimer(ITimerHandler* handler, TimerInterval milliseconds) = 0;
    virtual tresult unregisterTimer(ITimerHandler* handler) = 0;

    static constexpr TUIDBytes iid = makeIid(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
};

}  // namespace Linux
}  // namespace vst
}  // namespace qel
