# gangway_module(NAME DIR [DEPS ...]): a static library made of every .cpp in DIR
# (globbed, so a new file needs no edit here), with the repository root on the
# include path so headers are included as "folder/Header.h".
function(gangway_module name)
  cmake_parse_arguments(GM "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT GM_SOURCES)
    file(GLOB GM_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(GM_SOURCES)
    add_library(${name} STATIC ${GM_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${GM_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${GM_DEPS})
  endif()
endfunction()

# gangway_test(NAME DIR DEPS...): one GoogleTest executable per test folder.
function(gangway_test name)
  cmake_parse_arguments(GT "" "" "DEPS" ${ARGN})
  file(GLOB GT_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${GT_SOURCES})
  target_link_libraries(${name} PRIVATE ${GT_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    GANGWAY_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    GANGWAY_HOST_BINARY="$<TARGET_FILE:gangway-host>")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
