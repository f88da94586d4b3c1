// VST3 binary interface: component, audio processor, edit controller, units,
// channel context, messages and the host's callbacks, with their records and
// constants (Linux x86-64).
#pragma once

#include "Audio/VST/VstBase.h"

namespace qel {
namespace vst {

// Declarations are enough here, since the interfaces below use these types only through pointers
// and references. IComponentHandler is defined further down, after IEditController has named it.
class IBStream;
class IPlugView;
class IComponentHandler;
struct ProcessSetup;
struct ProcessData;

using ParamID = uint32;
using ParamValue = double;
using UnitID = int32;
using ProgramListID = int32;
using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using KnobMode = int32;
using CtrlNumber = int16;
using Speaker = uint64;
using SpeakerArrangement = uint64;

// kNumMediaTypes is the number of types, not a type a bus can have.
enum MediaTypes : int32 { kAudio = 0, kEvent = 1, kNumMediaTypes = 2 };
enum BusDirections : int32 { kInput = 0, kOutput = 1 };
enum BusTypes : int32 { kMain = 0, kAux = 1 };
enum IoModes : int32 { kSimple = 0, kAdvanced = 1, kOfflineProcessing = 2 };
enum KnobModes : int32 { kCircularMode = 0, kRelativCircularMode = 1, kLinearMode = 2 };

// Lies above kMaxParamId, so it cannot collide with an id from the permitted range, whose top bit
// is clear.
constexpr ParamID kNoParamId = 0xFFFFFFFF;
constexpr ParamID kMinParamId = 0;
constexpr ParamID kMaxParamId = 0x7FFFFFFF;
constexpr UnitID kRootUnitId = 0;
constexpr UnitID kNoParentUnitId = -1;
constexpr ProgramListID kNoProgramListId = -1;
// Stands where a program index is expected; it shares the value -1 with kNoProgramListId, which
// stands for a list id.
constexpr int32 kAllProgramInvalid = -1;

namespace SpeakerArr {
constexpr SpeakerArrangement kEmpty = 0;
// An arrangement has one bit per speaker, so the channel count is the number of bits set. Mono has
// a bit of its own (bit 19) and is not the left half of kStereo.
constexpr SpeakerArrangement kMono = 0x80000;
constexpr SpeakerArrangement kStereo = 0x3;
constexpr SpeakerArrangement k30Music = 0x103;
constexpr SpeakerArrangement k31Music = 0x10B;
constexpr SpeakerArrangement k41Music = 0x3B;
// 0x3F has six bits set, hence six channels. k41Music is the same set without bit 2 (0x3B, five
// channels), and k71Music adds bits 9 and 10 (0x63F, eight channels).
constexpr SpeakerArrangement k51 = 0x3F;
constexpr SpeakerArrangement k61Music = 0x63B;
constexpr SpeakerArrangement k71Music = 0x63F;
}  // namespace SpeakerArr

// Restart flags of IComponentHandler::restartComponent.
enum RestartFlags : int32 {
    // The flags are single bits so that one call can report several changes: kParamValuesChanged |
    // kParamTitlesChanged is 4 + 16 = 20.
    kReloadComponent = 1 << 0,
    kIoChanged = 1 << 1,
    kParamValuesChanged = 1 << 2,
    kLatencyChanged = 1 << 3,
    kParamTitlesChanged = 1 << 4,
    kMidiCCAssignmentChanged = 1 << 5,
    kNoteExpressionChanged = 1 << 6,
    kIoTitlesChanged = 1 << 7,
    kPrefetchableSupportChanged = 1 << 8,
    kRoutingInfoChanged = 1 << 9,
    kKeyswitchChanged = 1 << 10,
    kParamIDMappingChanged = 1 << 11
};

// ---- Records ----

struct BusInfo {
    enum BusFlags : uint32 { kDefaultActive = 1 << 0, kIsControlVoltage = 1 << 1 };
    MediaType mediaType;
    BusDirection direction;
    int32 channelCount;
    // The text is stored inline and takes 128 * 2 = 256 bytes, which puts busType at 12 + 256 =
    // 268.
    String128 name;
    BusType busType;
    uint32 flags;
};

struct RoutingInfo {
    MediaType mediaType;
    int32 busIndex;
    int32 channel;
};

// The member order is the binary layout. The three texts fill bytes 4 to 771, stepCount ends at
// 776, and that is a multiple of 8, so the double follows without padding.
struct ParameterInfo {
    enum ParameterFlags : int32 {
        kNoFlags = 0,
        kCanAutomate = 1 << 0,
        kIsReadOnly = 1 << 1,
        kIsWrapAround = 1 << 2,
        kIsList = 1 << 3,
        kIsHidden = 1 << 4,
        // The bits are not contiguous: after bit 4 the next ones are bits 15 and 16, so a new flag
        // cannot simply take the next value in the list.
        kIsProgramChange = 1 << 15,
        kIsBypass = 1 << 16
    };
    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    // Counts the steps between values, not the values: 0 means continuous, 1 a switch, and 3 gives
    // the four normalised values 0, 1/3, 2/3 and 1.
    int32 stepCount;
    // Must itself lie within 0..1, because CVstParameter::inRange returns it unclamped in place of
    // a NaN.
    ParamValue defaultNormalizedValue;
    UnitID unitId;
    int32 flags;
};

// Units form a tree through parentUnitId; the root has the id kRootUnitId and the parent
// kNoParentUnitId. programListId refers to a ProgramListInfo::id, or is kNoProgramListId.
struct UnitInfo {
    UnitID id;
    UnitID parentUnitId;
    String128 name;
    ProgramListID programListId;
};

struct ProgramListInfo {
    ProgramListID id;
    String128 name;
    int32 programCount;
};

// Host and plug-in share these records as raw memory, so a reordered or resized member would still
// compile but be read at the wrong offset. The assertions turn that into a build error.
static_assert(sizeof(BusInfo) == 276 && alignof(BusInfo) == 4, "BusInfo size");
static_assert(offsetof(BusInfo, direction) == 4 && offsetof(BusInfo, channelCount) == 8 &&
                  offsetof(BusInfo, name) == 12 && offsetof(BusInfo, busType) == 268 && offsetof(BusInfo, flags) == 272,
              "BusInfo layout");
static_assert(sizeof(RoutingInfo) == 12 && offsetof(RoutingInfo, busIndex) == 4 && offsetof(RoutingInfo, channel) == 8,
              "RoutingInfo layout");
// The alignment of 8 comes from the double; 788 + 4 = 792 is already a multiple of 8, so there is
// no tail padding either.
static_assert(sizeof(ParameterInfo) == 792 && alignof(ParameterInfo) == 8, "ParameterInfo size");
static_assert(offsetof(ParameterInfo, title) == 4 && offsetof(ParameterInfo, shortTitle) == 260 &&
                  offsetof(ParameterInfo, units) == 516 && offsetof(ParameterInfo, stepCount) == 772 &&
                  offsetof(ParameterInfo, defaultNormalizedValue) == 776 && offsetof(ParameterInfo, unitId) == 784 &&
                  offsetof(ParameterInfo, flags) == 788,
              "ParameterInfo layout");
static_assert(sizeof(UnitInfo) == 268 && offsetof(UnitInfo, parentUnitId) == 4 && offsetof(UnitInfo, name) == 8 &&
                  offsetof(UnitInfo, programListId) == 264,
              "UnitInfo layout");
static_assert(sizeof(ProgramListInfo) == 264 && offsetof(ProgramListInfo, name) == 4 &&
                  offsetof(ProgramListInfo, programCount) == 260,
              "ProgramListInfo layout");

// ---- Plug-in interfaces ----

class IComponent : public IPluginBase {
public:
    // The first slot after three of FUnknown and two of IPluginBase, so slot 5 counted from 0.
    // Inserting or moving a method here shifts the later slots, and the host would call the wrong
    // function. As a parameter, TUID is a plain pointer to 16 bytes that the callee fills.
    virtual tresult getControllerClassId(TUID classId) = 0;
    virtual tresult setIoMode(IoMode mode) = 0;
    virtual int32 getBusCount(MediaType type, BusDirection dir) = 0;
    virtual tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) = 0;
    // Both records are passed by reference: inInfo says which input is asked about, outInfo takes
    // the answer.
    virtual tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
    virtual tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;
    virtual tresult setActive(TBool state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;

    // Hides the iid inherited from IPluginBase. Without its own, I::iid in CVstUnknown::matchOwn
    // would silently name the base interface.
    static constexpr TUIDBytes iid = makeIid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
};

class IAudioProcessor : public FUnknown {
public:
    // The arrays hold one arrangement per bus, not per channel: a stereo main input with a mono
    // side input is numIns = 2 with kStereo and kMono.
    virtual tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                       int32 numOuts) = 0;
    // Derives from FUnknown directly, so an object that is also an IComponent contains two
    // FUnknown sub-objects; CVstUnknown::identity settles on the one of its first interface.
    virtual tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) = 0;
    // Takes a symbolic constant for the sample format, not a size in bytes.
    virtual tresult canProcessSampleSize(int32 symbolicSampleSize) = 0;
    virtual uint32 getLatencySamples() = 0;
    virtual tresult setupProcessing(ProcessSetup& setup) = 0;
    virtual tresult setProcessing(TBool state) = 0;
    // Runs on the host's audio thread, so an implementation must not block, wait for the UI thread
    // or allocate memory.
    virtual tresult process(ProcessData& data) = 0;
    virtual uint32 getTailSamples() = 0;

