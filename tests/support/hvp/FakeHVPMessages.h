// The fake agent's side of the channel messages (input, video, clipboard,
// sound): its own tagged records (varints, wire types, nested records), a
// checker that decodes every message a client sends or the agent writes
// into one line of named fields, and builders of the messages an agent
// sends. Written from the description of the protocol, apart from the
// client: it links no product code, so a misreading on either side shows
// as a failure rather than agreeing with itself.
//
// Unsigned values: the tagged coding codes an unsigned value of any width
// by its 64-bit pattern as a zig-zag varint, like a signed one; this side
// does the same, so 2^63 and above travel as ten-byte varints.
//
// Threading: plain values and functions; one user at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wztest::hvp {

using RecordBytes = std::vector<uint8_t>;

// One record being written: fields in the order of the calls.
class TaggedWriter {
 public:
  TaggedWriter& u(int field, uint64_t value);  // unsigned, by its bit pattern
  TaggedWriter& i(int field, int64_t value);
  TaggedWriter& f32(int field, float value);
  TaggedWriter& f64(int field, double value);
  TaggedWriter& bytes(int field, const RecordBytes& value);
  TaggedWriter& text(int field, const std::string& value);
  TaggedWriter& null(int field);
  TaggedWriter& nested(int field, const TaggedWriter& record);
  const RecordBytes& data() const { return m_bytes; }

 private:
  void tag(int field, int wire);
  void varint(int64_t value);
  RecordBytes m_bytes;
};

// One record read: every field's number, wire type and value extent.
class TaggedReader {
 public:
  struct Field {
    int number = 0;
    int wire = 0;
    int64_t integer = 0;   // wire type 0
    size_t start = 0;      // value bytes of wire types 1 to 4 and 6
    size_t length = 0;
  };

  // False for a record that is cut off, holds a varint over ten bytes or
  // wire type 7; why() then says where.
  bool parse(const uint8_t* bytes, size_t length);
  const std::string& why() const { return m_why; }
  const std::vector<Field>& fields() const { return m_fields; }
  size_t count(int number) const;
  const Field* find(int number, size_t index = 0) const;
  // Values; nullopt for a missing field or one of another wire type.
  std::optional<int64_t> integer(int number, size_t index = 0) const;
  std::optional<double> real(int number, size_t index = 0) const;  // wire 1 or 2
  std::optional<std::string> text(int number, size_t index = 0) const;  // wire 3 or 4
  std::optional<TaggedReader> nested(int number, size_t index = 0) const;

 private:
  const uint8_t* m_bytes = nullptr;
  std::vector<Field> m_fields;
  std::string m_why;
};

enum class Channel { kInput, kVideo, kClipboard, kSound };
const char* channelName(Channel channel);
// The channel a ChannelOpen names ("INPUT", "VIDEO", "CLIPBOARD",
// "SOUND"); nullopt for channels whose payloads are no channel messages.
std::optional<Channel> channelNamed(const std::string& name);

// Checks one message of the channel against its layout (field 0 first and
// a known type, fields in ascending order, the right wire types, every
// required field there, lists and nested records as described) and
// describes it: "VIDEO 16 NewCursorImage image={width=2 ...} hotSpotX=1".
// On a fault the line starts "! " and names it.
std::string describeMessage(Channel channel, const RecordBytes& payload);
bool messageIsValid(Channel channel, const RecordBytes& payload);

// The channel framing of messages: a varint byte count, then the message.
// Bytes of one channel go in as they arrive, whole messages come out. A
// count that is no varint, negative or over 16 MiB breaks the framing for
// good (broken()); nothing is reserved before the bytes are there.
class ChannelMessageSplitter {
 public:
  static constexpr uint64_t kMaxMessage = 16 << 20;
  std::vector<RecordBytes> feed(const uint8_t* bytes, size_t length);
  bool broken() const { return m_broken; }

 private:
  RecordBytes m_pending;
  bool m_broken = false;
};
// One message in the channel framing.
RecordBytes framedMessage(const RecordBytes& message);

// Nested records the agent builds.
TaggedWriter mediaTypeRecord(int major, uint32_t format,
                             const std::vector<std::pair<int, int64_t>>& attributes);
