# Parameter tests.
tesk_compile_description(param_test_desc
  SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/data/ParamTest.xml
  SYMBOL tesk_desc_param_test)
tesk_add_test(audio_param_tests
  CAudioParamData_test.cpp
  CAudioParamInfo_test.cpp
  CAudioParamConverter_test.cpp
  ParamTestUtil.h
  ${param_test_desc}
)

# Value blocks, presets and banks, undo, shared storage and remapping.
tesk_add_test(audio_preset_tests
  CAudioParamStorage_test.cpp
  CAudioPreset_test.cpp
  CAudioParamUndo_test.cpp
  CAudioParamDefs_test.cpp
  ParamTestUtil.h
  ${param_test_desc}
)

# The parameter block readers replayed over their corpus (see tests/fuzz for
# building the libFuzzer form).
add_executable(param_block_replay fuzz/param_block_fuzz.cpp ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
tesk_target_defaults(param_block_replay)
target_link_libraries(param_block_replay PRIVATE qel)
add_test(NAME param_block_corpus
         COMMAND param_block_replay ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/param_blocks)
set_tests_properties(param_block_corpus PROPERTIES TIMEOUT 60)
if(TESK_FUZZ)
  add_executable(param_block_fuzz fuzz/param_block_fuzz.cpp)
  tesk_target_defaults(param_block_fuzz)
  target_compile_options(param_block_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(param_block_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_libraries(param_block_fuzz PRIVATE qel)
endif()

# Parameter records, pending changes and the parameter collector.
tesk_add_test(audio_param_record_tests
  CAudioParamRecord_test.cpp
  ParamTestUtil.h
  ${param_test_desc}
)

# Parameter allocation definitions.
tesk_add_test(audio_param_alloc_tests
  CAudioParamAllocDef_test.cpp
  ParamTestUtil.h
  ${param_test_desc}
)

# Shared parameters and parameter filters.
tesk_add_test(audio_shared_param_tests
  CAudioParamShared_test.cpp
  CAudioParamFilter_test.cpp
  ParamSharedTestUtil.h
  ParamTestUtil.h
  ${param_test_desc}
)

# Parameter resets, preset entries and preset lists.
tesk_add_test(audio_param_reset_tests
  CAudioParamReset_test.cpp
  CAudioPresetList_test.cpp
  ParamTestUtil.h
  ${param_test_desc}
)

# Parameter registries: programs and presets.
tesk_compile_description(registry_test_desc
  SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/data/RegistryTest.xml
  SYMBOL tesk_desc_registry_test)
tesk_add_test(audio_registry_tests
  CAudioParamRegistry_test.cpp
  ${registry_test_desc}
)
