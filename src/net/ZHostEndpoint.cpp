/*
 * Compares, hashes and prints a host and port pair. Equality and hash draw on the same two fields,
 * so equal endpoints hash alike.
 */
#include "net/ZHostEndpoint.h"

#include <string>

#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZHostEndpoint);

void ZHostEndpoint::create(ZSmartPtr<ZHostEndpoint>& out, ZString* host, int64_t port) {
  out = new ZHostEndpoint(host, port);
}

bool ZHostEndpoint::isEqual(const ZObject* other) const {
  const ZHostEndpoint* endpoint = zCast<ZHostEndpoint>(other);
  return endpoint && ZString::equalStrings(m_host, endpoint->m_host) &&
         m_port == endpoint->m_port;
}

uint64_t ZHostEndpoint::hash() const {
  // A missing host counts as 0, leaving just the port: no host with port 443 hashes to 443.
  return (m_host ? m_host->hash() : 0) ^ static_cast<uint64_t>(m_port);
}

void ZHostEndpoint::description(ZSmartPtr<ZString>& out) const {
  std::string text = m_host ? m_host->stdString() : std::string();
  text += ':';
  text += std::to_string(m_port);
  ZString::stringWithStdString(out, text);
}
