// Plug-in control: registration with the parameter registry, the stored
// default preset sent after it and after every change of the setting (an
// unreadable value ignored), the A/B, copy and reset commands, and the
// unregistration at tear-down, as the audio side receives them.
#include "UI/CPluginControl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "Other/CParamInterfaceUni.h"
#include "RangeTestUtil.h"
#include "support/PrivatePrefs.h"

using namespace qel;
using namespace rangetest;
using linktest::Bytes;
using Names = std::vector<std::string>;

namespace {

class PluginControlTest : public CRangeFixture {
protected:
    void SetUp() override {
        // The private folder is chosen before the fixture is built, so settings touched during its
        // set-up go there too.
        qeltest::usePrivatePrefsFolder("tesk-plugin-control");
        CRangeFixture::SetUp();
        // The audio side's messages from here on reach the recorder.
        recorder = static_cast<CMessageRecorder*>(makeChild(plugin, "test:message-recorder", "recorder"));
        baseConnector->setBaseObject(recorder);
    }
    void TearDown() override {
        // Settings outlive the test object. A preset left behind would add a "set-default-preset"
        // to the next test, while ADefaultPresetStoredLaterIsSentWhenTheEventArrives expects the
        // registration alone.
        store(Bytes());
        CRangeFixture::TearDown();
    }
    // An empty registry path, or a client path that names nothing, still gives a control, but an
    // unregistered one; WithoutRegistryOrClientNothingIsSent relies on this.
    CPluginControl* control(const char* registry = "plugin.param-registry",
                            const char* client = "ui.interface-client") {
        return static_cast<CPluginControl*>(makeChild(ui, "ui:plugin-control", "plugin-control",
                                                      {{"interface-client", client}, {"param-registry", registry}}));
    }
    // Stores the bytes as the default preset value (none: removed).
    static void store(const Bytes& bytes) {
        CByteBuffer data;
        data.resize(static_cast<int32_t>(bytes.s.size()));
        // The copy is skipped for an empty value because memcpy must not be given a null pointer,
        // even for zero bytes.
        if (!bytes.s.empty()) std::memcpy(data.data(), bytes.s.data(), bytes.s.size());
        EXPECT_TRUE(appDataLocal()->write("default-preset", data, nullptr, kPresetTag));
    }
    // Builds one preset record: the name, the number of entries, then the single entry's path,
    // byte count and bytes. The count of 2 has to match the length of "ab".
    static Bytes preset(const char* name) {
        return Bytes().str(name).i32(1).str("plugin.modMain.level").i32(2).raw("ab");
    }
    // The bytes after the listener id of the last message.
    std::string lastPayload() const {
        // Skips four bytes, the message name and the four-byte listener id: for
        // "set-default-preset", 18 characters long, the payload starts at byte 26. At least one
        // message must have been recorded, since back() on an empty vector is undefined.
        const std::string& b = recorder->blocks.back();
        return b.substr(4 + recorder->messages.back().size() + 4);
    }

    CMessageRecorder* recorder = nullptr;
};

}  // namespace

TEST_F(PluginControlTest, AStoredDefaultPresetFollowsTheRegistration) {
    // Stored before the control exists, so no change event is involved: the value is read while
    // the control is made and the loop need not run.
    store(preset("f9c2:Mine"));
    CPluginControl* c = control();
    ASSERT_TRUE(c->isRegistered());
    EXPECT_EQ(recorder->messages, (Names{"listen-registry", "set-default-preset"}));
    EXPECT_EQ(recorder->ids[1], c->getListenerId());
    EXPECT_EQ(lastPayload(), preset("f9c2:Mine").s);
    EXPECT_TRUE(c->isDefaultPresetLoaded());
}

