// Stand-in for the messaging side while the messaging layer is not part of
// the build: the client never connects, and every request fails at once.

#include "RVRunHelper.h"

namespace RVClient {

namespace {
const int kNoConnection = 12;
}

CRVRunHelper::~CRVRunHelper() = default;

bool CRVRunHelper::StartServer(std::string, std::string, PRODUCT_ID) { return false; }

void CRVRunHelper::StopServer() {}

int CRVRunHelper::GetLastError() { return kNoConnection; }

int CRVRunHelper::DoOneSyncDeal(unsigned char, const google::protobuf::Message&, google::protobuf::Message&) {
    return kNoConnection;
}

int CRVRunHelper::DoOneSyncDeal(unsigned char, const google::protobuf::Message&) { return kNoConnection; }

}  // namespace RVClient
