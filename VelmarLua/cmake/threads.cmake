# Script threads: the lanes module (lanes, lindas, value transfer between
# states), the ThreadHelper library, the debugger; their tests.

get_filename_component(_thr_dir ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
set(_thr_gen ${CMAKE_CURRENT_BINARY_DIR}/threads_gen)

# The Lua side of the lanes module, kept scrambled in the program.
add_custom_command(
  OUTPUT ${_thr_gen}/LanesText.cpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_thr_gen}
  COMMAND ${CMAKE_COMMAND} -DIN=${_thr_dir}/Lanes.lua -DOUT=${_thr_gen}/LanesText.cpp
          -DKEY=0x5C -DFUNCTION=LanesScrambledText -DKEY_NAME=LANES_TEXT_KEY
          -P ${_thr_dir}/tools/runtime/ScrambleText.cmake
  DEPENDS ${_thr_dir}/Lanes.lua ${_thr_dir}/tools/runtime/ScrambleText.cmake
  VERBATIM)

set(VELMAR_LANES_SOURCES
  ${_thr_dir}/LanesCore.cpp
  ${_thr_dir}/LanesLinda.cpp
  ${_thr_dir}/LanesTransfer.cpp
  ${_thr_gen}/LanesText.cpp)

# The lanes module needs only the interpreter; its own tests build on it alone.
add_library(VelmarLuaLanes OBJECT ${VELMAR_LANES_SOURCES})
target_include_directories(VelmarLuaLanes PUBLIC ${_thr_dir})
target_link_libraries(VelmarLuaLanes PUBLIC lua52 Threads::Threads)
rv_warnings(VelmarLuaLanes)

target_sources(VelmarLua PRIVATE $<TARGET_OBJECTS:VelmarLuaLanes>)
target_link_libraries(VelmarLua PUBLIC lua52 Threads::Threads)

rv_add_gtest(velmarlua_lanes_test
  SOURCES
    ${_thr_dir}/tests/threads/lanes_test.cpp
    ${_thr_dir}/tests/threads/transfer_test.cpp
    $<TARGET_OBJECTS:VelmarLuaLanes>
  LIBS lua52
  TIMEOUT 120)
target_include_directories(velmarlua_lanes_test PRIVATE ${_thr_dir})

# ThreadHelper and the debugger stand on the executor.
set(VELMAR_THREADS_SOURCES
  ${_thr_dir}/ThreadHelper.cpp
  ${_thr_dir}/Debugger.cpp)
target_sources(VelmarLua PRIVATE ${VELMAR_THREADS_SOURCES})

rv_add_gtest(velmarlua_threads_unit_test
  SOURCES ${_thr_dir}/tests/threads/threads_unit_test.cpp
  LIBS VelmarLua
  TIMEOUT 60)
target_compile_definitions(velmarlua_threads_unit_test PRIVATE
  THREAD_PLUGIN_PATH="${_thr_dir}/tests/threads/Thread.lua")

# Runs with script threads and debug runs, through the run manager.
rv_add_gtest(velmarlua_threads_test
  SOURCES
    ${_thr_dir}/tests/threads/ScriptRun.cpp
    ${_thr_dir}/tests/threads/script_threads_test.cpp
    ${_thr_dir}/tests/threads/debugger_test.cpp
  LIBS rvrun_support
  TIMEOUT 120)
target_include_directories(velmarlua_threads_test PRIVATE ${_thr_dir}/tests/threads)
target_compile_definitions(velmarlua_threads_test PRIVATE
  THREAD_PLUGIN_PATH="${_thr_dir}/tests/threads/Thread.lua")

# The driver's debug options.
rv_add_gtest(velmarlua_rvrun_debug_test
  SOURCES ${_thr_dir}/tests/threads/rvrun_debug_test.cpp
  TIMEOUT 60)
target_compile_definitions(velmarlua_rvrun_debug_test PRIVATE RVRUN_PATH="$<TARGET_FILE:rvrun>")
add_dependencies(velmarlua_rvrun_debug_test rvrun)

# The ThreadSanitizer job: the language library and the interpreter built
# again with -fsanitize=thread from the same source lists, and a test of a
# run with two lanes, a linda and a stop request, plus the lanes module's
# own tests (named tsan.*). Not in a build that has other sanitizers on.
option(RV_THREADS_TSAN "Build the ThreadSanitizer test of the script threads" ON)
if(RV_THREADS_TSAN AND NOT RV_SANITIZE)
  set(_tsan -fsanitize=thread -g -O1)

  add_library(lua52_tsan STATIC ${LUA52_SOURCES})
  set_target_properties(lua52_tsan PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
  target_include_directories(lua52_tsan SYSTEM PUBLIC $<TARGET_PROPERTY:lua52,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_options(lua52_tsan PRIVATE ${_tsan})
  target_link_libraries(lua52_tsan PUBLIC m)

  add_library(VelmarLua_tsan STATIC
    ${VELMAR_COMPILER_SOURCES}
    ${VELMAR_CMDLIB_SOURCES}
    ${VELMAR_RUNTIME_SOURCES}
    ${VELMAR_LANES_SOURCES}
    ${VELMAR_THREADS_SOURCES})
  target_include_directories(VelmarLua_tsan PUBLIC $<TARGET_PROPERTY:VelmarLua,INCLUDE_DIRECTORIES>)
  target_compile_definitions(VelmarLua_tsan PUBLIC $<TARGET_PROPERTY:VelmarLua,COMPILE_DEFINITIONS>)
  target_compile_options(VelmarLua_tsan PRIVATE ${_tsan})
  target_link_libraries(VelmarLua_tsan PUBLIC lua52_tsan rvscript share protobuff JsonCpp::JsonCpp Emulate
    Threads::Threads)

  rv_add_gtest(velmarlua_threads_tsan_test
    SOURCES
      ${_thr_dir}/tests/threads/threads_tsan_test.cpp
      ${_thr_dir}/tests/threads/ScriptRun.cpp
      ${_thr_dir}/tests/threads/lanes_test.cpp
      ${_thr_dir}/tests/threads/transfer_test.cpp
      ${_thr_dir}/tools/runtime/LuaCodeBuilder.cpp
    LIBS VelmarLua_tsan
    TEST_PREFIX tsan.
    TIMEOUT 300
    PROPERTIES ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1")
  target_include_directories(velmarlua_threads_tsan_test PRIVATE ${_thr_dir}/tests/threads ${_thr_dir}/tools/runtime)
  target_compile_definitions(velmarlua_threads_tsan_test PRIVATE
    THREAD_PLUGIN_PATH="${_thr_dir}/tests/threads/Thread.lua")
  target_compile_options(velmarlua_threads_tsan_test PRIVATE ${_tsan})
  target_link_options(velmarlua_threads_tsan_test PRIVATE -fsanitize=thread)
endif()
