#include "http/ZHTTPMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDataInputStream.h"
#include "foundation/ZRunLoop.h"
#include "foundation/ZStreamTesting.h"
#include "foundation/ZString.h"
#include "http/HTTPTesting_test.h"
#include "http/ZHTTPHeader.h"
#include "http/ZHTTPMessageInputStream.h"
#include "http/ZHTTPResponse.h"
#include "support/Wait.h"

using httptest::bytes;
using httptest::str;
using httptest::text;

namespace {

struct Fed {
  ZSmartPtr<ZHTTPMessage> message;
  ZResult result = kZResultOK;
  uint64_t consumed = 0;
};

Fed feed(const std::string& input, bool request = false, bool headOnly = false) {
  Fed f;
  if (request)
    ZHTTPMessage::createForRequest(f.message);
  else
    ZHTTPMessage::createForResponse(f.message);
  f.result = f.message->feed(input.data(), input.size(), &f.consumed, headOnly);
  return f;
}

// Feeds the input in two calls split at the position; the total consumed.
Fed feedSplit(const std::string& input, size_t at) {
  Fed f;
  ZHTTPMessage::createForResponse(f.message);
  uint64_t first = 0;
  f.result = f.message->feed(input.data(), at, &first, false);
  f.consumed = first;
  if (f.result.failed() || first < at || f.message->isComplete()) return f;
  uint64_t second = 0;
  f.result = f.message->feed(input.data() + at, input.size() - at, &second, false);
  f.consumed += second;
  return f;
}

std::string field(const ZHTTPMessage* m, const char* name) {
  ZSmartPtr<ZString> value;
  m->headers()->field(value, str(name));
  return text(value);
}

const std::string kResponse =
    "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n\r\nabc";

}  // namespace

TEST(ZHTTPMessageTest, ParsesAResponseSplitAtEveryByte) {
  for (size_t at = 0; at <= kResponse.size(); ++at) {
    Fed f = feedSplit(kResponse, at);
    ASSERT_EQ(f.result, kZResultOK) << at;
    EXPECT_EQ(f.consumed, kResponse.size()) << at;
    EXPECT_EQ(f.message->statusCode(), 200);
    EXPECT_EQ(text(f.message->reasonPhrase()), "OK");
    EXPECT_EQ(text(f.message->version()), "HTTP/1.1");
    EXPECT_EQ(bytes(f.message->body()), "abc") << at;
    EXPECT_EQ(field(f.message, "set-cookie"), "a=1, b=2");
    ASSERT_TRUE(f.message->setCookieFields());
    EXPECT_EQ(f.message->setCookieFields()->count(), 2u);
    EXPECT_EQ(f.message->state(), ZHTTPMessage::kStateComplete);
    EXPECT_EQ(f.message->kind(), ZHTTPMessage::kResponse);
    EXPECT_EQ(f.message->remainingBodyLength(), 0) << at;
  }
  // One byte per call gives the same message.
  ZSmartPtr<ZHTTPMessage> m;
  ZHTTPMessage::createForResponse(m);
  for (char c : kResponse) {
    uint64_t consumed = 0;
    ASSERT_EQ(m->feed(&c, 1, &consumed, false), kZResultOK);
    EXPECT_EQ(consumed, 1u);
  }
  EXPECT_EQ(bytes(m->body()), "abc");
}

