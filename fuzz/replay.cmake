# The fuzz targets as plain programs over the real libraries (fuzz/replay_main.cpp stands in for
# libFuzzer): each is a unit suite, which the test command builds and runs in its sanitizer
# build, over the target's seeds in fuzz/corpus/<name> and a fixed set of variants of each. The
# seeds themselves are written by fuzz_make_seeds (fuzz/make_seeds.cpp), built on demand only.
set(fuzz_dir ${PROJECT_SOURCE_DIR}/fuzz)
find_package(PkgConfig REQUIRED)
pkg_check_modules(FUZZ_REPLAY_GIO REQUIRED IMPORTED_TARGET gio-2.0)
set(fuzz_linux_internals ${PROJECT_SOURCE_DIR}/libs/lumenwick-linux/src/lumenwick/linux)
set(fuzz_shell_gtk_src ${PROJECT_SOURCE_DIR}/apps/desktop/shell/gtk/src/lumenwick/shell/gtk)

# lumenwick_fuzz_replay(<name> MUTATIONS <n> [SOURCES <sources...>] [INCLUDES <folders...>]
#                       DEPS <targets...>)
function(lumenwick_fuzz_replay name)
  cmake_parse_arguments(ARG "" "MUTATIONS" "SOURCES;INCLUDES;DEPS" ${ARGN})
  set(exe fuzz_replay_${name})
  add_executable(${exe} ${fuzz_dir}/${name}.cpp ${fuzz_dir}/replay_main.cpp ${ARG_SOURCES})
  target_include_directories(${exe} PRIVATE ${fuzz_dir} ${ARG_INCLUDES})
  target_link_libraries(${exe} PRIVATE ${ARG_DEPS} lumenwick_warnings)
  set_property(GLOBAL APPEND PROPERTY LUMENWICK_UNIT_TEST_TARGETS ${exe})
  add_test(NAME fuzz.${name} COMMAND ${exe} --mutations=${ARG_MUTATIONS} ${fuzz_dir}/corpus/${name})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS unit TIMEOUT 120)
endfunction()

lumenwick_fuzz_replay(json_reader MUTATIONS 300 DEPS lumenwick_core)
lumenwick_fuzz_replay(update_manifest MUTATIONS 100 DEPS lumenwick_shell_core)
lumenwick_fuzz_replay(minisign_signature MUTATIONS 300 DEPS lumenwick_shell_core)
lumenwick_fuzz_replay(package_survey MUTATIONS 100 DEPS lumenwick_shell_core)
lumenwick_fuzz_replay(bridge_message MUTATIONS 150 SOURCES ${fuzz_shell_gtk_src}/command_args.cpp
                      INCLUDES ${fuzz_shell_gtk_src} DEPS lumenwick_shell_core lumenwick_desktop_lib)
foreach(name_and_count window_identity:100 kwin_report:300 gnome_report:300)
  string(REPLACE ":" ";" name_and_count ${name_and_count})
  list(GET name_and_count 0 name)
  list(GET name_and_count 1 count)
  lumenwick_fuzz_replay(${name} MUTATIONS ${count} INCLUDES ${fuzz_linux_internals}
                        DEPS lumenwick_linux PkgConfig::FUZZ_REPLAY_GIO)
endforeach()
lumenwick_check_headers(fuzz_replay_kwin_report HEADERS ${fuzz_dir}/fuzz_input.h
                        ${fuzz_dir}/window_identity.h ${fuzz_dir}/desktop_report.h)

if(TARGET lumenwick_test_package_maker)
  add_executable(fuzz_make_seeds EXCLUDE_FROM_ALL ${fuzz_dir}/make_seeds.cpp)
  target_link_libraries(fuzz_make_seeds PRIVATE lumenwick_test_package_maker
                        nlohmann_json::nlohmann_json fmt::fmt PkgConfig::FUZZ_REPLAY_GIO
                        lumenwick_warnings)
endif()
