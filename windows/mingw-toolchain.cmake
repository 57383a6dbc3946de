# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads, for std::thread).
# MVI_WINDOWS_PREFIX (a variable or the environment) names the dependency stack that
# scripts/windows-deps built; its packages are then found before the toolchain's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
if(NOT MVI_WINDOWS_PREFIX AND DEFINED ENV{MVI_WINDOWS_PREFIX})
  set(MVI_WINDOWS_PREFIX $ENV{MVI_WINDOWS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH ${MVI_WINDOWS_PREFIX} /usr/x86_64-w64-mingw32)
if(MVI_WINDOWS_PREFIX)
  # try_compile projects see the toolchain file again, and the stack through the environment.
  set(ENV{MVI_WINDOWS_PREFIX} ${MVI_WINDOWS_PREFIX})
  set(ENV{PKG_CONFIG_LIBDIR} ${MVI_WINDOWS_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
  # Linked in, so the program needs no DLLs of theirs.
  set(OPENSSL_USE_STATIC_LIBS ON)
  # The stack's headers are this system's own, as /usr/include is on Linux.
  set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${MVI_WINDOWS_PREFIX}/include)
  set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${MVI_WINDOWS_PREFIX}/include)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
