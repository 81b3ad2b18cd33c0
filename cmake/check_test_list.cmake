# Fails when a test program that a CTest test runs whole (inside what it starts once: a keyring,
# a compositor) is also listed case by case: each such entry either only skips or runs its case a
# second time, outside what the case needs.
#   cmake -DCTEST_COMMAND=<ctest> -DBUILD_DIR=<build tree> -P cmake/check_test_list.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${CTEST_COMMAND} --test-dir ${BUILD_DIR} -N -V
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ctest -N failed (${result}): ${errors}")
endif()

# "<n>: Test command: <program> "<argument>"...", one line per test.
string(REGEX MATCHALL "[0-9]+: Test command: [^\n]*" commands "${listing}")
if(NOT commands)
  message(FATAL_ERROR "ctest -N -V listed no test command:\n${listing}")
endif()
set(whole "")
set(by_case "")
foreach(line ${commands})
  string(REGEX REPLACE "^[0-9]+: Test command: " "" command "${line}")
  string(REGEX MATCH "^[^ ]+" program "${command}")
  if(command MATCHES " \"--gtest_filter=")
    list(APPEND by_case ${program})
  else()
    # The program itself, and any program it starts (given as an argument).
    string(REGEX MATCHALL "\"[^\"]*\"" arguments "${command}")
    list(APPEND whole ${program})
    foreach(argument ${arguments})
      string(REGEX REPLACE "^\"(.*)\"$" "\\1" argument "${argument}")
      list(APPEND whole ${argument})
    endforeach()
  endif()
endforeach()
list(REMOVE_DUPLICATES by_case)
set(twice "")
foreach(program ${by_case})
  if(program IN_LIST whole)
    string(APPEND twice "\n  ${program}")
  endif()
endforeach()
if(twice)
  message(FATAL_ERROR "Run whole by one test and listed again case by case:${twice}")
endif()
