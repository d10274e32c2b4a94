# Network configuration and the runner of the system's tools.
if(TARGET corvane_base)
  add_library(corvane_network STATIC
    ${CMAKE_CURRENT_LIST_DIR}/src/network/LogArgs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/network/RunCommand.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/network/ParseInterfaces.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/network/NetworkConfig.cpp)
  target_include_directories(corvane_network PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src/network)
  target_link_libraries(corvane_network PUBLIC corvane_base Boost::filesystem Boost::system Threads::Threads)
  zephra_warnings(corvane_network)

  set(_corvane_network_tests ${CMAKE_CURRENT_LIST_DIR}/tests/network)
  zephra_test(NAME corvane_network_tests
    SOURCES
      ${_corvane_network_tests}/NetworkTestSupport.cpp
      ${_corvane_network_tests}/RunCommand_test.cpp
      ${_corvane_network_tests}/ParseInterfaces_test.cpp
      ${_corvane_network_tests}/NetworkConfig_test.cpp
    LIBS corvane_network
    LABELS corvane)
  # Own process: it moves its main thread into a new network namespace.
  zephra_test(NAME corvane_network_netns_test
    SOURCES
      ${_corvane_network_tests}/NetworkTestSupport.cpp
      ${_corvane_network_tests}/NetworkNamespace_test.cpp
    LIBS corvane_network
    LABELS corvane)
endif()
