// The socket address modes of codec_tool: one query a record, a text line
// in, the answer text out. Fields are separated by tabs.
//
//   sockaddr  "text\tPORT\tTEXT"   ZSocketAddress::fromCString and the
//                     endpoint of that text and port: "null", or kind, text,
//                     loopback, private, any, mapped, compatible, mapped
//                     IPv4, multicast, description, endpoint description,
//                     the form's hex and the text and port read back from it
//             "form\tHEX"          ZSocketAddress::fromSocketAddress:
//                     "null", or kind, text and port
//             "cmp\tA\tPA\tB\tPB"  address and endpoint compare, equality
//                     and whether the hashes agree
//             "resolve\tTEXT"      the resolver's addresses, comma
//                     separated, or "null"
//             "unbracket\tTEXT"    ZSocketAddress::withoutBrackets
//
// Threading: the tool's one thread.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZString.h"
#include "net/ZSocketAddress.h"
#include "net/ZSocketAddressResolverPosix.h"
#include "net/ZSocketEndpoint.h"

#include "ToolBytes.h"

namespace {

// A null string prints as "(null)" instead of an empty field, so the answer keeps its field count
// and still shows that the text was missing.
std::string textOf(const ZString* s) { return s ? s->stdString() : std::string("(null)"); }

// Each byte becomes two lowercase digits with a leading zero, so n bytes give 2n characters: 0x0a
// prints as "0a". Three characters and the final NUL would still fit in b.
std::string hexOf(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// Shared by textQuery and formQuery, so an address read back from its form prints exactly like one
// parsed from text. The pointer is used unchecked; callers test it first.
std::string addressFields(const ZSocketAddress* a) {
  ZSmartPtr<ZString> text;
  a->addressText(text);
  return std::to_string(a->kind()) + "\t" + textOf(text);
}

// Parses the text, describes the address, then sends it through its socket form and back. Each
// early return shortens the answer, so the last field tells how far the text got: "null" alone,
// "noform", or a trailing "null".
std::string textQuery(const std::vector<std::string>& f) {
  // The port is kept in 64 bits with no range check here, so an out-of-range port reaches the
  // library as given. Text without digits reads as 0.
  const int64_t port = std::strtoll(f[1].c_str(), nullptr, 10);
  ZSmartPtr<ZSocketAddress> a;
  ZSocketAddress::fromCString(a, f[2].c_str());
  if (!a) return "null";
  std::string s = addressFields(a);
  const uint8_t* b6 = a->ipv6Bytes();
  const bool six = a->kind() == kZSocketFamilyIPv6;
  uint32_t v4 = 0;
  // Six digits in one field, in the order loopback, private, any, mapped, compatible, multicast;
  // if just the first test holds, it reads "100000". The test of six comes first because b6 is
  // meant for the IPv6 checks alone.
  s += std::string("\t") + (a->isLoopback() ? "1" : "0") + (a->isPrivate() ? "1" : "0") +
       (a->isAnyIPv4() ? "1" : "0") + (six && ZSocketAddress::isIPv4Mapped(b6) ? "1" : "0") +
       (six && ZSocketAddress::isIPv4Compatible(b6) ? "1" : "0") +
       (ZSocketAddress::isMulticastIPv4(a->ipv4Address()) ? "1" : "0");
  if (six && ZSocketAddress::mappedIPv4(b6, &v4).succeeded()) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v4);
    s += "\t" + std::to_string(p[0]) + "." + std::to_string(p[1]) + "." + std::to_string(p[2]) +
         "." + std::to_string(p[3]);
  } else {
    // The dash holds the place of the mapped address, so later fields keep their positions.
    s += "\t-";
  }
  ZSmartPtr<ZString> description;
  a->description(description);
  s += "\t" + textOf(description);
  ZSmartPtr<ZSocketEndpoint> endpoint;
  ZSocketEndpoint::createFromCString(endpoint, f[2].c_str(), port);
  ZSmartPtr<ZString> endpointText;
  if (endpoint) endpoint->description(endpointText);
  s += "\t" + textOf(endpointText);
  ZSmartPtr<ZData> form;
  a->socketAddressData(form, port);
  if (!form) return s + "\tnoform";
  s += "\t" + hexOf(form->bytes(), form->length());
  // Preset to a value that is no port, so a call that leaves it alone shows up as -2 in the
  // answer.
  int64_t back = -2;
  ZSmartPtr<ZSocketAddress> again;
  ZSocketAddress::fromSocketAddressData(again, form, &back);
  if (!again) return s + "\tnull";
  // "same" needs equality and matching hashes together. The port has no part in it and is printed
  // in its own field.
  return s + "\t" + addressFields(again) + "\t" + std::to_string(back) +
         (again->isEqual(a) && again->hash() == a->hash() ? "\tsame" : "\tdiffer");
}

