# Messaging: queues, message units, client and server endpoints, the engine
# record. Adds to the CommBase library; tests, fuzzer and bench beside it.
find_package(Boost 1.74 REQUIRED COMPONENTS thread system chrono date_time)

set(_msg_dir ${CMAKE_CURRENT_LIST_DIR}/..)

target_sources(CommBase PRIVATE
  ${_msg_dir}/IpcOwner.h
  ${_msg_dir}/IpcOwner.cpp
  ${_msg_dir}/MessageQueue.h
  ${_msg_dir}/MessageQueue.cpp
  ${_msg_dir}/QueueBell.h
  ${_msg_dir}/QueueBell.cpp
  ${_msg_dir}/ServerMgr.h
  ${_msg_dir}/ServerMgr.cpp
  ${_msg_dir}/MsgDefine.h
  ${_msg_dir}/MessageUnit.h
  ${_msg_dir}/MessageUnit.cpp
  ${_msg_dir}/MessageUnitClient.h
  ${_msg_dir}/MessageUnitClient.cpp
  ${_msg_dir}/MessageUnitServer.h
  ${_msg_dir}/MessageUnitServer.cpp
)
target_link_libraries(CommBase PUBLIC share protobuff Boost::thread Boost::system Boost::chrono
  Boost::headers Threads::Threads)
# Every lock of an inter-process mutex gives up after the duration and
# throws: a queue whose lock a killed process took with it is found out, not
# waited on. Both programs and every translation unit that includes the
# inter-process headers must see the same two definitions.
target_compile_definitions(CommBase PUBLIC BOOST_INTERPROCESS_ENABLE_TIMEOUT_WHEN_LOCKING
  BOOST_INTERPROCESS_TIMEOUT_WHEN_LOCKING_DURATION_MS=2000)

# Test kit: unique names, clean-up and a small engine for two-process tests.
add_library(commbase_msg_testkit STATIC
  ${_msg_dir}/tests/msg_test_util.h
  ${_msg_dir}/tests/msg_test_util.cpp
  ${_msg_dir}/tests/mini_engine.h
  ${_msg_dir}/tests/mini_engine.cpp)
rv_warnings(commbase_msg_testkit)
target_include_directories(commbase_msg_testkit PUBLIC ${_msg_dir}/tests)
target_link_libraries(commbase_msg_testkit PUBLIC CommBase)

# The engine side of the two-process tests.
add_executable(msg_peer ${_msg_dir}/tests/msg_peer.cpp)
rv_warnings(msg_peer)
target_link_libraries(msg_peer PRIVATE commbase_msg_testkit)
set_target_properties(msg_peer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

rv_add_gtest(commbase_msg_test
  SOURCES ${_msg_dir}/tests/msg_sweep.cpp
          ${_msg_dir}/tests/queue_test.cpp
          ${_msg_dir}/tests/servermgr_test.cpp
          ${_msg_dir}/tests/unit_test.cpp
          ${_msg_dir}/tests/handshake_test.cpp
          ${_msg_dir}/tests/fuzz_regress_test.cpp
          ${_msg_dir}/fuzz/recv_fuzz_one.cpp
  LIBS commbase_msg_testkit
  TIMEOUT 300)
target_include_directories(commbase_msg_test PRIVATE ${_msg_dir}/fuzz)
# The queue tests make the liveness lock's open fail (queue_test.cpp).
target_link_options(commbase_msg_test PRIVATE -Wl,--wrap=shm_open)
add_dependencies(commbase_msg_test msg_peer)
target_compile_definitions(commbase_msg_test PRIVATE MSG_PEER_PATH="$<TARGET_FILE:msg_peer>"
  MSG_FUZZ_DIR="${_msg_dir}/fuzz")

# Bench program (not a test): unit round trip against a raw queue ping-pong.
add_executable(msg_bench ${_msg_dir}/bench/msg_bench.cpp)
rv_warnings(msg_bench)
target_link_libraries(msg_bench PRIVATE commbase_msg_testkit)

# libFuzzer target over the receive path; only in a clang build with RV_FUZZ
# on (cmake -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DRV_FUZZ=ON).
option(RV_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(RV_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(_msg_fuzz_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  target_compile_options(CommBase PRIVATE -fsanitize=fuzzer-no-link ${_msg_fuzz_flags})
  # Everything else that links the instrumented library needs the runtimes.
  target_link_options(CommBase INTERFACE ${_msg_fuzz_flags})
  add_executable(msg_recv_fuzz ${_msg_dir}/fuzz/recv_fuzz.cpp ${_msg_dir}/fuzz/recv_fuzz_one.cpp)
  target_compile_options(msg_recv_fuzz PRIVATE -fsanitize=fuzzer ${_msg_fuzz_flags})
  target_link_options(msg_recv_fuzz PRIVATE -fsanitize=fuzzer ${_msg_fuzz_flags})
  target_link_libraries(msg_recv_fuzz PRIVATE CommBase)
endif()
