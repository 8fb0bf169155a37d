# Installs the build in BUILD_DIR into a temporary prefix under WORK_DIR and uses it from there as a
# user would: the module imported with PYTHONPATH=PREFIX/lib/python3/dist-packages (from the
# prefix, not the build tree), and the installed pemarch-plot drawing the reference run in DATA_DIR.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/pictures)
set(prefix ${WORK_DIR}/prefix)
function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
set(site ${prefix}/lib/python3/dist-packages)
run(${CMAKE_COMMAND} -E env PYTHONPATH=${site} /usr/bin/python3 -c
    "import os, pemarch, numpy as np\nassert os.path.realpath(pemarch.__file__).startswith(os.path.realpath('${site}') + '/'), pemarch.__file__\nm = pemarch.Model(pemarch.read_input('${DATA_DIR}/input.inp'))\nprint(pemarch.__version__, repr(float(m.loss()[119, 3999])))")
if(NOT output STREQUAL "${VERSION} 73.0164891820158\n")
  message(FATAL_ERROR "the installed module printed: ${output}")
endif()

# pemarch-plot is an executable of the prefix's bin and runs from any directory.
if(NOT EXISTS ${prefix}/bin/pemarch-plot)
  message(FATAL_ERROR "cmake --install wrote no ${prefix}/bin/pemarch-plot")
endif()
run(${prefix}/bin/pemarch-plot --help)
if(NOT output MATCHES "^usage: pemarch-plot")
  message(FATAL_ERROR "pemarch-plot --help printed: ${output}")
endif()
run(${CMAKE_COMMAND} -E env MPLBACKEND=Agg ${prefix}/bin/pemarch-plot --dir ${DATA_DIR} --output-dir pictures)
foreach(picture loss.png checks.png)
  if(NOT EXISTS ${WORK_DIR}/pictures/${picture})
    message(FATAL_ERROR "pemarch-plot wrote no ${picture}: ${output}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