    static constexpr TUIDBytes iid = makeIid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
};

class IProcessContextRequirements : public FUnknown {
public:
    enum Flags : uint32 {
        // The answer is an OR of these bits: kNeedTempo | kNeedTransportState is 0x40 + 0x400 =
        // 0x440.
        kNeedSystemTime = 1 << 0,
        kNeedContinousTimeSamples = 1 << 1,
        kNeedProjectTimeMusic = 1 << 2,
        kNeedBarPositionMusic = 1 << 3,
        kNeedCycleMusic = 1 << 4,
        kNeedSamplesToNextClock = 1 << 5,
        kNeedTempo = 1 << 6,
        kNeedTimeSignature = 1 << 7,
        kNeedChord = 1 << 8,
        kNeedFrameRate = 1 << 9,
        kNeedTransportState = 1 << 10
    };
    virtual uint32 getProcessContextRequirements() = 0;

    static constexpr TUIDBytes iid = makeIid(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);
};

// Slots 6 and 7 are named setControllerState/getControllerState here: with the
// VST3 names they would share one C++ override with IComponent::setState/getState
// (slots 12/13) on an object that is both, although the host means different things.
class IEditController : public IPluginBase {
public:
    // Receives the state the component wrote, so that the controller can bring its parameter
    // values in line with it; setControllerState takes the controller's own data.
    virtual tresult setComponentState(IBStream* state) = 0;
    virtual tresult setControllerState(IBStream* state) = 0;
    virtual tresult getControllerState(IBStream* state) = 0;
    virtual int32 getParameterCount() = 0;
    virtual tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) = 0;
    // The array parameter is only a pointer and carries no length: the callee must stay within 127
    // units and the terminator, as copyString128 does.
    virtual tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) = 0;
    // An input, although it is not const; the result goes to valueNormalized.
    virtual tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) = 0;
    virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
    virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
    virtual ParamValue getParamNormalized(ParamID id) = 0;
    // Carries a value from the host to the controller. An edit made in the plug-in's own editor
    // goes the other way, through IComponentHandler::performEdit.
    virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
    virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
    // The returned view carries one reference, which the caller must release; null means that
    // there is no such view.
    virtual IPlugView* createView(FIDString name) = 0;

    static constexpr TUIDBytes iid = makeIid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
};

