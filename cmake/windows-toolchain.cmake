# Cross-compiling for 64-bit Windows with Debian's mingw-w64, POSIX-threads
# variant (std::thread, std::mutex). Used by scripts/build-windows for the
# libraries it builds and for the program itself.
#
# TAVRO_WINDOWS_DEPS (cache variable or environment) names the folder the
# cross-built libraries are installed in.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_AR ${triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${triple}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT TAVRO_WINDOWS_DEPS AND DEFINED ENV{TAVRO_WINDOWS_DEPS})
  set(TAVRO_WINDOWS_DEPS $ENV{TAVRO_WINDOWS_DEPS})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAVRO_WINDOWS_DEPS)

# Look for libraries and headers in the cross folders only, never in the
# host's /usr; programs (node, the code generators) come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${TAVRO_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives first: one tavro.exe that needs no DLL beside it.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .dll.a .lib)

# The C and C++ runtimes and winpthread linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# The Windows 10 API level (the library headers read it).
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00")
# GCC 12's atomic waits on a system without futexes can miss a wake-up (the
# value is checked before the waiter takes the pool's lock), and
# std::stop_token's callbacks wait on a semaphore made of them: a thread
# ending a stoppable wait while request_stop() runs its callback could hang
# for good. The C++ library's switch to the system's own semaphores avoids it.
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -D_GLIBCXX_USE_POSIX_SEMAPHORE=1")
