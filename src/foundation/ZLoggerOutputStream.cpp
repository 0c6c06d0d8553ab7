#include "foundation/ZLoggerOutputStream.h"

#include "foundation/ZData.h"
#include "foundation/ZDataOutputStream.h"
#include "foundation/ZFileHandlePosix.h"
#include "foundation/ZFileOutputStream.h"
#include "foundation/ZTextToStream.h"

Z_CLASS_NAME_DEF(ZLoggerOutputStream);
Z_CLASS_NAME_DEF(ZLoggerOutputStdErr);
Z_CLASS_NAME_DEF(ZLoggerOutputStdOut);
Z_CLASS_NAME_DEF(ZLoggerOutputDebug);

namespace {

void standardStream(ZSmartPtr<ZFileOutputStream>& out, bool standardError) {
  ZSmartPtr<ZFileHandlePosix> handle;
  if (standardError)
    ZFileHandlePosix::standardError(handle);
  else
    ZFileHandlePosix::standardOutput(handle);
  ZFileOutputStream::streamWithFileHandle(out, handle);
}

}  // namespace

ZLoggerOutputStream::ZLoggerOutputStream(int32_t level, MTextOutput* target)
    : m_target(target) {
  this->level = level;
  showTime = true;
  showObject = true;
  ZMutableData::data(m_lineBytes);
  m_lineBytes->storage().flags |= ZVectorNeverShrink;
  ZSmartPtr<ZDataOutputStream> collector;
  ZDataOutputStream::streamWithData(collector, m_lineBytes);
  m_lineText = new ZTextToStream(collector);
}

ZLoggerOutputStream::ZLoggerOutputStream(int32_t level, ZOutputStream* stream)
    : ZLoggerOutputStream(level, static_cast<MTextOutput*>(nullptr)) {
  setStream(stream);
}

ZLoggerOutputStream::~ZLoggerOutputStream() = default;

void ZLoggerOutputStream::setStream(ZOutputStream* stream) {
  m_target = stream ? new ZTextToStream(stream) : nullptr;
}

void ZLoggerOutputStream::write(const ZLoggerLine& line, const char* format, va_list args) {
  if (line.level > level || !m_target) return;
  m_lineBytes->setLength(0);
  formatLine(m_lineText, line, format, args);
  m_lineBytes->appendByte('\n');
  m_target->writeUTF8Bytes(m_lineBytes->bytes(), m_lineBytes->length());
}

ZLoggerOutputStdErr::ZLoggerOutputStdErr(int32_t level)
    : ZLoggerOutputStream(level, static_cast<MTextOutput*>(nullptr)) {
  ZSmartPtr<ZFileOutputStream> stream;
  standardStream(stream, true);
  setStream(stream);
}

ZLoggerOutputStdOut::ZLoggerOutputStdOut(int32_t level)
    : ZLoggerOutputStream(level, static_cast<MTextOutput*>(nullptr)) {
  ZSmartPtr<ZFileOutputStream> stream;
  standardStream(stream, false);
  setStream(stream);
}

ZLoggerOutputDebug::ZLoggerOutputDebug(int32_t level, MTextOutput* target, bool showThreadAndTag)
    : ZLoggerOutputStream(level, target) {
  showThread = showThreadAndTag;
  showTag = showThreadAndTag;
}
