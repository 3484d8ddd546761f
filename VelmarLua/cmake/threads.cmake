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
target_sources(VelmarLua PRIVATE
  ${_thr_dir}/ThreadHelper.cpp
  ${_thr_dir}/Debugger.cpp)

rv_add_gtest(velmarlua_threads_unit_test
  SOURCES ${_thr_dir}/tests/threads/threads_unit_test.cpp
  LIBS VelmarLua
  TIMEOUT 60)
target_compile_definitions(velmarlua_threads_unit_test PRIVATE
  THREAD_PLUGIN_PATH="${_thr_dir}/tests/threads/Thread.lua")

# Runs and debug runs need the run manager to make debuggers and the
# executor to set up lanes: both go through the runtime's two seam files.
set(_thr_seams ${_thr_dir}/ExecutorThreadHelper.cpp ${_thr_dir}/ExecutorMgrDebug.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_thr_seams})
set(VELMAR_THREAD_SEAMS OFF)
if(EXISTS ${_thr_dir}/ExecutorThreadHelper.cpp AND EXISTS ${_thr_dir}/ExecutorMgrDebug.cpp)
  file(READ ${_thr_dir}/ExecutorThreadHelper.cpp _thr_seam1)
  file(READ ${_thr_dir}/ExecutorMgrDebug.cpp _thr_seam2)
  if(_thr_seam1 MATCHES "ThreadHelper::SetUpLanes" AND _thr_seam2 MATCHES "CDebugger")
    set(VELMAR_THREAD_SEAMS ON)
  endif()
endif()
if(NOT VELMAR_THREAD_SEAMS)
  message(STATUS "VelmarLua: the runtime does not call script threads and the debugger yet; their run tests are left out")
endif()

if(VELMAR_THREAD_SEAMS)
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

  # The driver's debug options, once rvrun has them.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_thr_dir}/tools/runtime/rvrun.cpp)
  file(READ ${_thr_dir}/tools/runtime/rvrun.cpp _thr_rvrun)
  if(_thr_rvrun MATCHES "--on-pause")
    rv_add_gtest(velmarlua_rvrun_debug_test
      SOURCES ${_thr_dir}/tests/threads/rvrun_debug_test.cpp
      TIMEOUT 60)
    target_compile_definitions(velmarlua_rvrun_debug_test PRIVATE RVRUN_PATH="$<TARGET_FILE:rvrun>")
    add_dependencies(velmarlua_rvrun_debug_test rvrun)
  endif()
endif()

# The ThreadSanitizer job: the language library and the interpreter built
# again with -fsanitize=thread, and a test of a run with two lanes, a linda
# and a stop request, plus the lanes module's own tests.
option(RV_THREADS_TSAN "Build the ThreadSanitizer test of the script threads" ON)

function(_velmar_threads_tsan)
  set(_tsan -fsanitize=thread -g -O1)

  get_target_property(_lua_srcs lua52 SOURCES)
  get_target_property(_lua_dir lua52 SOURCE_DIR)
  set(_lua_abs "")
  foreach(_s IN LISTS _lua_srcs)
    if(NOT IS_ABSOLUTE ${_s})
      set(_s ${_lua_dir}/${_s})
    endif()
    list(APPEND _lua_abs ${_s})
  endforeach()
  add_library(lua52_tsan STATIC ${_lua_abs})
  set_target_properties(lua52_tsan PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
  target_include_directories(lua52_tsan SYSTEM PUBLIC $<TARGET_PROPERTY:lua52,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_options(lua52_tsan PRIVATE ${_tsan})
  target_link_libraries(lua52_tsan PUBLIC m)

  get_target_property(_srcs VelmarLua SOURCES)
  list(FILTER _srcs EXCLUDE REGEX "TARGET_OBJECTS")
  get_target_property(_libs VelmarLua LINK_LIBRARIES)
  list(TRANSFORM _libs REPLACE "^lua52$" "lua52_tsan")
  add_library(VelmarLua_tsan STATIC ${_srcs} ${VELMAR_LANES_SOURCES})
  target_include_directories(VelmarLua_tsan PUBLIC $<TARGET_PROPERTY:VelmarLua,INCLUDE_DIRECTORIES>)
  target_compile_definitions(VelmarLua_tsan PUBLIC $<TARGET_PROPERTY:VelmarLua,COMPILE_DEFINITIONS>)
  target_compile_options(VelmarLua_tsan PRIVATE ${_tsan})
  target_link_libraries(VelmarLua_tsan PUBLIC ${_libs})

  rv_add_gtest(velmarlua_threads_tsan_test
    SOURCES
      ${_thr_dir}/tests/threads/threads_tsan_test.cpp
      ${_thr_dir}/tests/threads/ScriptRun.cpp
      ${_thr_dir}/tests/threads/lanes_test.cpp
      ${_thr_dir}/tests/threads/transfer_test.cpp
      ${_thr_dir}/tools/runtime/LuaCodeBuilder.cpp
    LIBS VelmarLua_tsan
    TIMEOUT 300
    PROPERTIES ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1")
  target_include_directories(velmarlua_threads_tsan_test PRIVATE ${_thr_dir}/tests/threads ${_thr_dir}/tools/runtime)
  target_compile_definitions(velmarlua_threads_tsan_test PRIVATE
    THREAD_PLUGIN_PATH="${_thr_dir}/tests/threads/Thread.lua")
  target_compile_options(velmarlua_threads_tsan_test PRIVATE ${_tsan})
  target_link_options(velmarlua_threads_tsan_test PRIVATE -fsanitize=thread)
endfunction()

if(RV_THREADS_TSAN AND VELMAR_THREAD_SEAMS)
  cmake_language(DEFER CALL _velmar_threads_tsan)
endif()
