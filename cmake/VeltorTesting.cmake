find_package(GTest REQUIRED)

# Cross trees (cmake/toolchain-aarch64-linux-gnu.cmake) run their test
# programs under CMAKE_CROSSCOMPILING_EMULATOR. A test that starts another
# program of the tree puts VELTOR_TEST_RUNNER (shell words ending in a space,
# empty in a native tree) in front of its command line, and emulated tests
# get a longer time limit.
set(VELTOR_TEST_RUNNER "")
set(VELTOR_TEST_TIMEOUT 300)
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    string(APPEND VELTOR_TEST_RUNNER "'${word}' ")
  endforeach()
  set(VELTOR_TEST_TIMEOUT 1200)
endif()

# veltor_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...])
# One GoogleTest executable, registered with CTest as one test.
# LABELS "tsan" also builds it in the ThreadSanitizer tree (target tsan_tests).
function(veltor_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  veltor_target_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${VELTOR_TEST_TIMEOUT} LABELS "unit;${ARG_LABELS}")
  set_property(GLOBAL APPEND PROPERTY VELTOR_TEST_TARGETS ${name})
  if("tsan" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY VELTOR_TSAN_TARGETS ${name})
  endif()
endfunction()

# veltor_add_fuzzer(<name> SOURCES ... [LIBS ...] CORPUS <dir>)
# A libFuzzer target (VELTOR_BUILD_FUZZ, clang). In every build tree the same
# entry point is also linked into a replay program that runs the seed corpus
# as a normal test.
function(veltor_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name}_replay ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz_replay_main.cpp)
  target_link_libraries(${name}_replay PRIVATE ${ARG_LIBS})
  target_include_directories(${name}_replay PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  veltor_target_warnings(${name}_replay)
  add_test(NAME ${name}_corpus COMMAND ${name}_replay ${ARG_CORPUS})
  set_tests_properties(${name}_corpus PROPERTIES TIMEOUT ${VELTOR_TEST_TIMEOUT} LABELS "unit;corpus")
  set_property(GLOBAL APPEND PROPERTY VELTOR_TEST_TARGETS ${name}_replay)
  if(VELTOR_BUILD_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    set_property(GLOBAL APPEND PROPERTY VELTOR_FUZZ_TARGETS ${name})
    set_property(GLOBAL APPEND PROPERTY VELTOR_FUZZ_CORPORA "${name}=${ARG_CORPUS}")
  endif()
endfunction()

# veltor_skip_under_emulation(<test> REASON <text> CASES <gtest pattern>...)
# In a tree whose tests run under an emulator, leaves the given GoogleTest
# cases of <test> out (a negative GTEST_FILTER). Only for cases that measure
# real elapsed time an emulated program cannot keep up with; the reason is
# printed at configure time so the exclusion stays visible.
function(veltor_skip_under_emulation test)
  cmake_parse_arguments(ARG "" "REASON" "CASES" ${ARGN})
  if(NOT (CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR))
    return()
  endif()
  if(NOT ARG_REASON OR NOT ARG_CASES)
    message(FATAL_ERROR "veltor_skip_under_emulation(${test}) needs REASON and CASES")
  endif()
  list(JOIN ARG_CASES ":" cases)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=-${cases}")
  set_property(TEST ${test} APPEND PROPERTY LABELS emulation_skips)
  message(STATUS "Under emulation ${test} leaves out ${cases}: ${ARG_REASON}")
endfunction()
