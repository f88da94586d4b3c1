# Text sources (target qel).
target_sources(qel PRIVATE
  CArguments.cpp CArguments.h
  CProfilerList.cpp CProfilerList.h
  CTextDecoder.cpp CTextDecoder.h
  CTextReader.cpp CTextReader.h
  CTextReaderLine.cpp CTextReaderLine.h
  CTextWriter.cpp CTextWriter.h
)
# The profiler list file lives at one fixed path in the build tree.
set_source_files_properties(CProfilerList.cpp TARGET_DIRECTORY qel PROPERTIES
  COMPILE_DEFINITIONS "TESK_PROFILER_LIST_PATH=\"${CMAKE_BINARY_DIR}/profiler-list.txt\"")