// flags 8 carries the time.
TaggedWriter sampleRecord(uint32_t flags, double time, const RecordBytes& payload);
TaggedWriter rectRecord(int32_t x, int32_t y, int32_t width, int32_t height);
TaggedWriter sizeRecord(int32_t width, int32_t height);
// Types and data, pairwise.
TaggedWriter clipboardItems(const std::vector<std::pair<std::string, RecordBytes>>& items);

// Messages the agent sends, whole.
namespace agent {
RecordBytes inputServerCaps(bool capsFlag, const std::vector<std::string>& shortcuts,
                      const std::vector<int64_t>& types, std::optional<bool> controlAllowed);
RecordBytes inputError(uint32_t code, std::optional<std::string> text);

RecordBytes videoServerInfo(int64_t value, const std::vector<int64_t>& list1);
struct Mode {
  uint32_t id = 0;
  int32_t width = 0, height = 0, logicalWidth = 0, logicalHeight = 0;
  double scale = 1;
  std::optional<double> refresh;
  std::optional<uint32_t> depth;
  std::optional<bool> interlaced;
};
struct Display {
  uint32_t id = 0;
  int32_t x = 0, y = 0, width = 0, height = 0;
  uint32_t currentMode = 0;
  std::vector<Mode> modes;
};
RecordBytes videoDisplayInfo(uint32_t mainDisplay, const std::vector<Display>& displays, bool custom);
RecordBytes videoStartVideo(uint32_t display, int32_t width, int32_t height, int64_t quality,
                      const std::vector<int64_t>& codecs);
RecordBytes videoMediaType(const TaggedWriter& mediaType);
struct FrameInfo {
  int64_t captureDelay = 0, encodingDelay = 0, encoderFrameDelay = 0, extraValue = 0;
  std::optional<double> quality;
  std::optional<std::string> encoderName, inputName;
  std::optional<int64_t> rate;
};
RecordBytes videoFrameData(uint32_t frameTag, const TaggedWriter& sample, bool ackRequested,
                     std::optional<FrameInfo> info);
RecordBytes videoError(uint32_t code, std::optional<std::string> text);
RecordBytes videoFrameMarker(int64_t marker);
RecordBytes videoCursorLocation(float x, float y);
// The cursor record as given: the caller may make width, height, format
// and bytes disagree.
RecordBytes videoNewCursorImage(int32_t width, int32_t height, int32_t format, const RecordBytes& pixels,
                          int32_t hotX, int32_t hotY, std::optional<int32_t> cacheIndex,
                          std::optional<double> scale);
RecordBytes videoUseCachedCursor(int32_t index);
RecordBytes videoCursorVisibility(bool visible);
RecordBytes videoLockScreenStatus(uint8_t state, bool available);
RecordBytes videoBeep();
RecordBytes videoStateChange(bool flag);

// Capability values are integers or texts.
struct CapValue {
  std::optional<int64_t> number;
  std::optional<std::string> text;
};
RecordBytes clipboardServerCaps(const std::vector<std::pair<std::string, CapValue>>& caps);
RecordBytes clipboardPromises(uint32_t serial, const std::vector<std::pair<std::string, RecordBytes>>& items,
                        std::optional<int32_t> contractId);
RecordBytes clipboardDataRequest(uint32_t serial, const std::vector<std::string>& types);
RecordBytes clipboardData(uint32_t serial, const std::vector<std::pair<std::string, RecordBytes>>& items);
RecordBytes clipboardStatus(uint32_t serial, uint8_t status);
RecordBytes clipboardBlock(int32_t tag, int32_t contract, int32_t file, int8_t status, int64_t offset,
                     std::optional<RecordBytes> data);
RecordBytes clipboardBlockRequest(int32_t tag, int32_t contract, int32_t file, int64_t length,
                            int64_t offset);
RecordBytes clipboardClose(int32_t contract);
RecordBytes clipboardProposalNew();

RecordBytes soundServerFormats(int64_t value, const std::vector<TaggedWriter>& formats,
                         const std::vector<int64_t>& list);
RecordBytes soundSample(int64_t formatIndex, const TaggedWriter& sample, std::optional<int64_t> value,
                  std::optional<std::string> text);
RecordBytes soundTraining(int64_t id, std::optional<RecordBytes> payload);
RecordBytes soundError(int64_t code, std::optional<std::string> text);
}  // namespace agent

}  // namespace wztest::hvp
