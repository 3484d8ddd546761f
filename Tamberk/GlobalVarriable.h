// The engine-wide settings: product, product name and beep flag.
#ifndef RVSERVER_GLOBALVARRIABLE_H
#define RVSERVER_GLOBALVARRIABLE_H

#include "RVClientDef.h"

#include <atomic>
#include <string>

class CGlobalVarriable
{
public:
    // The host id, with 7 counting as 1.
    static RVClient::PRODUCT_ID m_eProductID;
    // The --product option; nothing reads it.
    static std::string m_strProductName;
    // Set by the beep request; nothing reads it.
    static std::atomic<bool> m_bBeep;

    // Host id 7 is product 1; any other value is taken as it is.
    static RVClient::PRODUCT_ID ProductOfHost(int nHostID)
    {
        return static_cast<RVClient::PRODUCT_ID>(nHostID == 7 ? 1 : nHostID);
    }
};

#endif
