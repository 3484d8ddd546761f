# Messaging: queues, message units, client and server endpoints, the engine
# record. Adds to the CommBase library; tests, fuzzer and bench beside it.
find_package(Boost 1.74 REQUIRED COMPONENTS thread system chrono date_time)

set(_msg_dir ${CMAKE_CURRENT_LIST_DIR}/..)

target_sources(CommBase PRIVATE
  ${_msg_dir}/IpcOwner.h
  ${_msg_dir}/IpcOwner.cpp
  ${_msg_dir}/MessageQueue.h
  ${_msg_dir}/MessageQueue.cpp
  ${_msg_dir}/ServerMgr.h
  ${_msg_dir}/ServerMgr.cpp
)
target_link_libraries(CommBase PUBLIC share protobuff Boost::thread Boost::system Boost::chrono
  Boost::headers Threads::Threads)

rv_add_gtest(commbase_msg_test
  SOURCES ${_msg_dir}/tests/msg_test_util.cpp
          ${_msg_dir}/tests/queue_test.cpp
          ${_msg_dir}/tests/servermgr_test.cpp
  LIBS CommBase
  TIMEOUT 120)
