#include "net/ZUDPRecvQueue.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/services/ZAESCryptorCBC.h"

Z_CLASS_NAME_DEF(ZUDPRecvQueue);

namespace {

const char kTag[] = "ZUDPRecvQueue";

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

}  // namespace

ZUDPRecvQueue::ZUDPRecvQueue(uint32_t datagramLimit, uint32_t window)
    : m_datagramLimit(datagramLimit), m_window(window) {
  initRecursiveMutex(&m_mutex);
  ZMutableData::data(m_reassembly);
}

ZUDPRecvQueue::~ZUDPRecvQueue() {
  for (ZUDPPacket* record : m_queue) delete record;
  for (ZUDPPacket* record : m_free) delete record;
  pthread_mutex_destroy(&m_mutex);
}

void ZUDPRecvQueue::create(ZSmartPtr<ZUDPRecvQueue>& out, uint32_t datagramLimit,
                           uint32_t window) {
  out = new ZUDPRecvQueue(datagramLimit, window);
}

ZUDPPacket* ZUDPRecvQueue::newRecord() {
  if (m_free.empty()) return new ZUDPPacket;
  ZUDPPacket* record = m_free.back();
  m_free.pop_back();
  return record;
}

void ZUDPRecvQueue::recycle(ZUDPPacket* record) { m_free.push_back(record); }

uint16_t ZUDPRecvQueue::distance(size_t index) const {
  return static_cast<uint16_t>(m_queue[index]->sequence - m_expected);
}

