# Shared settings and helpers for every folder of the build.

find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
include(GoogleTest)

set(RV_WARNINGS -Wall -Wextra)

# The CI build (test.sh) turns warnings of our own code into errors.
option(RV_WERROR "Treat warnings in our own targets as errors" OFF)
if(RV_WERROR)
  list(APPEND RV_WARNINGS -Werror)
endif()

# A sanitized build of everything, e.g. -DRV_SANITIZE=address,undefined in a
# build folder of its own (test.sh --asan). Any finding ends the program.
set(RV_SANITIZE "" CACHE STRING "Sanitizers for the whole build (-fsanitize=...), empty for none")
if(RV_SANITIZE)
  add_compile_options(-fsanitize=${RV_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${RV_SANITIZE})
  # The instrumentation makes gcc's flow analysis report uninitialized reads
  # that are not there (in <regex> and <functional>).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND RV_WARNINGS -Wno-maybe-uninitialized)
  endif()
endif()

# Where the set-up script keeps downloaded sources (outside the source tree's
# tracked files).
set(RV_DEPS_DIR ${CMAKE_SOURCE_DIR}/.deps CACHE PATH "Downloaded dependency sources")

# rv_warnings(target): our own code builds with warnings on.
function(rv_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${RV_WARNINGS}>
    $<$<COMPILE_LANGUAGE:C>:${RV_WARNINGS}>)
endfunction()

# rv_add_gtest(name SOURCES ... LIBS ... [TIMEOUT s] [TEST_PREFIX p] [PROPERTIES ...])
# A GoogleTest binary beside the code it tests, discovered into CTest under
# the names GoogleTest gives (parameterized cases by index), each prefixed
# with p when given.
function(rv_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT;TEST_PREFIX" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  rv_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(prefix)
  if(T_TEST_PREFIX)
    set(prefix TEST_PREFIX ${T_TEST_PREFIX})
  endif()
  gtest_discover_tests(${name} ${prefix}
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} ${T_PROPERTIES})
endfunction()