TEST(ZHTTPMessageTest, ParsesStartLinesAndHeads) {
  struct Case {
    const char* input;
    bool request;
    ZResult result;
    int32_t status;
    const char* reason;
    uint64_t consumed;  // of the input; ~0: all
  } cases[] = {
      {"HTTP/1.1 200\r\n\r\n", false, kZResultFail, 0, "", 0},
      {"HTTP/1.1 200 \r\n\r\n", false, kZResultOK, 200, "", ~0ull},
      {"HTTP/1.1 404 Not Found\n\n", false, kZResultOK, 404, "Not Found", ~0ull},
      {"HTTP/1.1 200 OK\r\nX: y\r\n\r\nextra", false, kZResultOK, 200, "OK", 25},
      {"HTTP/1.1 200 OK\r\nX: caf\xC3\xA9\r\n\r\n", false, kZResultFail, 200, "OK", 17},
      {"HTTP/1.1 200 OK\r\nno colon\r\n\r\n", false, kZResultFail, 200, "OK", 17},
      {"GET /x HTTP/1.1\r\nHost: a\r\n\r\n", true, kZResultOK, 0, "", ~0ull},
      {"GET /x\r\n\r\n", true, kZResultFail, 0, "", 0},
      // A status that is no decimal number reads as 0.
      {"HTTP/1.1 2x0 OK\r\n\r\n", false, kZResultOK, 0, "OK", ~0ull},
      // So does one of more than three digits.
      {"HTTP/1.1 2000 OK\r\n\r\n", false, kZResultOK, 0, "OK", ~0ull},
  };
  for (const Case& c : cases) {
    const std::string input = c.input;
    Fed f = feed(input, c.request);
    EXPECT_EQ(f.result, c.result) << c.input;
    EXPECT_EQ(f.consumed, c.consumed == ~0ull ? input.size() : c.consumed) << c.input;
    if (!c.request) {
      EXPECT_EQ(f.message->statusCode(), c.status) << c.input;
      if (f.message->reasonPhrase()) {
        EXPECT_EQ(text(f.message->reasonPhrase()), c.reason);
      }
    }
  }
  // Two messages in one buffer: the first call takes exactly the first.
  const std::string two = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhiHTTP/1.1 204 No\r\n\r\n";
  Fed f = feed(two);
  EXPECT_EQ(f.consumed, two.find("HTTP/1.1 204"));
  // Set-Cookie fields are known in any letter case.
  Fed lower = feed("HTTP/1.1 200 OK\r\nset-cookie: a=1\r\n\r\n");
  ASSERT_TRUE(lower.message->setCookieFields());
  EXPECT_EQ(lower.message->setCookieFields()->count(), 1u);
  // Head-only leaves the body unconsumed.
  Fed head = feed(kResponse, false, true);
  EXPECT_EQ(head.consumed, kResponse.size() - 3);
  EXPECT_TRUE(head.message->isHeadComplete());
  EXPECT_FALSE(head.message->isComplete());
  EXPECT_EQ(head.message->remainingBodyLength(), 3);
  // Its head can be written while the body is still to come.
  ZSmartPtr<ZString> headText;
  head.message->headText(headText);
  ASSERT_TRUE(headText);
  EXPECT_EQ(text(headText).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  // Finishing forces the complete state and promotes the kind.
  EXPECT_EQ(head.message->finish(), ZHTTPMessage::kResponse);
  EXPECT_TRUE(head.message->isComplete());
  // A parsed request becomes a request.
  Fed request = feed("GET /x HTTP/1.1\r\nHost: a\r\n\r\n", true);
  EXPECT_TRUE(request.message->isComplete());
  EXPECT_EQ(request.message->kind(), ZHTTPMessage::kRequest);
  // A built message takes nothing.
  ZSmartPtr<ZHTTPMessage> built;
  ZHTTPMessage::createResponse(built, 200, str("OK"), str("HTTP/1.1"));
  uint64_t consumed = 7;
  EXPECT_EQ(built->feed("x", 1, &consumed, false), kZResultFail);
  EXPECT_EQ(consumed, 0u);
}

// A folded line (obs-fold) continues the field before it: the fold reads
// as one space.
TEST(ZHTTPMessageTest, UnfoldsFoldedFields) {
  struct Case {
    const char* what;
    std::string fields;
    const char* name;
    const char* value;
  } cases[] = {
      {"space", "X-A: first\r\n second\r\n", "X-A", "first second"},
      {"tabs and spaces, several lines", "X-A: a\r\n\t \tb \r\n  c\r\n", "X-A", "a b c"},
      {"empty value first", "X-A:\r\n  b\r\n", "X-A", "b"},
      {"blank continuation", "X-A: a\r\n \r\nX-B: c\r\n", "X-A", "a"},
      {"the last of a repeated field", "X-A: a\r\nX-A: b\r\n c\r\n", "X-A", "a, b c"},
      {"an empty repeat", "X-A: a\r\nX-A:\r\n c\r\n", "X-A", "a, c"},
      {"framing field", "Content-Length:\r\n 2\r\n", "Content-Length", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fed f = feed("HTTP/1.1 200 OK\r\n" + c.fields + "\r\n", false, true);
    ASSERT_EQ(f.result, kZResultOK);
    EXPECT_TRUE(f.message->isHeadComplete());
    ZSmartPtr<ZString> value;
    f.message->headers()->field(value, str(c.name));
    ASSERT_TRUE(value);
    EXPECT_EQ(text(value), c.value);
  }
  // Each Set-Cookie field keeps its own unfolded value.
  Fed cookies = feed("HTTP/1.1 200 OK\r\nSet-Cookie: a=1;\r\n Path=/\r\nSet-Cookie: b=2\r\n\r\n");
  ASSERT_TRUE(cookies.message->setCookieFields());
  ASSERT_EQ(cookies.message->setCookieFields()->count(), 2u);
  EXPECT_EQ(text(zCast<ZString>(cookies.message->setCookieFields()->objectAtIndexUnretained(0))),
            "a=1; Path=/");
  // Folds count as field lines: a head of endless folds is refused.
  std::string folds = "HTTP/1.1 200 OK\r\nX-A: a\r\n";
  for (uint32_t i = 0; i < kZHTTPMaxHeaderFields; ++i) folds += " b\r\n";
  EXPECT_EQ(feed(folds + "\r\n").result, kZResultHTTPHeadTooLarge);
}

TEST(ZHTTPMessageTest, RefusesHostileHeads) {
  const std::string status = "HTTP/1.1 200 OK\r\n";
  std::string manyFields = status;
  for (uint32_t i = 0; i <= kZHTTPMaxHeaderFields; ++i)
    manyFields += "X-" + std::to_string(i) + ": v\r\n";
  struct Case {
    const char* what;
    std::string input;
    ZResult result;
  } cases[] = {
      {"line above the head limit without LF", status + std::string(131073, 'a'),
       kZResultHTTPHeadTooLarge},
      {"head above the limit in short lines",
       status +
           [] {
             std::string s;
             while (s.size() <= kZHTTPMaxHeadBytes)
               s += "X-Long: " + std::string(100, 'v') + "\r\n";
             return s;
           }(),
       kZResultHTTPHeadTooLarge},
      {"too many fields", manyFields + "\r\n", kZResultHTTPHeadTooLarge},
      {"length 2^63", status + "Content-Length: 9223372036854775808\r\n\r\n",
       kZResultHTTPBadContentLength},
      {"negative length", status + "Content-Length: -1\r\n\r\n", kZResultHTTPBadContentLength},
      {"huge length", status + "Content-Length: 99999999999999999999999\r\n\r\n",
       kZResultHTTPBadContentLength},
      {"length 2^64 + 5", status + "Content-Length: 18446744073709551621\r\n\r\n",
       kZResultHTTPBadContentLength},
      {"length no number", status + "Content-Length: 12abc\r\n\r\n", kZResultFail},
      {"length with sign", status + "Content-Length: +5\r\n\r\n", kZResultFail},
      {"empty length", status + "Content-Length:\r\n\r\n", kZResultFail},
      {"conflicting lengths", status + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n",
       kZResultHTTPBadContentLength},
      {"conflicting list", status + "Content-Length: 5, 6\r\n\r\n", kZResultHTTPBadContentLength},
      {"conflicting spellings", status + "Content-Length: 5\r\ncontent-length: 6\r\n\r\n",
       kZResultHTTPBadContentLength},
      {"length beside chunked", status + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
       kZResultHTTPBadContentLength},
      {"space before colon", status + "Content-Length : 5\r\n\r\n", kZResultFail},
      {"folded line before any field", status + "  folded\r\nX-A: 1\r\n\r\n", kZResultFail},
      {"NUL in a field", status + std::string("X-A: a\0b\r\n\r\n", 12), kZResultFail},
      {"bare CR in a field", status + "X-A: a\rb\r\n\r\n", kZResultFail},
      {"byte above 127", status + "X-A: \xFF\r\n\r\n", kZResultFail},
      {"byte 128", status + "X-A: \x80\r\n\r\n", kZResultFail},
  };
  for (const Case& c : cases) {
    Fed f = feed(c.input);
    EXPECT_EQ(f.result, c.result) << c.what;
    EXPECT_FALSE(f.message->isComplete()) << c.what;
  }
  // The most fields allowed are taken.
  std::string mostFields = status;
  for (uint32_t i = 0; i < kZHTTPMaxHeaderFields; ++i)
    mostFields += "X-" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(feed(mostFields + "\r\n").result, kZResultOK);
  // Repeated equal lengths are one length.
  Fed same = feed(status + "Content-Length: 2\r\nContent-Length: 2\r\n\r\nhi");
  EXPECT_EQ(same.result, kZResultOK);
  EXPECT_EQ(bytes(same.message->body()), "hi");
  // Lengths are 64-bit: 4 GiB and more are bodies like any other.
  for (int64_t length : {int64_t{4294967296}, int64_t{5} << 30, INT64_MAX}) {
    Fed big = feed(status + "Content-Length: " + std::to_string(length) + "\r\n\r\n", false, true);
    EXPECT_EQ(big.result, kZResultOK) << length;
    EXPECT_EQ(big.message->remainingBodyLength(), length);
  }
  // Leading zeros do not count towards the digits.
  Fed padded = feed(status + "Content-Length: 000000000000011\r\n\r\n", false, true);
  EXPECT_EQ(padded.result, kZResultOK);
  EXPECT_EQ(padded.message->remainingBodyLength(), 11);
  // A head of exactly the limit, line feeds included, is taken; one byte
  // more is refused.
  // Lines stay under the line limit, so the head's own bound is what counts.
  const uint64_t fillerBytes =
      kZHTTPMaxHeadBytes - status.size() - 2 * std::string("X: \r\n").size() - 2;
  const std::string firstLine = "X: " + std::string(fillerBytes / 2, 'v') + "\r\n";
  const std::string filler = firstLine + "Y: " + std::string(fillerBytes - fillerBytes / 2, 'v');
  Fed atLimit = feed(status + filler + "\r\n\r\n");
  EXPECT_EQ(atLimit.result, kZResultOK);
  EXPECT_EQ(atLimit.consumed, kZHTTPMaxHeadBytes);
  EXPECT_TRUE(atLimit.message->isComplete());
  Fed aboveLimit = feed(status + filler + "v\r\n\r\n");
  EXPECT_EQ(aboveLimit.result, kZResultHTTPHeadTooLarge);
  // A line that never ends is refused however the reads cut it.
  ZSmartPtr<ZHTTPMessage> endless;
  ZHTTPMessage::createForResponse(endless);
  uint64_t consumed = 0;
  ASSERT_EQ(endless->feed(status.data(), status.size(), &consumed, false), kZResultOK);
  const std::string piece(1024, 'a');
  ZResult result = kZResultOK;
  for (uint64_t sent = 0; sent <= kZHTTPMaxHeadBytes && result == kZResultOK; sent += piece.size())
    result = endless->feed(piece.data(), piece.size(), &consumed, false);
  EXPECT_EQ(result, kZResultHTTPHeadTooLarge);
}

// A line waiting for its LF may reach the line limit, and a whole line
// above half the head limit is still a line: only past the line limit
// does a partial line fail, every byte then counted as taken.
TEST(ZHTTPMessageTest, TakesLongLinesUpToTheLineLimit) {
  const std::string status = "HTTP/1.1 200 OK\r\n";
  for (const uint64_t pending : {kZHTTPMaxPartialLineBytes, kZHTTPMaxPartialLineBytes + 1}) {
    ZSmartPtr<ZHTTPMessage> m;
    ZHTTPMessage::createForResponse(m);
    uint64_t consumed = 0;
    ASSERT_EQ(m->feed(status.data(), status.size(), &consumed, false), kZResultOK);
    const std::string line = "X-A: " + std::string(pending - 5, 'v');
    const ZResult result = m->feed(line.data(), line.size(), &consumed, false);
    EXPECT_EQ(result, pending > kZHTTPMaxPartialLineBytes ? ZResult(kZResultHTTPHeadTooLarge)
                                                           : ZResult(kZResultOK))
        << pending;
    EXPECT_EQ(consumed, line.size()) << pending;
  }
  Fed whole = feed(status + "X-A: " + std::string(100000, 'v') + "\r\n\r\n");
  EXPECT_EQ(whole.result, kZResultOK);
  EXPECT_TRUE(whole.message->isComplete());
  // With its CR LF in the same call, a line is held to the same bound as
  // when it came byte by byte.
  for (const uint64_t before : {kZHTTPMaxPartialLineBytes, kZHTTPMaxPartialLineBytes + 1}) {
    Fed edge = feed(status + "X-A: " + std::string(before - 6, 'v') + "\r\n\r\n");
    EXPECT_EQ(edge.result, before > kZHTTPMaxPartialLineBytes
                               ? ZResult(kZResultHTTPHeadTooLarge)
                               : ZResult(kZResultOK))
        << before;
  }
}

TEST(ZHTTPMessageTest, WritesTheHeadOfABuiltMessage) {
  ZSmartPtr<ZHTTPMessage> m;
  ZHTTPMessage::createRequest(m, str("GET"), str("/x"), str("HTTP/1.1"));
  EXPECT_EQ(m->headers()->setField(str("Host"), str("h")), kZResultOK);
  ZSmartPtr<ZData> out;
  m->data(out);
  EXPECT_EQ(bytes(out), "GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
  // The body follows the head whatever its length, one byte too.
  for (const char* body : {"x", "body"}) {
    m->setBody(httptest::data(body));
    m->data(out);
    EXPECT_EQ(bytes(out), std::string("GET /x HTTP/1.1\r\nHost: h\r\n\r\n") + body);
  }
  // No data leaves the body as it was; a parser's body is only what it
  // parsed.
  m->setBody(nullptr);
  m->data(out);
  EXPECT_EQ(bytes(out), "GET /x HTTP/1.1\r\nHost: h\r\n\r\nbody");
  ZSmartPtr<ZString> description;
  m->description(description);
  EXPECT_EQ(text(description), "GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
  ZSmartPtr<ZHTTPMessage> parser;
  ZHTTPMessage::createForResponse(parser);
  parser->description(description);
  EXPECT_EQ(text(description), "ZHTTPMessage");
  parser->setBody(httptest::data("x"));
  EXPECT_EQ(bytes(parser->body()), "");
}

TEST(ZHTTPMessageInputStreamTest, ReadsAHeadInBlocksAndKeepsWhatFollows) {
  const std::string input = "HTTP/1.1 200 Connection established\r\nVia: p\r\n\r\nRFB 003.008\n";
  ZSmartPtr<ZDataInputStream> source;
  ZDataInputStream::streamWithData(source, httptest::data(input));
  ZSmartPtr<ZHTTPMessageInputStream> stream = new ZHTTPMessageInputStream(source, false);
  ZSmartPtr<ZHTTPMessage> message;
  ZHTTPMessage::createForResponse(message);
  ASSERT_EQ(message->readHeadFromStream(stream), kZResultOK);
  EXPECT_EQ(message->statusCode(), 200);
  EXPECT_EQ(stream->pendingLength(), 12u);
  char buffer[64];
  uint64_t count = 0;
  ASSERT_EQ(stream->read(buffer, sizeof buffer, &count), kZResultOK);
  EXPECT_EQ(std::string(buffer, count), "RFB 003.008\n");
  EXPECT_EQ(stream->read(buffer, sizeof buffer, &count), kZResultEOF);

  // A whole message, and a source that ends inside a head.
  ZDataInputStream::streamWithData(source, httptest::data(kResponse));
  stream = new ZHTTPMessageInputStream(source, false);
  ZHTTPMessage::createForResponse(message);
  ASSERT_EQ(message->readFromStream(stream), kZResultOK);
  EXPECT_EQ(bytes(message->body()), "abc");
  ZDataInputStream::streamWithData(source, httptest::data("HTTP/1.1 200 OK\r\nX: y\r\n"));
  stream = new ZHTTPMessageInputStream(source, false);
  EXPECT_EQ(stream->readHead(), kZResultEOF);
  EXPECT_EQ(stream->readMessage(nullptr, true), kZResultInvalidArguments);
}

// The head first, then the body: the body read takes Content-Length bytes
// and leaves what follows; a source that ends inside the body fails.
TEST(ZHTTPMessageInputStreamTest, ReadsTheBodyAfterTheHead) {
  struct Case {
    std::string input;
    ZResult result;
    const char* body;
    uint64_t left;
  } cases[] = {
      {kResponse + "next", kZResultOK, "abc", 4},
      {kResponse.substr(0, kResponse.size() - 1), kZResultEOF, nullptr, 0},
      // A body of no bytes is complete with nothing more read.
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", kZResultOK, "", 0},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZDataInputStream> source;
    ZDataInputStream::streamWithData(source, httptest::data(c.input));
    ZSmartPtr<ZHTTPMessageInputStream> stream = new ZHTTPMessageInputStream(source, false);
    ZSmartPtr<ZHTTPMessage> message;
    ZHTTPMessage::createForResponse(message);
    ASSERT_EQ(message->readHeadFromStream(stream), kZResultOK);
    EXPECT_FALSE(message->isComplete());
    EXPECT_EQ(message->readBodyFromStream(stream), c.result) << c.input;
    if (!c.body) continue;
    EXPECT_TRUE(message->isComplete());
    EXPECT_EQ(bytes(message->body()), c.body);
    EXPECT_EQ(stream->pendingLength(), c.left);
  }
}

namespace {

// Counts the callbacks of an asynchronous parse and keeps their results.
class Reports : public ZObject {
 public:
  void head(ZHTTPMessageInputStream*, ZResult result) { heads.push_back(result); }
  void message(ZHTTPMessageInputStream*, ZResult result) { messages.push_back(result); }
  std::vector<int32_t> heads;
  std::vector<int32_t> messages;
};

}  // namespace

// On a run loop: the head callbacks report the head, a second start() the
// whole message, and the response then carries the body; what follows the
// message stays pending and is the next message.
TEST(ZHTTPMessageInputStreamTest, ParsesOnARunLoopAndHandsOutTheBody) {
  ZSmartPtr<ZRunLoop> loop;
  ZRunLoop::create(loop);
  ASSERT_TRUE(loop);
  ZSmartPtr<ZScriptedInputStream> source = new ZScriptedInputStream;
  source->setHasSource(true);
  ZSmartPtr<ZHTTPMessageInputStream> stream = new ZHTTPMessageInputStream(source, false);
  ZSmartPtr<Reports> reports = new Reports;
  stream->headCallbacks().add(newSelector(reports.get(), &Reports::head));
  stream->messageCallbacks().add(newSelector(reports.get(), &Reports::message));
  stream->start(loop);
  source->push(kResponse.substr(0, 20));
  const std::string next = "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nhi";
  source->push(kResponse.substr(20) + next);
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return !reports->heads.empty(); }, 10));
  EXPECT_EQ(reports->heads, std::vector<int32_t>{kZResultOK});
  stream->start(loop);
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return !reports->messages.empty(); }, 10));
  EXPECT_EQ(reports->messages, std::vector<int32_t>{kZResultOK});
  ZSmartPtr<ZHTTPResponse> response;
  stream->response(response);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->statusCode(), 200);
  EXPECT_EQ(bytes(response->data()), "abc");
  EXPECT_EQ(stream->pendingLength(), next.size());
  stream->start(loop);
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return reports->heads.size() == 2; }, 10));
  EXPECT_EQ(reports->heads[1], kZResultOK);
  stream->start(loop);
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return reports->messages.size() == 2; }, 10));
  EXPECT_EQ(reports->messages[1], kZResultOK);
  stream->response(response);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->statusCode(), 201);
  EXPECT_EQ(bytes(response->data()), "hi");
  EXPECT_EQ(stream->pendingLength(), 0u);
  stream->stop();
  loop->stop();
}

