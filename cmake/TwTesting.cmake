# tw_add_test(NAME SOURCES... LIBS ... [LABELS ...]): one GoogleTest executable registered
# with ctest. Every test gets exactly one of the labels `fast` and `slow`: `slow` when LABELS
# names it (executables whose cases take seconds), else `fast`, the set to run while working
# (ctest -L fast). Other labels say what a test needs or exercises: `crash` (killed writers,
# failing writes, play-back), `fixtures` (reads ../shared), `demo` (the Qt demo).
# Not built in a fuzz build (TW_FUZZ), which builds only the fuzz targets.
set(TW_TEST_LABELS fast slow crash fixtures demo)
function(tw_test_labels out)
  set(labels ${ARGN})
  foreach(label IN LISTS labels)
    if(NOT label IN_LIST TW_TEST_LABELS)
      message(FATAL_ERROR "unknown test label ${label} (known: ${TW_TEST_LABELS})")
    endif()
  endforeach()
  if(fast IN_LIST labels AND slow IN_LIST labels)
    message(FATAL_ERROR "a test is fast or slow, not both: ${labels}")
  endif()
  if(NOT slow IN_LIST labels AND NOT fast IN_LIST labels)
    list(APPEND labels fast)
  endif()
  set(${out} ${labels} PARENT_SCOPE)
endfunction()

function(tw_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(TW_FUZZ)
    return()
  endif()
  tw_test_labels(labels ${T_LABELS})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TW_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TW_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS PROPERTIES TIMEOUT 900)
  # The labels are set by a script of our own that ctest reads after the discovered
  # tests: a list passed through gtest_discover_tests' PROPERTIES comes apart.
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${script} "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# tw_add_fuzzer(NAME SOURCES... LIBS ...): a libFuzzer target, only in a fuzz build (clang).
# Names have one form, <test folder>_<what it feeds>_fuzzer; its seeds are in
# tests/fuzz-seeds/<name>.
function(tw_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT name MATCHES "^[a-z]+_[a-z0-9_]+_fuzzer$")
    message(FATAL_ERROR "fuzz target ${name}: name it <test folder>_<what it feeds>_fuzzer")
  endif()
  if(NOT TW_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  # scripts/test.sh runs every executable in this folder for a short, fixed time.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

include(GoogleTest OPTIONAL)
