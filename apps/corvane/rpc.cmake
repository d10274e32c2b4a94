# Local-socket frame, RPC server with its connections, and the one-request client.
add_library(corvane_rpc STATIC
  ${CMAKE_CURRENT_LIST_DIR}/src/RpcFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/RpcServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/RpcServerConnection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/RpcClient.cpp)
target_link_libraries(corvane_rpc PUBLIC corvane_base Boost::system)
zephra_warnings(corvane_rpc)

zephra_test(NAME corvane_rpc_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/rpc/RpcTestSupport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/rpc/RpcFrame_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/rpc/RpcServer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/rpc/RpcClient_test.cpp
  LIBS corvane_rpc
  LABELS corvane)
