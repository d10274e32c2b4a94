# Zip reader, package signature key and the upgrade handler.
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::CRYPTOPP)
  pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
endif()

# PEM file of the public key built into the program; packages must be signed
# with its private half (which is never kept in the tree).
set(CORVANE_UPGRADE_KEY_FILE "${CMAKE_CURRENT_LIST_DIR}/keys/upgrade-public.pem"
  CACHE FILEPATH "PEM public key that upgrade packages are checked against")
if(NOT EXISTS "${CORVANE_UPGRADE_KEY_FILE}")
  message(FATAL_ERROR "CORVANE_UPGRADE_KEY_FILE: no file at ${CORVANE_UPGRADE_KEY_FILE}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CORVANE_UPGRADE_KEY_FILE}")
file(READ "${CORVANE_UPGRADE_KEY_FILE}" _corvane_key_pem)
set(_corvane_key_dir "${CMAKE_CURRENT_BINARY_DIR}/upgrade_generated")
file(CONFIGURE OUTPUT "${_corvane_key_dir}/ZarnUpgradeKeyBuiltin.h"
  CONTENT "#pragma once\n// Generated from CORVANE_UPGRADE_KEY_FILE.\nconstexpr char kZarnUpgradeKeyBuiltinPem[] = R\"corvanepem(@_corvane_key_pem@)corvanepem\";\n"
  @ONLY)

set(_corvane_upgrade_sources
  ${CMAKE_CURRENT_LIST_DIR}/src/upgrade/ZipArchive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/upgrade/CryptoPPExt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/upgrade/ZarnUpgradeKey.cpp)
if(TARGET corvane_base AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/src/upgrade/UpgradeHandler.cpp)
  list(APPEND _corvane_upgrade_sources
    ${CMAKE_CURRENT_LIST_DIR}/src/upgrade/OnDoneGuard.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/upgrade/UpgradeHandler.cpp)
endif()

add_library(corvane_upgrade STATIC ${_corvane_upgrade_sources})
target_include_directories(corvane_upgrade PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src/upgrade)
target_include_directories(corvane_upgrade PRIVATE ${_corvane_key_dir})
target_link_libraries(corvane_upgrade PUBLIC PkgConfig::CRYPTOPP Boost::filesystem Boost::system Threads::Threads)
if(TARGET corvane_base)
  target_link_libraries(corvane_upgrade PUBLIC corvane_base)
endif()
zephra_warnings(corvane_upgrade)

# Test packages are built at test time: the zip tool plus our own writer for
# what it cannot make, keys and signatures from openssl and Crypto++.
add_library(corvane_upgrade_testing STATIC
  ${CMAKE_CURRENT_LIST_DIR}/tests/upgrade/ZipWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/upgrade/UpgradeTesting.cpp)
target_include_directories(corvane_upgrade_testing PUBLIC ${CMAKE_CURRENT_LIST_DIR}/tests/upgrade)
target_link_libraries(corvane_upgrade_testing PUBLIC corvane_upgrade)
if(TARGET corvane_base AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/src/upgrade/UpgradeHandler.cpp)
  target_sources(corvane_upgrade_testing PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/upgrade/PackageBuilder.cpp)
endif()
zephra_warnings(corvane_upgrade_testing)

set(_corvane_upgrade_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/upgrade/ZipArchive_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/upgrade/ZarnUpgradeKey_test.cpp)
if(TARGET corvane_base AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/src/upgrade/UpgradeHandler.cpp)
  list(APPEND _corvane_upgrade_tests
    ${CMAKE_CURRENT_LIST_DIR}/tests/upgrade/UpgradeHandlerChecks_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/upgrade/UpgradeHandlerRun_test.cpp)
endif()
zephra_test(NAME corvane_upgrade_tests
  SOURCES ${_corvane_upgrade_tests}
  LIBS corvane_upgrade_testing
  LABELS corvane)
