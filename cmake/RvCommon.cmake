# Shared settings and helpers for every folder of the build.

find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
include(GoogleTest)

set(RV_WARNINGS -Wall -Wextra)

# Where the set-up script keeps downloaded sources (outside the source tree's
# tracked files).
set(RV_DEPS_DIR ${CMAKE_SOURCE_DIR}/.deps CACHE PATH "Downloaded dependency sources")

# rv_warnings(target): our own code builds with warnings on.
function(rv_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${RV_WARNINGS}>
    $<$<COMPILE_LANGUAGE:C>:${RV_WARNINGS}>)
endfunction()

# rv_add_gtest(name SOURCES ... LIBS ... [LABELS ...] [PROPERTIES ...])
# A GoogleTest binary beside the code it tests, discovered into CTest.
function(rv_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  rv_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} ${T_PROPERTIES})
endfunction()
