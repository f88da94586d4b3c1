/*
 * Checks the binary form in which a C host sees the plug-in interfaces: the bytes of the ids, the
 * order of methods in the vtables, the layout of the records and the handling of 16-bit text. For
 * the vtables, small classes implement each interface with bodies that only store a number in hit.
 * callSlot calls a table entry by its index, and the expectations then compare hit with that
 * index, so a method that moves in its interface shows up as a wrong number. The reference
 * counting slots are called first, and they must leave each object with the single reference it
 * started with.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>

#include "Audio/VST/CVstUnknown.h"
#include "Audio/VST/VstComponent.h"
#include "Audio/VST/VstProcess.h"
#include "Audio/VST/VstStream.h"
#include "Audio/VST/VstView.h"
#include "Core/CString.h"

namespace qel {
namespace {

using namespace vst;

// Gives 16 two-digit groups with single spaces between them, the form used by the table of
// expected ids.
std::string hexBytes(const TUIDBytes& id) {
    std::string s;
    char b[4];
    for (int i = 0; i < 16; ++i) {
        // The cast to uint8_t comes first because char may be signed: byte C0 would otherwise
        // widen to FFFFFFC0. The longest piece, a space and two digits, fills b together with its
        // terminator.
        std::snprintf(b, sizeof(b), i ? " %02X" : "%02X", static_cast<unsigned>(static_cast<uint8_t>(id.bytes[i])));
        s += b;
    }
    return s;
}

// Each expected string is compared as text, so its spacing and upper case must match what hexBytes
// writes. A new interface needs a row here to be covered, and that row then also takes part in the
// uniqueness check.
TEST(VstAbi, InterfaceIdsHaveLinuxByteOrder) {
    struct Case {
        const char* name;
        TUIDBytes id;
        const char* bytes;
    };
    // The bytes as the host has them in memory.
    const Case cases[] = {
        {"FUnknown", FUnknown::iid, "00 00 00 00 00 00 00 00 C0 00 00 00 00 00 00 46"},
        {"IPluginBase", IPluginBase::iid, "22 88 8D DB 15 6E 45 AE 83 58 B3 48 08 19 06 25"},
        {"IPluginFactory", IPluginFactory::iid, "7A 4D 81 1C 52 11 4A 1F AE D9 D2 EE 0B 43 BF 9F"},
        {"IPluginFactory2", IPluginFactory2::iid, "00 07 B6 50 F2 4B 4C 0B A4 64 ED B9 F0 0B 2A BB"},
        {"IPluginFactory3", IPluginFactory3::iid, "45 55 A2 AB C1 23 4E 57 9B 12 29 10 36 87 89 31"},
        {"IComponent", IComponent::iid, "E8 31 FF 31 F2 D5 43 01 92 8E BB EE 25 69 78 02"},
        {"IAudioProcessor", IAudioProcessor::iid, "42 04 3F 99 B7 DA 45 3C A5 69 E7 9D 9A AE C3 3D"},
        {"IProcessContextRequirements", IProcessContextRequirements::iid,
         "2A 65 43 03 EF 76 4E 3D 95 B5 FE 83 73 0E F6 D0"},
        {"IEditController", IEditController::iid, "DC D7 BB E3 77 42 44 8D A8 74 AA CC 97 9C 75 9E"},
        {"IEditController2", IEditController2::iid, "7F 4E FE 59 F3 20 49 67 AC 27 A3 AE AF B6 30 38"},
        {"IUnitInfo", IUnitInfo::iid, "3D 4B D6 B5 91 3A 4F D2 A8 86 E7 68 A5 EB 92 C1"},
        {"IUnitHandler", IUnitHandler::iid, "4B 51 47 F8 46 54 48 6B 8D AB 30 BA 16 3A 3C 56"},
        {"IInfoListener", ChannelContext::IInfoListener::iid, "0F 19 47 81 8D 98 4A DA BB A0 C1 EF C0 11 D8 D0"},
        {"IConnectionPoint", IConnectionPoint::iid, "70 A4 15 6F 6E 6E 40 26 98 91 48 BF AA 60 D8 D1"},
        {"IMessage", IMessage::iid, "93 6F 03 3B C6 C0 47 DB BB 08 82 F8 13 C1 E6 13"},
        {"IAttributeList", IAttributeList::iid, "1E 5F 0A EB CC 7F 45 33 A2 54 40 11 38 AD 5E E4"},
        {"IBStream", IBStream::iid, "C3 BF 6E A2 30 99 47 52 9B 6B F9 90 1E E3 3E 9B"},
        {"ISizeableStream", ISizeableStream::iid, "04 F9 54 9E E0 2F 4E 6E 87 E8 6A 87 47 F4 E1 7F"},
        {"IHostApplication", IHostApplication::iid, "58 E5 95 CC DB 2D 49 69 8B 6A AF 8C 36 A6 64 E5"},
        {"IComponentHandler", IComponentHandler::iid, "93 A0 BE A3 0B D0 45 DB 8E 89 0B 0C C1 E4 6A C6"},
        {"IComponentHandler2", IComponentHandler2::iid, "F0 40 B4 B3 A3 60 45 EC AB CD C0 45 B4 D5 A2 CC"},
        {"IPlugInterfaceSupport", IPlugInterfaceSupport::iid, "4F B5 8B 9E 9E AA 4E 0F AB 36 1C 1C CC B5 6F EA"},
        {"IParameterChanges", IParameterChanges::iid, "A4 77 96 63 0B B6 4A 56 B4 43 84 A8 46 6F EB 9D"},
        {"IParamValueQueue", IParamValueQueue::iid, "01 26 3A 18 ED 07 4F 6F 98 C9 D3 56 46 86 F9 BA"},
        {"IEventList", IEventList::iid, "3A 2C 42 14 34 63 49 FE B2 C4 F3 97 B9 69 5A 44"},
        {"IPlugView", IPlugView::iid, "5B C3 25 07 D0 60 49 EA A6 15 1B 52 2B 75 5B 29"},
        {"IPlugFrame", IPlugFrame::iid, "36 7F AF 01 AF A9 46 93 8D 4D A2 A0 ED 08 82 A3"},
        {"IPlugViewContentScaleSupport", IPlugViewContentScaleSupport::iid,
         "65 ED 96 90 8A C4 45 25 8A AD EF 7A 72 EA 70 3F"},
        {"IRunLoop", Linux::IRunLoop::iid, "18 C3 53 66 97 76 4F 1A 9C 5B 83 85 7A 87 13 89"},
        {"IEventHandler", Linux::IEventHandler::iid, "56 1E 65 C9 13 A0 49 6F 81 3A 2C 35 65 4D 79 83"},
        {"ITimerHandler", Linux::ITimerHandler::iid, "10 BD D9 4F 41 42 47 74 82 1F AD 8F EC A7 2C A9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hexBytes(c.id), c.bytes) << c.name;
        // Every id is told apart from every other by a 16-byte compare.
        for (const Case& other : cases) {
            // Rows are told apart by address, not by name or value, so two rows holding the same
            // id still get compared and fail.
            if (&other != &c) {
                EXPECT_FALSE(iidEqual(c.id.bytes, other.id.bytes)) << c.name << " / " << other.name;
            }
        }
    }

    // The same values in COM order are a different id here.
    const unsigned char comOrder[16] = {0x31, 0xFF, 0x31, 0xE8, 0xD5, 0xF2, 0x01, 0x43,
                                        0x92, 0x8E, 0xBB, 0xEE, 0x25, 0x69, 0x78, 0x02};
    // In COM order the first four bytes are reversed (E8 31 FF 31 becomes 31 FF 31 E8) and the
    // next two pairs are swapped (F2 D5 becomes D5 F2, 43 01 becomes 01 43). The last eight bytes
    // are the same in both orders, so the difference lies in the first half alone.
    EXPECT_FALSE(iidEqual(comOrder, IComponent::iid.bytes));
    // Ids with zero bytes compare in full, not as text.
    TUIDBytes tail = FUnknown::iid;
    // This id starts with a zero byte, so a text compare would stop at once and find the two
    // equal. Here just the last byte differs, 47 against 46.
    tail.bytes[15] = 0x47;
    EXPECT_FALSE(iidEqual(tail.bytes, FUnknown::iid.bytes));
}

// Calls slot `slot` of the interface at `iface` the way a C host does: through
// the table the object's first word points at, `this` first. Every argument is
// a pointer to zeroed scratch memory; the methods under test only record.
uintptr_t callSlot(void* iface, int slot) {
    using Slot = uintptr_t (*)(void*, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    // The block is larger than the biggest record in the layout test, ParameterInfo with 792
    // bytes. It is static, so it starts zeroed and all calls share it.
    alignas(16) static unsigned char scratch[1024];
    const uintptr_t p = reinterpret_cast<uintptr_t>(scratch);
    // iface must be the address of the interface part itself. On an object with two interfaces
    // each part has its own table pointer, and the address of the whole object may lead to the
    // other table.
    void** table = *static_cast<void***>(iface);
    // The cast treats a member function as a plain function with the object as first argument. The
    // recording bodies leave their parameters unnamed, so it does not matter what an integer or
    // floating-point parameter receives, and the result is ignored by the callers.
    return reinterpret_cast<Slot>(table[slot])(iface, p, p, p, p, p);
}

// Forms a whole method body. The literal 0 converts to each return type used below, including
// double and the view pointer. The numbers are table indexes counted from 0; queryInterface,
// addRef and release take 0 to 2, so an interface's first own method is 3.
#define HIT(n)    \
    {             \
        hit = n;  \
        return 0; \
    }

// IComponent and IEditController on one object: the controller's methods
// record 100 + slot, initialize and terminate are shared.
class SlotComponent : public CVstUnknown<IComponent, IEditController> {
public:
    // -1 is no slot number, so it stands for "no method was reached".
    int hit = -1;
    // Both interfaces declare this method with the same signature, so one override fills slot 3 of
    // both tables. The same holds for terminate in slot 4.
    tresult initialize(FUnknown*) override HIT(3);
    tresult terminate() override HIT(4);
    tresult getControllerClassId(TUID) override HIT(5);
    tresult setIoMode(IoMode) override HIT(6);
    int32 getBusCount(MediaType, BusDirection) override HIT(7);
    tresult getBusInfo(MediaType, BusDirection, int32, BusInfo&) override HIT(8);
    tresult getRoutingInfo(RoutingInfo&, RoutingInfo&) override HIT(9);
    tresult activateBus(MediaType, BusDirection, int32, TBool) override HIT(10);
    tresult setActive(TBool) override HIT(11);
    tresult setState(IBStream*) override HIT(12);
    tresult getState(IBStream*) override HIT(13);
    // Slot 5 of the controller's table. The added 100 keeps it apart from getControllerClassId,
    // which sits in slot 5 of the component's table.
    tresult setComponentState(IBStream*) override HIT(105);
    // The controller's state methods need names that differ from setState and getState. With equal
    // names and signatures a single override would serve both tables, and the controller's slots 6
    // and 7 would record 12 and 13.
    tresult setControllerState(IBStream*) override HIT(106);
    tresult getControllerState(IBStream*) override HIT(107);
    int32 getParameterCount() override HIT(108);
    tresult getParameterInfo(int32, ParameterInfo&) override HIT(109);
    tresult getParamStringByValue(ParamID, ParamValue, String128) override HIT(110);
    tresult getParamValueByString(ParamID, TChar*, ParamValue&) override HIT(111);
    ParamValue normalizedParamToPlain(ParamID, ParamValue) override HIT(112);
    ParamValue plainParamToNormalized(ParamID, ParamValue) override HIT(113);
    ParamValue getParamNormalized(ParamID) override HIT(114);
    tresult setParamNormalized(ParamID, ParamValue) override HIT(115);
    tresult setComponentHandler(IComponentHandler*) override HIT(116);
    IPlugView* createView(FIDString) override HIT(117);
};

// The numbers are written by hand while the table order comes from the interface, so swapping two
// declarations in IAudioProcessor makes two slots record each other's number. A changed signature
// is already stopped by override at compile time.
class SlotProcessor : public CVstUnknown<IAudioProcessor> {
public:
    int hit = -1;
    tresult setBusArrangements(SpeakerArrangement*, int32, SpeakerArrangement*, int32) override HIT(3);
    tresult getBusArrangement(BusDirection, int32, SpeakerArrangement&) override HIT(4);
    tresult canProcessSampleSize(int32) override HIT(5);
    uint32 getLatencySamples() override HIT(6);
    tresult setupProcessing(ProcessSetup&) override HIT(7);
    tresult setProcessing(TBool) override HIT(8);
    tresult process(ProcessData&) override HIT(9);
    uint32 getTailSamples() override HIT(10);
};

// Twelve methods take slots 3 to 14. The last number must agree with the lastSlot passed for this
// class in the test.
class SlotUnitInfo : public CVstUnknown<IUnitInfo> {
public:
    int hit = -1;
    int32 getUnitCount() override HIT(3);
    tresult getUnitInfo(int32, UnitInfo&) override HIT(4);
    int32 getProgramListCount() override HIT(5);
    tresult getProgramListInfo(int32, ProgramListInfo&) override HIT(6);
    tresult getProgramName(ProgramListID, int32, String128) override HIT(7);
    tresult getProgramInfo(ProgramListID, int32, const char8*, String128) override HIT(8);
    tresult hasProgramPitchNames(ProgramListID, int32) override HIT(9);
    tresult getProgramPitchName(ProgramListID, int32, int16, String128) override HIT(10);
    UnitID getSelectedUnit() override HIT(11);
    tresult selectUnit(UnitID) override HIT(12);
    tresult getUnitByBus(MediaType, BusDirection, int32, int32, UnitID&) override HIT(13);
    tresult setUnitProgramData(int32, int32, IBStream*) override HIT(14);
};

// onWheel takes a float, which callSlot never supplies; the body records its slot without reading
// it.
class SlotView : public CVstUnknown<IPlugView> {
public:
    int hit = -1;
    tresult isPlatformTypeSupported(FIDString) override HIT(3);
    tresult attached(void*, FIDString) override HIT(4);
    tresult removed() override HIT(5);
    tresult onWheel(float) override HIT(6);
    tresult onKeyDown(char16, int16, int16) override HIT(7);
    tresult onKeyUp(char16, int16, int16) override HIT(8);
    tresult getSize(ViewRect*) override HIT(9);
    tresult onSize(ViewRect*) override HIT(10);
    tresult onFocus(TBool) override HIT(11);
    tresult setFrame(IPlugFrame*) override HIT(12);
    tresult canResize() override HIT(13);
    tresult checkSizeConstraint(ViewRect*) override HIT(14);
};

// This interface is one the host implements and the plug-in calls, so its order matters in the
// other direction: a wrong slot here would call the wrong host method.
class SlotRunLoop : public CVstUnknown<Linux::IRunLoop> {
public:
    int hit = -1;
    tresult registerEventHandler(Linux::IEventHandler*, Linux::FileDescriptor) override HIT(3);
    tresult unregisterEventHandler(Linux::IEventHandler*) override HIT(4);
    tresult registerTimer(Linux::ITimerHandler*, Linux::TimerInterval) override HIT(5);
    tresult unregisterTimer(Linux::ITimerHandler*) override HIT(6);
};

// Another host-side interface; reading and writing have the same signature, so the compiler could
// not notice if their slots were swapped.
class SlotStream : public CVstUnknown<IBStream> {
public:
    int hit = -1;
    tresult read(void*, int32, int32*) override HIT(3);
    tresult write(void*, int32, int32*) override HIT(4);
    tresult seek(int64, int32, int64*) override HIT(5);
    tresult tell(int64*) override HIT(6);
};

#undef HIT

// Slots 0..2 through the C table: queryInterface answers FUnknown, addRef and release count.
template <class Obj>
void expectUnknownSlots(Obj& obj, void* iface) {
    using QuerySlot = tresult (*)(void*, const char*, void**);
    using CountSlot = uint32 (*)(void*);
    void** table = *static_cast<void***>(iface);
    void* found = nullptr;
    // The object must come in with a count of 1. A successful query adds a reference to make 2,
    // addRef then returns 3, and the two releases return 2 and 1. The count never reaches 0, which
    // matters because the objects under test live on the stack.
    EXPECT_EQ(reinterpret_cast<QuerySlot>(table[0])(iface, FUnknown::iid.bytes, &found), kResultOk);
    EXPECT_NE(found, nullptr);
    EXPECT_EQ(reinterpret_cast<CountSlot>(table[1])(iface), 3u);
    EXPECT_EQ(reinterpret_cast<CountSlot>(table[2])(iface), 2u);
    EXPECT_EQ(reinterpret_cast<CountSlot>(table[2])(iface), 1u);
    // Reading the count from the object itself shows that calls through this interface's table
    // reach the object's own counter.
    EXPECT_EQ(obj.getRefCount(), 1u);
}

// Runs the three common slots and then each own slot up to lastSlot. That bound must be the
// interface's real last slot: a larger one would read past the table and call whatever lies there.
template <class Obj, class I>
void expectSlots(Obj& obj, I* iface, int lastSlot, int hitOffset, const char* name) {
    SCOPED_TRACE(name);
    // A failed ASSERT leaves just this helper, before any call through a table with shifted slots;
    // the calling test goes on with the next interface.
    ASSERT_FALSE(std::has_virtual_destructor_v<I>) << "a destructor shifts every later slot";
    expectUnknownSlots(obj, iface);
    for (int slot = 3; slot <= lastSlot; ++slot) {
        // The reset makes a call that records nothing show up as -1 instead of the number of the
        // slot before.
        obj.hit = -1;
        callSlot(iface, slot);
        EXPECT_EQ(obj.hit, slot + hitOffset) << "slot " << slot;
    }
}

TEST(VstAbi, VtableSlotsAreInDeclarationOrder) {
    SlotComponent component;
    // The cast selects the component's part of the object, and its address is kept when the helper
    // passes it on as void*.
    expectSlots(component, static_cast<IComponent*>(&component), 13, 0, "IComponent");
    // The controller's table: initialize and terminate lead to the shared bodies,
    // slots 5.. to the controller's own, so slots 6/7 never reach IComponent's 12/13.
    IEditController* controller = &component;
    expectUnknownSlots(component, controller);
    // expectSlots does not fit here because one offset cannot cover the table: slots 3 and 4
    // record 3 and 4, while slot 5 records 105 and slot 17 records 117.
    for (int slot = 3; slot <= 17; ++slot) {
        component.hit = -1;
        callSlot(controller, slot);
        EXPECT_EQ(component.hit, slot <= 4 ? slot : slot + 100) << "IEditController slot " << slot;
    }
    ASSERT_FALSE(std::has_virtual_destructor_v<IEditController>);

    SlotProcessor processor;
    expectSlots(processor, static_cast<IAudioProcessor*>(&processor), 10, 0, "IAudioProcessor");
    SlotUnitInfo unitInfo;
    expectSlots(unitInfo, static_cast<IUnitInfo*>(&unitInfo), 14, 0, "IUnitInfo");
    SlotView view;
    expectSlots(view, static_cast<IPlugView*>(&view), 14, 0, "IPlugView");
    SlotRunLoop runLoop;
    expectSlots(runLoop, static_cast<Linux::IRunLoop*>(&runLoop), 6, 0, "IRunLoop");
    SlotStream stream;
    expectSlots(stream, static_cast<IBStream*>(&stream), 6, 0, "IBStream");
}

// Sizes and offsets are in bytes and assume 8-byte pointers: processContext at 72 plus one pointer
// gives the 80 of ProcessData. Checking inner offsets as well as sizes catches fields that trade
// places without changing the total.
TEST(VstAbi, RecordLayouts) {
    struct Case {
        const char* name;
        size_t actual;
        size_t expected;
    };
// The label is built from the macro arguments, so a failure prints a name such as BusInfo.busType.
#define AT(rec, field, off) \
    { #rec "." #field, offsetof(rec, field), off }
#define SIZE(rec, n) \
    { "sizeof " #rec, sizeof(rec), n }
    const Case cases[] = {
        SIZE(PFactoryInfo, 452),
        AT(PFactoryInfo, flags, 448),
        SIZE(PClassInfo, 116),
        AT(PClassInfo, name, 52),
        SIZE(PClassInfo2, 440),
        AT(PClassInfo2, classFlags, 116),
        AT(PClassInfo2, sdkVersion, 376),
        SIZE(PClassInfoW, 696),
        AT(PClassInfoW, classFlags, 180),
        AT(PClassInfoW, vendor, 312),
        AT(PClassInfoW, sdkVersion, 568),
        SIZE(BusInfo, 276),
        AT(BusInfo, name, 12),
        AT(BusInfo, busType, 268),
        SIZE(RoutingInfo, 12),
        SIZE(ParameterInfo, 792),
        AT(ParameterInfo, units, 516),
        AT(ParameterInfo, stepCount, 772),
        AT(ParameterInfo, defaultNormalizedValue, 776),
        AT(ParameterInfo, flags, 788),
        SIZE(UnitInfo, 268),
        AT(UnitInfo, programListId, 264),
        SIZE(ProgramListInfo, 264),
        AT(ProgramListInfo, programCount, 260),
        SIZE(ProcessSetup, 24),
        AT(ProcessSetup, sampleRate, 16),
        SIZE(AudioBusBuffers, 24),
        AT(AudioBusBuffers, silenceFlags, 8),
        AT(AudioBusBuffers, channelBuffers64, 16),
        SIZE(ProcessData, 80),
        AT(ProcessData, inputs, 24),
        AT(ProcessData, processContext, 72),
        SIZE(ProcessContext, 112),
        AT(ProcessContext, tempo, 72),
        AT(ProcessContext, frameRate, 96),
        AT(ProcessContext, samplesToNextClock, 104),
        SIZE(Event, 48),
        AT(Event, type, 18),
        AT(Event, data, 24),
        SIZE(ViewRect, 16),
        AT(ViewRect, bottom, 12),
    };
#undef AT
#undef SIZE
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
    // The result codes a C host compares against.
    EXPECT_EQ(kNoInterface, -1);
    // Success is zero and "false" is one, so a result has to be compared with a constant and not
    // used as a truth value.
    EXPECT_EQ(kResultTrue, 0);
    EXPECT_EQ(kResultFalse, 1);
    EXPECT_EQ(kNotImplemented, 3);
}

TEST(VstAbi, String128CopyTerminatesAndCuts) {
    // The guard lies outside the letters a to z used as text, so a unit written past the field
    // cannot be mistaken for it.
    const char16 kGuard = 0xBEEF;
    // 127 units are the most that fit beside the terminator, 128 is the first length that gets
    // cut, and 200 is well past the end.
    for (int32 units : {0, 1, 127, 128, 200}) {
        SCOPED_TRACE(units);
        std::u16string text;
        std::string narrow;
        for (int32 i = 0; i < units; ++i) {
            // Both strings carry the same letters, so the 16-bit and the 8-bit source can be held
            // against the same expected text.
            text += static_cast<char16>('a' + i % 26);
            narrow += static_cast<char>('a' + i % 26);
        }
        // One of the 128 units belongs to the terminator: 127 stays 127, while 128 and 200 both
        // become 127.
        const int32 kept = units < 127 ? units : 127;

        // Two units longer than a String128, so indexes 128 and 129 lie just past the field and
        // must keep the guard.
        char16 dest[130];
        for (char16& u : dest) u = kGuard;
        copyString128(dest, text.c_str());
        EXPECT_EQ(strLen16(dest, 128), kept);
        EXPECT_EQ(std::u16string(dest, static_cast<size_t>(kept)), text.substr(0, static_cast<size_t>(kept)));
        EXPECT_EQ(dest[128], kGuard);
        EXPECT_EQ(dest[129], kGuard);

        // Filling again removes the first result, so the second conversion has to write its own
        // text and terminator.
        for (char16& u : dest) u = kGuard;
        toString128(CString(narrow.c_str()), dest);
        EXPECT_EQ(strLen16(dest, 128), kept);
        EXPECT_EQ(std::u16string(dest, static_cast<size_t>(kept)), text.substr(0, static_cast<size_t>(kept)));
        EXPECT_EQ(dest[128], kGuard);

        const CString back = fromString16(text.c_str(), 128);
        // Reading needs no room for a terminator, so the limit counts text units alone: 128 and
        // 200 both give 128, one more than the copies above keep.
        EXPECT_EQ(back.length(), units < 128 ? units : 128);
    }

    // Framework text is cut to 8-bit characters, one unit each; host text is taken unit by unit.
    CString wide("A");
    // Only the low byte survives the cut, so 0x263A arrives as 0x3A; 0xE9 fits in 8 bits and stays
    // as it is.
    wide.appendCode(0x263A);
    wide.appendCode(0xE9);
    char16 dest[128];
    toString128(wide, dest);
    EXPECT_EQ(std::u16string(dest), (std::u16string{u'A', char16(0x3A), char16(0xE9)}));
    // The last two units before the zero are a surrogate pair for one character. They are not
    // joined, which gives a length of 4 and not 3.
    const char16 host[] = {u'x', char16(0x263A), char16(0xD83D), char16(0xDE00), 0};
    const CString taken = fromString16(host, 128);
    ASSERT_EQ(taken.length(), 4);
    EXPECT_EQ(taken.at(1), 0x263Au);
    EXPECT_EQ(taken.at(2), 0xD83Du);
    // An unterminated host text stops at the limit.
    EXPECT_EQ(fromString16(host, 2).length(), 2);
    // A null text gives an empty string.
    EXPECT_EQ(fromString16(nullptr, 128).length(), 0);
}

}  // namespace
}  // namespace qel
