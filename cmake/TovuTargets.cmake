# Helpers that give the suite's deliverables their own file names.

# tovu_program(<target> <file name>): an executable installed flat under its
# system name, e.g. tovu_program(velmora Velmora.exe).
function(tovu_program target file_name)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME "${file_name}" SUFFIX "")
  install(TARGETS ${target} RUNTIME DESTINATION .)
  set_property(GLOBAL APPEND PROPERTY TOVU_INSTALLED_TARGETS ${target})
endfunction()

# tovu_library(<target> <file name>): a shared object loaded by name, e.g.
# tovu_library(tallyx Tallyx.dll).
function(tovu_library target file_name)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME "${file_name}" SUFFIX "")
  install(TARGETS ${target} LIBRARY DESTINATION . RUNTIME DESTINATION .)
  set_property(GLOBAL APPEND PROPERTY TOVU_INSTALLED_TARGETS ${target})
endfunction()

# tovu_installed(<target>...): other targets whose output `cmake --install`
# needs (generated files installed with install(FILES)).
function(tovu_installed)
  set_property(GLOBAL APPEND PROPERTY TOVU_INSTALLED_TARGETS ${ARGN})
endfunction()

# tovu_test(<target> LABEL <unit|integration|gui> SOURCES ... LIBS ...):
# one test program, run by CTest in a fresh hermetic home (see tests/support).
function(tovu_test target)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} tovu_test_main GTest::gtest GTest::gmock)
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT})
endfunction()
