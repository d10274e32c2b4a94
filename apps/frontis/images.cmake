# JPEG snapshots and PPM dumps.
find_package(JPEG REQUIRED)

add_library(frontis_images STATIC
  ${CMAKE_CURRENT_LIST_DIR}/src/Jpeg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/writePpm.cpp)
target_include_directories(frontis_images PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src)
target_link_libraries(frontis_images PUBLIC JPEG::JPEG)
zephra_warnings(frontis_images)

zephra_test(NAME frontis_images_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/images/Jpeg_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/images/writePpm_test.cpp
  LIBS frontis_images)
