# The run in its literal order (pemarch_literal_run) and the program built on it
# (pemarch_literal), built only with the tests or the benchmarks.
if(NOT TARGET pemarch_literal)
  add_library(pemarch_literal_run STATIC ${PROJECT_SOURCE_DIR}/tests/support/literal_run.cpp)
  target_include_directories(pemarch_literal_run PUBLIC ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(pemarch_literal_run PUBLIC pemarch_driver)
  add_executable(pemarch_literal ${PROJECT_SOURCE_DIR}/tests/support/literal_main.cpp)
  target_link_libraries(pemarch_literal PRIVATE pemarch_literal_run)
endif()
