# Application sources (target qel).
target_sources(qel PRIVATE
  CAppData.cpp CAppData.h
  CApplication.cpp CApplication.h
  CDataSet.cpp CDataSet.h
  CResourceReader.cpp CResourceReader.h
  CSystem.cpp CSystem.h
)

# The start-up object of plug-in modules: not part of qel, so that programs
# that link the framework start nothing by themselves.
add_library(qel_startup STATIC CAppStartup.cpp)
tesk_target_defaults(qel_startup)
target_include_directories(qel_startup PRIVATE ${CMAKE_SOURCE_DIR}/Sources ${CMAKE_SOURCE_DIR})

# tesk_add_framework_module(<target> <sources...>)
#   A loadable module (shared object) that holds the whole framework, the
#   embedded resources and the start-up object. The start-up object is linked
#   after the framework, so that its static is constructed after every other
#   and destroyed first; the framework's symbols stay local to the module.
function(tesk_add_framework_module target)
  add_library(${target} MODULE ${ARGN})
  tesk_target_defaults(${target})
  target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel,qel_startup>" qel_resources)
  target_link_options(${target} PRIVATE "LINKER:--exclude-libs,ALL" "LINKER:-Bsymbolic")
endfunction()
