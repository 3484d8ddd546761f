# The script runtime: executor, run manager, native commands and key names;
# the test driver rvrun, the runtime's tests and its bench program.

get_filename_component(_rt_dir ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
find_package(X11 REQUIRED)
set(_rt_gen ${CMAKE_CURRENT_BINARY_DIR}/runtime_gen)

# The Lua half of LuaAuxLib, kept scrambled in the program.
add_custom_command(
  OUTPUT ${_rt_gen}/LuaAuxLibText.cpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_rt_gen}
  COMMAND ${CMAKE_COMMAND} -DIN=${_rt_dir}/LuaAuxLib.lua -DOUT=${_rt_gen}/LuaAuxLibText.cpp
          -DKEY=0xA7 -DFUNCTION=LuaAuxLibScrambledText -DKEY_NAME=LUA_AUX_LIB_TEXT_KEY
          -P ${_rt_dir}/tools/runtime/ScrambleText.cmake
  DEPENDS ${_rt_dir}/LuaAuxLib.lua ${_rt_dir}/tools/runtime/ScrambleText.cmake
  VERBATIM)

set(VELMAR_RUNTIME_SOURCES
  ${_rt_dir}/Executor.cpp
  ${_rt_dir}/ExecutorMgr.cpp
  ${_rt_dir}/KeyNameTable.cpp
  ${_rt_dir}/LuaAuxLib.cpp
  ${_rt_dir}/LuaStringRunner.cpp
  ${_rt_gen}/LuaAuxLibText.cpp)
target_sources(VelmarLua PRIVATE ${VELMAR_RUNTIME_SOURCES})
target_link_libraries(VelmarLua PUBLIC lua52 share protobuff Emulate Threads::Threads)

# Compiled-code records from Lua text, for rvrun --lua, the tests and the bench.
add_library(rvrun_support STATIC ${_rt_dir}/tools/runtime/LuaCodeBuilder.cpp)
target_include_directories(rvrun_support PUBLIC ${_rt_dir}/tools/runtime)
target_link_libraries(rvrun_support PUBLIC VelmarLua)
rv_warnings(rvrun_support)

add_executable(rvrun ${_rt_dir}/tools/runtime/rvrun.cpp)
target_link_libraries(rvrun PRIVATE rvrun_support)
rv_warnings(rvrun)

add_executable(rvruntime_bench ${_rt_dir}/tools/runtime/runtime_bench.cpp)
target_include_directories(rvruntime_bench PRIVATE ${_rt_dir}/../Emulate/tests)
target_link_libraries(rvruntime_bench PRIVATE rvrun_support X11::X11)
rv_warnings(rvruntime_bench)

rv_add_gtest(velmarlua_runtime_test
  SOURCES
    ${_rt_dir}/tests/runtime/RunObserver.cpp
    ${_rt_dir}/tests/runtime/keyname_test.cpp
    ${_rt_dir}/tests/runtime/luaauxlib_test.cpp
    ${_rt_dir}/tests/runtime/executor_test.cpp
    ${_rt_dir}/tests/runtime/executormgr_test.cpp
    ${_rt_dir}/tests/runtime/rvrun_test.cpp
    ${_rt_dir}/tests/runtime/stop_test.cpp
  LIBS rvrun_support
  TIMEOUT 300)
target_compile_definitions(velmarlua_runtime_test PRIVATE RVRUN_PATH="$<TARGET_FILE:rvrun>")
add_dependencies(velmarlua_runtime_test rvrun)

# Starts an Xvfb of its own.
rv_add_gtest(velmarlua_runtime_x11_test
  SOURCES
    ${_rt_dir}/tests/runtime/RunObserver.cpp
    ${_rt_dir}/tests/runtime/runtime_x11_test.cpp
  LIBS rvrun_support X11::X11
  TIMEOUT 120)
target_include_directories(velmarlua_runtime_x11_test PRIVATE ${_rt_dir}/../Emulate/tests ${_rt_dir}/../Emulate/x11)
# Runs emulate_type_child as a typist frozen while it holds the spare keycodes.
target_compile_definitions(velmarlua_runtime_x11_test PRIVATE TYPE_CHILD="$<TARGET_FILE:emulate_type_child>")
add_dependencies(velmarlua_runtime_x11_test emulate_type_child)