class IEditController2 : public FUnknown {
public:
    // This interface does not extend IEditController, so a host reaches it only through
    // queryInterface with the iid below.
    virtual tresult setKnobMode(KnobMode mode) = 0;
    // A nonzero onlyCheck asks whether help is available and must open nothing.
    virtual tresult openHelp(TBool onlyCheck) = 0;
    virtual tresult openAboutBox(TBool onlyCheck) = 0;

    static constexpr TUIDBytes iid = makeIid(0x7F4EFE59, 0xF3204967, 0xAC27A3AE, 0xAFB63038);
};

class IUnitInfo : public FUnknown {
public:
    virtual int32 getUnitCount() = 0;
    // Listing goes by index, other calls by id: the UnitInfo filled in here supplies the id that
    // selectUnit expects. Index and id need not be equal.
    virtual tresult getUnitInfo(int32 unitIndex, UnitInfo& info) = 0;
    virtual int32 getProgramListCount() = 0;
    virtual tresult getProgramListInfo(int32 listIndex, ProgramListInfo& info) = 0;
    virtual tresult getProgramName(ProgramListID listId, int32 programIndex, String128 name) = 0;
    virtual tresult getProgramInfo(ProgramListID listId, int32 programIndex, const char8* attributeId,
                                   String128 attributeValue) = 0;
    // The answer is a tresult, in which yes is kResultTrue, that is 0. Compare it with
    // kResultTrue; a plain truth test would read it backwards.
    virtual tresult hasProgramPitchNames(ProgramListID listId, int32 programIndex) = 0;
    virtual tresult getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch, String128 name) = 0;
    virtual UnitID getSelectedUnit() = 0;
    virtual tresult selectUnit(UnitID unitId) = 0;
    virtual tresult getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel, UnitID& unitId) = 0;
    // One argument serves for both kinds of id, as both are int32: with a programIndex of -1 it is
    // a unit id, otherwise a program list id.
    virtual tresult setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) = 0;

    static constexpr TUIDBytes iid = makeIid(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);
};

// Needed before its definition, because IConnectionPoint::notify takes a pointer to it.
class IMessage;

class IConnectionPoint : public FUnknown {
public:
    virtual tresult connect(IConnectionPoint* other) = 0;
    virtual tresult disconnect(IConnectionPoint* other) = 0;
    // The message belongs to the sender; a receiver that wants it after the call must add a
    // reference.
    virtual tresult notify(IMessage* message) = 0;

