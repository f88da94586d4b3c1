# tesk_compile_description(<var> SOURCE <file.xml> SYMBOL <c-name> [OUTPUT_DIR <dir>])
#   Compiles a description source (and the files it includes) with
#   tesk-desccompiler into <dir>/<SYMBOL>.bin and <dir>/<SYMBOL>.cpp, which
#   defines `const unsigned char <SYMBOL>[]`: the resource blob (u32 size, then
#   the compiled bytes). Sets <var> to the generated .cpp; adding it to a target
#   embeds the blob. Call it from the directory of the target that uses it.
#   <dir> defaults to ${CMAKE_CURRENT_BINARY_DIR}/descriptions.
function(tesk_compile_description var)
  cmake_parse_arguments(ARG "" "SOURCE;SYMBOL;OUTPUT_DIR" "" ${ARGN})
  if(NOT ARG_SOURCE OR NOT ARG_SYMBOL)
    message(FATAL_ERROR "tesk_compile_description: SOURCE and SYMBOL are required")
  endif()
  get_filename_component(src "${ARG_SOURCE}" ABSOLUTE)
  if(ARG_OUTPUT_DIR)
    set(dir "${ARG_OUTPUT_DIR}")
  else()
    set(dir "${CMAKE_CURRENT_BINARY_DIR}/descriptions")
  endif()
  set(bin "${dir}/${ARG_SYMBOL}.bin")
  set(cpp "${dir}/${ARG_SYMBOL}.cpp")
  set(dep "${dir}/${ARG_SYMBOL}.d")
  file(MAKE_DIRECTORY "${dir}")
  add_custom_command(
    OUTPUT "${bin}" "${cpp}"
    COMMAND tesk-desccompiler "${src}" -o "${bin}" --cpp "${cpp}" --symbol "${ARG_SYMBOL}" --depfile "${dep}"
    DEPENDS tesk-desccompiler "${src}"
    DEPFILE "${dep}"
    COMMENT "Compiling description ${ARG_SOURCE}"
    VERBATIM)
  # A data array: compiled alone, without the precompiled headers of the target it joins.
  set_source_files_properties("${cpp}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
  set(${var} "${cpp}" PARENT_SCOPE)
endfunction()
