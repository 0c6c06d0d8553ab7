/*
 * Turns the bytes of a Z3D, PLY or 3DS file into a ZGLModel with bounds. The public functions
 * clear the output, pass over empty data and hand the bytes to one reader per format. A reader
 * checks the counts and indices against the data, gathers values in vectors and only at the end
 * makes the model, which adopts zAlloc copies of them. Bad input goes through one refusal path
 * that logs the reason and leaves the output null, so callers see either a finished model or null.
 */
#include "gl/scene/ZGLModelLoader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZDebug.h"
#include "foundation/ZLog.h"
#include "gl/scene/ZGLModel.h"
#include "gl/scene/ZGLVertexLayout.h"

namespace {

constexpr char kTag[] = "ZGLModelLoader";
// The model keeps its counts as int32_t, so a larger array could not be described even if the
// memory for it were there.
constexpr uint64_t kMaxArrayCount = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());

// The attribute lets the compiler check the arguments against the format: the format is parameter
// 2, its values start at 3.
void refuse(ZSmartPtr<ZGLModel>& out, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Every failed check of a reader ends here; the caller must return straight after, since nothing
// is thrown. Messages beyond 255 characters are cut by vsnprintf. The finished text is logged
// through "%s", so a percent sign that came from the file is not read as a format again.
void refuse(ZSmartPtr<ZGLModel>& out, const char* format, ...) {
  out = nullptr;
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  zLog(kTag, nullptr, 1, "%s", text);
}

// Little-endian, built from single bytes, so p needs no alignment; the caller makes sure the bytes
// exist.
uint16_t readU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Each byte is widened before its shift: an int shifted by 24 could reach the sign bit.
uint32_t readU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The bit pattern is copied rather than the pointer cast, which keeps to the aliasing rules. NaN
// and infinity pass through unchanged.
float readF32(const uint8_t* p) {
  const uint32_t bits = readU32(p);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Copies into a zAlloc block because the model adopts the array and frees it; a vector's own
// storage could not be handed over. An empty vector gives null, which goes with a count of 0.
template <class T>
T* arrayCopy(const std::vector<T>& v) {
  if (v.empty()) return nullptr;
  T* out = static_cast<T*>(zAlloc(v.size() * sizeof(T)));
  std::memcpy(out, v.data(), v.size() * sizeof(T));
  return out;
}

// The backends read every attribute of a vertex within its stride; a
// layout from a file must keep them there.
bool layoutFits(const ZGLVertexLayout& layout) {
  // The set count is bounded before it is used as a factor below, and a negative gap is refused
  // because it would make the extent look smaller than it is.
  if (layout.stride <= 0 || layout.setCount < 1 || layout.setCount > ZGLVertexLayout::kMaxSets ||
      layout.setGap < 0)
    return false;
  int64_t setLength = 0;
  for (int k = 0; k < ZGLVertexLayout::kAttributeKinds; ++k) {
    const int32_t count = layout.attributeCount(k);
    if (count < 0 || count > 4) return false;
    setLength += count;
  }
  // The gap lies between sets, so it counts once less than the sets. Two sets of 5 floats with a
  // gap of 2 reach 2 × 5 + 1 × 2 = 12 floats: a stride of 12 passes, 11 is refused. The sum is
  // 64-bit, so a huge gap cannot wrap.
  const int64_t extent =
      layout.setCount * setLength + (layout.setCount - 1) * static_cast<int64_t>(layout.setGap);
  return extent <= layout.stride;
}

// ---- Z3D

constexpr uint64_t kZ3DHeaderSize = 79;

// The header has fixed offsets: index size at 3, layout at 7, vertex count at 71, index count at
// 75, then the float values and the indices from 79 on. Bytes after the indices are ignored.
void readZ3D(ZSmartPtr<ZGLModel>& out, const uint8_t* bytes, uint64_t length) {
  if (length < kZ3DHeaderSize) {
    refuse(out, "Z3D header cut short (%llu bytes)", static_cast<unsigned long long>(length));
    return;
  }
  // Only the value 2 selects 16-bit indices; any other value means 32-bit ones.
  const bool shortIndices = static_cast<int32_t>(readU32(bytes + 3)) == 2;
  ZGLVertexLayout layout;
  // The struct is filled straight from the file, so its size and field order are part of the
  // format. The next field is read at 71, which leaves 64 bytes for it.
  std::memcpy(&layout, bytes + 7, sizeof layout);
  const auto vertices = static_cast<int32_t>(readU32(bytes + 71));
  const uint32_t indexCount = readU32(bytes + 75);
  if (!layoutFits(layout)) {
    refuse(out, "Z3D vertex layout does not fit its stride of %d", layout.stride);
    return;
  }
  // This must come before the cast to uint64_t below, where -1 would turn into an enormous count.
  if (vertices < 0) {
    refuse(out, "Z3D vertex count %d is negative", vertices);
    return;
  }
  // Two vertices with a stride of 8 make 16 values, or 64 bytes. With three short indices (6
  // bytes) at least 70 bytes must follow the header.
  const uint64_t valueCount =
      static_cast<uint64_t>(vertices) * static_cast<uint64_t>(layout.stride);
  const uint64_t remaining = length - kZ3DHeaderSize;
  const uint64_t indexBytes = static_cast<uint64_t>(indexCount) * (shortIndices ? 2 : 4);
  // Both factors are below 2^31, so neither product nor the sum overflows.
  if (valueCount > kMaxArrayCount || indexCount > kMaxArrayCount ||
      valueCount * 4 + indexBytes > remaining) {
    refuse(out, "Z3D sections claim %llu values and %u indices, %llu bytes remain",
           static_cast<unsigned long long>(valueCount), indexCount,
           static_cast<unsigned long long>(remaining));
    return;
  }
  const uint8_t* p = bytes + kZ3DHeaderSize;
  std::vector<float> values(valueCount);
  for (uint64_t k = 0; k < valueCount; ++k) values[k] = readF32(p + 4 * k);
  p += valueCount * 4;
  std::vector<uint32_t> indices(indexCount);
  for (uint32_t k = 0; k < indexCount; ++k) {
    const uint32_t index = shortIndices ? readU16(p + 2 * static_cast<uint64_t>(k))
                                        : readU32(p + 4 * static_cast<uint64_t>(k));
    // Indices are checked one by one because drawing uses them to reach into the vertex array.
    // With no vertices even index 0 is refused.
    if (index >= static_cast<uint32_t>(vertices)) {
      refuse(out, "Z3D index %u past %d vertices", index, vertices);
      return;
    }
    indices[k] = index;
  }
  // Created only now, when nothing can be refused any more; the two setters take over the copied
  // arrays.
  ZGLModel::create(out, layout);
  out->setVertices(arrayCopy(values), static_cast<int32_t>(values.size()), true);
  out->setIndices(arrayCopy(indices), static_cast<int32_t>(indices.size()));
}

// ---- PLY

// Whitespace-separated words of one text span, never past its end.
class Words {
 public:
  // The words handed out are views into this span, not copies, so the file bytes must outlive
  // them.
  Words(const char* begin, const char* end) : m_p(begin), m_end(end) {}

  static bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  }
  // The next word, or false at the end.
  bool next(std::string_view& word) {
    while (m_p < m_end && isSpace(*m_p)) ++m_p;
    if (m_p == m_end) return false;
    const char* start = m_p;
    while (m_p < m_end && !isSpace(*m_p)) ++m_p;
    word = std::string_view(start, static_cast<size_t>(m_p - start));
    return true;
  }
  // Bytes left, not words: an upper limit for how many words can still come.
  uint64_t remaining() const { return static_cast<uint64_t>(m_end - m_p); }

 private:
  const char* m_p;
  const char* m_end;
};

// The whole word must be a number: "1.5e2" gives 150, "12abc" fails. std::from_chars does not
// depend on the locale but takes no leading plus, hence the strip; a value out of range for a
// double fails too.
bool parseNumber(std::string_view word, double& value) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  const char* end = word.data() + word.size();
  const auto result = std::from_chars(word.data(), end, value);
  return result.ec == std::errc() && result.ptr == end;
}

