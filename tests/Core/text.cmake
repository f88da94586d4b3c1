# Text tests.
tesk_add_test(core_text_tests
  CTextWriter_test.cpp
  CTextReader_test.cpp
  CTextReaderLine_test.cpp
  CCSVTable_test.cpp
  CProfilerList_test.cpp
  CArguments_test.cpp
)
