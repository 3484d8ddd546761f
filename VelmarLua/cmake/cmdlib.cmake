# Command libraries and plug-ins: the plug-in manager, the command-library
# manager and compiler with their description and cache files; their tests.
get_filename_component(_cl_dir ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
find_package(jsoncpp CONFIG REQUIRED)

set(VELMAR_CMDLIB_SOURCES
  ${_cl_dir}/ImportPath.cpp
  ${_cl_dir}/PluginMgr.cpp
  ${_cl_dir}/CmdLibMgr.cpp
  ${_cl_dir}/CmdLibCompiler.cpp
  ${_cl_dir}/CmdLibDescription.cpp
  ${_cl_dir}/CmdLibCache.cpp
  ${_cl_dir}/CmdLibLuaCode.cpp)
target_sources(VelmarLua PRIVATE ${VELMAR_CMDLIB_SOURCES})
target_link_libraries(VelmarLua PUBLIC JsonCpp::JsonCpp)

rv_add_gtest(velmarlua_cmdlib_test
  SOURCES
    ${_cl_dir}/tests/cmdlib/CmdLibTestEnv.cpp
    ${_cl_dir}/tests/cmdlib/plugin_test.cpp
    ${_cl_dir}/tests/cmdlib/import_test.cpp
    ${_cl_dir}/tests/cmdlib/cmdlib_test.cpp
    ${_cl_dir}/tests/cmdlib/run_test.cpp
  LIBS rvcompile_listing
  # scripts the loader refuses as a whole take long to compile under the sanitizers
  TIMEOUT 300)
target_compile_definitions(velmarlua_cmdlib_test PRIVATE RVCOMPILE_PATH="$<TARGET_FILE:rvcompile>")
add_dependencies(velmarlua_cmdlib_test rvcompile)

# Through the real runtime, with its recording input backend.
rv_add_gtest(velmarlua_cmdlib_run_test
  SOURCES
    ${_cl_dir}/tests/cmdlib/CmdLibTestEnv.cpp
    ${_cl_dir}/tests/cmdlib/runtime_run_test.cpp
    ${_cl_dir}/tests/runtime/RunObserver.cpp
  LIBS rvcompile_listing rvrun_support
  TIMEOUT 120)
target_include_directories(velmarlua_cmdlib_run_test PRIVATE ${_cl_dir}/tests/runtime)