// For an unsigned type std::from_chars takes no minus sign, so "-1" fails here, as does a count
// above 64 bits.
bool parseCount(std::string_view word, uint64_t& value) {
  const char* end = word.data() + word.size();
  const auto result = std::from_chars(word.data(), end, value);
  return result.ec == std::errc() && result.ptr == end;
}

struct PlyProperty {
  bool isList = false;
  // Position of the value within a vertex, or -1 when it is dropped.
  int32_t slot = -1;
  // Divides the value on its way into the vertex: 255 for uchar properties, so that 51 becomes
  // 0.2, and 1 for floats.
  float divisor = 1.0f;
};

// One row of the element holds its properties in this order, so even dropped ones must stay in the
// list for the body to be read in step.
struct PlyElement {
  uint64_t count = 0;
  std::vector<PlyProperty> properties;
};

// The vertex property names read: the attribute group, and the place in it.
struct PlyName {
  const char* name;
  int group;
  int rank;
};
// The order within a group decides the order of the values in a vertex, because assignPlySlots
// walks the table from the front. A further group also needs kPlyGroups raised, which sizes the
// per-group counters.
constexpr PlyName kPlyNames[] = {
    {"x", 0, 0}, {"y", 0, 1}, {"z", 0, 2},   {"nx", 1, 0},    {"ny", 1, 1},   {"nz", 1, 2},
    {"s", 2, 0}, {"t", 2, 1}, {"red", 3, 0}, {"green", 3, 1}, {"blue", 3, 2},
};
constexpr int kPlyNameCount = sizeof kPlyNames / sizeof kPlyNames[0];
constexpr int kPlyGroups = 4;

