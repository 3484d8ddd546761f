# Command libraries and plug-ins: the plug-in manager, the command-library
# manager and compiler with their description and cache files; their tests.
if(NOT (TARGET rvscript AND TARGET lua52 AND TARGET share AND TARGET protobuff))
  message(STATUS "VelmarLua: command libraries left out (front end, lua52 or share missing)")
  return()
endif()

get_filename_component(_cl_dir ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)

target_sources(VelmarLua PRIVATE
  ${_cl_dir}/ImportPath.cpp
  ${_cl_dir}/PluginMgr.cpp)

rv_add_gtest(velmarlua_cmdlib_test
  SOURCES
    ${_cl_dir}/tests/cmdlib/CmdLibTestEnv.cpp
    ${_cl_dir}/tests/cmdlib/plugin_test.cpp
  LIBS rvcompile_listing)
