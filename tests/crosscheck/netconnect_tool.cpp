// Connecting, resolving, listening, the interface list and handle waits
// driven line by line from standard input, for netconnect_crosscheck.py,
// whose listeners and model are written apart from our code. One command
// per line, one answer line each:
//
//   connect HOSTHEX PORT SECONDS CANCELMS ADDRS
//       blocking connect; ADDRS "-" for the system's look-up, else a comma
//       list the look-up answers; CANCELMS -1 never, 0 before the connect,
//       else from another thread after that many milliseconds.
//       -> "connect RC MS FDS PEER READ"
//   async HOSTHEX PORT WAITMS CANCELMS
//       -> "async RC|none COUNT MS FDS"
//   resolve HOSTHEX wait|first
//       -> "resolve null" or "resolve A,B,..."
//   bind FAMILY ADDR PORT REUSE  -> "bind 0|1 PORT"
//   listen BACKLOG               -> "listen RC"
//   accept                       -> "accept RC"
//   acceptt SECONDS N            -> "acceptt RC... PEERPORT..."
//   unbind                       -> "unbind FDS"
//   ifaces                       -> "iface ..." lines, then "end"
//   hwait SPEC MICROSECONDS      -> "hwait RC MS"
//
// FDS is the change in open descriptors across the command.
#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZSelector.h"
#include "foundation/ZString.h"
#include "net/ZHostEndpoint.h"
#include "net/ZIOLoop.h"
#include "net/ZMultipleHandleWait.h"
#include "net/ZNetIfaceList.h"
#include "net/ZServerSocket.h"
#include "net/ZSocket.h"
#include "net/ZSocketAddress.h"
#include "net/ZSocketAddressResolver.h"
#include "net/ZSocketAddressResolverPosix.h"
#include "net/ZSocketConnector.h"
#include "net/ZSocketEndpoint.h"
#include "support/FunctionSelector.h"
#include "ToolBytes.h"

namespace {

ZSmartPtr<ZString> text(const std::string& value) {
  ZSmartPtr<ZString> out;
  ZString::stringWithBytes(out, value.data(), value.size(), kZStringEncodingUTF8);
  return out;
}

// Hosts arrive as hex so that a name holding spaces or odd bytes still travels as one token of the
// space-separated command line.
std::string unhex(const std::string& h) { return crosscheck::bytesFromHex(h, "-"); }

// Gives "-" both for a null object and for one that yields no description, so the answer still has
// a word in that place.
std::string describe(const ZObject* object) {
  if (!object) return "-";
  ZSmartPtr<ZString> d;
  object->description(d);
  return d ? d->stdString() : "-";
}

// Counts the entries of /proc/self/fd, skipping "." and "..". With only 0, 1 and 2 open, the
// listing also shows the descriptor that opendir holds, so n reaches 4 and the result is 3. A
// directory that can't be opened gives -1.
int openDescriptors() {
  int n = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') ++n;
  closedir(dir);
  return n - 1;  // the directory's own
}

// Uses the steady clock, so a change of the system time can't distort a measurement. Fractions are
// cut off: 0.9 ms reads as 0.
long long msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Empty parts in the middle are kept, but a trailing separator adds none: "a,,b" gives three
// parts, "a," gives one, and an empty string gives an empty list.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, sep)) out.push_back(part);
  return out;
}

// Answers a fixed list, so the order of attempts is the script's.
class FixedResolver : public ZSocketAddressResolver {
 public:
  explicit FixedResolver(std::vector<std::string> list) : m_list(std::move(list)) {}
  // Ignores the host asked for. An empty list leaves out null, which plays a look-up without an
  // answer. Entries that yield no address are dropped, so a list of nothing but such entries gives
  // an empty array instead of null.
  void resolve(ZSmartPtr<ZArray>& out, const ZString*) override {
    out = nullptr;
    if (m_list.empty()) return;
    ZSmartPtr<ZMutableArray> all;
    ZMutableArray::create(all);
    for (const std::string& a : m_list) {
      ZSmartPtr<ZSocketAddress> address;
      ZSocketAddress::fromCString(address, a.c_str());
      if (address) all->addObject(address);
    }
    out = all.get();
  }

