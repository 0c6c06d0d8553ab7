// The HTTP client engine driven line by line from standard input, for
// httpconn_crosscheck.py, whose scripted server is written apart from our
// code. One command per line:
//
//   req METHOD URL KEEP FOLLOW TIMEOUT BODYHEX FIELDS
//       KEEP and FOLLOW are 0 or 1 (FOLLOW: a redirect handler that accepts
//       every proposal); BODYHEX is the request body or "-"; FIELDS is a
//       comma list of response field names to print, or "-".
//   quit
//
// Each request answers, in order: "response STATUS VERSION REASONHEX" when
// a head is reported, "field NAME VALUEHEX|-" for each asked field, then
// "method M" and "url U" of the last request sent, "body HEX" and
// "result CODE" (0 finished, a negative code failed, 1 no outcome in time).
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZError.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"
#include "http/ZHTTPConnectionGeneric.h"
#include "http/ZHTTPHeader.h"
#include "http/ZHTTPRequest.h"
#include "http/ZHTTPResponse.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "ToolBytes.h"
#include "ToolResults.h"

namespace {

ZSmartPtr<ZString> text(const std::string& value) {
  ZSmartPtr<ZString> out;
  ZString::stringWithBytes(out, value.data(), value.size(), kZStringEncodingUTF8);
  return out;
}

std::string hex(const std::string& bytes) { return crosscheck::hexText(bytes); }

std::string unhex(const std::string& digits) { return crosscheck::bytesFromHex(digits); }

std::string utf8(const ZString* s) { return s ? s->stdString() : std::string(); }

void answer(const std::string& line) {
  std::fputs(line.c_str(), crosscheck::results());
  std::fputc('\n', crosscheck::results());
}

class Outcome : public ZObject {
 public:
  void response(ZHTTPConnection*, ZHTTPResponse* r) {
    std::ostringstream line;
    line << "response " << r->statusCode() << ' ' << utf8(r->version()) << ' '
         << hex(utf8(r->ownReasonPhrase()));
    lines.push_back(line.str());
    for (const std::string& name : fields) {
      ZSmartPtr<ZString> value;
      r->headers()->field(value, text(name));
      lines.push_back("field " + name + ' ' + (value ? hex(utf8(value)) : std::string("-")));
    }
  }
  void data(ZHTTPConnection*, ZData* d) {
    body.append(reinterpret_cast<const char*>(d->bytes()), d->length());
  }
  void finished(ZHTTPConnection*) { end(0); }
  void failed(ZHTTPConnection*, ZError* e) { end(e->code()); }
  ZSmartPtr<ZHTTPRequest> redirect(ZHTTPConnection*, ZHTTPRequest* proposed, ZHTTPResponse*) {
    return proposed;
  }
  void end(int32_t code) {
    result = code;
    ++ends;
  }

  std::vector<std::string> fields;
  std::vector<std::string> lines;
  std::string body;
  int32_t result = 1;
  int ends = 0;
};

void request(std::istringstream& in) {
  std::string method, address, body, fields;
  int keep = 1, follow = 0;
  double timeout = 5;
  in >> method >> address >> keep >> follow >> timeout >> body >> fields;
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, text(address));
  ZSmartPtr<ZData> payload;
  if (body != "-") {
    const std::string bytes = unhex(body);
    ZData::dataWithBytes(payload, bytes.data(), bytes.size());
  }
  ZSmartPtr<ZMutableHTTPRequest> req;
  ZMutableHTTPRequest::create(req, url, text(method), nullptr, nullptr, payload);
  ZSmartPtr<ZHTTPConnection> engine = new ZHTTPConnectionGeneric;
  engine->setRequest(req);
  engine->setKeepAlive(keep != 0);
  engine->setUseProxy(false);
  engine->setCookieManager(nullptr);
  engine->setTimeout(timeout);
  ZSmartPtr<Outcome> outcome = new Outcome;
  std::istringstream names(fields == "-" ? std::string() : fields);
  for (std::string name; std::getline(names, name, ',');) outcome->fields.push_back(name);
  engine->onResponse.add(newSelector(outcome.get(), &Outcome::response));
  engine->onData.add(newSelector(outcome.get(), &Outcome::data));
  engine->onFinished.add(newSelector(outcome.get(), &Outcome::finished));
  engine->onFailed.add(newSelector(outcome.get(), &Outcome::failed));
  if (follow)
    engine->redirectHandler =
        new ZSelectorReturningDirect<Outcome, ZSmartPtr<ZHTTPRequest>, ZHTTPConnection*,
                                     ZHTTPRequest*, ZHTTPResponse*>(outcome.get(),
                                                                    &Outcome::redirect);
  engine->start();
  ZMainThreadLoop::runUntil([&] { return outcome->ends > 0; }, timeout * 4 + 5);
  ZSmartPtr<ZHTTPRequest> last;
  engine->currentRequest(last);
  engine->cancel();
  for (const std::string& line : outcome->lines) answer(line);
  if (last) {
    answer("method " + utf8(last->method()));
    ZSmartPtr<ZString> where;
    last->url()->absoluteString(where);
    answer("url " + utf8(where));
  }
  answer("body " + hex(outcome->body));
  answer("result " + std::to_string(outcome->result));
  std::fflush(crosscheck::results());
}

}  // namespace

int main() {
  crosscheck::separateResults();
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "req") {
      request(in);
    } else if (command == "quit") {
      break;
    } else {
      answer("unknown");
      std::fflush(crosscheck::results());
    }
  }
  return 0;
}
