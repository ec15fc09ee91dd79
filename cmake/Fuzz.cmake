# libFuzzer targets: fuzz/*_fuzz.cpp, one program each. Each is also a test
# that fuzzes for PAKWRIGHT_FUZZ_SECONDS, starting from the seed corpus in
# fuzz/corpus/<target>; what it finds on the way goes into the build folder,
# never into the repository's corpus. A crash or a broken property fails the
# test and leaves the input in <build>/fuzz-artifacts.
set(PAKWRIGHT_FUZZ_SECONDS "30" CACHE STRING "How long each fuzz test runs, in seconds")

add_library(pakwright_fuzz_host OBJECT ${PROJECT_SOURCE_DIR}/installer/settings/build_settings.cpp)
target_compile_definitions(pakwright_fuzz_host PRIVATE "MOD_SERVER_HOST=\"localhost\""
                           "PAKWRIGHT_DOWNLOADS_AT_ONCE=${PAKWRIGHT_DOWNLOADS_AT_ONCE}")
target_include_directories(pakwright_fuzz_host PRIVATE ${PROJECT_SOURCE_DIR}/installer)

file(GLOB FUZZ_TARGETS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz-artifacts)
foreach(source ${FUZZ_TARGETS})
  get_filename_component(target ${source} NAME_WE)
  add_executable(${target} ${source} $<TARGET_OBJECTS:pakwright_fuzz_host>)
  # Debian's libFuzzer runtime is built against libstdc++; the code under
  # test uses libc++ (libstdc++ 12 has no std::expected for clang 16). The
  # two live side by side in their own namespaces. The runtime comes last on
  # the link line, so libstdc++ must be kept even where nothing before it
  # needs it.
  target_link_libraries(${target} PRIVATE pakwright_core
                        "-Wl,--push-state,--no-as-needed,-lstdc++,--pop-state")
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)

  set(found ${CMAKE_BINARY_DIR}/fuzz-corpus/${target})
  file(MAKE_DIRECTORY ${found})
  add_test(NAME ${target}
           COMMAND ${target} -max_total_time=${PAKWRIGHT_FUZZ_SECONDS} -timeout=20
                   -rss_limit_mb=2048 -print_final_stats=1
                   -artifact_prefix=${CMAKE_BINARY_DIR}/fuzz-artifacts/${target}-
                   ${found} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${target})
  set_tests_properties(${target} PROPERTIES TIMEOUT 300)
endforeach()
