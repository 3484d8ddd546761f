# The script compiler: syntax tree to scrambled Lua bytecode, its test
# driver rvcompile, its tests and its bench program.
# It stands on the front end, the interpreter and the script model.
set(VELMAR_COMPILER_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/BuildFunTable.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Compiler.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/CompilerDiagnostics.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/CompilerExpressions.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/CompilerFrontEnd.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/CompilerImport.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/CompilerStatements.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/CompilerSymbols.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/LuaStringCompiler.cpp)
target_sources(VelmarLua PRIVATE ${VELMAR_COMPILER_SOURCES})
target_link_libraries(VelmarLua PUBLIC rvscript lua52 share protobuff)

# Shared by rvcompile, the tests and the bench: compile a text, list the result.
add_library(rvcompile_listing STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/tools/compiler/CompileListing.cpp)
target_include_directories(rvcompile_listing PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tools/compiler)
target_link_libraries(rvcompile_listing PUBLIC VelmarLua)
rv_warnings(rvcompile_listing)

add_executable(rvcompile ${CMAKE_CURRENT_SOURCE_DIR}/tools/compiler/rvcompile.cpp)
target_link_libraries(rvcompile PRIVATE rvcompile_listing)
rv_warnings(rvcompile)

add_executable(rvcompile_bench ${CMAKE_CURRENT_SOURCE_DIR}/tools/compiler/compile_bench.cpp)
target_link_libraries(rvcompile_bench PRIVATE rvcompile_listing)
rv_warnings(rvcompile_bench)

add_executable(rvcompile_memory_bench ${CMAKE_CURRENT_SOURCE_DIR}/tools/compiler/memory_bench.cpp)
target_link_libraries(rvcompile_memory_bench PRIVATE rvcompile_listing)
rv_warnings(rvcompile_memory_bench)

rv_add_gtest(velmarlua_compiler_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/compiler/compiler_translation_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/compiler/compiler_diagnostics_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/compiler/compiler_output_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/compiler/compiler_driver_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/compiler/CompilerTestEnv.cpp
  LIBS rvcompile_listing
  # scripts the loader refuses as a whole take long to compile under the sanitizers
  TIMEOUT 300)
target_compile_definitions(velmarlua_compiler_test PRIVATE RVCOMPILE_PATH="$<TARGET_FILE:rvcompile>")
add_dependencies(velmarlua_compiler_test rvcompile)
