/*
 * Ties each "ui:" class id to the function that creates its object and the function that binds its
 * events and attributes. The single function here hands out a static table, which the class
 * registry's entry type describes row by row. Creating an object needs the full class, which is
 * why the headers of all these controls meet in this one place. CColorFill, CUpdateTimerGroup and
 * CRulerArea have no header of their own name in the list; they come in with the others. A new
 * class needs its header here and a row in the table.
 */
#include "UI/UIClassTable.h"

#include "Core/CObject.h"
#include "UI/CColorSwatch.h"
#include "UI/CDynListColorSwatch.h"
#include "UI/CDynListPresets.h"
#include "UI/CDynListValueList.h"
#include "UI/CDynListWhatsNew.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CGlobalSettings.h"
#include "UI/CIntervalTimer.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CSnapshotSaver.h"
#include "UI/CStyle.h"
#include "UI/CTextView.h"
#include "UI/CTextViewAutoScroll.h"
#include "UI/CUIParam.h"
#include "UI/CURLOpener.h"
#include "UI/CUpdateTimer.h"
#include "UI/CValueList.h"
#include "UI/CValueListAudio.h"
#include "UI/CView.h"
#include "UI/CViewColorSlot.h"
#include "UI/CViewCommand.h"
#include "UI/CViewState.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowResizer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CButtonAB.h"
#include "UI/Controls/CButtonOK.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CColorPicker.h"
#include "UI/Controls/CFrame.h"
#include "UI/Controls/CGradientBase.h"
#include "UI/Controls/CGroupLabel.h"
#include "UI/Controls/CHistory.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CKnobLabels.h"
#include "UI/Controls/CLastCheckDate.h"
#include "UI/Controls/CLevelMeter.h"
#include "UI/Controls/CMouseMoveNotifier.h"
#include "UI/Controls/CMultiChangeDisplay.h"
#include "UI/Controls/CParamGroupController.h"
#include "UI/Controls/CPicture.h"
#include "UI/Controls/CProgressBar.h"
#include "UI/Controls/CQuickPresetSelector.h"
#include "UI/Controls/CReadOut.h"
#include "UI/Controls/CReadOutAlt.h"
#include "UI/Controls/CScrollerBar.h"
#include "UI/Controls/CScrollerPan.h"
#include "UI/Controls/CSimpleSlider.h"
#include "UI/Controls/CSpotlightBase.h"
#include "UI/Controls/CStatusLineController.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/Controls/CWinDrag.h"
#include "UI/Controls/CWinErrorMessage.h"

// Value ranges, converters, state switches, the sample-rate monitor and
// plug-in control.
#include "UI/CMinMax.h"
#include "UI/CPluginControl.h"
#include "UI/CPresetManager.h"
#include "UI/CSampleRateMonitor.h"
#include "UI/CStateSwitch.h"
#include "UI/CUIParamConverter.h"

// Rulers and grid lines.
#include "UI/Controls/CGraph.h"
#include "UI/Controls/CGraphLogLines.h"
#include "UI/Controls/CGraphSampleRate.h"
#include "UI/Controls/CRuler.h"

// The live spectrum.
#include "UI/CVizExchange.h"
#include "UI/Controls/CSpectrum.h"

// Stored spectra: the audio slot lists.
#include "UI/CDynListAudioExportSlots.h"
#include "UI/Controls/CSpectrumContainer.h"
#include "UI/Controls/CSpectrumStaticEditor.h"

// Level-meter listeners and the level meter base.
#include "UI/CLevelMeterBase.h"
#include "UI/CLevelMeterListener.h"

// Filter-response curves.
#include "UI/CFilterResponse.h"

// Control arrays and selectors.
#include "UI/CControlArray.h"
#include "UI/Controls/CControlSurface.h"
#include "UI/Controls/CControlSurfaceLayer.h"
#include "UI/Controls/CSelectorFPS.h"
#include "UI/Controls/CSelectorGroup.h"
#include "UI/Controls/CSelectorGroupMinimal.h"
#include "UI/Controls/CSelectorScale.h"

