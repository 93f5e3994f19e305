# What the Windows cross-build takes from outside the tree: OpenGL 1.1 from
# opengl32, everything newer through GLEW, and a C++ runtime that travels
# inside our binaries.

# opengl32.dll exports only OpenGL 1.1; GLEW reaches the rest through
# wglGetProcAddress.
find_package(OpenGL REQUIRED)
set(QORFX_OPENGL OpenGL::GL)

# GLEW as a static library, compiled from Debian's glew source package by our
# own script the first time the build tree is configured.
set(QORFX_GLEW_MINGW_DIR "${CMAKE_BINARY_DIR}/glew-mingw" CACHE PATH
    "Static GLEW for Windows, built by tools/build-glew-mingw.sh")
if(NOT EXISTS "${QORFX_GLEW_MINGW_DIR}/lib/libglew32.a")
  message(STATUS "Building GLEW for Windows from Debian's glew source into ${QORFX_GLEW_MINGW_DIR}")
  execute_process(
    COMMAND bash "${PROJECT_SOURCE_DIR}/tools/build-glew-mingw.sh" "${QORFX_GLEW_MINGW_DIR}"
    RESULT_VARIABLE glewResult)
  if(NOT glewResult EQUAL 0)
    message(FATAL_ERROR "tools/build-glew-mingw.sh failed (run tools/install-deps.sh first)")
  endif()
endif()
add_library(GLEW::GLEW STATIC IMPORTED)
set_target_properties(GLEW::GLEW PROPERTIES
  IMPORTED_LOCATION "${QORFX_GLEW_MINGW_DIR}/lib/libglew32.a"
  INTERFACE_INCLUDE_DIRECTORIES "${QORFX_GLEW_MINGW_DIR}/include"
  # The same definitions the library was compiled with: no dllimport.
  INTERFACE_COMPILE_DEFINITIONS "GLEW_STATIC;GLEW_NO_GLU"
  INTERFACE_LINK_LIBRARIES OpenGL::GL)

# libstdc++, libgcc and winpthreads linked in, so the DLL and the test
# programs import only libraries every Windows has; the import libraries of
# the system DLLs stay import libraries.
add_link_options(-static)
