// The adapter through which OpenSSL reads and writes TLS records: a BIO of
// our own type whose callbacks use the inner input and output streams, so
// that OpenSSL never touches a socket. Reads either wait (readFully with
// the inner stream's time-out) or only take what has come; writes either
// block or go through the inner stream's asynchronous writer on a run loop.
//
// Threading: used under the owning session's mutex only; the BIO's data
// pointer is this object, which the session keeps alive as long as the BIO.
#pragma once

#include <openssl/types.h>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/MOutputStreamAsyncWrite.h"

class ZInputStream;
class ZMutableData;
class ZOutputStream;
class ZRunLoop;
struct bio_method_st;

class ZOpenSSLBIO : public ZObject {
  Z_DECLARE_CLASS(ZOpenSSLBIO, ZObject)

 public:
  ZOpenSSLBIO(ZInputStream* input, ZOutputStream* output);
  ~ZOpenSSLBIO() override;

  // The BIO over the streams, made on first use; null when OpenSSL cannot
  // make one. The adapter keeps a reference of its own.
  BIO* bio();

  void setRunLoop(ZRunLoop* runLoop);
  ZRunLoop* runLoop() const { return m_runLoop; }
  void setReadBlocking(bool blocking) { m_readBlocking = blocking; }
  void setWriteBlocking(bool blocking) { m_writeBlocking = blocking; }
  // Where writes outside the handshake and the asynchronous writes collect,
  // so that they reach the inner stream after the session's lock is gone.
  void setWriteBuffer(ZMutableData* buffer) { m_writeBuffer = buffer; }
  // Passed to every asynchronous inner write.
  void setAsyncCompletion(MOutputStreamAsyncWrite::Completion* completion);
  // The last failed inner read or write; 0 until one fails.
  ZResult lastInnerError() const { return m_lastInnerError; }
  // The inner output stream's asynchronous writer; null when it has none.
  MOutputStreamAsyncWrite* asyncWriter() const { return m_asyncWriter; }
  void cancelAsyncWrite();

  ZInputStream* input() const { return m_input; }
  ZOutputStream* output() const { return m_output; }

 private:
  static int bioWrite(BIO* bio, const char* buffer, int length);
  static int bioRead(BIO* bio, char* buffer, int length);
  static int bioPuts(BIO* bio, const char* text);
  static int bioGets(BIO* bio, char* buffer, int length);
  static long bioCtrl(BIO* bio, int command, long number, void* pointer);
  static int bioCreate(BIO* bio);
  static int bioDestroy(BIO* bio);
  int write(BIO* bio, const char* buffer, int length);
  int read(BIO* bio, char* buffer, int length);

  ZSmartPtr<ZRunLoop> m_runLoop;
  ZSmartPtr<ZInputStream> m_input;
  ZSmartPtr<ZOutputStream> m_output;
  ZSmartPtr<MOutputStreamAsyncWrite> m_asyncWriter;
  bio_method_st* m_method = nullptr;
  BIO* m_bio = nullptr;
  bool m_readBlocking = false;
  bool m_writeBlocking = false;
  ZSmartPtr<MOutputStreamAsyncWrite::Completion> m_asyncCompletion;
  ZMutableData* m_writeBuffer = nullptr;
  ZResult m_lastInnerError = kZResultOK;
};
