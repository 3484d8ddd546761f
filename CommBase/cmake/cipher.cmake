# The cipher library, the cipher wrappers and the packet. Adds to the CommBase
# library; tests and a bench program beside it.
find_package(Boost 1.74 REQUIRED)
find_package(Protobuf 3.21 REQUIRED)

set(_cipher_dir ${CMAKE_CURRENT_LIST_DIR}/..)
set(_cipher_share ${PROJECT_SOURCE_DIR}/share/hpp)

target_sources(CommBase PRIVATE
  ${_cipher_dir}/crypto/CipherLib.h
  ${_cipher_dir}/crypto/Wipe.h
  ${_cipher_dir}/crypto/Des.cpp
  ${_cipher_dir}/crypto/Md5.cpp
  ${_cipher_dir}/crypto/RandomSource.h
  ${_cipher_dir}/crypto/Random.cpp
  ${_cipher_dir}/crypto/Memory.cpp
  ${_cipher_dir}/crypto/BigNum.cpp
  ${_cipher_dir}/crypto/Rsa.cpp
  ${_cipher_dir}/crypto/KeyGen.cpp
  ${_cipher_share}/Encrypt.h
  ${_cipher_share}/Encrypt.cpp
  ${_cipher_dir}/MsgPack.h
  ${_cipher_dir}/MsgPack.cpp
)
target_include_directories(CommBase PUBLIC ${_cipher_share})
target_link_libraries(CommBase PUBLIC protobuf::libprotobuf Boost::headers)

rv_add_gtest(commbase_cipher_test
  SOURCES ${_cipher_dir}/tests/cipherlib_test.cpp
          ${_cipher_dir}/tests/rsa_test.cpp
          ${_cipher_dir}/tests/encrypt_test.cpp
          ${_cipher_dir}/tests/msgpack_test.cpp
  LIBS CommBase
  TIMEOUT 300)

add_executable(cipher_bench ${_cipher_dir}/bench/cipher_bench.cpp)
rv_warnings(cipher_bench)
target_link_libraries(cipher_bench PRIVATE CommBase)