std::string formQuery(const std::vector<std::string>& f) {
  std::string bytes;
  // Digits are taken in pairs and an odd last one is dropped: "7f0" gives the single byte 7f.
  for (size_t i = 0; i + 1 < f[1].size(); i += 2)
    bytes.push_back(static_cast<char>(std::strtoul(f[1].substr(i, 2).c_str(), nullptr, 16)));
  int64_t port = -2;
  ZSmartPtr<ZSocketAddress> a;
  // An empty field is passed as a null pointer with length zero, which lets a record exercise that
  // case.
  ZSocketAddress::fromSocketAddress(a, bytes.empty() ? nullptr : bytes.data(), bytes.size(),
                                    &port);
  if (!a) return "null";
  return addressFields(a) + "\t" + std::to_string(port);
}

// Both sides are built as endpoints and the addresses taken from them, so one record compares at
// both levels. If either endpoint can't be made, the whole answer is "null".
std::string compareQuery(const std::vector<std::string>& f) {
  ZSmartPtr<ZSocketEndpoint> x, y;
  ZSocketEndpoint::createFromCString(x, f[1].c_str(), std::strtoll(f[2].c_str(), nullptr, 10));
  ZSocketEndpoint::createFromCString(y, f[3].c_str(), std::strtoll(f[4].c_str(), nullptr, 10));
  if (!x || !y) return "null";
  ZSocketAddress* a = x->address();
  ZSocketAddress* b = y->address();
  return std::to_string(a->compare(b)) + "\t" + (a->isEqual(b) ? "1" : "0") +
         (a->hash() == b->hash() ? "1" : "0") + "\t" + std::to_string(x->compare(y)) + "\t" +
         (x->isEqual(y) ? "1" : "0") + (x->hash() == y->hash() ? "1" : "0");
}

std::string resolveQuery(const std::vector<std::string>& f) {
  ZSmartPtr<ZSocketAddressResolverPosix> resolver;
  ZSocketAddressResolverPosix::create(resolver);
  ZSmartPtr<ZString> host;
  ZString::stringWithUTF8String(host, f[1].c_str());
  ZSmartPtr<ZArray> found;
  resolver->resolve(found, host);
  // No array at all gives "null", while an empty array gives an empty answer.
  if (!found) return "null";
  std::string s;
  for (uint64_t i = 0; i < found->count(); ++i) {
    auto* a = zCast<ZSocketAddress>(found->objectAtIndexUnretained(i));
    // Declared inside the loop so that an element whose cast gives null prints "(null)" and not
    // the text of the element before it.
    ZSmartPtr<ZString> text;
    if (a) a->addressText(text);
    s += (i ? "," : "") + textOf(text);
  }
  return s;
}

}  // namespace

// The exact field counts tested here are what let the query functions index f without checks. A
// known name with a missing or extra field is refused like an unknown one, and out is left as it
// was.
ZResult sockaddrConvert(const std::string& in, std::string& out) {
  const std::vector<std::string> f = crosscheck::splitFields(in, '\t');
  if (f[0] == "text" && f.size() == 3) out = textQuery(f);
  else if (f[0] == "form" && f.size() == 2) out = formQuery(f);
  else if (f[0] == "cmp" && f.size() == 5) out = compareQuery(f);
  else if (f[0] == "resolve" && f.size() == 2) out = resolveQuery(f);
  else if (f[0] == "unbracket" && f.size() == 2) out = ZSocketAddress::withoutBrackets(f[1]);
  else return kZResultInvalidArguments;
  return kZResultOK;
}
