# Cross-build for 64-bit Windows with Debian's MinGW-w64 compilers.
#
# The posix flavour of the compilers: its C++ library implements std::thread,
# std::mutex and std::condition_variable on winpthreads (the win32 flavour of
# GCC 12 has none of them).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QORFX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QORFX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QORFX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_ASM_COMPILER ${QORFX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_RC_COMPILER ${QORFX_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QORFX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run the Windows programs under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
