# Object model tests.
tesk_compile_description(object_test_desc
  SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/data/ObjectTest.xml
  SYMBOL tesk_desc_object_test)
tesk_add_test(core_object_tests
  CAttrMap_test.cpp
  CObject_test.cpp
  CObjectPath_test.cpp
  CObjectDesc_test.cpp
  CAttrDoubler_test.cpp
  ObjectTestUtil.h
  ${object_test_desc}
)
target_link_libraries(core_object_tests PRIVATE tesk_desccompiler)
target_compile_definitions(core_object_tests PRIVATE
  TESK_OBJECT_TEST_SOURCE="${CMAKE_CURRENT_SOURCE_DIR}/data/ObjectTest.xml"
  TESK_OBJECT_TEST_BIN="${CMAKE_CURRENT_BINARY_DIR}/descriptions/tesk_desc_object_test.bin")

# Shared attributes.
tesk_add_test(core_shared_attr_tests
  CSharedAttribute_test.cpp
  EventTestUtil.h
  ObjectTestUtil.h
)