 private:
  std::vector<std::string> m_list;
};

class FixedConnector : public ZSocketConnector {
 public:
  explicit FixedConnector(std::vector<std::string> list) : m_list(std::move(list)) {}

 protected:
  // Each call makes a new resolver with its own copy of the list, so the connector's list stays
  // intact for a further call.
  void createResolver(ZSmartPtr<ZSocketAddressResolver>& out) override {
    out = new FixedResolver(m_list);
  }

 private:
  std::vector<std::string> m_list;
};

std::string connectCommand(std::istringstream& in) {
  std::string hostHex, addrs;
  long long port = 0, cancelMs = -1;
  double seconds = 0;
  in >> hostHex >> port >> seconds >> cancelMs >> addrs;
  // Taken before the connector exists, so whatever it opens and fails to release by the second
  // count shows up in FDS.
  const int before = openDescriptors();
  std::ostringstream out;
  {
    ZSmartPtr<ZSocketConnector> connector;
    if (addrs == "-")
      ZSocketConnector::create(connector);
    else
      connector = new FixedConnector(addrs == "none" ? std::vector<std::string>{} : split(addrs, ','));
    ZSmartPtr<ZHostEndpoint> endpoint;
    ZHostEndpoint::create(endpoint, text(unhex(hostHex)), port);
    // Runs on this thread before connect is called, so connect starts on a connector that has
    // already been told to cancel.
    if (cancelMs == 0) ignoreResult(connector->cancel(), "only the cancellation matters here");
    std::thread canceller;
    if (cancelMs > 0)
      canceller = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(cancelMs));
        ignoreResult(connector->cancel(), "only the cancellation matters here");
      });
    // The clock starts after the thread does, so a cancel at 200 ms may show up as slightly less
    // than 200 in MS.
    auto start = std::chrono::steady_clock::now();
    ZResult rc = connector->connect(endpoint, nullptr, seconds);
    long long ms = msSince(start);
    // Must come before the connector is dropped, and a thread still joinable at its destruction
    // would end the program. If connect returns early, this waits out the rest of the delay, but
    // ms is already fixed and doesn't include it.
    if (canceller.joinable()) canceller.join();
    std::string peer = "-", read = "-";
    ZSmartPtr<ZSocket> socket;
    connector->connectedSocket(socket);
    if (rc == 0 && socket) {
      ZSmartPtr<ZSocketEndpoint> remote;
      socket->remoteEndpoint(remote);
      peer = describe(remote);
      // Polling first bounds the wait for a peer that sends nothing. READ is a result code, not a
      // byte count: the poll's own code if it isn't 0, otherwise the code of the read.
      ZResult polled = socket->pollRead(0.3);
      if (polled == 0) {
        char buffer[64];
        uint64_t got = 0;
        polled = socket->read(buffer, sizeof buffer, &got, nullptr);
      }
      read = std::to_string(polled);
    }
    out << "connect " << rc << " " << ms;
    // Both references go before the second count, so FDS shows what remains once the tool holds
    // neither socket nor connector. The peer's description is already copied into a string.
    socket = nullptr;
    connector = nullptr;
    out << " " << (openDescriptors() - before) << " " << peer << " " << read;
  }
  return out.str();
}

