# Stream and file tests.
tesk_add_test(core_stream_tests
  CStream_test.cpp
  CWriteSeqBuffer_test.cpp
  CCompressedData_test.cpp
)
target_link_libraries(core_stream_tests PRIVATE ZLIB::ZLIB PkgConfig::LZ4)
tesk_add_test(core_stream_file_tests
  CFile_test.cpp
)
