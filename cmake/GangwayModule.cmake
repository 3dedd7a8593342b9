# gangway_module(NAME [SOURCES ...] [DEPS module...] [LIBS library...]): a static
# library made of every .cpp in the folder (globbed, so a new file needs no edit
# here), with the repository root on the include path so headers are included
# as "folder/Header.h".
#
#   DEPS  other gangway modules whose headers this module's headers use; linked
#         PUBLIC, so whoever uses this module sees them too.
#   LIBS  third-party libraries (and Threads::Threads) this module's own code
#         uses; linked PRIVATE: their headers stay out of the users' include
#         path, and a static library still passes them on to the final link.
#         Each module lists every library it includes itself, even one that a
#         module below it links already.
#
# A Media module, for example:
#   gangway_module(gangway_media_plugin DEPS gangway_bridge)
# and its Linux body in platform/ adds SQLite::SQLite3, PkgConfig::VIPS, ... to
# the LIBS of gangway_platform.
function(gangway_module name)
  cmake_parse_arguments(GM "" "" "SOURCES;DEPS;LIBS" ${ARGN})
  if(GM_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "gangway_module(${name}): unknown arguments ${GM_UNPARSED_ARGUMENTS}")
  endif()
  foreach(dep IN LISTS GM_DEPS)
    if(NOT dep MATCHES "^(gangway_|tav_)")
      message(FATAL_ERROR "gangway_module(${name}): ${dep} is not a gangway module; third-party libraries go in LIBS (linked PRIVATE)")
    endif()
  endforeach()
  if(NOT GM_SOURCES)
    file(GLOB GM_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(GM_SOURCES)
    add_library(${name} STATIC ${GM_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${GM_DEPS} PRIVATE ${GM_LIBS})
  else()
    if(GM_LIBS)
      message(FATAL_ERROR "gangway_module(${name}): a header-only module has no code to link ${GM_LIBS} to")
    endif()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${GM_DEPS})
  endif()
endfunction()

# gangway_test(NAME DEPS... [LIBS ...] [LABELS ...] [SOURCES ...] [EXCLUDE ...]):
# one GoogleTest executable per test folder, made of every .cpp in it. DEPS
# are the modules under test; LIBS third-party libraries the test's own code
# includes (Boost::headers for a WebSocket client, ...); LABELS are ctest
# labels on each discovered test ("threads" puts the executable in the
# ThreadSanitizer run of scripts/test).
#
# A folder whose tests are only partly labelled has two: one names its files
# in SOURCES, the other takes the rest of the folder (EXCLUDE the same list):
#   set(threaded QueueTest.cpp)
#   gangway_test(x_threads_tests SOURCES ${threaded} DEPS ... LABELS threads)
#   gangway_test(x_tests EXCLUDE ${threaded} DEPS ...)
function(gangway_test name)
  cmake_parse_arguments(GT "" "" "DEPS;LIBS;LABELS;SOURCES;EXCLUDE" ${ARGN})
  if(NOT GT_SOURCES)
    file(GLOB GT_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  list(TRANSFORM GT_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ REGEX "^[^/]")
  foreach(excluded IN LISTS GT_EXCLUDE)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
      message(FATAL_ERROR "gangway_test(${name}): EXCLUDE names ${excluded}, which is not in ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    list(REMOVE_ITEM GT_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  add_executable(${name} ${GT_SOURCES})
  target_link_libraries(${name} PRIVATE ${GT_DEPS} ${GT_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    GANGWAY_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    GANGWAY_HOST_BINARY="$<TARGET_FILE:gangway-host>")
  set(properties TIMEOUT 300)
  if(GT_LABELS)
    list(APPEND properties LABELS "${GT_LABELS}")
  endif()
  # tests_<label> builds every test executable of that label (scripts/build tsan).
  foreach(label IN LISTS GT_LABELS)
    if(NOT TARGET tests_${label})
      add_custom_target(tests_${label})
    endif()
    add_dependencies(tests_${label} ${name})
  endforeach()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
