# pemarch --help names the README of the running program: the source tree's for the build tree's
# program; the installed one for an installed program, also once its prefix has been moved; a
# description for a copy of the program that has neither beside it.
file(REMOVE_RECURSE ${WORK_DIR})
function(readme_named program expected)
  execute_process(COMMAND ${program} --help RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${program} --help failed (${status}): ${err}")
  endif()
  string(REGEX MATCH "every message: [^\n]*\n" line "${out}")
  if(NOT line STREQUAL "every message: ${expected}.\n")
    message(FATAL_ERROR "${program} --help names\n  ${line}expected\n  ${expected}")
  endif()
endfunction()

readme_named(${PROGRAM} ${SOURCE_DIR}/README.md)

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "install failed: ${err}")
endif()
readme_named(${WORK_DIR}/prefix/bin/pemarch ${WORK_DIR}/prefix/share/doc/pemarch/README.md)
file(RENAME ${WORK_DIR}/prefix ${WORK_DIR}/moved)
readme_named(${WORK_DIR}/moved/bin/pemarch ${WORK_DIR}/moved/share/doc/pemarch/README.md)
# The installed README gone: nothing beside the program names one.
file(REMOVE ${WORK_DIR}/moved/share/doc/pemarch/README.md)
readme_named(${WORK_DIR}/moved/bin/pemarch "README.md of pemarch's source (not found beside this program)")
file(REMOVE_RECURSE ${WORK_DIR})
