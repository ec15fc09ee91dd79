# Unit tests: installer/*/*_test.cpp in one GoogleTest binary per build.
file(GLOB TEST_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/installer/*/*_test.cpp)
if(WIN32)
  list(FILTER TEST_SOURCES EXCLUDE REGEX "_posix_test\\.cpp$")
else()
  list(FILTER TEST_SOURCES EXCLUDE REGEX "_windows_test\\.cpp$")
endif()

if(WIN32)
  # Debian ships GoogleTest as sources; build them with the cross compiler.
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(GTEST_LIBS gtest gtest_main)
else()
  find_package(GTest REQUIRED)
  set(GTEST_LIBS GTest::gtest GTest::gtest_main)
endif()

# Tests and test tools see the loopback test server as the mod server.
add_library(pakwright_test_host OBJECT ${PROJECT_SOURCE_DIR}/installer/settings/build_settings.cpp)
target_compile_definitions(pakwright_test_host
                           PRIVATE "MOD_SERVER_HOST=\"localhost:${PAKWRIGHT_TEST_PORT}\""
                                   "PAKWRIGHT_DOWNLOADS_AT_ONCE=${PAKWRIGHT_DOWNLOADS_AT_ONCE}")
target_include_directories(pakwright_test_host PRIVATE ${PROJECT_SOURCE_DIR}/installer)

add_executable(pakwright_tests ${TEST_SOURCES} $<TARGET_OBJECTS:pakwright_test_host>)
target_link_libraries(pakwright_tests PRIVATE pakwright_core ${GTEST_LIBS})
set(WINE_SUPPORT ${PROJECT_SOURCE_DIR}/tests/support/wine.py)
if(WIN32)
  # One template Wine prefix per test run, copied for each test that needs
  # Wine, and removed at the end.
  add_test(NAME wine_template COMMAND ${PYTHON3} ${WINE_SUPPORT} template)
  add_test(NAME wine_clean COMMAND ${PYTHON3} ${WINE_SUPPORT} clean)
  set_tests_properties(wine_template PROPERTIES FIXTURES_SETUP wine TIMEOUT 600
                       ENVIRONMENT "PAKWRIGHT_BUILD_DIR=${CMAKE_BINARY_DIR}")
  set_tests_properties(wine_clean PROPERTIES FIXTURES_CLEANUP wine
                       ENVIRONMENT "PAKWRIGHT_BUILD_DIR=${CMAKE_BINARY_DIR}")

  target_link_options(pakwright_tests PRIVATE -static)
  add_test(NAME unit COMMAND ${PYTHON3} ${WINE_SUPPORT} exec $<TARGET_FILE:pakwright_tests>)
  set_tests_properties(unit PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 600
                       ENVIRONMENT "PAKWRIGHT_BUILD_DIR=${CMAKE_BINARY_DIR}")
else()
  include(GoogleTest)
  gtest_discover_tests(pakwright_tests DISCOVERY_TIMEOUT 60)
endif()

# The program as the end-to-end tests run it: the same code, with the mod
# server on the loopback test port, and a publisher whose quotes and Polish
# letters must reach the version resource whole (tests/e2e/test_build.py).
pakwright_program(pakwright_testhost "localhost:${PAKWRIGHT_TEST_PORT}"
                  "${PAKWRIGHT_DOWNLOADS_AT_ONCE}"
                  COMPANY "Serwer \"Żółw\" z Łodzi \\ modów"
                  COPYRIGHT "© 2026 Gracze z Łodzi; wszelkie prawa zastrzeżone")
# The same with one download at a time, to hold the two side by side.
pakwright_program(pakwright_testhost_serial "localhost:${PAKWRIGHT_TEST_PORT}" 1)
# The admin's tool with the loopback test server as its default host.
pakwright_program(pakwright-catalogue_testhost "localhost:${PAKWRIGHT_TEST_PORT}"
                  "${PAKWRIGHT_DOWNLOADS_AT_ONCE}" MAIN admin/catalogue_main.cpp
                  DESCRIPTION "${PAKWRIGHT_CATALOGUE_DESCRIPTION}")

# Helper programs for end-to-end tests of single subsystems: tests/tools/*.cpp.
file(GLOB TEST_TOOLS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/tools/*.cpp)
foreach(tool_source ${TEST_TOOLS})
  get_filename_component(tool ${tool_source} NAME_WE)
  add_executable(${tool} ${tool_source} $<TARGET_OBJECTS:pakwright_test_host>)
  target_link_libraries(${tool} PRIVATE pakwright_core)
  if(WIN32)
    target_link_options(${tool} PRIVATE -static -municode)
  endif()
endforeach()

# End-to-end tests: tests/e2e/test_*.py, run with the build's programs. They
# import the shared support (tests/support) and the tools they check (tools).
set(E2E_PYTHONPATH "${PROJECT_SOURCE_DIR}/tests/support:${PROJECT_SOURCE_DIR}/tools")
file(GLOB E2E_TESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/e2e/test_*.py)
if(WIN32)
  set(E2E_PLATFORM windows)
else()
  set(E2E_PLATFORM native)
endif()
foreach(script ${E2E_TESTS})
  get_filename_component(name ${script} NAME_WE)
  add_test(NAME e2e_${name}
           COMMAND ${PYTHON3} -m unittest -v ${name}
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/e2e)
  set_tests_properties(e2e_${name} PROPERTIES
    ENVIRONMENT "PAKWRIGHT_BUILD_DIR=${CMAKE_BINARY_DIR};PAKWRIGHT_PLATFORM=${E2E_PLATFORM};PAKWRIGHT_TEST_PORT=${PAKWRIGHT_TEST_PORT};PYTHONDONTWRITEBYTECODE=1;PYTHONPATH=${E2E_PYTHONPATH}"
    RESOURCE_LOCK "port_${PAKWRIGHT_TEST_PORT}"
    TIMEOUT 600)
  if(WIN32)
    set_tests_properties(e2e_${name} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
endforeach()
if(WIN32)
  # It builds pakwright.exe a second time, in a folder of its own.
  set_tests_properties(e2e_test_build PROPERTIES TIMEOUT 1200)
endif()