namespace {

// A read that finds nothing although the wait saw data, as a TLS stream
// holding part of a record answers.
class EmptyFirstReadStream : public ZScriptedInputStream {
 public:
  ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) override {
    if (m_empty) {
      m_empty = false;
      return kZResultSocketEmpty;
    }
    return ZScriptedInputStream::read(buffer, length, bytesRead);
  }

 private:
  bool m_empty = true;
};

}  // namespace

// A head in single-byte reads behind a read that found nothing yet; what
// follows it comes from the buffer first, then from the source, and is
// counted either way.
TEST(ZHTTPMessageInputStreamTest, ReadsAHeadInSingleBytesAfterAnEmptyRead) {
  ZSmartPtr<EmptyFirstReadStream> source = new EmptyFirstReadStream;
  const std::string head = "HTTP/1.1 200 OK\r\nX: y\r\n\r";
  for (char c : head) source->push(std::string(1, c));
  source->push("\nRF");
  source->push("B");
  ZSmartPtr<ZHTTPMessageInputStream> stream = new ZHTTPMessageInputStream(source, false);
  ASSERT_EQ(stream->readHead(), kZResultOK);
  ZSmartPtr<ZHTTPResponse> response;
  stream->response(response);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->statusCode(), 200);
  EXPECT_EQ(stream->pendingLength(), 2u);
  EXPECT_EQ(stream->waitForDataWithTimeout(0), kZResultOK);
  char buffer[8];
  uint64_t count = 0;
  ASSERT_EQ(stream->read(buffer, sizeof buffer, &count), kZResultOK);
  EXPECT_EQ(std::string(buffer, count), "RF");
  ASSERT_EQ(stream->read(buffer, sizeof buffer, &count), kZResultOK);
  EXPECT_EQ(std::string(buffer, count), "B");
  EXPECT_EQ(stream->bytesRead(), 3u);
  EXPECT_EQ(stream->waitForDataWithTimeout(0), kZResultSocketEmpty);
}

