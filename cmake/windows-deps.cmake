# The libraries of the Windows build, as scripts/build-windows leaves them
# in TAVRO_WINDOWS_DEPS: static archives, offered under the target names the
# Linux build gets from pkg-config and CMake's find modules, so the packages'
# CMakeLists.txt files are the same for both systems.
if(NOT TAVRO_WINDOWS_DEPS)
  message(FATAL_ERROR "TAVRO_WINDOWS_DEPS is not set; build with scripts/build-windows")
endif()

set(deps ${TAVRO_WINDOWS_DEPS})

# tavro_windows_lib(<target> <archive name> [DEFINES <d>...] [LIBS <system libs>...])
function(tavro_windows_lib target archive)
  cmake_parse_arguments(ARG "" "" "DEFINES;LIBS" ${ARGN})
  set(file ${deps}/lib/lib${archive}.a)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} is missing; build with scripts/build-windows")
  endif()
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${file}
    INTERFACE_INCLUDE_DIRECTORIES ${deps}/include
    INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINES}"
    INTERFACE_LINK_LIBRARIES "${ARG_LIBS}")
endfunction()

tavro_windows_lib(PkgConfig::SODIUM sodium DEFINES SODIUM_STATIC LIBS advapi32)
tavro_windows_lib(PkgConfig::ARGON2 argon2)
tavro_windows_lib(PkgConfig::UTF8PROC utf8proc DEFINES UTF8PROC_STATIC)
# zlib is Debian's mingw package, in the compiler's own folders.
add_library(ZLIB::ZLIB STATIC IMPORTED GLOBAL)
set_target_properties(ZLIB::ZLIB PROPERTIES IMPORTED_LOCATION /usr/x86_64-w64-mingw32/lib/libz.a)
tavro_windows_lib(PkgConfig::LIBZIP zip DEFINES ZIP_STATIC LIBS ZLIB::ZLIB bcrypt advapi32)
tavro_windows_lib(PkgConfig::CURL curl DEFINES CURL_STATICLIB
  LIBS ws2_32 crypt32 secur32 bcrypt advapi32 normaliz wldap32)
tavro_windows_lib(SQLite::SQLite3 sqlite3)

# Boost's headers (the HTTP server's Beast and Asio, header-only) are the
# host's: a folder holding only a link to /usr/include/boost goes on the
# include path, never /usr/include itself. Asio runs on Winsock's
# completion ports.
set(tavro_boost_headers ${CMAKE_BINARY_DIR}/boost-headers)
if(NOT EXISTS ${tavro_boost_headers}/boost)
  file(MAKE_DIRECTORY ${tavro_boost_headers})
  file(CREATE_LINK /usr/include/boost ${tavro_boost_headers}/boost SYMBOLIC)
endif()
add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
set_target_properties(Boost::headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${tavro_boost_headers}
  INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${deps}/include)

find_package(GTest CONFIG REQUIRED PATHS ${deps} NO_DEFAULT_PATH)

# Test programs run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-run)

# The Windows build is optimised, and GCC 12's optimiser-driven warnings
# report false alarms there (overlapping copies inside inlined std::string
# concatenation, GCC bug 105329; members with default initialisers "maybe
# uninitialised" after inlining). They stay warnings; the rest of -Wall
# fails the build as in the Linux test build.
add_compile_options(-Wno-error=restrict -Wno-error=maybe-uninitialized -Wno-error=stringop-overflow
  -Wno-error=stringop-overread -Wno-error=array-bounds)