std::string asyncCommand(std::istringstream& in) {
  std::string hostHex;
  long long port = 0, waitMs = 0, cancelMs = -1;
  in >> hostHex >> port >> waitMs >> cancelMs;
  const int before = openDescriptors();
  std::ostringstream out;
  {
    ZSmartPtr<ZIOLoop> loop;
    ZIOLoop::create(loop);
    ZSmartPtr<ZSocketConnector> connector;
    ZSocketConnector::create(connector);
    // Counts every callback, so a completion reported twice is visible as 2. The starting value of
    // result is never printed, because it is used only when count is above 0.
    int count = 0;
    ZResult result{1};
    auto start = std::chrono::steady_clock::now();
    ZResult started = connector->connectAsync(
        loop, text(unhex(hostHex)), static_cast<int32_t>(port),
        new wztest::FunctionSelector<ZSocketConnector*, ZResult>([&](ZSocketConnector*, ZResult r) {
          ++count;
          result = r;
        }),
        nullptr);
    bool cancelled = false;
    long long ms = 0;
    // Keeps running until WAITMS is over even after a callback, so that a late second one is still
    // counted. A successful start therefore always takes the full WAITMS.
    while (started == 0 && msSince(start) < waitMs) {
      // The flag limits this to one cancel. With CANCELMS 0 it happens on the first pass, before
      // the loop has run at all; a negative value never cancels.
      if (!cancelled && cancelMs >= 0 && msSince(start) >= cancelMs) {
        connector->cancelAsync();
        cancelled = true;
      }
      ignoreResult(loop->run(0.01), "the test checks the outcome, not this call");
      // Zero means no time taken yet. The time is read after the loop returns, so it can lag the
      // callback by the rest of that run.
      if (count && !ms) ms = msSince(start);
    }
    if (started != 0)
      out << "async " << started << " 0 0";
    else if (count)
      out << "async " << result << " " << count << " " << ms;
    else
      out << "async none 0 " << msSince(start);
    // Released by hand while count and result are still alive. Both are declared after the
    // connector and the loop, so at the closing brace they would go first, leaving the callback's
    // references dangling during the teardown.
    connector = nullptr;
    loop = nullptr;
  }
  out << " " << (openDescriptors() - before);
  return out.str();
}

// Any mode other than "first" waits for the whole list. A null list prints "null", while a list
// without entries prints "empty", so the script can tell the two apart.
std::string resolveCommand(std::istringstream& in) {
  std::string hostHex, mode;
  in >> hostHex >> mode;
  ZSmartPtr<ZString> host = text(unhex(hostHex));
  std::string out = "resolve ";
  if (mode == "first") {
    ZSmartPtr<ZSocketAddress> first;
    ZSocketAddressResolverPosix::resolveFirst(first, host);
    return out + (first ? describe(first) : "null");
  }
  ZSmartPtr<ZSocketAddressResolverPosix> resolver;
  ZSocketAddressResolverPosix::create(resolver);
  ZSmartPtr<ZArray> list;
  resolver->resolveAndWait(list, host);
  if (!list) return out + "null";
  std::string joined;
  for (uint64_t i = 0; i < list->count(); ++i)
    joined += (i ? "," : "") + describe(list->objectAtIndexUnretained(i));
  return out + (joined.empty() ? "empty" : joined);
}

// These outlive a single command: bind fills gServer, and listen, accept and acceptt work on it
// until unbind. Holding accepted sockets here keeps their connections open in between.
ZSmartPtr<ZServerSocket> gServer;
int gServerBefore = 0;
std::vector<ZSmartPtr<ZSocket>> gAccepted;

std::string bindCommand(std::istringstream& in) {
  std::string address;
  long long port = 0;
  int reuse = 0, family = 0;
  in >> family >> address >> port >> reuse;
  // The baseline for unbind, not for this command, so the difference reported there spans the bind
  // and every accept that followed.
  gServerBefore = openDescriptors();
  ZSmartPtr<ZSocketEndpoint> endpoint;
  ZSocketEndpoint::createFromCString(endpoint, address.c_str(), port);
  ZSocket::createBoundServerSocket(gServer, endpoint, reuse != 0);
  // The port is read back from the socket, which tells the script the real number when it asked
  // for port 0. Without a server or a local endpoint it stays -1, as in "bind 0 -1".
  long long bound = -1;
  if (gServer) {
    ZSmartPtr<ZSocketEndpoint> local;
    gServer->localEndpoint(local);
    if (local) bound = local->port();
  }
  return "bind " + std::to_string(gServer ? 1 : 0) + " " + std::to_string(bound);
}