// A source that ends inside a head, after a read of no bytes too, fails
// the head and gives no response; no source at all is refused.
TEST(ZHTTPMessageInputStreamTest, EndInsideAHeadFailsWithoutAResponse) {
  ZSmartPtr<ZScriptedInputStream> source = new ZScriptedInputStream;
  source->push("HTTP/1.1 200 OK\r\n");
  source->push("");
  source->finish();
  // Bounds the test should the end be missed.
  source->setTimeout(2);
  ZSmartPtr<ZHTTPMessageInputStream> stream = new ZHTTPMessageInputStream(source, false);
  EXPECT_EQ(stream->readHead(), kZResultEOF);
  ZSmartPtr<ZHTTPResponse> response;
  stream->response(response);
  EXPECT_FALSE(response);

  stream = new ZHTTPMessageInputStream(nullptr, false);
  EXPECT_EQ(stream->readHead(), kZResultInvalidArguments);
  char byte;
  uint64_t count = 0;
  EXPECT_EQ(stream->read(&byte, 1, &count), kZResultFail);
  EXPECT_EQ(stream->waitForDataWithTimeout(0), kZResultFail);
}

// A source may answer a read with success and no bytes: that is "nothing
// yet", not the end, before the head, inside it or inside the body.
TEST(ZHTTPMessageInputStreamTest, SourceAnsweringNoBytesIsNotTheEnd) {
  ZSmartPtr<ZScriptedInputStream> source = new ZScriptedInputStream;
  const std::vector<std::string> pieces = {"", "HTTP/1.1 200 OK\r\nContent-", "",
                                           "Length: 3\r\n\r\na", "", "bc"};
  for (const std::string& piece : pieces) source->push(piece);
  source->setTimeout(2);
  ZSmartPtr<ZHTTPMessageInputStream> stream = new ZHTTPMessageInputStream(source, false);
  ZSmartPtr<ZHTTPMessage> message;
  ZHTTPMessage::createForResponse(message);
  ASSERT_EQ(stream->readMessage(message, true), kZResultOK);
  EXPECT_EQ(message->statusCode(), 200);
  EXPECT_EQ(bytes(message->body()), "abc");
}

