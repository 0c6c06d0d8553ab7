/*
 * Builds a two-way relay out of two one-way copies that share a run loop: client input to agent
 * output, and agent input to client output. Starting, stopping, activity and description all pass
 * through to the two copies, which hold the reading and writing state. A failure travels from a
 * copy's callback list into directionFailed, which logs it and passes it on to the relay's own
 * list. The other direction keeps running until the owner calls stop or drops the relay.
 */
#include "net/ZIORelay.h"

#include <algorithm>
#include <string>

#include "foundation/ZInputStream.h"
#include "foundation/ZLog.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZString.h"
#include "net/ZIORelaySingle.h"
#include "net/ZSocketInputStream.h"
#include "net/ZSocketOutputStream.h"

Z_CLASS_NAME_DEF(ZIORelay);

namespace {

const char kTag[] = "ZIORelay";

}  // namespace

void ZIORelay::create(ZSmartPtr<ZIORelay>& out, ZRunLoop* runLoop, ZInputStream* clientInput,
                      ZOutputStream* clientOutput, ZInputStream* agentInput,
                      ZOutputStream* agentOutput, const char* tag) {
  // Cleared before the checks, so a refused call leaves the caller with null and not with an
  // earlier relay.
  out = nullptr;
  if (!runLoop || !clientInput || !clientOutput || !agentInput || !agentOutput) return;
  out = new ZIORelay(runLoop, clientInput, clientOutput, agentInput, agentOutput, tag);
}

void ZIORelay::createWithSockets(ZSmartPtr<ZIORelay>& out, ZRunLoop* runLoop, ZSocket* client,
                                 ZSocket* agent, const char* tag) {
  out = nullptr;
  // Checked here because the streams below are built on these sockets; the run loop is left for
  // create to check.
  if (!client || !agent) return;
  ZSmartPtr<ZSocketInputStream> clientInput, agentInput;
  ZSmartPtr<ZSocketOutputStream> clientOutput, agentOutput;
  ZSocketInputStream::create(clientInput, client);
  ZSocketOutputStream::create(clientOutput, client);
  ZSocketInputStream::create(agentInput, agent);
  ZSocketOutputStream::create(agentOutput, agent);
  create(out, runLoop, clientInput, clientOutput, agentInput, agentOutput, tag);
}

ZIORelay::ZIORelay(ZRunLoop* runLoop, ZInputStream* clientInput, ZOutputStream* clientOutput,
                   ZInputStream* agentInput, ZOutputStream* agentOutput, const char* tag)
    : m_clientToAgent(new ZIORelaySingle(runLoop, clientInput, agentOutput, "c->a")),
      m_agentToClient(new ZIORelaySingle(runLoop, agentInput, clientOutput, "a->c")),
      m_clientInput(clientInput),
      m_clientOutput(clientOutput),
      m_agentInput(agentInput),
      m_agentOutput(agentOutput),
      m_tag(tag) {
  // The selectors take no reference to the relay, so these registrations form no cycle that would
  // keep it alive.
  m_clientToAgent->failureCallbacks().add(newSelector(this, &ZIORelay::directionFailed));
  m_agentToClient->failureCallbacks().add(newSelector(this, &ZIORelay::directionFailed));
}

// Ends both directions before the members that they use are released.
ZIORelay::~ZIORelay() { stop(); }

void ZIORelay::start() {
  m_clientToAgent->start();
  m_agentToClient->start();
}

void ZIORelay::stop() {
  m_clientToAgent->stop();
  m_agentToClient->stop();
}

void ZIORelay::directionFailed(ZIORelaySingle* direction, ZResult result) {
  // A callback may drop the last outside reference; this one keeps the relay, and the list being
  // invoked, alive until the method returns.
  ZSmartPtr<ZIORelay> self(this);
  // isAgent tells which copy failed, not which end: 1 is "a->c", whether its read from the agent
  // or its write to the client failed.
  zLog(kTag, this, 2, "relay %s fail %d, isAgent %d", m_tag ? m_tag : "", result.m_code,
       direction == m_agentToClient.get() ? 1 : 0);
  m_failureCallbacks.invoke(this, result);
}

void ZIORelay::clientInput(ZSmartPtr<ZInputStream>& out) const { out = m_clientInput; }
void ZIORelay::clientOutput(ZSmartPtr<ZOutputStream>& out) const { out = m_clientOutput; }
void ZIORelay::agentInput(ZSmartPtr<ZInputStream>& out) const { out = m_agentInput; }
void ZIORelay::agentOutput(ZSmartPtr<ZOutputStream>& out) const { out = m_agentOutput; }

double ZIORelay::lastActivity() const {
  // A direction that has read nothing reports 0, so the maximum is then the other one's time, or 0
  // when neither has read.
  return std::max(m_clientToAgent->lastReadTime(), m_agentToClient->lastReadTime());
}

void ZIORelay::description(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZString> a2c, c2a;
  m_agentToClient->description(a2c);
  m_clientToAgent->description(c2a);
  std::string text = std::string("a2c: ") + a2c->UTF8String() + "\nc2a: " + c2a->UTF8String() +
                     "\n";
  ZString::stringWithUTF8String(out, text.c_str());
}
