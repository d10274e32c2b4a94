# JSON helpers, JSON-RPC error codes and the logger, shared by every area of the helper.
find_package(RapidJSON QUIET)

set(CORVANE_BASE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/base/RapidJsonExt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/base/Logger.cpp)
add_library(corvane_base STATIC ${CORVANE_BASE_SOURCES})
target_include_directories(corvane_base PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src/base)
if(RapidJSON_INCLUDE_DIRS OR RAPIDJSON_INCLUDE_DIRS)
  target_include_directories(corvane_base SYSTEM PUBLIC ${RapidJSON_INCLUDE_DIRS} ${RAPIDJSON_INCLUDE_DIRS})
endif()
target_link_libraries(corvane_base PUBLIC
  Boost::log Boost::log_setup Boost::thread Boost::filesystem Boost::system Threads::Threads)
zephra_warnings(corvane_base)

zephra_test(NAME corvane_base_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/base/RapidJsonExt_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/base/Logger_test.cpp
  LIBS corvane_base
  LABELS corvane)
