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
# EGL_PLATFORM=surfaceless so GL tests get Mesa's off-screen display, on its
# software renderer (LIBGL_ALWAYS_SOFTWARE=1: on a machine with a GPU Mesa would
# otherwise render through the GPU's render node), and without Mesa's shader
# cache so no test writes under the home directory.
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
    ENVIRONMENT "EGL_PLATFORM=surfaceless;LIBGL_ALWAYS_SOFTWARE=1;MESA_SHADER_CACHE_DISABLE=true;ZEPHRA_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZEPHRA_BINARY_DIR=${PROJECT_BINARY_DIR};${T_ENV}")
endfunction()

# zephra_folder(dir [NEEDS dir...]): add_subdirectory(dir), unless ZEPHRA_ONLY is set and leaves it
# out. A folder ZEPHRA_ONLY keeps must be listed with every folder it NEEDS, so that a short list
# fails here, naming the folder, rather than at link time.
function(zephra_folder dir)
  cmake_parse_arguments(F "" "" "NEEDS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY ZEPHRA_KNOWN_FOLDERS ${dir})
  if(ZEPHRA_ONLY)
    if(NOT dir IN_LIST ZEPHRA_ONLY)
      return()
    endif()
    foreach(need IN LISTS F_NEEDS)
      if(NOT need IN_LIST ZEPHRA_ONLY)
        message(FATAL_ERROR "ZEPHRA_ONLY: ${dir} needs ${need}, which is not in the list")
      endif()
    endforeach()
  endif()
  add_subdirectory(${dir})
endfunction()

# zephra_check_only(): after the last zephra_folder, every ZEPHRA_ONLY entry must name one of them.
function(zephra_check_only)
  get_property(known GLOBAL PROPERTY ZEPHRA_KNOWN_FOLDERS)
  foreach(dir IN LISTS ZEPHRA_ONLY)
    if(NOT dir IN_LIST known)
      message(FATAL_ERROR "ZEPHRA_ONLY: no folder ${dir} (one of: ${known})")
    endif()
  endforeach()
endfunction()
