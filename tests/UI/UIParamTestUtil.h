// What the tests of UI parameters on a real instance share: children made with
// creation attributes, the converters and common parameter definitions of the
// shared tree, the instance side (collectors, interface base, registry) and
// the audio interface client of an editor tree.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

#include "Audio/AudioClassTable.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/LinkTestUtil.h"
#include "Core/CObject.h"
#include "UI/UIClassTable.h"
#include "support/ErrorText.h"
#include "support/PrivatePrefs.h"

namespace uiparamtest {

using namespace qel;

using Attrs = std::initializer_list<std::pair<const char*, const char*>>;

// The converters the definitions name.
inline constexpr const char* kRealConverter = "shared::audio.paramcvt.real";
inline constexpr const char* kTextConverter = "shared::audio.paramcvt.text";

// A child through its whole life cycle, with creation attributes.
inline CObject* makeChild(CObject* owner, const char* tag, const char* name, Attrs attrs = {}) {
    CAttrMap map;
    for (const auto& a : attrs) map.setText(a.first, a.second);
    return linktest::make(owner, tag, name, &map);
}

// The shared tree's "audio": the converters "paramcvt.text" (discrete) and
// "paramcvt.real" (two decimals), "param-enable-viz" (the instance's
// visualisation collector needs it), the module "modMain" with what
// `addParams` makes in it and last its "io-params.group-names", a single
// group of texts with the defaults `groupNames`.
inline void buildDefinitions(CObject* shared, void (*addParams)(CObject* modMain), const char* groupNames) {
    CObject* audio = makeChild(shared, "core:object", "audio");
    CObject* cvt = makeChild(audio, "core:object", "paramcvt");
    makeChild(cvt, "audio:cvt-text", "text", {{"is-discrete", "true"}});
    makeChild(cvt, "audio:cvt-real", "real", {{"decimals", "2"}});
    makeChild(audio, "audio:param", "param-enable-viz",
              {{"element-size", "1"},
               {"converter", kRealConverter},
               {"min-values", "0"},
               {"max-values", "1"},
               {"def-values", "0"},
               {"is-global", "true"}});
    CObject* main = makeChild(audio, "core:object", "modMain");
    addParams(main);
    CObject* io = makeChild(main, "core:object", "io-params");
    makeChild(io, "audio:param", "group-names",
              {{"element-size", "1"},
               {"data-type", "string"},
               {"converter", kTextConverter},
               {"def-values", groupNames},
               {"is-single-group", "true"}});
}

// The class-id table entry of a test class.
template <class T>
constexpr CClassIdEntry classEntry(const char* classId) {
    return {classId, createObjectOf<T>, T::registerHandlers};
}

// Once per test binary: the core, audio and interface classes and the test
// classes `extra`, and a shared root that `build` fills.
inline void registerWithSharedRoot(std::initializer_list<CClassIdEntry> extra, void (*build)(CObject* shared)) {
    static const bool done = [extra, build] {
        // Before any settings store exists: the stores keep the folder they
        // first found, and these tests write settings (the default preset).
        qeltest::usePrivatePrefsFolder("tesk-ui-param-tests");
        std::vector<CClassIdEntry> table(extra);
        table.push_back({nullptr, nullptr, nullptr});
        EXPECT_EQ(qeltest::takeAll(registerClassTable(coreClassTable())), "");
        EXPECT_EQ(qeltest::takeAll(registerClassTable(audioClassTable())), "");
        EXPECT_EQ(qeltest::takeAll(registerClassTable(uiClassTable())), "");
        EXPECT_EQ(qeltest::takeAll(registerClassTable(table.data())), "");
        CObject* shared = new CObject();
        shared->initRoot(nullptr);
        CObject::setSharedRoot(shared);
        build(shared);
        return true;
    }();
    (void)done;
}

// The instance side under `plugin`: "env", "param-collector",
// "viz-collector", the interface base "interface-base" made as `baseTag`
// (undo steps up to 32) and the master registry `registryId` over
// "plugin.modMain". The parameters `names` are bound and a sub-block is begun.
template <std::size_t N>
CAudioParamCollector* buildInstance(CObject* plugin, const char* registryId, const char* const (&names)[N],
                                    const char* baseTag = "audio:interface-base") {
    makeChild(plugin, "audio:audio-env", "env");
    auto* collector = static_cast<CAudioParamCollector*>(
        makeChild(plugin, "audio:param-collector", "param-collector", {{"env", "^env"}}));
    makeChild(plugin, "audio:viz-collector", "viz-collector",
              {{"env", "^env"}, {"param-collector", "^param-collector"}});
    makeChild(plugin, baseTag, "interface-base",
              {{"base-connector", "^interface-base-connector"},
               {"param-collector", "^param-collector"},
               {"viz-collector", "^viz-collector"},
               {"undo-count-max", "32"}});
    makeChild(plugin, "audio:param-registry", "param-registry",
              {{"id", registryId},
               {"hierarchy", "plugin.modMain"},
               {"def-name-remap", "plugin=audio"},
               {"param-undo", "^interface-base"},
               {"param-collector", "^param-collector"},
               {"is-master", "true"}});
    for (const char* n : names) collector->findParam(n);
    collector->bindAll();
    collector->beginSubBlock();
    return collector;
}

// Under an editor tree's `ui`: the client connector and "interface-client",
// whose group names are "plugin.modMain.io-params.group-names".
inline CAudioInterfaceClient* openClient(CObject* ui) {
    const CAttrMap a = linktest::clientConnectorAttrs();
    linktest::make(ui, "other:param-interface-client-connector-uni", "interface-client-connector", &a);
    return static_cast<CAudioInterfaceClient*>(
        makeChild(ui, "audio:interface-client", "interface-client",
                  {{"client-connector", "^interface-client-connector"},
                   {"group-names-param", "plugin.modMain.io-params.group-names"}}));
}

}  // namespace uiparamtest