namespace qel {

// The binding function in a row is chosen by hand and does not follow from the class. CWinDrag
// declares only overrides and no registerHandlers, so its row names CFrame's. CWinErrorMessage has
// its own, which first calls CFrame's and then binds "copy-to-clipboard"; with CFrame's function
// in its row that event would stay unbound. When a class gains a registerHandlers of its own, its
// row must change too: the old row still compiles and leaves the new bindings out without any
// error.
const CClassIdEntry* uiClassTable() {
    // Ids and classes do not pair one to one. "ui:frame-base" and "ui:shadow" both create a
    // CFrame, "ui:view" and "ui:multichange-display-item" both a CView, and "ui:param-data",
    // "ui:state-data", "ui:textview-p" and "ui:textview-br" are plain CObject nodes. An id need
    // not match its class name either: "ui:value-list" creates CValueListAudio, while the plain
    // CValueList stands under "ui:value-list-manual". So go by the row, not the name, when tracing
    // an id to its code, and keep the id text as it is when a class is renamed.
    static const CClassIdEntry table[] = {
        {"ui:button-base", &createObjectOf<CButton>, &CButton::registerHandlers},
        {"ui:button-ab", &createObjectOf<CButtonAB>, &CButtonAB::registerHandlers},
        {"ui:button-ok", &createObjectOf<CButtonOK>, &CButtonOK::registerHandlers},
        {"ui:quick-preset-selector", &createObjectOf<CQuickPresetSelector>, &CQuickPresetSelector::registerHandlers},
        {"ui:caption", &createObjectOf<CCaption>, &CCaption::registerHandlers},
        {"ui:color-fill", &createObjectOf<CColorFill>, &CView::registerHandlers},
        {"ui:color-picker", &createObjectOf<CColorPicker>, &CColorPicker::registerHandlers},
        {"ui:color-swatch", &createObjectOf<CColorSwatch>, &CObject::registerHandlers},
        {"ui:dynlist-color-swatch", &createObjectOf<CDynListColorSwatch>, &CObject::registerHandlers},
        {"ui:dynlist-value-list", &createObjectOf<CDynListValueList>, &CDynListValueList::registerHandlers},
        {"ui:dynlist-presets", &createObjectOf<CDynListPresets>, &CDynListPresets::registerHandlers},
        {"ui:dynlist-whats-new", &createObjectOf<CDynListWhatsNew>, &CObject::registerHandlers},
        {"ui:dynamic-color", &createObjectOf<CDynamicColor>, &CDynamicColor::registerHandlers},
        {"ui:dynamic-palette", &createObjectOf<CDynamicPalette>, &CDynamicPalette::registerHandlers},
        {"ui:frame-base", &createObjectOf<CFrame>, &CFrame::registerHandlers},
        {"ui:global-settings", &createObjectOf<CGlobalSettings>, &CGlobalSettings::registerHandlers},
        {"ui:gradient-base", &createObjectOf<CGradientBase>, &CView::registerHandlers},
        {"ui:group-label", &createObjectOf<CGroupLabel>, &CGroupLabel::registerHandlers},
        {"ui:history", &createObjectOf<CHistory>, &CHistory::registerHandlers},
        {"ui:interval-timer", &createObjectOf<CIntervalTimer>, &CIntervalTimer::registerHandlers},
        {"ui:knob", &createObjectOf<CKnob>, &CKnob::registerHandlers},
        {"ui:knob-labels", &createObjectOf<CKnobLabels>, &CKnobLabels::registerHandlers},
        {"ui:last-check-date", &createObjectOf<CLastCheckDate>, &CLastCheckDate::registerHandlers},
        {"ui:mouse-move-notifier", &createObjectOf<CMouseMoveNotifier>, &CView::registerHandlers},
        {"ui:multichange-display", &createObjectOf<CMultiChangeDisplay>, &CMultiChangeDisplay::registerHandlers},
        {"ui:multichange-display-item", &createObjectOf<CView>, &CView::registerHandlers},
        {"ui:param-bridge", &createObjectOf<CParamBridge>, &CParamBridge::registerHandlers},
        {"ui:param-data", &createObjectOf<CObject>, &CObject::registerHandlers},
        {"ui:param-group-controller", &createObjectOf<CParamGroupController>, &CParamGroupController::registerHandlers},
        {"ui:param-group-selector", &createObjectOf<CParamGroupSelector>, &CParamGroupSelector::registerHandlers},
        {"ui:picture", &createObjectOf<CPicture>, &CView::registerHandlers},
        {"ui:progress-bar", &createObjectOf<CProgressBar>, &CProgressBar::registerHandlers},
        {"ui:readout", &createObjectOf<CReadOut>, &CReadOut::registerHandlers},
        {"ui:readout-alt", &createObjectOf<CReadOutAlt>, &CReadOutAlt::registerHandlers},
        {"ui:scroller-bar", &createObjectOf<CScrollerBar>, &CScrollerBar::registerHandlers},
        {"ui:scroller-pan", &createObjectOf<CScrollerPan>, &CScrollerPan::registerHandlers},
        {"ui:shadow", &createObjectOf<CFrame>, &CFrame::registerHandlers},
        {"ui:spotlight-base", &createObjectOf<CSpotlightBase>, &CView::registerHandlers},
        {"ui:status-line-controller", &createObjectOf<CStatusLineController>, &CFrame::registerHandlers},
        {"ui:simple-slider", &createObjectOf<CSimpleSlider>, &CSimpleSlider::registerHandlers},
        {"ui:style", &createObjectOf<CStyle>, &CStyle::registerHandlers},
        {"ui:textview", &createObjectOf<CTextView>, &CTextView::registerHandlers},
        {"ui:textview-auto-scroll", &createObjectOf<CTextViewAutoScroll>, &CTextViewAutoScroll::registerHandlers},
        // Paragraphs and line breaks of text given in the description (the
        // items of manual value lists).
        {"ui:textview-br", &createObjectOf<CObject>, &CObject::registerHandlers},
        {"ui:textview-p", &createObjectOf<CObject>, &CObject::registerHandlers},
        {"ui:ui-param", &createObjectOf<CUIParam>, &CUIParam::registerHandlers},
        {"ui:ui-param-controller", &createObjectOf<CUIParamController>, &CUIParamController::registerHandlers},
        {"ui:update-timer", &createObjectOf<CUpdateTimer>, &CUpdateTimer::registerHandlers},
        {"ui:update-timer-group", &createObjectOf<CUpdateTimerGroup>, &CUpdateTimerGroup::registerHandlers},
        {"ui:value-list", &createObjectOf<CValueListAudio>, &CValueListAudio::registerHandlers},
        {"ui:value-list-manual", &createObjectOf<CValueList>, &CValueList::registerHandlers},
        {"ui:view", &createObjectOf<CView>, &CView::registerHandlers},
        {"ui:view-color-slot", &createObjectOf<CViewColorSlot>, &CObject::registerHandlers},
        {"ui:view-command", &createObjectOf<CViewCommand>, &CObject::registerHandlers},
        {"ui:view-state", &createObjectOf<CViewState>, &CObject::registerHandlers},
        {"ui:win-error-message", &createObjectOf<CWinErrorMessage>, &CWinErrorMessage::registerHandlers},
        {"ui:window-drag", &createObjectOf<CWinDrag>, &CFrame::registerHandlers},
        {"ui:window-closer", &createObjectOf<CWindowCloser>, &CWindowCloser::registerHandlers},
        {"ui:url-opener", &createObjectOf<CURLOpener>, &CURLOpener::registerHandlers},
        {"ui:snapshot-saver", &createObjectOf<CSnapshotSaver>, &CSnapshotSaver::registerHandlers},
        {"ui:window-opener", &createObjectOf<CWindowOpener>, &CWindowOpener::registerHandlers},
        {"ui:window-renderer", &createObjectOf<CWindowRenderer>, &CWindowRenderer::registerHandlers},
        {"ui:window-resizer", &createObjectOf<CWindowResizer>, &CWindowResizer::registerHandlers},
        {"ui:window-shared-data", &createObjectOf<CWindowSharedData>, &CObject::registerHandlers},

        // Value ranges, converters, state switches, the sample-rate monitor
        // and plug-in control.
        {"ui:min-max", &createObjectOf<CMinMax>, &CMinMax::registerHandlers},
        {"ui:plugin-control", &createObjectOf<CPluginControl>, &CPluginControl::registerHandlers},
        {"ui:preset-manager", &createObjectOf<CPresetManager>, &CPresetManager::registerHandlers},
        {"ui:sample-rate-monitor", &createObjectOf<CSampleRateMonitor>, &CSampleRateMonitor::registerHandlers},
        {"ui:state-data", &createObjectOf<CObject>, &CObject::registerHandlers},
        {"ui:state-switch", &createObjectOf<CStateSwitch>, &CObject::registerHandlers},
        {"ui:ui-param-converter", &createObjectOf<CUIParamConverter>, &CObject::registerHandlers},

        // Rulers and grid lines.
        {"ui:graph", &createObjectOf<CGraph>, &CGraph::registerHandlers},
        {"ui:graph-log-lines", &createObjectOf<CGraphLogLines>, &CGraphLogLines::registerHandlers},
        {"ui:graph-sample-rate", &createObjectOf<CGraphSampleRate>, &CGraphSampleRate::registerHandlers},
        {"ui:ruler", &createObjectOf<CRuler>, &CRuler::registerHandlers},
        {"ui:ruler-area", &createObjectOf<CRulerArea>, &CView::registerHandlers},

        // The live spectrum.
        {"ui:spectrum", &createObjectOf<CSpectrum>, &CSpectrum::registerHandlers},
        {"ui:viz-exchange", &createObjectOf<CVizExchange>, &CVizExchange::registerHandlers},

        // Stored spectra: the audio slot lists.
        {"ui:dynlist-audio-export-slots", &createObjectOf<CDynListAudioExportSlots>,
         &CDynListAudioExportSlots::registerHandlers},
        {"ui:spectrum-container", &createObjectOf<CSpectrumContainer>, &CSpectrumContainer::registerHandlers},
        {"ui:specstatic-editor", &createObjectOf<CSpectrumStaticEditor>, &CSpectrumStaticEditor::registerHandlers},

        // Level-meter listeners, the level meter base and the level meter view.
        {"ui:level-meter", &createObjectOf<CLevelMeter>, &CLevelMeter::registerHandlers},
        {"ui:level-meter-base", &createObjectOf<CLevelMeterBase>, &CLevelMeterBase::registerHandlers},
        {"ui:level-meter-listener", &createObjectOf<CLevelMeterListener>, &CLevelMeterListener::registerHandlers},

        // Filter-response curves.
        {"ui:filter-response", &createObjectOf<CFilterResponse>, &CFilterResponse::registerHandlers},

        // Control arrays and selectors.
        {"ui:control-array", &createObjectOf<CControlArray>, &CControlArray::registerHandlers},
        {"ui:control-surface", &createObjectOf<CControlSurface>, &CControlSurface::registerHandlers},
        {"ui:control-surface-layer", &createObjectOf<CControlSurfaceLayer>, &CControlSurfaceLayer::registerHandlers},
        {"ui:selector-fps", &createObjectOf<CSelectorFPS>, &CSelectorFPS::registerHandlers},
        {"ui:selector-group", &createObjectOf<CSelectorGroup>, &CSelectorGroup::registerHandlers},
        {"ui:selector-group-minimal2", &createObjectOf<CSelectorGroupMinimal>,
         &CSelectorGroupMinimal::registerHandlers},
        {"ui:selector-scale", &createObjectOf<CSelectorScale>, &CSelectorScale::registerHandlers},
        {nullptr, nullptr, nullptr},
    };
    // The table is static, so the pointer and the rows stay valid after the call. No count goes
    // with it: the row of nulls marks the end, and new rows must stand before it.
    return table;
}

}  // namespace qel
