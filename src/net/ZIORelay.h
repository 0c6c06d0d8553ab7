// Relays both ways between a local client's stream pair and an agent's
// stream pair on a run loop: direction "c->a" copies the client's input to
// the agent's output, "a->c" the agent's input to the client's output. A
// failing direction is logged and reported to the failure callbacks; the
// relay does not stop itself.
//
// Threading: no lock; every operation on the loop's thread (or before the
// loop runs). Callbacks run there.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZSelector.h"

class ZIORelaySingle;
class ZInputStream;
class ZOutputStream;
class ZRunLoop;
class ZSocket;

class ZIORelay : public ZObject {
  Z_DECLARE_CLASS(ZIORelay, ZObject)

 public:
  using FailureCallback = ZSelectorBase<ZIORelay*, ZResult>;

  // The tag is not copied.
  static void create(ZSmartPtr<ZIORelay>& out, ZRunLoop* runLoop, ZInputStream* clientInput,
                     ZOutputStream* clientOutput, ZInputStream* agentInput,
                     ZOutputStream* agentOutput, const char* tag);
  // Over new socket streams of each socket.
  static void createWithSockets(ZSmartPtr<ZIORelay>& out, ZRunLoop* runLoop, ZSocket* client,
                                ZSocket* agent, const char* tag);
  ~ZIORelay() override;

  // Starts "c->a", then "a->c".
  void start();
  void stop();

  void clientInput(ZSmartPtr<ZInputStream>& out) const;
  void clientOutput(ZSmartPtr<ZOutputStream>& out) const;
  void agentInput(ZSmartPtr<ZInputStream>& out) const;
  void agentOutput(ZSmartPtr<ZOutputStream>& out) const;
  ZIORelaySingle* clientToAgent() const { return m_clientToAgent.get(); }
  ZIORelaySingle* agentToClient() const { return m_agentToClient.get(); }
  // The later of the two directions' last read times (seconds since 2001).
  double lastActivity() const;
  // "a2c: ...\nc2a: ...\n".
  void description(ZSmartPtr<ZString>& out) const override;
  // Called with (this relay, code); the list owns its callbacks.
  ZSelectorList<ZIORelay*, ZResult>& failureCallbacks() { return m_failureCallbacks; }

 private:
  ZIORelay(ZRunLoop* runLoop, ZInputStream* clientInput, ZOutputStream* clientOutput,
           ZInputStream* agentInput, ZOutputStream* agentOutput, const char* tag);
  void directionFailed(ZIORelaySingle* direction, ZResult result);

  ZSmartPtr<ZIORelaySingle> m_clientToAgent;
  ZSmartPtr<ZIORelaySingle> m_agentToClient;
  ZSmartPtr<ZInputStream> m_clientInput;
  ZSmartPtr<ZOutputStream> m_clientOutput;
  ZSmartPtr<ZInputStream> m_agentInput;
  ZSmartPtr<ZOutputStream> m_agentOutput;
  const char* m_tag;
  ZSelectorList<ZIORelay*, ZResult> m_failureCallbacks;
};
