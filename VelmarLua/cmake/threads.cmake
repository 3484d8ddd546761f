# Script threads: the lanes module (lanes, lindas, value transfer between
# states), the ThreadHelper library, the debugger; their tests.

get_filename_component(_thr_dir ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
set(_thr_gen ${CMAKE_CURRENT_BINARY_DIR}/threads_gen)

# The Lua side of the lanes module, kept scrambled in the program.
add_custom_command(
  OUTPUT ${_thr_gen}/LanesText.cpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_thr_gen}
  COMMAND ${CMAKE_COMMAND} -DIN=${_thr_dir}/Lanes.lua -DOUT=${_thr_gen}/LanesText.cpp -DKEY=0x5C
          -P ${_thr_dir}/tools/threads/ScrambleLanesText.cmake
  DEPENDS ${_thr_dir}/Lanes.lua ${_thr_dir}/tools/threads/ScrambleLanesText.cmake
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
