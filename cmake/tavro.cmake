# tavro_library(<name> [DEPS <targets>...] [TEST_DEPS <targets>...])
#
# Declares the package in the current folder: a static library `<name>` from
# every *.cpp that is not a test, and, when the folder has *_test.cpp files,
# one GoogleTest executable `<name>_test` registered with CTest.
# Public headers are included as "<package>/<header>.hpp" from src/.
function(tavro_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  # Files for one system only: <topic>_windows.cpp and <topic>_linux.cpp
  # (and their _test.cpp files) are built on that system alone.
  if(WIN32)
    set(other_system "_linux(_test)?\\.cpp$")
  else()
    set(other_system "_windows(_test)?\\.cpp$")
  endif()
  list(FILTER sources EXCLUDE REGEX "${other_system}")
  list(FILTER tests EXCLUDE REGEX "${other_system}")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  # A build that names its test packages (TAVRO_TEST_PACKAGES) builds the
  # tests of those alone.
  if(tests AND BUILD_TESTING AND (NOT DEFINED TAVRO_TEST_PACKAGES OR name IN_LIST TAVRO_TEST_PACKAGES))
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    if(WIN32)
      # The test code itself barely optimised: it compiles in far less time,
      # and the code under test is the program's, optimised as shipped.
      # (-O0 would emit std::type_info::operator== out of line, which then
      # clashes with the static C++ library's own copy at link time.)
      target_compile_options(${name}_test PRIVATE -O1)
      tavro_windows_test(${name}_test)
    else()
      gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
        PROPERTIES ENVIRONMENT "TAVRO_BIN=$<TARGET_FILE:tavro>")
    endif()
  endif()
endfunction()

# tavro_windows_test(<target>)
#
# A test program of the Windows build, run under Wine (scripts/wine-run, the
# cross-compiling emulator) as one CTest entry: one Wine start per program
# rather than one per test case. The prefix lives in the build folder.
function(tavro_windows_test target)
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES
    ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wine;TAVRO_BIN=Z:$<TARGET_FILE:tavro>"
    TIMEOUT 300)
endfunction()

# tavro_embed(<name> <root folder> [EXCLUDE <glob>...])
#
# Compiles every file under <root folder> into the static library
# `embed_<name>`, whose function `tavro::embed::<name>()` returns the files as
# a Bundle (see src/embed/embed.hpp). Paths are relative to the root, with
# forward slashes. The bytes are pulled in by the assembler's .incbin, so large
# files cost no compile time; changing, adding or removing a file rebuilds.
include(${CMAKE_CURRENT_LIST_DIR}/embed_source.cmake)

function(tavro_embed name root)
  # Written to a scratch file and copied only when it differs, so an
  # unchanged folder does not rebuild at every configure.
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embed_${name}.cpp)
  tavro_embed_source(${name} ${root} ${out}.new)
  file(COPY_FILE ${out}.new ${out} ONLY_IF_DIFFERENT)
  # Re-run the configure step when a file is added or removed.
  file(GLOB_RECURSE watched LIST_DIRECTORIES false CONFIGURE_DEPENDS ${root}/*)
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS "${TAVRO_EMBED_FILES}")
  add_library(embed_${name} STATIC ${out})
  target_link_libraries(embed_${name} PUBLIC embed)
endfunction()