TEST_F(PluginControlTest, ADefaultPresetStoredLaterIsSentWhenTheEventArrives) {
    CPluginControl* c = control();
    EXPECT_EQ(recorder->messages, Names{"listen-registry"});
    EXPECT_FALSE(c->isDefaultPresetLoaded());
    store(preset("f9c2:Later"));
    // The settings listener only posts; the editor's bridge delivers.
    EXPECT_EQ(recorder->messages, Names{"listen-registry"});
    loop.advance(0.05);
    EXPECT_EQ(recorder->messages, (Names{"listen-registry", "set-default-preset"}));
    EXPECT_EQ(lastPayload(), preset("f9c2:Later").s);
}

TEST_F(PluginControlTest, AnUnreadableStoredValueIsIgnored) {
    // Three entries announced, none there.
    store(Bytes().str("f9c2:Cut").i32(3));
    CPluginControl* c = control();
    EXPECT_EQ(recorder->messages, Names{"listen-registry"});
    EXPECT_FALSE(c->isDefaultPresetLoaded());

    // A good value, then a truncated one: the good one stays.
    store(preset("f9c2:Good"));
    loop.advance(0.05);
    Bytes cut = preset("f9c2:Bad");
    // The entry still announces two bytes, but only "a" is left.
    cut.s.resize(cut.s.size() - 1);
    store(cut);
    loop.advance(0.05);
    // The change to the cut value still causes a send, with the preset kept from before as its
    // payload; hence two equal messages after the registration.
    EXPECT_EQ(recorder->messages, (Names{"listen-registry", "set-default-preset", "set-default-preset"}));
    EXPECT_EQ(lastPayload(), preset("f9c2:Good").s);
    EXPECT_EQ(qeltest::utf8(c->getDefaultPreset()->name), "f9c2:Good");
}

TEST_F(PluginControlTest, CommandsSendOneMessageEachWithTheListenerId) {
    CPluginControl* c = control();
    const struct {
        const char *event, *message;
    } cases[] = {
        {"on-ab", "exchange-shadow-preset"},
        {"on-copy", "update-shadow-preset"},
        {"on-reset", "activate-default-preset"},
        {"on-ab", "exchange-shadow-preset"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.event);
        // The recorder keeps adding, so both lists are emptied to see one event alone. "on-ab"
        // comes twice to show that it sends the same message again.
        recorder->messages.clear();
        recorder->ids.clear();
        ASSERT_EQ(qeltest::takeAll(c->runEvent(k.event)), "");
        EXPECT_EQ(recorder->messages, Names{k.message});
        EXPECT_EQ(recorder->ids, std::vector<int32_t>{c->getListenerId()});
    }
}

TEST_F(PluginControlTest, WithoutRegistryOrClientNothingIsSent) {
    store(preset("f9c2:Mine"));
    const struct {
        const char *registry, *client;
    } cases[] = {{"", "ui.interface-client"}, {"plugin.param-registry", "ui.nothing"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.registry) + " " + k.client);
        CPluginControl* c = control(k.registry, k.client);
        EXPECT_FALSE(c->isRegistered());
        for (const char* event : {"on-ab", "on-copy", "on-reset", "default-preset-update"})
            ASSERT_EQ(qeltest::takeAll(c->runEvent(event)), "");
        EXPECT_EQ(recorder->messages, Names{});
        // The next pass makes a control of the same name, so this one goes first. As it never
        // registered, its end sends no "unlisten-registry" either.
        c->destroy();
        EXPECT_EQ(recorder->messages, Names{});
    }
}

TEST_F(PluginControlTest, TearDownUnregistersOnceAndStopsListening) {
    CPluginControl* c = control();
    // Read now, as the control must not be touched after destroy().
    const int32_t id = c->getListenerId();
    c->destroy();
    EXPECT_EQ(recorder->messages, (Names{"listen-registry", "unlisten-registry"}));
    EXPECT_EQ(recorder->ids.back(), id);
    store(preset("f9c2:After"));
    loop.advance(0.05);
    EXPECT_EQ(recorder->messages, (Names{"listen-registry", "unlisten-registry"}));
}
