# Shared build settings for every Lumenwick target.

add_library(lumenwick_warnings INTERFACE)
target_compile_options(lumenwick_warnings INTERFACE -Wall -Wextra -Wpedantic)

# Every target compiles and links with -pthread. The GLib, GTK and WebKitGTK flags bring it, and
# it defines _REENTRANT, which glibc's headers read: with it everywhere, one precompiled header
# serves every target.
add_compile_options(-pthread)
add_link_options(-pthread)

# A faster linker than the default (bfd): the test programs are large and many.
if(LUMENWICK_FAST_LINKER)
  find_program(LUMENWICK_LLD NAMES ld.lld)
  if(LUMENWICK_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

if(LUMENWICK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(LUMENWICK_FUZZ)
  # libstdc++ 12 hides std::expected behind the C++20 concepts feature level that g++ reports;
  # clang still reports the older level although it compiles <expected> fine.
  add_compile_options(-Wno-macro-redefined -D__cpp_concepts=202002L
                      -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# The presets build each target in unity batches (CMAKE_UNITY_BUILD, eight sources to a batch):
# the headers a batch shares are parsed once for it, which takes the clean build's compiling to
# about a third. So sources of one target must not define the same name in their anonymous
# namespaces; a name several of them need lives in a header of the target's own.
#
# Precompiled headers: the heavy headers most sources include, parsed once per build instead of
# once per source. Two sets, each built by a target of its own and reused by every target of its
# kind: "lib" (the standard library's heavy headers, fmt, nlohmann json) for the libraries, "test"
# (the same and GoogleTest, GoogleMock) for the test programs and their support. GCC uses a
# precompiled header only when the flags that shape it match (it then says nothing; otherwise
# -Winvalid-pch, which CMake adds, says why it was not used). -DLUMENWICK_PCH=ON turns them on
# (see the option for why they are off); a source must include what it uses either way.
set(LUMENWICK_PCH_LIB_HEADERS
    <algorithm> <array> <atomic> <charconv> <chrono> <condition_variable> <cstddef> <cstdint>
    <cstdio> <cstdlib> <cstring> <exception> <expected> <filesystem> <fstream> <functional>
    <future> <limits> <map> <memory> <mutex> <optional> <set> <span> <string> <string_view>
    <system_error> <thread> <type_traits> <utility> <variant> <vector>
    <fmt/format.h> <nlohmann/json.hpp>)
set(LUMENWICK_PCH_TEST_HEADERS ${LUMENWICK_PCH_LIB_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)

# lumenwick_define_precompiled_headers(): the targets that build the two sets (call once, after
# the packages are found and before any target that uses them).
function(lumenwick_define_precompiled_headers)
  if(NOT LUMENWICK_PCH)
    return()
  endif()
  set(empty ${CMAKE_BINARY_DIR}/precompiled/empty.cpp)
  file(CONFIGURE OUTPUT ${empty} CONTENT "// Only here to build the precompiled headers.\n")
  set(kinds lib)
  if(LUMENWICK_TESTS)
    list(APPEND kinds test)
  endif()
  foreach(kind ${kinds})
    set(owner lumenwick_pch_${kind})
    add_library(${owner} STATIC EXCLUDE_FROM_ALL ${empty})
    # The same usage requirements as the targets that reuse it (fmt's FMT_SHARED above all).
    target_link_libraries(${owner} PRIVATE nlohmann_json::nlohmann_json fmt::fmt lumenwick_warnings)
    if(kind STREQUAL "test")
      target_link_libraries(${owner} PRIVATE GTest::gtest GTest::gmock)
      target_precompile_headers(${owner} PRIVATE ${LUMENWICK_PCH_TEST_HEADERS})
    else()
      target_precompile_headers(${owner} PRIVATE ${LUMENWICK_PCH_LIB_HEADERS})
    endif()
  endforeach()
endfunction()

# lumenwick_use_precompiled_headers(<target> lib|test)
function(lumenwick_use_precompiled_headers target kind)
  if(LUMENWICK_PCH)
    target_precompile_headers(${target} REUSE_FROM lumenwick_pch_${kind})
  endif()
endfunction()

# Every header compiles on its own: for each header, a generated source that includes it (twice,
# so that a header without its include guard fails too) is compiled with the flags, definitions
# and include paths of the target whose sources use the header, one source per header and no
# unity batches, so nothing that another header of a batch brought in can hide a missing include.
# The objects are part of the default build where the suites are built (the target
# lumenwick_header_checks); configuring names the headers of the source folders that no call
# checks.
add_custom_target(lumenwick_header_checks ALL)

# lumenwick_check_headers(<target> [FOLDERS <folders...>] [HEADERS <files...>])
# Checks the headers below each folder (recursively) and the files named, with <target>'s compile
# settings. A header already checked with another target is not checked again.
function(lumenwick_check_headers target)
  # A check like the suites: built where they are.
  if(NOT LUMENWICK_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "FOLDERS;HEADERS" ${ARGN})
  set(headers ${ARG_HEADERS})
  foreach(folder ${ARG_FOLDERS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${folder}/*.h ${folder}/*.hpp)
    list(APPEND headers ${found})
  endforeach()
  get_property(checked GLOBAL PROPERTY LUMENWICK_CHECKED_HEADERS)
  set(sources "")
  foreach(header ${headers})
    if(header IN_LIST checked)
      continue()
    endif()
    set_property(GLOBAL APPEND PROPERTY LUMENWICK_CHECKED_HEADERS ${header})
    file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${header})
    set(source ${CMAKE_BINARY_DIR}/header_checks/${name}.cpp)
    # Rewritten only when it changes, so a new configure compiles nothing again.
    file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${header}\"\n#include \"${header}\"\n" @ONLY)
    list(APPEND sources ${source})
  endforeach()
  if(NOT sources)
    return()
  endif()
  set(check ${target}_header_check)
  add_library(${check} OBJECT ${sources})
  # The compile settings <target> has, its private ones and those of what it links included.
  target_include_directories(${check} PRIVATE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${check} PRIVATE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
  target_compile_options(${check} PRIVATE $<TARGET_PROPERTY:${target},COMPILE_OPTIONS>)
  # A header alone generates almost no code: no optimiser, no debug information, no batches.
  target_compile_options(${check} PRIVATE -O0 -g0)
  set_target_properties(${check} PROPERTIES UNITY_BUILD OFF)
  add_dependencies(lumenwick_header_checks ${check})
endfunction()

# lumenwick_report_unchecked_headers(<folders...>): stops the configuration when a header below
# the folders is checked by no call of lumenwick_check_headers (call once, after every target).
function(lumenwick_report_unchecked_headers)
  get_property(checked GLOBAL PROPERTY LUMENWICK_CHECKED_HEADERS)
  set(unchecked "")
  foreach(folder ${ARGN})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${folder}/*.h ${folder}/*.hpp)
    foreach(header ${found})
      if(NOT header IN_LIST checked)
        file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${header})
        string(APPEND unchecked "\n  ${name}")
      endif()
    endforeach()
  endforeach()
  if(unchecked)
    message(FATAL_ERROR "These headers are compiled on their own by no target "
                        "(lumenwick_check_headers):${unchecked}")
  endif()
endfunction()

# Every source of the libraries compiles on its own too, outside its unity batch, where the
# presets build in batches: with LUMENWICK_SOURCE_CHECKS, each is compiled once more by itself,
# syntax only (parsed and checked, no code generated), with its target's settings (the target
# lumenwick_source_checks, part of the default build). A source's check includes its own header
# (the header of the same path below include/ or src/) first, which checks that header too.
if(LUMENWICK_SOURCE_CHECKS)
  add_custom_target(lumenwick_source_checks ALL)
endif()

# lumenwick_own_source(<var> <dir> <header>): the source of <header>'s own path (include/x/y.h or
# src/x/y.h to src/x/y.cpp), or empty.
function(lumenwick_own_source var dir header)
  file(RELATIVE_PATH name ${dir} ${header})
  string(REGEX REPLACE "^(include|src)/" "" name ${name})
  string(REGEX REPLACE "\\.h(pp)?$" ".cpp" name ${name})
  set(${var} "" PARENT_SCOPE)
  if(EXISTS ${dir}/src/${name})
    set(${var} ${dir}/src/${name} PARENT_SCOPE)
  endif()
endfunction()

# lumenwick_check_sources(<target>): the check of <target>'s sources (called at the end of the
# folder that defines the target, once every source, generated headers included, is added). The
# target's property LUMENWICK_OWN_HEADERS lists "<source>|<header>" pairs.
function(lumenwick_check_sources target)
  get_target_property(all_sources ${target} SOURCES)
  get_target_property(own_headers ${target} LUMENWICK_OWN_HEADERS)
  set(sources "")
  foreach(source ${all_sources})
    get_source_file_property(generated ${source} GENERATED)
    if(source MATCHES "\\.cpp$" AND NOT generated)
      set(first "")
      foreach(pair ${own_headers})
        string(FIND "${pair}" "${source}|" at)
        if(at EQUAL 0)
          string(LENGTH "${source}|" skip)
          string(SUBSTRING "${pair}" ${skip} -1 header)
          set(first "#include \"${header}\"\n")
        endif()
      endforeach()
      file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${source})
      set(check_source ${CMAKE_BINARY_DIR}/source_checks/${name})
      file(CONFIGURE OUTPUT ${check_source} CONTENT "${first}#include \"${source}\"\n" @ONLY)
      list(APPEND sources ${check_source})
    elseif(source MATCHES "\\.h$" AND generated)
      # A generated header stays a source of the check, so that it is generated first.
      list(APPEND sources ${source})
    endif()
  endforeach()
  set(check ${target}_source_check)
  add_library(${check} OBJECT ${sources})
  target_include_directories(${check} PRIVATE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${check} PRIVATE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
  target_compile_options(${check} PRIVATE $<TARGET_PROPERTY:${target},COMPILE_OPTIONS>)
  set_target_properties(${check} PROPERTIES UNITY_BUILD OFF
                        CXX_COMPILER_LAUNCHER ${PROJECT_SOURCE_DIR}/cmake/syntax_only.sh)
  add_dependencies(lumenwick_source_checks ${check})
endfunction()

# lumenwick_add_library(<name> <dir> DEPS <targets...>)
# Every .cpp below <dir>/src is a source; <dir>/include is the public include root. Headers that
# only the library's own sources use stay beside them in <dir>/src.
function(lumenwick_add_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/src/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${dir}/include)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE lumenwick_warnings)
  lumenwick_use_precompiled_headers(${name} lib)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${dir}/include/*.h ${dir}/src/*.h)
  if(LUMENWICK_SOURCE_CHECKS)
    # A header with a source of its own is checked first thing in that source's check.
    set(alone "")
    foreach(header ${headers})
      lumenwick_own_source(own ${dir} ${header})
      if(own)
        set_property(TARGET ${name} APPEND PROPERTY LUMENWICK_OWN_HEADERS "${own}|${header}")
        set_property(GLOBAL APPEND PROPERTY LUMENWICK_CHECKED_HEADERS ${header})
      else()
        list(APPEND alone ${header})
      endif()
    endforeach()
    set(headers ${alone})
    # (A deferred call reads its arguments when it runs: the name goes in now.)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL lumenwick_check_sources [[${name}]])")
  endif()
  lumenwick_check_headers(${name} HEADERS ${headers})
endfunction()

# lumenwick_add_tests(<prefix> <dir> [WHOLE [EACH <folders...>]] [OWN <folders...>]
#                     [LABEL <label>] DEPS <targets...>)
# Each folder below <dir> becomes one GoogleTest executable; its cases are registered with CTest,
# or, with WHOLE, the executable is one CTest test, so that its cases share what it starts once
# (a display, a bus). The folders named after EACH keep one CTest test per case. The programs of
# the folders named after OWN are built but not registered: the caller adds the one CTest test
# that runs each (inside what it needs, a keyring or a compositor), so no case is listed twice.
function(lumenwick_add_tests prefix dir)
  cmake_parse_arguments(ARG "WHOLE" "LABEL" "DEPS;EACH;OWN" ${ARGN})
  file(GLOB areas LIST_DIRECTORIES true CONFIGURE_DEPENDS ${dir}/*)
  foreach(area ${areas})
    if(NOT IS_DIRECTORY ${area})
      continue()
    endif()
    get_filename_component(area_name ${area} NAME)
    if(area_name STREQUAL "support")
      continue()
    endif()
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${area}/*.cpp)
    if(NOT tests)
      continue()
    endif()
    set(exe ${prefix}_${area_name}_tests)
    add_executable(${exe} ${tests})
    target_link_libraries(${exe} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main lumenwick_warnings)
    set(label unit)
    if(ARG_LABEL)
      set(label ${ARG_LABEL})
    endif()
    lumenwick_use_precompiled_headers(${exe} test)
    lumenwick_check_headers(${exe} FOLDERS ${area})
    # The unit suites are what the sanitizer build builds (the target lumenwick_unit_tests).
    if(label STREQUAL "unit")
      set_property(GLOBAL APPEND PROPERTY LUMENWICK_UNIT_TEST_TARGETS ${exe})
      if(NOT LUMENWICK_UNIT_TESTS)
        # Still a target, so that what configures it stays valid; neither built nor registered.
        set_target_properties(${exe} PROPERTIES EXCLUDE_FROM_ALL ON)
        continue()
      endif()
    endif()
    if(area_name IN_LIST ARG_OWN)
      continue()
    endif()
    if(ARG_WHOLE AND NOT area_name IN_LIST ARG_EACH)
      add_test(NAME ${exe} COMMAND ${exe} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      set_tests_properties(${exe} PROPERTIES LABELS ${label} TIMEOUT 600)
    else()
      gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${label}
                           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    endif()
  endforeach()
endfunction()

# lumenwick_remove_sources(<target> <sources...>): takes sources that a folder's glob gave a
# target out of it again (a source that several targets share goes into a library of its own).
function(lumenwick_remove_sources target)
  get_target_property(sources ${target} SOURCES)
  list(REMOVE_ITEM sources ${ARGN})
  set_property(TARGET ${target} PROPERTY SOURCES ${sources})
endfunction()

# lumenwick_add_unit_tests_target(): the target lumenwick_unit_tests, which builds every unit
# suite and what it links or runs, and nothing else (call once, after every suite is added).
function(lumenwick_add_unit_tests_target)
  get_property(targets GLOBAL PROPERTY LUMENWICK_UNIT_TEST_TARGETS)
  add_custom_target(lumenwick_unit_tests)
  if(targets)
    add_dependencies(lumenwick_unit_tests ${targets})
  endif()
endfunction()