struct PlyHeader {
  std::vector<PlyElement> elements;
  // Index into elements, or -1 when the header names no such element.
  int vertexElement = -1;
  int faceElement = -1;
  // Which names the vertex element carries (kPlyNames order).
  int nameProperty[kPlyNameCount];
  ZGLVertexLayout layout = ZGLVertexLayout::initDefault();
  // First byte after the end_header line; set only when readPlyHeader succeeds.
  const char* body = nullptr;
};

// Parses the header from its second line; false after a refusal.
bool readPlyHeader(ZSmartPtr<ZGLModel>& out, const char* text, const char* end, PlyHeader& header) {
  for (int& n : header.nameProperty) n = -1;
  bool formatSeen = false;
  const char* line = text;
  while (line < end) {
    const char* lineEnd =
        static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
    const char* next = lineEnd ? lineEnd + 1 : end;
    // A last line without a newline runs to the end of the data.
    if (!lineEnd) lineEnd = end;
    Words words(line, lineEnd);
    line = next;
    std::string_view keyword;
    if (!words.next(keyword)) continue;
    // Success is possible only here: running out of lines first falls through to the refusal at
    // the bottom.
    if (keyword == "end_header") {
      if (!formatSeen) {
        refuse(out, "PLY header has no format line");
        return false;
      }
      header.body = next;
      return true;
    }
    if (keyword == "format") {
      std::string_view kind;
      words.next(kind);
      if (kind != "ascii") {
        refuse(out, "PLY format \"%.*s\" is not read, only ascii",
               static_cast<int>(std::min<size_t>(kind.size(), 32)), kind.data());
        return false;
      }
      formatSeen = true;
    } else if (keyword == "element") {
      std::string_view name, count;
      PlyElement element;
      if (!words.next(name) || !words.next(count) || !parseCount(count, element.count)) {
        refuse(out, "PLY element line without a name and count");
        return false;
      }
      // The index is taken before the element is appended, so the current size is its place. Only
      // the first element of each name counts; the rows of a later one are still read, but their
      // values go nowhere.
      if (name == "vertex" && header.vertexElement < 0)
        header.vertexElement = static_cast<int>(header.elements.size());
      else if (name == "face" && header.faceElement < 0)
        header.faceElement = static_cast<int>(header.elements.size());
      header.elements.push_back(std::move(element));
    } else if (keyword == "property") {
      if (header.elements.empty()) {
        refuse(out, "PLY property before any element");
        return false;
      }
      std::string_view type, name;
      if (!words.next(type)) {
        refuse(out, "PLY property line without a type");
        return false;
      }
      // A property belongs to the element declared last. Lists, and properties of elements other
      // than the vertex, are accepted whatever their type, since in the body they are just words.
      PlyProperty property;
      property.isList = type == "list";
      const int elementIndex = static_cast<int>(header.elements.size()) - 1;
      PlyElement& element = header.elements.back();
      if (!property.isList && elementIndex == header.vertexElement) {
        words.next(name);
        const bool isFloat = type == "float", isByte = type == "uchar";
        if (!isFloat && !isByte) {
          debugPrintf("ZGLModelLoader warning: unsupported property type, skipping");
        } else {
          int found = -1;
          for (int k = 0; k < kPlyNameCount; ++k)
            if (name == kPlyNames[k].name) found = k;
          if (found < 0) {
            debugPrintf("ZGLModelLoader warning: unsupported property name, skipping");
          } else if (header.nameProperty[found] >= 0) {
            // Two columns would compete for one place in the vertex.
            refuse(out, "PLY vertex property %s named twice", kPlyNames[found].name);
            return false;
          } else {
            header.nameProperty[found] = static_cast<int>(element.properties.size());
            property.divisor = isByte ? 255.0f : 1.0f;
          }
        }
      }
      // Also reached by properties that were skipped with a warning: they keep slot -1, and their
      // words are consumed and thrown away.
      element.properties.push_back(property);
    }
    // Comments, object information and anything else are skipped.
  }
  refuse(out, "PLY header has no end_header");
  return false;
}