// On a run loop a read of no bytes is waited past, not read again and
// again: the stream waits for the source, and only its end ends the head.
TEST(ZHTTPMessageInputStreamTest, OnARunLoopAReadOfNoBytesWaitsForTheSource) {
  ZSmartPtr<ZManualRunLoop> loop{new ZManualRunLoop};
  ZSmartPtr<ZScriptedInputStream> source = new ZScriptedInputStream;
  ZSmartPtr<ZHTTPMessageInputStream> stream = new ZHTTPMessageInputStream(source, false);
  ZSmartPtr<Reports> reports = new Reports;
  stream->headCallbacks().add(newSelector(reports.get(), &Reports::head));
  stream->messageCallbacks().add(newSelector(reports.get(), &Reports::message));
  source->push("");
  stream->start(loop);
  EXPECT_LT(loop->runUntilIdle(), 100);
  EXPECT_TRUE(reports->heads.empty());
  EXPECT_EQ(source->reads(), 1);

  source->push("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\na");
  source->push("");
  loop->runUntilIdle();
  EXPECT_EQ(reports->heads, std::vector<int32_t>{kZResultOK});
  stream->start(loop);
  EXPECT_LT(loop->runUntilIdle(), 100);
  EXPECT_TRUE(reports->messages.empty());
  source->push("bc");
  loop->runUntilIdle();
  EXPECT_EQ(reports->messages, std::vector<int32_t>{kZResultOK});
  ZSmartPtr<ZHTTPResponse> response;
  stream->response(response);
  ASSERT_TRUE(response);
  EXPECT_EQ(bytes(response->data()), "abc");

  // The next head: empty reads, then the end.
  source->push("");
  stream->start(loop);
  loop->runUntilIdle();
  EXPECT_EQ(reports->heads.size(), 1u);
  source->finish();
  loop->runUntilIdle();
  EXPECT_EQ(reports->heads, (std::vector<int32_t>{kZResultOK, kZResultEOF}));
  stream->stop();
}

