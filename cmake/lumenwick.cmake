# Shared build settings for every Lumenwick target.

add_library(lumenwick_warnings INTERFACE)
target_compile_options(lumenwick_warnings INTERFACE -Wall -Wextra -Wpedantic)

if(LUMENWICK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(LUMENWICK_FUZZ)
  # libstdc++ 12 hides std::expected behind the C++20 concepts feature level that g++ reports;
  # clang still reports the older level although it compiles <expected> fine.
  add_compile_options(-Wno-macro-redefined -D__cpp_concepts=202002L
                      -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# lumenwick_add_library(<name> <dir> DEPS <targets...>)
# Every .cpp below <dir>/src is a source; <dir>/include is the public include root. Headers that
# only the library's own sources use stay beside them in <dir>/src.
function(lumenwick_add_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/src/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${dir}/include)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE lumenwick_warnings)
endfunction()

# lumenwick_add_tests(<dir> [WHOLE] DEPS <targets...>)
# Each folder below <dir> becomes one GoogleTest executable; its cases are registered with CTest,
# or, with WHOLE, the executable is one CTest test, so that its cases share what it starts once
# (a display, a bus).
function(lumenwick_add_tests prefix dir)
  cmake_parse_arguments(ARG "WHOLE" "LABEL" "DEPS" ${ARGN})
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
    if(ARG_WHOLE)
      add_test(NAME ${exe} COMMAND ${exe} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      set_tests_properties(${exe} PROPERTIES LABELS ${label} TIMEOUT 600)
    else()
      gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${label}
                           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    endif()
  endforeach()
endfunction()