// Gives each recognised vertex property its position: positions, normals,
// texture coordinates, colours, each group in x y z order.
void assignPlySlots(PlyHeader& header) {
  if (header.vertexElement < 0) return;
  PlyElement& vertex = header.elements[static_cast<size_t>(header.vertexElement)];
  int32_t groupCounts[kPlyGroups] = {0, 0, 0, 0};
  for (int k = 0; k < kPlyNameCount; ++k)
    if (header.nameProperty[k] >= 0) ++groupCounts[kPlyNames[k].group];
  int32_t slot = 0;
  for (int g = 0; g < kPlyGroups; ++g)
    for (int k = 0; k < kPlyNameCount; ++k)
      if (kPlyNames[k].group == g && header.nameProperty[k] >= 0)
        vertex.properties[static_cast<size_t>(header.nameProperty[k])].slot = slot++;
  header.layout.vertexCount = groupCounts[0];
  header.layout.normalCount = groupCounts[1];
  header.layout.texCoordCount = groupCounts[2];
  header.layout.diffuseCount = groupCounts[3];
  header.layout.stride = slot;
}

// The reading position shared by all rows. Each method moves it forward and, when it answers
// false, has already refused the model, so the caller only returns.
struct PlyBody {
  Words words;
  ZSmartPtr<ZGLModel>& out;

  bool number(double& value) {
    std::string_view word;
    if (!words.next(word)) {
      refuse(out, "PLY body ends early");
      return false;
    }
    if (!parseNumber(word, value)) {
      refuse(out, "PLY body holds text that is no number");
      return false;
    }
    return true;
  }
  // A list's length: a whole number no larger than the words left could
  // hold.
  bool listCount(uint64_t& count) {
    double value;
    if (!number(value)) return false;
    // Written as a negated comparison so that NaN fails as well. The upper limit also stops
    // infinity and keeps the cast below in range; it is loose, and number() still catches a list
    // that runs out.
    if (!(value >= 0) || value != std::floor(value) ||
        value > static_cast<double>(words.remaining())) {
      refuse(out, "PLY list count %g is not a count the data can hold", value);
      return false;
    }
    count = static_cast<uint64_t>(value);
    return true;
  }
  // The values are thrown away but must still be numbers.
  bool skipList() {
    uint64_t count;
    if (!listCount(count)) return false;
    double ignored;
    for (uint64_t k = 0; k < count; ++k)
      if (!number(ignored)) return false;
    return true;
  }
};

