# Shared build settings and helpers for every target of the tree.

set(ZEPHRA_WARNINGS -Wall -Wextra)

if(ZEPHRA_SANITIZE)
  string(REPLACE "," ";" _zephra_san "${ZEPHRA_SANITIZE}")
  foreach(s IN LISTS _zephra_san)
    add_compile_options(-fsanitize=${s})
    add_link_options(-fsanitize=${s})
  endforeach()
  add_compile_options(-fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fno-sanitize-recover=undefined)
endif()

# zephra_warnings(target): our own code builds warning-free with -Wall -Wextra.
function(zephra_warnings target)
  target_compile_options(${target} PRIVATE ${ZEPHRA_WARNINGS})
endfunction()

# zephra_test(NAME name SOURCES ... LIBS ... [LABELS ...] [ENV ...] [TIMEOUT s])
# One GoogleTest binary registered as one CTest entry. Every test runs with
# EGL_PLATFORM=surfaceless so GL tests get Mesa's off-screen display, and
# without Mesa's shader cache so no test writes under the home directory.
function(zephra_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  zephra_warnings(${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}"
    ENVIRONMENT "EGL_PLATFORM=surfaceless;MESA_SHADER_CACHE_DISABLE=true;ZEPHRA_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZEPHRA_BINARY_DIR=${PROJECT_BINARY_DIR};${T_ENV}")
endfunction()

# zephra_subdirs(): add every direct subfolder of the current folder that has a CMakeLists.txt.
macro(zephra_subdirs)
  file(GLOB _zephra_children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _zephra_children)
  foreach(_c IN LISTS _zephra_children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_c} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_c}/CMakeLists.txt)
      add_subdirectory(${_c})
    endif()
  endforeach()
endmacro()

# zephra_fragments(): include every *.cmake file of the current folder, sorted by name.
macro(zephra_fragments)
  file(GLOB _zephra_frags ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT _zephra_frags)
  foreach(_f IN LISTS _zephra_frags)
    include(${_f})
  endforeach()
endmacro()
