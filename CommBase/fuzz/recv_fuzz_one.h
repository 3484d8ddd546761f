// One fuzz input through the receive path of a server and a client unit.
#ifndef COMMBASE_FUZZ_RECV_FUZZ_ONE_H
#define COMMBASE_FUZZ_RECV_FUZZ_ONE_H

#include <cstddef>
#include <cstdint>

// The input is a list of records, each: one control byte, a 16-bit length,
// that many bytes. Control bit 0 picks the client unit (else the server),
// bit 1 writes the registered client's id into the header's source id, bit 2
// treats the bytes as a header and a plain record that is first put into the
// DES form (RSA form for message 1) and then cut into queue messages.
int MsgRecvFuzzOne(const uint8_t* pData, size_t nSize);

#endif
