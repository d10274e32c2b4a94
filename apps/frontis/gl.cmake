# GL entry-point loader, GL objects and shader programs; the shared GL test fixture.
set(_gl ${CMAKE_CURRENT_LIST_DIR})

add_library(frontis_gl STATIC
  ${_gl}/src/gl/GlLoader.cpp
  ${_gl}/src/gl/GlException.cpp
  ${_gl}/src/gl/glCheck.cpp
  ${_gl}/src/gl/GlShader.cpp
  ${_gl}/src/gl/GlProgram.cpp
  ${_gl}/src/gl/GlTexture.cpp
  ${_gl}/src/gl/GlFBO.cpp
  ${_gl}/src/gl/GlFBOBinding.cpp
  ${_gl}/src/gl/programs/ProgramBase.cpp
  ${_gl}/src/gl/programs/TextureBGRA.cpp
  ${_gl}/src/gl/programs/ColorSpace.cpp
  ${_gl}/src/gl/programs/Eotf.cpp
  ${_gl}/src/gl/programs/Rectangle.cpp
  ${_gl}/src/gl/programs/Lanczos.cpp)
target_include_directories(frontis_gl PUBLIC ${_gl}/src)
# EGL and GL are opened at run time: only their headers are used, never linked.
# Only the header-only RectT of the layout library is used here, so its headers
# suffice even in builds that leave the layout folder out.
target_include_directories(frontis_gl PUBLIC ${PROJECT_SOURCE_DIR}/libs/layout/src)
target_link_libraries(frontis_gl PUBLIC zarn_logger ${CMAKE_DL_LIBS})
zephra_warnings(frontis_gl)

# A current OpenGL ES 2.0 context for tests (see tests/gl/GlTestContext.h).
add_library(frontis_gl_testsupport STATIC ${_gl}/tests/gl/GlTestContext.cpp)
target_include_directories(frontis_gl_testsupport PUBLIC ${_gl}/tests)
target_link_libraries(frontis_gl_testsupport PUBLIC frontis_gl GTest::gtest)
zephra_warnings(frontis_gl_testsupport)

if(TARGET color)
  zephra_test(NAME frontis_gl_test
    SOURCES
      ${_gl}/tests/gl/GlObjects_test.cpp
      ${_gl}/tests/gl/Programs_test.cpp
      ${_gl}/tests/gl/Lanczos_test.cpp
      ${_gl}/tests/gl/ColorPixels_test.cpp
    LIBS frontis_gl_testsupport color
    # Mesa would otherwise keep compiled shaders in the home folder.
    ENV "MESA_SHADER_CACHE_DISABLE=true")
endif()

# Loader failures: each case runs the probe in its own process against stub
# libraries found through LD_LIBRARY_PATH (the bindings are process-wide).
add_executable(frontis_gl_loader_probe ${_gl}/tests/gl/loader_probe.cpp)
target_link_libraries(frontis_gl_loader_probe PRIVATE frontis_gl)
zephra_warnings(frontis_gl_loader_probe)

set(_stubs ${CMAKE_CURRENT_BINARY_DIR}/gl_stubs)
function(_frontis_gl_stub target dir output lists)
  add_library(${target} SHARED ${_gl}/tests/gl/stub_library.c)
  target_compile_definitions(${target} PRIVATE ${lists} ${ARGN})
  target_include_directories(${target} PRIVATE ${_gl}/src)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${_stubs}/${dir} OUTPUT_NAME ${output} PREFIX "lib" SUFFIX "")
endfunction()
_frontis_gl_stub(frontis_gl_stub_mali mali Mali.so.8 "STUB_EGL;STUB_GLES2" glClear=stub_absent_symbol)
_frontis_gl_stub(frontis_gl_stub_egl_a egl_only EGL.so.1 STUB_EGL)
_frontis_gl_stub(frontis_gl_stub_egl_b no_release EGL.so.1 STUB_EGL)
_frontis_gl_stub(frontis_gl_stub_gl_b no_release GL.so.1 STUB_GLES2 glReleaseShaderCompiler=stub_absent_symbol)
# An empty file is found by dlopen but cannot be loaded, hiding the system library.
file(WRITE ${_stubs}/no_egl/libEGL.so.1 "")
file(WRITE ${_stubs}/egl_only/libGL.so.1 "")

zephra_test(NAME frontis_gl_loader_test
  SOURCES ${_gl}/tests/gl/GlLoader_test.cpp
  LIBS frontis_gl
  ENV "GL_LOADER_PROBE=$<TARGET_FILE:frontis_gl_loader_probe>" "GL_LOADER_STUBS=${_stubs}")
add_dependencies(frontis_gl_loader_test frontis_gl_loader_probe frontis_gl_stub_mali frontis_gl_stub_egl_a
  frontis_gl_stub_egl_b frontis_gl_stub_gl_b)
