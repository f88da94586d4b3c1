# Stream and file sources (target qel).
target_sources(qel PRIVATE
  CByteBuffer.cpp CByteBuffer.h
  CCompressedData.cpp
  CFileBase.cpp CFileBase.h
  CFileReader.cpp CFileReader.h
  CFileWriter.cpp CFileWriter.h
  CMemoryReader.cpp CMemoryReader.h
  COutputBufStream.cpp COutputBufStream.h
  CStream.cpp CStream.h
  CWriteSeqBuffer.cpp CWriteSeqBuffer.h
  CZipStream.cpp CZipStream.h
)

# Compressed data blocks: zlib and LZ4 from the system.
# Global, so that tests and tools can call them directly too.
find_package(ZLIB REQUIRED)
set_target_properties(ZLIB::ZLIB PROPERTIES IMPORTED_GLOBAL TRUE)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET GLOBAL liblz4)
target_link_libraries(qel PUBLIC ZLIB::ZLIB PRIVATE PkgConfig::LZ4)