// On a run loop every start() ends in one report, failures included: of
// a read found bad, of a bad head already buffered behind a message, and
// of a request that names no host.
TEST(ZHTTPMessageInputStreamTest, ReportsEachStartOnARunLoopFailuresToo) {
  std::vector<std::string> bytewise;
  for (char c : kResponse) bytewise.emplace_back(1, c);
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    bool request;
    std::vector<int32_t> heads;
    std::vector<int32_t> messages;
    const char* body;
  } cases[] = {
      {"single bytes", bytewise, false, {kZResultOK}, {kZResultOK}, "abc"},
      {"bad field", {"HTTP/1.1 200 OK\r\nno colon\r\n\r\n"}, false, {kZResultFail}, {}, nullptr},
      // Messages whose head ends them: nothing more is waited for, and
      // bytes already behind them are the next message's.
      {"empty body",
       {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
       false,
       {kZResultOK},
       {kZResultOK},
       ""},
      {"no body", {"HTTP/1.1 204 No Content\r\n\r\n"}, false, {kZResultOK}, {kZResultOK}, ""},
      {"no body, the next message behind",
       {"HTTP/1.1 204 No Content\r\n\r\n" + kResponse},
       false,
       {kZResultOK, kZResultOK},
       {kZResultOK, kZResultOK},
       "abc"},
      {"bad head behind a message",
       {kResponse + "garbage\r\n\r\n"},
       false,
       {kZResultOK, kZResultFail},
       {kZResultOK},
       "abc"},
      {"request without a host",
       {"GET /x HTTP/1.1\r\nContent-Length: 1\r\n\r\nz"},
       true,
       {kZResultOK},
       {kZResultFail},
       nullptr},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZRunLoop> loop;
    ZRunLoop::create(loop);
    ASSERT_TRUE(loop);
    ZSmartPtr<ZScriptedInputStream> source = new ZScriptedInputStream;
    ZSmartPtr<ZHTTPMessageInputStream> stream = new ZHTTPMessageInputStream(source, c.request);
    ZSmartPtr<Reports> reports = new Reports;
    stream->headCallbacks().add(newSelector(reports.get(), &Reports::head));
    stream->messageCallbacks().add(newSelector(reports.get(), &Reports::message));
    for (const std::string& chunk : c.chunks) source->push(chunk);
    const size_t expected = c.heads.size() + c.messages.size();
    for (size_t n = 1; n <= expected; ++n) {
      stream->start(loop);
      if (!wztest::runUntil(
              loop, [&] { return reports->heads.size() + reports->messages.size() >= n; }, 5)) {
        ADD_FAILURE() << c.what << ": no report " << n;
        break;
      }
    }
    EXPECT_EQ(reports->heads, c.heads) << c.what;
    EXPECT_EQ(reports->messages, c.messages) << c.what;
    if (c.body) {
      ZSmartPtr<ZHTTPResponse> response;
      stream->response(response);
      ASSERT_TRUE(response) << c.what;
      EXPECT_EQ(bytes(response->data()), c.body) << c.what;
    }
    stream->stop();
    loop->stop();
  }
}
