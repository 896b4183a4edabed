# Helpers that give the suite's deliverables their own file names.

# tovu_stamp(<target>...): the suite's file version (TOVU_FILE_VERSION)
# stamped into each program or library (cmake/TovuFileVersion.cmake).
function(tovu_stamp)
  if(COMMAND tovu_stamp_file_version)
    foreach(target IN LISTS ARGN)
      tovu_stamp_file_version(${target} ${TOVU_FILE_VERSION})
    endforeach()
  endif()
endfunction()

# tovu_program(<target> <file name> [STAMPED]): an executable installed flat
# under its system name, e.g. tovu_program(velmora Velmora.exe STAMPED);
# STAMPED gives it the suite's file version.
function(tovu_program target file_name)
  cmake_parse_arguments(P "STAMPED" "" "" ${ARGN})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME "${file_name}" SUFFIX "")
  install(TARGETS ${target} RUNTIME DESTINATION .)
  set_property(GLOBAL APPEND PROPERTY TOVU_INSTALLED_TARGETS ${target})
  if(P_STAMPED)
    tovu_stamp(${target})
  endif()
endfunction()

# tovu_library(<target> <file name> [STAMPED] [HIDDEN]): a shared object
# loaded by name, e.g. tovu_library(tallyx Tallyx.dll STAMPED HIDDEN).
# HIDDEN exports only what its C++ sources mark for export (common/export.h).
function(tovu_library target file_name)
  cmake_parse_arguments(L "STAMPED;HIDDEN" "" "" ${ARGN})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME "${file_name}" SUFFIX "")
  install(TARGETS ${target} LIBRARY DESTINATION . RUNTIME DESTINATION .)
  set_property(GLOBAL APPEND PROPERTY TOVU_INSTALLED_TARGETS ${target})
  if(L_HIDDEN)
    set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden
                          VISIBILITY_INLINES_HIDDEN ON)
  endif()
  if(L_STAMPED)
    tovu_stamp(${target})
  endif()
endfunction()

# tovu_installed(<target>...): other targets whose output `cmake --install`
# needs (generated files installed with install(FILES)).
function(tovu_installed)
  set_property(GLOBAL APPEND PROPERTY TOVU_INSTALLED_TARGETS ${ARGN})
endfunction()

# The environment of tests that show web views under Xvfb: no GPU, no
# compositing.
set(TOVU_GUI_TEST_ENV "WEBKIT_DISABLE_COMPOSITING_MODE=1;LIBGL_ALWAYS_SOFTWARE=1")

# tovu_test(<target> LABEL <unit|integration|gui> SOURCES ... LIBS ...
#           [NO_LEAK_CHECK] [GUI_ENV] [HUB_PROCESSES] [ENV <name=value>...]):
# one test program, run by CTest in a fresh hermetic home (see tests/support).
#   NO_LEAK_CHECK  no leak report in sanitizer builds (programs that end
#                  children or libraries that keep their own caches)
#   GUI_ENV        TOVU_GUI_TEST_ENV, and NO_LEAK_CHECK
#   HUB_PROCESSES  never at the same time as another test that starts or
#                  ends the suite's programs by name, user-wide
#   ENV            further environment entries
function(tovu_test target)
  cmake_parse_arguments(T "NO_LEAK_CHECK;GUI_ENV;HUB_PROCESSES" "LABEL;TIMEOUT" "SOURCES;LIBS;ENV"
                        ${ARGN})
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
  set(env "")
  if(TOVU_SANITIZE)
    # A program that exports its symbols to a module it loads lends the web
    # engine its shared-pointer code: the vptr check then misreads the
    # engine's objects (scripts/ubsan.supp).
    list(APPEND env "UBSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/scripts/ubsan.supp")
  endif()
  if(T_NO_LEAK_CHECK OR T_GUI_ENV)
    list(APPEND env "ASAN_OPTIONS=detect_leaks=0")
  endif()
  if(T_GUI_ENV)
    list(APPEND env ${TOVU_GUI_TEST_ENV})
  endif()
  list(APPEND env ${T_ENV})
  if(env)
    set_tests_properties(${target} PROPERTIES ENVIRONMENT "${env}")
  endif()
  if(T_HUB_PROCESSES)
    set_tests_properties(${target} PROPERTIES RESOURCE_LOCK hub_processes)
  endif()
endfunction()