std::string serverCommand(const std::string& verb, std::istringstream& in) {
  // Handled ahead of the server check, so it answers even when no bind succeeded. Accepted sockets
  // and the listener are both released before the count.
  if (verb == "unbind") {
    gAccepted.clear();
    gServer = nullptr;
    return "unbind " + std::to_string(openDescriptors() - gServerBefore);
  }
  if (!gServer) return verb + " noserver";
  if (verb == "listen") {
    int backlog = 0;
    in >> backlog;
    return "listen " + std::to_string(gServer->listen(backlog));
  }
  if (verb == "accept") {
    ZSmartPtr<ZSocket> s;
    ZResult rc = gServer->accept(s);
    if (s) gAccepted.push_back(s);
    return "accept " + std::to_string(rc);
  }
  // Only acceptt is left here, as main passes just four verbs. Each of the N attempts gets its own
  // SECONDS limit.
  double seconds = 0;
  int n = 0;
  in >> seconds >> n;
  std::string codes, ports;
  for (int i = 0; i < n; ++i) {
    ZSmartPtr<ZSocket> s;
    ZResult rc = gServer->acceptWithTimeout(s, seconds);
    codes += " " + std::to_string(rc);
    if (s) {
      ZSmartPtr<ZSocketEndpoint> remote;
      s->remoteEndpoint(remote);
      ports += " " + describe(remote);
      gAccepted.push_back(s);
    }
  }
  // The bar is needed because an attempt without a socket adds a code but no endpoint. With N 3
  // and one client, three codes stand before it and one endpoint after it.
  return "acceptt" + codes + " |" + ports;
}

// Turns one record entry into a single word by trying array, data and number in turn, then falling
// back to the description. Spaces become underscores because the iface line is split on spaces. A
// missing key gives "-", an empty array "[]" and empty data "empty".
std::string field(ZDictionary* record, const char* name) {
  ZSmartPtr<ZObject> value;
  record->objectForKey(value, text(name));
  if (!value) return "-";
  if (ZArray* list = zCast<ZArray>(value.get())) {
    std::string joined;
    for (uint64_t i = 0; i < list->count(); ++i)
      joined += (i ? "," : "") + describe(list->objectAtIndexUnretained(i));
    for (char& c : joined)
      if (c == ' ') c = '_';
    return joined.empty() ? "[]" : joined;
  }
  if (ZData* data = zCast<ZData>(value.get())) {
    // Room for two hex digits and the terminating zero; byte 10 prints as "0a".
    char h[3];
    std::string out;
    for (uint64_t i = 0; i < data->length(); ++i) {
      snprintf(h, sizeof h, "%02x", data->bytes()[i]);
      out += h;
    }
    return out.empty() ? "empty" : out;
  }
  if (ZNumber* number = zCast<ZNumber>(value.get())) return std::to_string(number->intValue());
  std::string d = describe(value);
  for (char& c : d)
    if (c == ' ') c = '_';
  return d;
}

void ifacesCommand() {
  ZSmartPtr<ZNetIfaceList> list;
  ZNetIfaceList::create(list);
  // Lists the interfaces twice, with the flag on and then off, and tags each line with the flag so
  // the script can compare both sets.
  for (int all = 1; all >= 0; --all) {
    ZSmartPtr<ZMutableArray> records;
    if (list) list->interfaces(records, all != 0);
    for (uint64_t i = 0; records && i < records->count(); ++i) {
      ZDictionary* r = zCast<ZDictionary>(records->objectAtIndexUnretained(i));
      if (!r) continue;
      std::cout << "iface " << all;
      for (const char* k : {"name", "orderIndex", "address", "addresses", "netmask", "bcast", "address_v6",
                            "ether", "isLinkActive", "up", "loopback"})
        std::cout << " " << k << "=" << field(r, k);
      std::cout << "\n";
    }
  }
  if (list) {
    ZSmartPtr<ZMutableArray> addresses;
    list->allAddresses(addresses);
    std::cout << "all";
    for (uint64_t i = 0; addresses && i < addresses->count(); ++i)
      std::cout << " " << describe(addresses->objectAtIndexUnretained(i));
    std::cout << "\n";
    ZSmartPtr<ZString> primary;
    list->primaryInterfaceName(primary);
    std::cout << "primary " << (primary ? primary->stdString() : "-") << "\n";
  }
  // Printed even when no list could be created, since the number of lines varies and this is the
  // reader's only sign to stop. It also flushes the lines above.
  std::cout << "end" << std::endl;
}

