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