size_t ZUDPRecvQueue::inOrderPrefix() const {
  // Every entry is at or after the expected number, sorted and unique, so
  // entry i is at least i ahead of it, and the entries exactly i ahead
  // form the prefix: a binary search finds its end, which keeps taking a
  // packet cheap when a whole window is queued.
  size_t low = 0, high = m_queue.size();
  // Without a gap (no loss, no reordering) the whole queue is the prefix.
  if (high == 0 || distance(high - 1) == high - 1) return high;
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    if (distance(middle) == middle)
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

bool ZUDPRecvQueue::findCompleteMessage(size_t* first, size_t* last) const {
  // One walk keeps, per channel, the first fragment whose message is still
  // open in the current run of consecutive numbers. A walk from every first
  // fragment would cost the square of the queue for each packet taken when
  // the peer spreads first fragments over many channels.
  const size_t none = m_queue.size();
  size_t bestFirst = none, bestLast = none;
  size_t openCount = 0;
  for (size_t j = 0; j < m_queue.size(); ++j) {
    const ZUDPPacket* entry = m_queue[j];
    if (j == 0 || entry->sequence != static_cast<uint16_t>(m_queue[j - 1]->sequence + 1)) {
      // A new run: no message open before it reaches into it.
      openCount = 0;
      if (++m_openRun == 0) {
        std::fill(m_openHeads.begin(), m_openHeads.end(), OpenHead{});
        m_openRun = 1;
      }
    }
    // Grown to the highest channel seen: peers use a few low ones.
    if (entry->channel >= m_openHeads.size()) m_openHeads.resize(size_t{entry->channel} + 1);
    OpenHead& open = m_openHeads[entry->channel];
    if (open.run == m_openRun && entry->type != kZUDPPacketMessageMiddle) {
      if (entry->type == kZUDPPacketMessageLast && open.index < bestFirst) {
        bestFirst = open.index;
        bestLast = j;
      }
      open.run = 0;
      --openCount;
    }
    // The message that starts first wins; none starting later can.
    if (!entry->consumed && j < bestFirst) {
      if (entry->type == kZUDPPacketMessageWhole) {
        bestFirst = bestLast = j;
      } else if (entry->type == kZUDPPacketMessageFirst) {
        open.run = m_openRun;
        open.index = static_cast<uint32_t>(j);
        ++openCount;
      }
    }
    // Found, and no message begun before it is still open.
    if (bestFirst != none && openCount == 0) break;
  }
  if (bestFirst == none) return false;
  *first = bestFirst;
  *last = bestLast;
  return true;
}

bool ZUDPRecvQueue::hasReadable() {
  ZLockGuard lock(&m_mutex);
  size_t prefix = inOrderPrefix();
  for (size_t i = 0; i < prefix; ++i) {
    const ZUDPPacket* entry = m_queue[i];
    if (entry->type == kZUDPPacketData && !entry->consumed) return true;
  }
  size_t first, last;
  return findCompleteMessage(&first, &last);
}

uint32_t ZUDPRecvQueue::freeWindow() {
  ZLockGuard lock(&m_mutex);
  return m_queuedBytes >= m_window ? 0 : static_cast<uint32_t>(m_window - m_queuedBytes);
}

uint16_t ZUDPRecvQueue::expectedSequence() {
  ZLockGuard lock(&m_mutex);
  return m_expected;
}

uint64_t ZUDPRecvQueue::queuedPackets() {
  ZLockGuard lock(&m_mutex);
  return m_queue.size();
}

ZResult ZUDPRecvQueue::setDecryptionKey(const ZData* key) {
  ZLockGuard lock(&m_mutex);
  m_cryptor = nullptr;
  if (!key) return kZResultOK;
  if (key->length() < 16) {
    zLog(kTag, this, 1, "decryption key too short, failing");
    return kZResultInvalidArguments;
  }
  ZAESCryptorCBC_Apple::create(m_cryptor, key->bytes(), 128, ZUDPPacket::kInitialisationVector);
  return m_cryptor ? ZResult(kZResultOK) : ZResult(kZResultFail);
}

ZResult ZUDPRecvQueue::receiveData(ZUDPPacket& packet, bool* outReadable, ZUDPPacket& ack,
                                   bool* outEmpty) {
  ZLockGuard lock(&m_mutex);
  bool empty = false;
  bool filed = fileLocked(packet, nullptr, &empty);
  if (outEmpty) *outEmpty = empty;
  if (outReadable) *outReadable = filed && hasReadable();
  buildAck(packet.transmissionId, ack);
  return kZResultOK;
}

ZResult ZUDPRecvQueue::receiveRun(ZUDPPacket** packets, size_t count, bool* outReadable,
                                  ZUDPPacket& ack, bool* outEmpty, bool* outGap) {
  ZLockGuard lock(&m_mutex);
  bool filed = false, anyEmpty = false, gap = false;
  for (size_t i = 0; i < count; ++i) {
    bool empty = false;
    filed |= fileLocked(*packets[i], &packets[i], &empty);
    anyEmpty |= empty;
    // The acknowledgement built after this packet would have had blocks.
    gap |= inOrderPrefix() < m_queue.size();
  }
  if (outReadable) *outReadable = filed && hasReadable();
  if (outEmpty) *outEmpty = anyEmpty;
  if (outGap) *outGap = gap;
  if (count > 0) buildAck(m_lastEchoedId, ack);
  return kZResultOK;
}

bool ZUDPRecvQueue::fileLocked(ZUDPPacket& packet, ZUDPPacket** adopt, bool* outEmpty) {
  bool empty = packet.type == kZUDPPacketData && packet.payloadLength == 0;
  bool usable = !empty;
  bool filed = false;
  if (usable && m_cryptor && ZUDPPacket::decrypt(packet, m_cryptor.get()).failed()) {
    zLog(kTag, this, 3, "packet %d failed to decrypt", packet.sequence);
    usable = false;
  }
  if (usable && packet.type == kZUDPPacketData && packet.payloadLength == 0) {
    empty = true;
    usable = false;
  }
  *outEmpty = empty;
  m_lastEchoedId = packet.transmissionId;

  if (usable && !zudpIsBefore(packet.sequence, m_expected)) {
    // The first entry not before the packet, by distance from the expected
    // number (the queue's order); most packets come in order and go last.
    const uint16_t ahead = static_cast<uint16_t>(packet.sequence - m_expected);
    size_t position = m_queue.size();
    if (position > 0 && distance(position - 1) >= ahead) {
      size_t low = 0, high = m_queue.size();
      while (low < high) {
        size_t middle = low + (high - low) / 2;
        if (distance(middle) < ahead)
          low = middle + 1;
        else
          high = middle;
      }
      position = low;
    }
    bool duplicate = position < m_queue.size() && distance(position) == ahead;
    // Out-of-order packets may fill the window; the packet that extends the
    // in-order run gets some room beyond it so a hole can always be closed.
    size_t prefix = inOrderPrefix();
    bool extendsRun = packet.sequence == static_cast<uint16_t>(m_expected + prefix);
    uint64_t limit = extendsRun ? uint64_t(m_window) + m_window / 2 : m_window;
    // Empty fragments cost no window bytes, so the count is bounded too.
    size_t maxPackets = std::max<size_t>(64, m_window / 64);
    if (!duplicate && (m_queuedBytes + packet.payloadLength > limit ||
                       m_queue.size() >= (extendsRun ? 2 * maxPackets : maxPackets))) {
      zLog(kTag, this, 3, "packet %d beyond the receive window, dropping", packet.sequence);
    } else if (!duplicate) {
      ZUDPPacket* record;
      if (adopt) {
        // The caller's record itself is filed; it gets a spare in exchange.
        record = &packet;
        record->consumed = false;
        *adopt = newRecord();
      } else {
        record = newRecord();
        record->clear();
        record->type = packet.type;
        record->sequence = packet.sequence;
        record->transmissionId = packet.transmissionId;
        record->channel = packet.channel;
        record->payloadLength = packet.payloadLength;
        std::memcpy(record->payload, packet.payload, packet.payloadLength);
      }
      if (position == m_queue.size())
        m_queue.push_back(record);
      else
        m_queue.insert(m_queue.begin() + static_cast<ptrdiff_t>(position), record);
      m_queuedBytes += record->payloadLength;
      filed = true;
    }
  }
  return filed;
}

ZResult ZUDPRecvQueue::receiveShift(const ZUDPPacket& packet, bool* outReadable,
                                    ZUDPPacket& ack) {
  ZLockGuard lock(&m_mutex);
  uint16_t shift = packet.sequence;
  zLog(kTag, this, 3, "got shiftSeqNum %u", static_cast<unsigned>(shift));
  if (!zudpIsAfter(m_expected, shift)) {
    // The sender shifts past no stream data it still holds, so data up to
    // the point was acknowledged and is nowhere else: what the reader has
    // not taken stays, in order, on the numbers just before the point.
    // Message fragments up to the point go.
    std::vector<ZUDPPacket*> unread;
    while (!m_queue.empty() && !zudpIsAfter(m_queue.front()->sequence, shift)) {
      ZUDPPacket* record = m_queue.front();
      m_queue.pop_front();
      if (record->type == kZUDPPacketData && !record->consumed) {
        unread.push_back(record);
        continue;
      }
      if (!record->consumed) m_queuedBytes -= record->payloadLength;
      recycle(record);
    }
    m_expected = static_cast<uint16_t>(shift + 1 - unread.size());
    for (size_t i = 0; i < unread.size(); ++i)
      unread[i]->sequence = static_cast<uint16_t>(m_expected + i);
    m_queue.insert(m_queue.begin(), unread.begin(), unread.end());
  }
  if (outReadable) *outReadable = hasReadable();
  m_lastEchoedId = packet.transmissionId;
  buildAck(packet.transmissionId, ack);
  return kZResultOK;
}

ZResult ZUDPRecvQueue::readStream(uint32_t* outChannel, void* buffer, uint64_t capacity,
                                  uint64_t* outCount, bool* outConsumed, ZUDPPacket& ack) {
  ZLockGuard lock(&m_mutex);
  *outCount = 0;
  if (outConsumed) *outConsumed = false;
  size_t prefix = inOrderPrefix();
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint64_t count = 0;
  bool channelSet = false;
  for (size_t i = 0; i < prefix && count < capacity; ++i) {
    ZUDPPacket* entry = m_queue[i];
    if (entry->type != kZUDPPacketData || entry->consumed) continue;
    if (outChannel) {
      if (!channelSet) {
        *outChannel = entry->channel;
        channelSet = true;
      } else if (*outChannel != entry->channel) {
        break;
      }
    }
    uint64_t take = entry->payloadLength;
    if (take > capacity - count) take = capacity - count;
    std::memcpy(out + count, entry->payload, take);
    count += take;
    if (take == entry->payloadLength) {
      entry->consumed = true;
    } else {
      std::memmove(entry->payload, entry->payload + take, entry->payloadLength - take);
    }
    entry->payloadLength -= static_cast<uint32_t>(take);
    m_queuedBytes -= take;
  }
  if (prefix > 0) {
    compact();
    buildAck(m_lastEchoedId, ack);
    if (outConsumed) *outConsumed = count > 0;
  }
  *outCount = count;
  return count ? ZResult(kZResultOK) : ZResult(kZResultSocketEmpty);
}

ZResult ZUDPRecvQueue::readMessage(uint32_t* outChannel, uint32_t* outFlags,
                                   ZSmartPtr<ZData>& out) {
  ZLockGuard lock(&m_mutex);
  out = nullptr;
  size_t first, last;
  if (!findCompleteMessage(&first, &last)) return kZResultSocketEmpty;
  uint16_t channel = m_queue[first]->channel;
  m_reassembly->setLength(0);
  for (size_t i = first; i <= last; ++i) {
    ZUDPPacket* entry = m_queue[i];
    if (entry->channel != channel || !zudpIsMessageType(entry->type)) continue;
    m_reassembly->appendBytes(entry->payload, entry->payloadLength);
    entry->consumed = true;
    m_queuedBytes -= entry->payloadLength;
  }
  compact();
  if (outChannel) *outChannel = channel;
  if (outFlags) *outFlags = 0;
  out = m_reassembly.get();
  return kZResultOK;
}

void ZUDPRecvQueue::compact() {
  while (!m_queue.empty() && m_queue.front()->sequence == m_expected &&
         m_queue.front()->consumed) {
    recycle(m_queue.front());
    m_queue.pop_front();
    ++m_expected;
  }
}

void ZUDPRecvQueue::buildAck(uint16_t echoedId, ZUDPPacket& ack) {
  ack.clear();
  ack.type = kZUDPPacketAck;
  size_t prefix = inOrderPrefix();
  ack.sequence = prefix ? m_queue[prefix - 1]->sequence : static_cast<uint16_t>(m_expected - 1);
  ack.transmissionId = echoedId;
  ack.window = m_queuedBytes >= m_window ? 0 : static_cast<uint32_t>(m_window - m_queuedBytes);
  if (prefix >= m_queue.size() || m_datagramLimit < kZUDPAckHeader + 2) return;
  size_t maxBlocks = ((m_datagramLimit - kZUDPAckHeader) / 2) / 2;
  if (maxBlocks * 4 > ZUDPPacket::kPayloadCapacity) maxBlocks = ZUDPPacket::kPayloadCapacity / 4;
  size_t blocks = 0;
  size_t i = prefix;
  while (i < m_queue.size() && blocks < maxBlocks) {
    uint16_t runFirst = m_queue[i]->sequence;
    uint16_t runLast = runFirst;
    size_t j = i + 1;
    while (j < m_queue.size() && m_queue[j]->sequence == static_cast<uint16_t>(runLast + 1)) {
      runLast = m_queue[j]->sequence;
      ++j;
    }
    put16(ack.payload + blocks * 4, runFirst);
    put16(ack.payload + blocks * 4 + 2, runLast);
    ++blocks;
    i = j;
  }
  ack.payloadLength = static_cast<uint32_t>(blocks * 4);
}
