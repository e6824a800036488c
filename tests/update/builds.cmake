# The program's test builds for the update tests, on Linux (tests/) and in
# the Windows cross-build alike (the top level includes this file there, as
# the rest of tests/ runs on the build machine only).
#
# tavro_test_build(<name> <version> [MAIN <source>] [MIGRATIONS <folder>]):
# the program linked from its own objects with another version text and the
# release channel of channel.cpp (a release folder the test serves); MAIN
# replaces the process entry, MIGRATIONS adds the migrations of a folder to
# the program's own.
set(tavro_test_builds_src ${CMAKE_CURRENT_LIST_DIR})

function(tavro_test_build name version)
  cmake_parse_arguments(ARG "" "MAIN;MIGRATIONS" "" ${ARGN})
  if(NOT ARG_MAIN)
    set(ARG_MAIN ${CMAKE_SOURCE_DIR}/src/main.cpp)
  endif()
  set(extra)
  if(ARG_MIGRATIONS)
    set(root ${CMAKE_CURRENT_BINARY_DIR}/${name}_migrations)
    file(GLOB own ${CMAKE_SOURCE_DIR}/src/db/migrations/*.sql)
    file(GLOB more CONFIGURE_DEPENDS ${ARG_MIGRATIONS}/*.sql)
    file(REMOVE_RECURSE ${root})
    file(COPY ${own} ${more} DESTINATION ${root})
    tavro_embed_source(migrations ${root} ${CMAKE_CURRENT_BINARY_DIR}/${name}_migrations.cpp)
    set(extra ${CMAKE_CURRENT_BINARY_DIR}/${name}_migrations.cpp)
  endif()
  add_executable(${name} ${ARG_MAIN} ${CMAKE_SOURCE_DIR}/src/version/version.cpp
    ${tavro_test_builds_src}/channel.cpp ${extra})
  target_compile_definitions(${name} PRIVATE TAVRO_VERSION_STRING="${version}")
  target_link_libraries(${name} PRIVATE tavro_cmd)
  # Without its debugging information a test build is a fifth of the size,
  # and the tests copy and hash it whole.
  target_link_options(${name} PRIVATE -Wl,--strip-debug)
endfunction()

tavro_test_build(tavro_v1_4_0 v1.4.0)
tavro_test_build(tavro_v1_5_0 v1.5.0)
add_executable(tavro_v1_5_0_crashing ${tavro_test_builds_src}/crash_main.cpp)
# The Windows tests install and roll back through these three alone; each
# more build of the whole program is a long link on CI's two cores.
if(NOT WIN32)
  tavro_test_build(tavro_v1_5_0_unhealthy v1.5.0 MAIN ${tavro_test_builds_src}/unhealthy_main.cpp)
  tavro_test_build(tavro_v1_5_0_migrating v1.5.0 MIGRATIONS ${tavro_test_builds_src}/migrations)
endif()
