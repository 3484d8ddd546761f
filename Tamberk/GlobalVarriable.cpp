/*
 * Defines the engine-wide statics: product RAVLIN, empty name, beep off.
 */
#include "GlobalVarriable.h"

RVClient::PRODUCT_ID CGlobalVarriable::m_eProductID = RVClient::PRODUCT_ID_RAVLIN;
std::string CGlobalVarriable::m_strProductName;
std::atomic<bool> CGlobalVarriable::m_bBeep{false};
