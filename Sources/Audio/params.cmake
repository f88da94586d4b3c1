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
)
