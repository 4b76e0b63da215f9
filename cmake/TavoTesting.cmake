# GoogleTest executables built for Windows, discovered and run by CTest through Wine.
find_package(GTest REQUIRED CONFIG PATHS ${TAVO_GTEST_DIR} NO_DEFAULT_PATH)
include(GoogleTest)

set(TAVO_TEST_TIMEOUT 120 CACHE STRING "Seconds a single test may run")

# tavo_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [TIMEOUT <s>] [DESKTOP] [SERIAL]
#                [LOCKS <names...>])
# DESKTOP: the tests use what the whole desktop shares (the clipboard, interactive installers
# with their single-instance rule, the installed copy of the installer under Program Files) and
# never run beside each other.
# SERIAL: the tests compare the whole prefix before and after, so nothing else may run meanwhile.
# LOCKS: more things shared with other test programs: "installed-copy" for the installer's copy
# under Program Files, which every installation that registers a product refreshes.
# Builds a test exe linked with the core library, the test support library and gtest_main,
# and registers each of its tests with CTest. Every test sees TAVO_INSTALLER_EXE, the path of
# the real program, so end-to-end tests can start it (the build and source folders are compiled
# into the test support library).
function(tavo_add_gtest name)
  cmake_parse_arguments(T "DESKTOP;SERIAL" "TIMEOUT" "SOURCES;LIBS;LOCKS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT ${TAVO_TEST_TIMEOUT})
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE tavo_testsupport tavo_core ${T_LIBS} GTest::gmock GTest::gtest_main)
  tavo_compile_options(${name})
  target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
  add_dependencies(${name} TavoInstaller)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT}
               RESOURCE_LOCK "$<IF:$<BOOL:${T_DESKTOP}>,desktop,none_${name}>;${T_LOCKS}"
               RUN_SERIAL $<BOOL:${T_SERIAL}>
               ENVIRONMENT "TAVO_INSTALLER_EXE=$<TARGET_FILE:TavoInstaller>")
endfunction()

# Small Windows helper programs that tests start (fake setups, test hubs ...).
function(tavo_add_test_tool name)
  cmake_parse_arguments(T "GUI" "" "SOURCES;LIBS" ${ARGN})
  if(T_GUI)
    add_executable(${name} WIN32 ${T_SOURCES})
  else()
    add_executable(${name} ${T_SOURCES})
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  tavo_compile_options(${name})
  tavo_static_exe(${name})
endfunction()
