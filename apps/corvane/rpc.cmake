# Local-socket frame, RPC server with its connections, and the one-request client.
set(CORVANE_RPC_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/rpc/RpcFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/rpc/RpcServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/rpc/RpcServerConnection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/rpc/RpcClient.cpp)
add_library(corvane_rpc STATIC ${CORVANE_RPC_SOURCES})
target_include_directories(corvane_rpc PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src/rpc)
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

# Captures the log and runs out of descriptors on purpose. UBSan's vptr
# check probes memory through a pipe and misreports without descriptors, so
# this binary compiles the sources itself without that one check (every
# other sanitizer check stays on).
zephra_test(NAME corvane_rpc_log_test
  SOURCES
    ${CORVANE_BASE_SOURCES}
    ${CORVANE_RPC_SOURCES}
    ${CMAKE_CURRENT_LIST_DIR}/tests/rpc/RpcTestSupport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/rpc/RpcServerLog_test.cpp
  LIBS corvane_base
  LABELS corvane)
target_include_directories(corvane_rpc_log_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/rpc)
if(ZEPHRA_SANITIZE MATCHES "undefined")
  target_compile_options(corvane_rpc_log_test PRIVATE -fno-sanitize=vptr)
endif()
