# The helper program: command line, server core and the `corvane` executable.
# The fragments it builds on sort after this one, so their files are checked
# rather than their targets.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/rpc.cmake AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/network.cmake
   AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/upgrade.cmake AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/src/upgrade/UpgradeHandler.cpp)
  find_package(Boost 1.74 REQUIRED COMPONENTS program_options)

  add_library(corvane_core STATIC
    ${CMAKE_CURRENT_LIST_DIR}/src/core/CorvaneServer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/core/CommandLine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/core/OptionsCounterValue.cpp)
  target_include_directories(corvane_core PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src/core)
  target_link_libraries(corvane_core PUBLIC corvane_rpc corvane_network corvane_upgrade Boost::program_options)
  zephra_warnings(corvane_core)

  add_executable(corvane ${CMAKE_CURRENT_LIST_DIR}/src/main.cpp)
  target_link_libraries(corvane PRIVATE corvane_core)
  zephra_warnings(corvane)

  set(_corvane_main_tests ${CMAKE_CURRENT_LIST_DIR}/tests/core)
  # Runs the built program as a child process, and the server core in-process
  # against the program's client mode.
  zephra_test(NAME corvane_main_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/tests/network/NetworkTestSupport.cpp
      ${_corvane_main_tests}/MainTestSupport.cpp
      ${_corvane_main_tests}/Corvane_test.cpp
      ${_corvane_main_tests}/CorvaneServer_test.cpp
    LIBS corvane_core corvane_upgrade_testing
    LABELS corvane)
  target_include_directories(corvane_main_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/network)
  target_compile_definitions(corvane_main_tests PRIVATE CORVANE_PROGRAM="$<TARGET_FILE:corvane>")
  add_dependencies(corvane_main_tests corvane)

  # The server core with an upgrade handler whose start can be made to fail,
  # which a real one only does when no thread can be created.
  zephra_test(NAME corvane_server_upgrade_slot_test
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/src/core/CorvaneServer.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/rpc/RpcTestSupport.cpp
      ${_corvane_main_tests}/StubUpgradeHandler.cpp
      ${_corvane_main_tests}/CorvaneServerUpgradeSlot_test.cpp
    LIBS corvane_rpc corvane_network PkgConfig::CRYPTOPP
    LABELS corvane)
  target_include_directories(corvane_server_upgrade_slot_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/core ${CMAKE_CURRENT_LIST_DIR}/src/upgrade ${CMAKE_CURRENT_LIST_DIR}/tests/rpc)
endif()