void readPLY(ZSmartPtr<ZGLModel>& out, const uint8_t* bytes, uint64_t length) {
  const char* text = reinterpret_cast<const char*>(bytes);
  const char* end = text + length;
  PlyHeader header;
  // The first line takes four bytes, which the callers have compared already.
  if (!readPlyHeader(out, text + 4, end, header)) return;
  assignPlySlots(header);

  // Every property takes at least one word of at least one character and a
  // separator: counts claiming more words than that are refused before
  // anything is allocated.
  const uint64_t bodyLength = static_cast<uint64_t>(end - header.body);
  // n words need at least 2n - 1 characters: "1 2 3" has 5 bytes, and 5 / 2 + 1 gives 3.
  const uint64_t wordsAvailable = bodyLength / 2 + 1;
  uint64_t wordsClaimed = 0;
  for (const PlyElement& e : header.elements) {
    uint64_t words = 0;
    // A list claims one word a row, its length. An element without properties claims none, yet its
    // rows are still looped over, so its count is limited separately.
    if (__builtin_mul_overflow(e.count, static_cast<uint64_t>(e.properties.size()), &words) ||
        __builtin_add_overflow(wordsClaimed, words, &wordsClaimed) ||
        (e.properties.empty() && e.count > wordsAvailable)) {
      // The largest value stands for "too many" and fails the test after the loop.
      wordsClaimed = UINT64_MAX;
      break;
    }
  }
  if (wordsClaimed > wordsAvailable) {
    refuse(out, "PLY element counts claim more than the %llu body bytes hold",
           static_cast<unsigned long long>(bodyLength));
    return;
  }

  const ZGLVertexLayout& layout = header.layout;
  const uint64_t vertexCount =
      header.vertexElement >= 0 ? header.elements[static_cast<size_t>(header.vertexElement)].count
                                : 0;
  // With no recognised property a vertex has no values and none are stored; any face index is then
  // refused.
  const uint64_t storedVertices = layout.stride > 0 ? vertexCount : 0;
  // Bounded by the words check: every value is a word of the body.
  const uint64_t valueCount = storedVertices * static_cast<uint64_t>(layout.stride);
  if (valueCount > kMaxArrayCount) {
    refuse(out, "PLY model too large");
    return;
  }
  std::vector<float> values(valueCount);
  std::vector<uint32_t> indices;

  PlyBody body{Words(header.body, end), out};
  // The body holds the elements' rows in header order. Faces may precede vertices, since indices
  // are compared with the declared count, not with what was read so far.
  for (size_t e = 0; e < header.elements.size(); ++e) {
    const PlyElement& element = header.elements[e];
    const bool isVertex = static_cast<int>(e) == header.vertexElement;
    const bool isFace = static_cast<int>(e) == header.faceElement;
    for (uint64_t row = 0; row < element.count; ++row) {
      bool indicesTaken = false;
      for (const PlyProperty& property : element.properties) {
        // Only the first list of a face row supplies corners; further lists in the row are skipped
        // below.
        if (isFace && property.isList && !indicesTaken) {
          indicesTaken = true;
          uint64_t count;
          if (!body.listCount(count)) return;
          uint32_t first = 0, previous = 0;
          for (uint64_t k = 0; k < count; ++k) {
            double value;
            if (!body.number(value)) return;
            // Tested as a double before the cast, because converting NaN, a negative or a too
            // large value to an integer is undefined.
            if (!(value >= 0) || value >= static_cast<double>(storedVertices)) {
              refuse(out, "PLY face index %g past %llu vertices", value,
                     static_cast<unsigned long long>(storedVertices));
              return;
            }
            const auto index = static_cast<uint32_t>(value);
            // A polygon becomes a fan of triangles around its first corner.
            if (k == 0) first = index;
            // Corners 0 1 2 3 give the triangles (0, 1, 2) and (0, 2, 3). A list of fewer than
            // three corners adds nothing.
            if (k >= 2) indices.insert(indices.end(), {first, previous, index});
            previous = index;
          }
          if (indices.size() > kMaxArrayCount) {
            refuse(out, "PLY model too large");
            return;
          }
        } else if (property.isList) {
          if (!body.skipList()) return;
        } else {
          double value;
          if (!body.number(value)) return;
          // The slot replaces the column order: row 2 with a stride of 8 and slot 3 writes value 2
          // × 8 + 3 = 19.
          if (isVertex && property.slot >= 0)
            values[row * static_cast<uint64_t>(layout.stride) +
                   static_cast<uint64_t>(property.slot)] =
                static_cast<float>(value / property.divisor);
        }
      }
    }
  }
  ZGLModel::createTakingArrays(out, arrayCopy(values), static_cast<int32_t>(values.size()),
                               arrayCopy(indices), static_cast<int32_t>(indices.size()), true,
                               layout);
}

// ---- 3DS

enum : uint16_t {
  kChunkMain = 0x4D4D,
  kChunkEditor = 0x3D3D,
  kChunkObject = 0x4000,
  kChunkTriangleMesh = 0x4100,
  kChunkVertexList = 0x4110,
  kChunkFaceList = 0x4120,
  kChunkMapping = 0x4140,
};

constexpr uint64_t kChunkHeaderSize = 6;
constexpr uint64_t kMaxObjectName = 20;

