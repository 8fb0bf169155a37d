# Installs the build in BUILD_DIR into a temporary prefix, builds the consumer project in
# SOURCE_DIR against it, runs it on INPUT and checks its output.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
# The installed headers are the public ones only, and include nothing from the source tree.
file(GLOB_RECURSE installed RELATIVE ${prefix}/include ${prefix}/include/*)
if(NOT installed STREQUAL "pemarch/band.hpp;pemarch/loss_at.hpp;pemarch/pemarch.hpp;pemarch/section.hpp")
  message(FATAL_ERROR "installed headers: ${installed}")
endif()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/consumer ${INPUT})
# The loss at depth point 120 and range step 4000 of the reference case, as its loss.out has it.
set(expected "73.016489182015803\ngrid: depth_points is 2; at least 3 depth points are needed\nband of 2: 73.016489182015803\n")
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "consumer printed:\n${output}\nexpected:\n${expected}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