    static constexpr TUIDBytes iid = makeIid(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
};

// ---- Host objects ----

// getString copies at most sizeInBytes bytes and does not terminate a longer text.
class IAttributeList : public FUnknown {
public:
    virtual tresult setInt(AttrID id, int64 value) = 0;
    virtual tresult getInt(AttrID id, int64& value) = 0;
    virtual tresult setFloat(AttrID id, double value) = 0;
    virtual tresult getFloat(AttrID id, double& value) = 0;
    virtual tresult setString(AttrID id, const TChar* string) = 0;
    // The size counts bytes, not units: a String128 takes 256. Passing 254 with a zeroed buffer
    // leaves room for a terminator whatever the length of the text.
    virtual tresult getString(AttrID id, TChar* string, uint32 sizeInBytes) = 0;
    virtual tresult setBinary(AttrID id, const void* data, uint32 sizeInBytes) = 0;
    // Unlike getString this fills no buffer of the caller's: it hands out a pointer and a size, so
    // bytes needed later should be copied.
    virtual tresult getBinary(AttrID id, const void*& data, uint32& sizeInBytes) = 0;

    static constexpr TUIDBytes iid = makeIid(0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4);
};

class IMessage : public FUnknown {
public:
    virtual FIDString getMessageID() = 0;
    virtual void setMessageID(FIDString id) = 0;
    virtual IAttributeList* getAttributes() = 0;

    static constexpr TUIDBytes iid = makeIid(0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613);
};

namespace ChannelContext {

class IInfoListener : public FUnknown {
public:
    virtual tresult setChannelContextInfos(IAttributeList* list) = 0;

    static constexpr TUIDBytes iid = makeIid(0x0F194781, 0x8D984ADA, 0xBBA0C1EF, 0xC011D8D0);
};

// An AttrID for the list given to setChannelContextInfos; the value is a UTF-16 text, read with
// getString.
constexpr const char* kChannelNameKey = "channel name";

}  // namespace ChannelContext

class IHostApplication : public FUnknown {
public:
    virtual tresult getName(String128 name) = 0;
    // Both ids are non-const, so the bytes of a constexpr iid have to be copied into a local TUID
    // first. For a new message, both are IMessage::iid.
    virtual tresult createInstance(TUID classId, TUID interfaceId, void** obj) = 0;

    static constexpr TUIDBytes iid = makeIid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
};

// Called on the host's UI thread only.
class IComponentHandler : public FUnknown {
public:
    // Opens a gesture that endEdit must close for the same id. A knob drag is one beginEdit, a
    // performEdit for each movement and one endEdit, which lets the host record it as a single
    // change.
    virtual tresult beginEdit(ParamID id) = 0;
    virtual tresult performEdit(ParamID id, ParamValue valueNormalized) = 0;
    virtual tresult endEdit(ParamID id) = 0;
    // Takes RestartFlags bits joined with OR.
    virtual tresult restartComponent(int32 flags) = 0;

    static constexpr TUIDBytes iid = makeIid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
};

class IComponentHandler2 : public FUnknown {
public:
    // Reached by querying the host's component handler; a host may lack this interface, so check
    // the result before use.
    virtual tresult setDirty(TBool state) = 0;
    virtual tresult requestOpenEditor(FIDString name) = 0;
    // Brackets edits of several parameters that belong together; each start needs its
    // finishGroupEdit.
    virtual tresult startGroupEdit() = 0;
    virtual tresult finishGroupEdit() = 0;

    static constexpr TUIDBytes iid = makeIid(0xF040B4B3, 0xA36045EC, 0xABCDC045, 0xB4D5A2CC);
};

class IUnitHandler : public FUnknown {
public:
    virtual tresult notifyUnitSelection(UnitID unitId) = 0;
    // A programIndex of kAllProgramInvalid reports the whole list as changed, not one program.
    virtual tresult notifyProgramListChange(ProgramListID listId, int32 programIndex) = 0;

    static constexpr TUIDBytes iid = makeIid(0x4B5147F8, 0x4654486B, 0x8DAB30BA, 0x163A3C56);
};

class IPlugInterfaceSupport : public FUnknown {
public:
    // The id is const here, so an iid's bytes can be passed directly, unlike in
    // IHostApplication::createInstance. Yes is kResultTrue, which is 0.
    virtual tresult isPlugInterfaceSupported(const TUID id) = 0;

    static constexpr TUIDBytes iid = makeIid(0x4FB58B9E, 0x9EAA4E0F, 0xAB361C1C, 0xCCB56FEA);
};

}  // namespace vst
}  // namespace qel
