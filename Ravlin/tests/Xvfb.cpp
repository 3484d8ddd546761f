/*
 * Starts a CXvfbServer with the given screen geometry and passes on its display name and failure
 * reason.
 */
#include "Xvfb.h"

#include "XvfbProcess.h"

CXvfb::CXvfb(const char* pszScreen) : m_pServer(std::make_unique<CXvfbServer>()) { m_pServer->Start(pszScreen); }

CXvfb::~CXvfb() = default;

const std::string& CXvfb::Display() const { return m_pServer->Display(); }

const std::string& CXvfb::Why() const { return m_pServer->Why(); }
