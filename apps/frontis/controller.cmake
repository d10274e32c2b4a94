# Properties controller and menu actions. They need the server link and the
# navigation; until both libraries are in the tree the target is left out.
set(FRONTIS_CONTROLLER_NEEDS
  ${PROJECT_SOURCE_DIR}/libs/rpc/src/rpc/RpcController.h
  ${PROJECT_SOURCE_DIR}/libs/rpc/src/rpc/buildSetMessage.h
  ${PROJECT_SOURCE_DIR}/libs/layout/src/layout/Navigation.h)
set(FRONTIS_CONTROLLER_READY TRUE)
foreach(need IN LISTS FRONTIS_CONTROLLER_NEEDS)
  if(NOT EXISTS ${need})
    set(FRONTIS_CONTROLLER_READY FALSE)
  endif()
endforeach()

if(TARGET properties AND TARGET rpc AND TARGET layout AND FRONTIS_CONTROLLER_READY)
  add_library(frontis_controller STATIC
    ${CMAKE_CURRENT_LIST_DIR}/src/PropertiesController.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/parseActionArguments.cpp)
  target_include_directories(frontis_controller PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src)
  target_link_libraries(frontis_controller PUBLIC properties rpc layout zarn_logger Boost::headers)
  zephra_warnings(frontis_controller)

  if(TARGET rpc_testpeer)
    zephra_test(NAME frontis_controller_test
      SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/tests/controller/parseActionArguments_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/tests/controller/PropertiesController_test.cpp
      LIBS frontis_controller rpc_testpeer
      LABELS controller)
  endif()
else()
  message(STATUS "frontis_controller: waiting for libs/rpc and libs/layout")
endif()
