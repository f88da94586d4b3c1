# Parameter sources (target qel).
target_sources(qel PRIVATE
  AudioClassTable.cpp AudioClassTable.h
  CAudioParamData.cpp CAudioParamData.h
  CAudioParamDef.cpp CAudioParamDef.h
  CAudioParamInfo.cpp CAudioParamInfo.h
  CAudioParamStorage.cpp CAudioParamStorage.h
  Converters/CAudioParamConverter.cpp Converters/CAudioParamConverter.h
  Converters/CAudioParamConverterEnum.cpp Converters/CAudioParamConverterEnum.h
  Converters/CAudioParamConverterNumber.cpp Converters/CAudioParamConverterNumber.h
  Converters/CAudioParamConverterTime.cpp Converters/CAudioParamConverterTime.h
  CAudioPreset.cpp CAudioPreset.h
  CAudioParamUndo.cpp CAudioParamUndo.h
  CAudioParamSharedStorage.cpp CAudioParamSharedStorage.h
  CAudioParamRemapDef.cpp CAudioParamRemapDef.h
)

# Parameter records, pending changes and the parameter collector.
target_sources(qel PRIVATE
  CAudioEnv.h
  CAudioParam.cpp CAudioParam.h
  CAudioParamChange.cpp CAudioParamChange.h
  CAudioParamCollector.cpp CAudioParamCollector.h
)

# Shared parameters and parameter filters.
target_sources(qel PRIVATE
  CAudioParamShared.cpp CAudioParamShared.h
  CAudioParamFilter.cpp CAudioParamFilter.h
)

# Parameter allocation definitions.
target_sources(qel PRIVATE
  CAudioParamAllocDef.cpp CAudioParamAllocDef.h
)

# Parameter resets, preset entries and preset lists.
target_sources(qel PRIVATE
  CAudioParamReset.cpp
  CAudioPresetList.cpp CAudioPresetList.h
)

# Parameter registries: programs and presets.
target_sources(qel PRIVATE
  CAudioParamRegistry.cpp CAudioParamRegistry.h
)