// Walks the chunks to collect one mesh's positions, mapping and faces, then checks the indices,
// interleaves the values and computes smooth normals, which are not read from the file.
void read3DS(ZSmartPtr<ZGLModel>& out, const uint8_t* bytes, uint64_t length) {
  std::vector<float> positions, mapping;
  std::vector<uint32_t> faces;
  bool facesFound = false;
  uint64_t position = 0;
  // Containers are entered by moving past their header, so one flat walk
  // visits every chunk; each step moves on by at least a header.
  while (position < length) {
    if (length - position < kChunkHeaderSize) {
      refuse(out, "3DS chunk header cut short at offset %llu",
             static_cast<unsigned long long>(position));
      return;
    }
    const uint16_t id = readU16(bytes + position);
    const uint32_t chunkLength = readU32(bytes + position + 2);
    // A shorter length would put the chunk's end before its content and make the subtractions in
    // readList wrap.
    if (chunkLength < kChunkHeaderSize) {
      refuse(out, "3DS chunk 0x%04X at offset %llu is shorter than its header", id,
             static_cast<unsigned long long>(position));
      return;
    }
    // A chunk claiming more than remains is read up to the end.
    const uint64_t chunkEnd = std::min<uint64_t>(position + chunkLength, length);
    const uint64_t content = position + kChunkHeaderSize;
    // The list chunks: a uint16 count, then count items of itemSize bytes.
    auto readList = [&](uint64_t itemSize, const char* what, uint16_t& count) {
      // The two bytes of the count are checked first, so both the read and the "- 2" are valid.
      // Ten vertices of 12 bytes need 122 bytes of content.
      if (chunkEnd - content < 2 ||
          static_cast<uint64_t>(readU16(bytes + content)) * itemSize > chunkEnd - content - 2) {
        refuse(out, "3DS %s at offset %llu claims more than its chunk holds", what,
               static_cast<unsigned long long>(position));
        return false;
      }
      count = readU16(bytes + content);
      return true;
    };
    uint16_t count = 0;
    // A later object's lists belong to its own faces: the model is the
    // first mesh that has a face list.
    if (id == kChunkTriangleMesh && facesFound) break;
    switch (id) {
      case kChunkMain:
      case kChunkEditor:
      case kChunkTriangleMesh:
        position = content;
        break;
      case kChunkObject: {
        uint64_t p = content;
        // A zero-terminated name precedes the object's chunks. With content at 18, "Box" ends at
        // 21 and the walk goes on at 22. Without a zero in the first 20 bytes the walk resumes
        // after them, or at the chunk's end if that comes sooner.
        const uint64_t nameEnd = std::min(content + kMaxObjectName, chunkEnd);
        while (p < nameEnd && bytes[p] != 0) ++p;
        position = p < nameEnd ? p + 1 : nameEnd;
        break;
      }
      case kChunkVertexList:
        if (!readList(12, "vertex list", count)) return;
        // A later vertex list replaces the earlier one whole.
        positions.resize(static_cast<size_t>(count) * 3);
        for (size_t k = 0; k < positions.size(); ++k)
          positions[k] = readF32(bytes + content + 2 + 4 * k);
        position = chunkEnd;
        break;
      case kChunkFaceList:
        // Its content is indices, never chunks.
        if (facesFound) {
          position = chunkEnd;
          break;
        }
        if (!readList(8, "face list", count)) return;
        faces.resize(static_cast<size_t>(count) * 3);
        // An item is 8 bytes but only its three uint16 corners are read; the last two bytes are
        // passed over.
        for (size_t f = 0; f < count; ++f)
          for (size_t c = 0; c < 3; ++c)
            faces[f * 3 + c] = readU16(bytes + content + 2 + 8 * f + 2 * c);
        // Set even for an empty list: that mesh is then the model, and the next mesh chunk ends
        // the walk.
        facesFound = true;
        position = chunkEnd;
        break;
      case kChunkMapping:
        if (!readList(8, "mapping list", count)) return;
        mapping.resize(static_cast<size_t>(count) * 2);
        for (size_t k = 0; k < mapping.size(); ++k)
          mapping[k] = readF32(bytes + content + 2 + 4 * k);
        position = chunkEnd;
        break;
      default:
        position = chunkEnd;
        break;
    }
  }

  const size_t vertices = positions.size() / 3;
  // Must precede the normals, which use these indices to reach into positions and values.
  for (uint32_t index : faces) {
    if (index >= vertices) {
      refuse(out, "3DS face index %u past %zu vertices", index, vertices);
      return;
    }
  }
  constexpr size_t kStride = 8;
  // Eight floats a vertex: position at 0, normal at 3, mapping at 6. The zero fill matters, since
  // normals are summed in place and vertices without mapping keep 0, 0.
  std::vector<float> values(vertices * kStride, 0.0f);
  const size_t mapped = mapping.size() / 2;
  for (size_t v = 0; v < vertices; ++v) {
    float* out8 = &values[v * kStride];
    for (int a = 0; a < 3; ++a) out8[a] = positions[v * 3 + static_cast<size_t>(a)];
    // The mapping list may be shorter or longer than the vertex list; surplus pairs are ignored.
    if (v < mapped) {
      out8[6] = mapping[v * 2];
      out8[7] = mapping[v * 2 + 1];
    }
  }
  for (size_t f = 0; f + 2 < faces.size(); f += 3) {
    const float* p0 = &positions[faces[f] * 3];
    const float* p1 = &positions[faces[f + 1] * 3];
    const float* p2 = &positions[faces[f + 2] * 3];
    const float a[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
    const float b[3] = {p0[0] - p1[0], p0[1] - p1[1], p0[2] - p1[2]};
    // The cross product (p2 - p1) × (p0 - p1). For (0,0,0), (1,0,0), (0,1,0) the edges are
    // (-1,1,0) and (-1,0,0), giving (0,0,1). Its length is twice the triangle's area, so adding it
    // unscaled to each corner lets larger faces weigh more in a shared vertex.
    const float n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                        a[0] * b[1] - a[1] * b[0]};
    for (size_t c = 0; c < 3; ++c)
      for (int a3 = 0; a3 < 3; ++a3)
        values[faces[f + c] * kStride + 3 + static_cast<size_t>(a3)] += n[a3];
  }
  for (size_t v = 0; v < vertices; ++v) {
    float* n = &values[v * kStride + 3];
    const float length3 = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A vertex of no face, or of degenerate faces only, keeps a zero normal.
    if (length3 > 0 && std::isfinite(length3))
      for (int a = 0; a < 3; ++a) n[a] /= length3;
  }
  ZGLVertexLayout layout = ZGLVertexLayout::initDefault();
  // The counts must describe the order written above: 3 + 3 + 2 fills the stride of 8.
  layout.stride = kStride;
  layout.vertexCount = 3;
  layout.normalCount = 3;
  layout.texCoordCount = 2;
  ZGLModel::create(out, layout);
  out->setVertices(arrayCopy(values), static_cast<int32_t>(values.size()), true);
  out->setIndices(arrayCopy(faces), static_cast<int32_t>(faces.size()));
}

