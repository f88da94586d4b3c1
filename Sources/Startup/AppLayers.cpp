#include "Startup/AppLayers.h"

#include "Audio/AudioClassTable.h"
#include "Audio/CAudioPresetList.h"
#include "Core/CAppData.h"
#include "Core/CClassRegistry.h"
#include "UI/CDynamicPalette.h"
#include "UI/CFileDialog.h"
#include "UI/Resources/GfxClassTable.h"
#include "UI/UIClassTable.h"
#include "fft/FFT.h"

namespace qel {

namespace {

// The processor level is chosen before anything transforms.
void fftCreate() { fft::fftInit(); }

void uiInstallRules() {
    CDynamicPalette::installCacheRule();
    CFileDialog::installFolderRules();
}

const CAppLayer kLayers[] = {
    // fft
    {fftCreate, nullptr, nullptr},
    // core: the settings stores' check of text items.
    {nullptr, coreClassTable, appDataInstallTextRule},
    // gfx: font and image-set objects of the shared description.
    {nullptr, gfxClassTable, nullptr},
    // audio: definitions read their preset-list state names while the shared
    // description is loaded.
    {nullptr, audioClassTable, presetListInstallReader},
    // ui: views, their states and commands, the windows' shared data; the
    // checks of the palette cache item and the dialogs' remembered folders.
    {nullptr, uiClassTable, uiInstallRules},
};

}  // namespace

const CAppLayer* appLayers(int32_t* count) {
    *count = static_cast<int32_t>(sizeof kLayers / sizeof kLayers[0]);
    return kLayers;
}

void appInstallLayers() {
    int32_t count = 0;
    const CAppLayer* layers = appLayers(&count);
    appSetLayers(layers, count);
}

}  // namespace qel
