// The HVP login answer driven line by line for hvp_login_crosscheck.py,
// whose model plays the agent. Each input line:
//   g L p B user pass     (numbers and bytes in hex; "-" for no user)
// Each output line: the answer in hex, or "ERR <code>".
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ZData.h"
#include "hvp/core/HVPClientAuthDH2.h"
#include "hvp/core/HVPControlMessages.h"

namespace {

std::vector<uint8_t> unhex(const std::string& text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

ZSmartPtr<ZData> dataOf(const std::string& hex) {
  if (hex == "-") return nullptr;
  std::vector<uint8_t> bytes = hex == "." ? std::vector<uint8_t>() : unhex(hex);
  ZSmartPtr<ZMutableData> data;
  ZMutableData::dataWithBytes(data, bytes.data(), bytes.size());
  return ZSmartPtr<ZData>(data.get());
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    unsigned g = 0;
    size_t length = 0;
    std::string p, b, user, password;
    if (!(in >> g >> length >> p >> b >> user >> password)) {
      std::printf("ERR bad line\n");
      continue;
    }
    HVPCAuthChallenge challenge;
    challenge.generator = uint16_t(g);
    challenge.prime = unhex(p);
    challenge.publicValue = unhex(b);
    ZSmartPtr<HVPClientAuthDH2> login;
    HVPClientAuthDH2::create(login);
    ZSmartPtr<ZMutableData> answer;
    ZResult result = login->respond(challenge, dataOf(user), dataOf(password), answer);
    if (result.failed()) {
      std::printf("ERR %d\n", int(result));
    } else {
      for (uint64_t i = 0; i < answer->length(); ++i) std::printf("%02x", answer->bytes()[i]);
      std::printf("\n");
    }
    std::fflush(stdout);
  }
  return 0;
}
