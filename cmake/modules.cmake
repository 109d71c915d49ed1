# Helpers that keep each module's build description to a line or two.

# Adds every direct sub-folder of DIR that holds a CMakeLists.txt.
# tm_add_subdirectories(<dir> [EXCLUDE_FROM_ALL])
function(tm_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true "${dir}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}" ${ARGN})
    endif()
  endforeach()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)

# Fails the configure step when a DEPS entry of module `name` breaks the layer rules.
function(tm_check_module_deps name)
  tm_layer_of(${name} layer)
  if(layer STREQUAL "")
    message(FATAL_ERROR "module tm_${name} has no layer: add it to cmake/layers.cmake")
  endif()
  foreach(dep IN LISTS ARGN)
    if(dep MATCHES "^tm_(.+)$")
      tm_layer_violation(${name} ${CMAKE_MATCH_1} "depends on" why)
      if(why)
        message(FATAL_ERROR "Layer check: ${why} (DEPS of tm_module(${name}) in "
                            "${CMAKE_CURRENT_SOURCE_DIR}/CMakeLists.txt)")
      endif()
    endif()
  endforeach()
endfunction()

# tm_module(<name> [SOURCES files...] [DEPS targets...] [NOT_IN_CORE])
# A static library tm_<name> from the .cpp files of the current folder and its sub-folders
# (unless SOURCES names them), with src/ as the include root. Its DEPS are checked against the
# layer list (cmake/layers.cmake).
function(tm_module name)
  cmake_parse_arguments(M "NOT_IN_CORE" "" "SOURCES;DEPS" ${ARGN})
  tm_check_module_deps(${name} ${M_DEPS})
  set_property(GLOBAL APPEND PROPERTY TM_MODULE_FOLDERS "${name}=${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT M_SOURCES)
    file(GLOB_RECURSE M_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  if(NOT M_SOURCES)
    # Header-only for now: still usable as a dependency.
    add_library(tm_${name} INTERFACE)
    target_include_directories(tm_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(tm_${name} INTERFACE ${M_DEPS})
    return()
  endif()
  add_library(tm_${name} STATIC ${M_SOURCES})
  target_include_directories(tm_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tm_${name} PUBLIC ${M_DEPS})
  if(NOT M_NOT_IN_CORE)
    set_property(GLOBAL APPEND PROPERTY TM_MODULES tm_${name})
  endif()
endfunction()

# What every test translation unit is compiled with. Test code is built without optimisation and
# with line tables only: it is most of the build's compile time, and the code it tests keeps the
# build type's optimisation. The precompiled header must be built with exactly these settings.
# No absolute path of the tree goes on these compile lines (tests find them at run time, see
# tm_write_test_paths), so the compiler cache shares test objects between clones.
function(tm_test_compile_settings target)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${target} PRIVATE -O0 -g1)
  endif()
  # Some dependencies bring -pthread (which defines _REENTRANT) and some do not; the shared
  # precompiled header is only accepted where it was built with the same, so every test unit
  # gets it.
  target_compile_options(${target} PRIVATE -pthread)
endfunction()

# The headers nearly every test includes, compiled once for all test binaries. Ours is named from
# the include root: an absolute path would go into the generated header and so into every test
# object's cache key.
function(tm_add_test_pch)
  set(src "${PROJECT_BINARY_DIR}/tm_test_pch.cpp")
  file(CONFIGURE OUTPUT "${src}" CONTENT "// The precompiled header's own translation unit.\n")
  add_library(tm_test_pch STATIC "${src}")
  tm_test_compile_settings(tm_test_pch)
  target_link_libraries(tm_test_pch PRIVATE GTest::gtest GTest::gmock fmt::fmt)
  target_precompile_headers(tm_test_pch PRIVATE
    <gmock/gmock.h> <gtest/gtest.h> <fmt/format.h>
    <filesystem> <functional> <future> <map> <memory> <optional> <string> <string_view> <thread>
    <vector>
    [["json/codec.h"]])
endfunction()

# Writes tm_test_paths.txt into the build folder: the source tree, the build folder and the
# programs that tests and benchmarks run, which tests/support/build_paths.h reads at run time.
# Call it once the programs' targets are defined.
function(tm_write_test_paths)
  set(lines "source=${PROJECT_SOURCE_DIR}\nbuild=${PROJECT_BINARY_DIR}\n")
  if(TARGET tallowmere-testhost)
    string(APPEND lines "testhost=$<TARGET_FILE:tallowmere-testhost>\n")
  endif()
  if(TARGET ploverkit)
    string(APPEND lines "ploverkit=$<TARGET_FILE:ploverkit>\n")
  endif()
  file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/tm_test_paths.txt" CONTENT "${lines}")
endfunction()

# tm_test(<name> [DEPS targets...] [LABELS labels...] [SOURCES files...])
# One GoogleTest binary <name>_tests from the *_test.cpp files of the current folder.
function(tm_test name)
  cmake_parse_arguments(T "" "" "DEPS;LABELS;SOURCES" ${ARGN})
  if(NOT T_SOURCES)
    file(GLOB_RECURSE T_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  endif()
  add_executable(${name}_tests ${T_SOURCES})
  tm_test_compile_settings(${name}_tests)
  target_link_libraries(${name}_tests PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_precompile_headers(${name}_tests REUSE_FROM tm_test_pch)
  set(props "")
  if(T_LABELS)
    set(props PROPERTIES LABELS "${T_LABELS}")
    # LibreOffice keeps more than one core busy: counted as two, so ctest runs fewer of its
    # conversions side by side and each stays within the time a preview allows.
    if("libreoffice" IN_LIST T_LABELS)
      list(APPEND props PROCESSORS 2)
    endif()
  endif()
  gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST ${props})
endfunction()

# Checks every quoted include of the modules' sources against the layer list whenever a source
# changes; an upward include fails the build. Call it once every module is defined.
function(tm_add_layer_check)
  get_property(folders GLOBAL PROPERTY TM_MODULE_FOLDERS)
  set(map "${PROJECT_BINARY_DIR}/tm_module_folders.txt")
  string(REPLACE ";" "\n" lines "${folders}")
  file(WRITE "${map}" "${lines}\n")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/*.h"
       "${PROJECT_SOURCE_DIR}/src/*.cpp" "${PROJECT_SOURCE_DIR}/src/*.inc")
  set(stamp "${PROJECT_BINARY_DIR}/tm_layer_check.stamp")
  add_custom_command(
    OUTPUT "${stamp}"
    COMMAND ${CMAKE_COMMAND} -DTM_MODULE_MAP=${map} -DTM_SOURCE_ROOT=${PROJECT_SOURCE_DIR}/src
            -DTM_STAMP=${stamp} -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
    DEPENDS ${sources} "${map}" ${PROJECT_SOURCE_DIR}/cmake/layers.cmake
            ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
    COMMENT "Checking that includes point down the layer list"
    VERBATIM)
  add_custom_target(tm_layer_check ALL DEPENDS "${stamp}")
endfunction()