// SPEC letters: r/w ask read/write on one end of a socket pair; d data
// waits on it; c the other end is closed; f the send buffer is full;
// x a closed descriptor is asked too; z only descriptor 0 (read);
// e nothing is asked.
std::string hwaitCommand(std::istringstream& in) {
  std::string spec;
  long long micros = 0;
  in >> spec >> micros;
  // The waits are on pair[0]; pair[1] plays the peer. The steps below run in a fixed order,
  // whatever the order of letters in SPEC.
  int pair[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
  std::vector<int32_t> reads, writes;
  auto has = [&](char c) { return spec.find(c) != std::string::npos; };
  // One byte written at the peer's end makes pair[0] readable. The odd cast discards the result
  // without a compiler warning.
  if (has('d')) (void)!write(pair[1], "x", 1);
  if (has('f')) {
    std::string chunk(4096, 'x');
    // MSG_DONTWAIT makes send fail instead of blocking once the buffer is full, which ends the
    // loop. Nothing reads pair[1], so pair[0] stays unwritable. This has to precede the close
    // below, as sending to a closed peer would raise SIGPIPE.
    while (send(pair[0], chunk.data(), chunk.size(), MSG_DONTWAIT) > 0) {
    }
  }
  if (has('c')) {
    close(pair[1]);
    // Marks the end as closed so the cleanup at the bottom doesn't close the same number twice.
    pair[1] = -1;
  }
  if (has('r')) reads.push_back(pair[0]);
  if (has('w')) writes.push_back(pair[0]);
  int stale = -1;
  if (has('x')) {
    // Duplicating and closing at once yields a number that was valid a moment ago and no longer
    // refers to anything.
    stale = dup(pair[0]);
    close(stale);
    reads.push_back(stale);
  }
  // Replaces whatever r or x put in the read list. Descriptor 0 is the tool's own command input.
  if (has('z')) reads = {0};
  ZSmartPtr<ZMultipleHandleWait> waiter;
  ZMultipleHandleWait::create(waiter);
  auto start = std::chrono::steady_clock::now();
  // Stays 99 when no waiter could be created, so that case shows in the answer.
  long long rc = 99;
  if (waiter) rc = waiter->wait(reads.data(), reads.size(), writes.data(), writes.size(), micros);
  long long ms = msSince(start);
  close(pair[0]);
  if (pair[1] >= 0) close(pair[1]);
  return "hwait " + std::to_string(rc) + " " + std::to_string(ms);
}

}  // namespace

// Every answer ends in endl, because the script needs to see it before it sends the next command
// through a pipe. A blank line leaves the verb empty and is answered with "unknown"; the end of
// input stops the tool just as "quit" does.
int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "quit") break;
    if (verb == "connect")
      std::cout << connectCommand(in) << std::endl;
    else if (verb == "async")
      std::cout << asyncCommand(in) << std::endl;
    else if (verb == "resolve")
      std::cout << resolveCommand(in) << std::endl;
    else if (verb == "bind")
      std::cout << bindCommand(in) << std::endl;
    else if (verb == "listen" || verb == "accept" || verb == "acceptt" || verb == "unbind")
      std::cout << serverCommand(verb, in) << std::endl;
    else if (verb == "ifaces")
      ifacesCommand();
    else if (verb == "hwait")
      std::cout << hwaitCommand(in) << std::endl;
    else
      std::cout << "unknown" << std::endl;
  }
  return 0;
}