// Null or empty data gives a null model without a log line, unlike malformed data.
bool hasBytes(const ZData* data) { return data && data->length() != 0 && data->bytes(); }

}  // namespace

namespace ZGLModelLoader {

// Each length test comes before its memcmp, so short data is not read past its end. The 3DS reader
// takes whatever matches neither signature.
void load(ZSmartPtr<ZGLModel>& out, const ZData* data) {
  out = nullptr;
  if (!hasBytes(data)) return;
  const uint8_t* bytes = data->bytes();
  const uint64_t length = data->length();
  if (length >= 3 && std::memcmp(bytes, "Z3D", 3) == 0)
    readZ3D(out, bytes, length);
  else if (length >= 4 && std::memcmp(bytes, "ply\n", 4) == 0)
    readPLY(out, bytes, length);
  else
    read3DS(out, bytes, length);
}

// The caller has chosen the format, so the signature is not compared here.
void loadZ3D(ZSmartPtr<ZGLModel>& out, const ZData* data) {
  out = nullptr;
  if (hasBytes(data)) readZ3D(out, data->bytes(), data->length());
}

void loadPLY(ZSmartPtr<ZGLModel>& out, const ZData* data) {
  out = nullptr;
  if (!hasBytes(data)) return;
  // readPLY starts four bytes in, so shorter data would put its start past the end.
  if (data->length() < 4 || std::memcmp(data->bytes(), "ply\n", 4) != 0) {
    refuse(out, "PLY data does not begin with \"ply\"");
    return;
  }
  readPLY(out, data->bytes(), data->length());
}

void load3DS(ZSmartPtr<ZGLModel>& out, const ZData* data) {
  out = nullptr;
  if (hasBytes(data)) read3DS(out, data->bytes(), data->length());
}

}  // namespace ZGLModelLoader
