# Application tests.
tesk_add_test(core_app_tests
  CAppData_test.cpp
  CDataSet_test.cpp
  CLog_test.cpp
  CResourceReader_test.cpp
  CSystem_test.cpp
  AppTestUtil.h
)
target_link_libraries(core_app_tests PRIVATE ZLIB::ZLIB)

# The application started in the test program, with the embedded resources.
tesk_add_test(core_app_start_tests CApplication_test.cpp AppTestUtil.h AppTimingLine.h)
target_link_libraries(core_app_start_tests PRIVATE qel_resources)

# The framework as a loadable module: loading it runs the start-up, unloading
# it the shutdown.
tesk_add_framework_module(tesk_app_probe_module AppProbeModule.cpp)
tesk_add_test(core_app_module_tests AppModule_test.cpp AppTimingLine.h)
add_dependencies(core_app_module_tests tesk_app_probe_module)
target_compile_definitions(core_app_module_tests PRIVATE
  TESK_APP_PROBE_MODULE="$<TARGET_FILE:tesk_app_probe_module>")
