/*
 * Builds small Z3D, PLY and 3DS files in memory and checks the models the loader makes of them, or
 * the log line it leaves when it refuses one. Byte writers feed the file builders: a struct with
 * good defaults for Z3D, a text template for PLY, nested chunks for 3DS. Their output goes through
 * dataOf into the load helper, which enters by the format dispatch; the last test also calls the
 * three readers directly. Refusal tables pair a broken file with a word expected in its log line,
 * so that a refusal for a different reason shows up.
 */
#include "gl/scene/ZGLModelLoader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "gl/scene/ZGLModel.h"

namespace {

using Bytes = std::vector<uint8_t>;

ZSmartPtr<ZData> dataOf(const void* bytes, size_t length) {
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, bytes, length);
  return data;
}
ZSmartPtr<ZData> dataOf(const Bytes& b) { return dataOf(b.data(), b.size()); }
// The length comes from size(), not from a terminating zero, so a body of zero bytes, such as the
// 36 in the binary PLY case, arrives whole.
ZSmartPtr<ZData> dataOf(const std::string& s) { return dataOf(s.data(), s.size()); }

// Appends the low 16 bits, low byte first: 0x4110 becomes 0x10, 0x41. Higher bits are dropped, so
// a value must be below 65536 to read back unchanged.
void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
void putFloat(Bytes& b, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  put32(b, bits);
}

// Copies the values out so that a test can compare them all with one ==. The model must not be
// null, hence the ASSERT_TRUE(model) that comes first in the tests.
std::vector<float> valuesOf(const ZGLModel* m) {
  return std::vector<float>(m->values(), m->values() + m->valueCount());
}
std::vector<uint32_t> indicesOf(const ZGLModel* m) {
  return std::vector<uint32_t>(m->indices(), m->indices() + m->indexCount());
}

// Loads through the format dispatch and, for a refusal, checks that a line
// saying why was logged.
ZSmartPtr<ZGLModel> load(const ZSmartPtr<ZData>& data, std::string* logged = nullptr) {
  // Set up before the call so that the loader's lines are there to read after it. They are
  // appended to the caller's string with a newline each, so a searched word cannot match across
  // two lines.
  ZLogCapture capture;
  ZSmartPtr<ZGLModel> model;
  ZGLModelLoader::load(model, data.get());
  if (logged) {
    for (const std::string& line : capture.lines()) *logged += line + "\n";
  }
  return model;
}

// ---- Z3D

struct Z3D {
  int32_t indexWidth = 2;
  // Three positions and two texture coordinates fill the stride of 5, so the 15 values below make
  // three vertices. The default record supplies the other fields, among them a set count of 1.
  ZGLVertexLayout layout = [] {
    ZGLVertexLayout l = ZGLVertexLayout::initDefault();
    l.stride = 5;
    l.vertexCount = 3;
    l.texCoordCount = 2;
    return l;
  }();
  // The claimed counts are fields of their own, not taken from the sizes of the arrays, so a case
  // can make the header promise more than the data holds. The vertex count is signed, which lets a
  // case write -3.
  int32_t vertices = 3;
  uint32_t indexCount = 3;
  std::vector<float> values = {0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  std::vector<uint32_t> indices = {0, 1, 2};

  // With a layout record of 64 bytes the header is 3 + 4 + 64 + 4 + 4 = 79 bytes. The default file
  // adds 60 bytes of values and 6 of indices, 145 in all; the cut sizes in the refusal table rest
  // on these numbers.
  Bytes bytes() const {
    Bytes b = {'Z', '3', 'D'};
    put32(b, static_cast<uint32_t>(indexWidth));
    // The record is written as it lies in memory, which lets the layout test compare it with the
    // loaded one by memcmp.
    const auto* l = reinterpret_cast<const uint8_t*>(&layout);
    b.insert(b.end(), l, l + sizeof layout);
    put32(b, static_cast<uint32_t>(vertices));
    put32(b, indexCount);
    for (float f : values) putFloat(b, f);
    for (uint32_t i : indices) indexWidth == 2 ? put16(b, i) : put32(b, i);
    return b;
  }
};

// Runs the same mesh with both index widths and expects the same 32-bit indices. The box of 1 by 1
// shows that bounds are computed on load: x and y of the three positions both run from 0 to 1.
TEST(ZGLModelLoaderTest, Z3DKeepsLayoutValuesAndWidensIndices) {
  for (int32_t width : {2, 4}) {
    Z3D file;
    file.indexWidth = width;
    ZSmartPtr<ZGLModel> model = load(dataOf(file.bytes()));
    ASSERT_TRUE(model) << width;
    EXPECT_EQ(std::memcmp(&model->layout(), &file.layout, sizeof file.layout), 0);
    EXPECT_EQ(valuesOf(model.get()), file.values);
    EXPECT_EQ(indicesOf(model.get()), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(model->vertexCount(), 3);
    EXPECT_DOUBLE_EQ(model->bounds().width, 1.0);
    EXPECT_DOUBLE_EQ(model->bounds().height, 1.0);
  }
}

// The header case drops values and indices first, so that cutting 10 of the 79 bytes lands inside
// the header. Cutting 8 of the full 145 takes the 6 index bytes and 2 bytes of the last value.
TEST(ZGLModelLoaderTest, Z3DRefusesWhatTheDataCannotBackOrTheLayoutCannotDraw) {
  struct Case {
    const char* name;
    void (*change)(Z3D&);
    size_t cut;  // bytes removed from the end
    const char* reason;
  };
  // The index 0x80000000 would be negative as a signed 32-bit number and so slip under a signed
  // comparison with the vertex count. The attribute of 5 floats and the 2 texture coordinates need
  // 7 floats and fit the stride of 8, so that case is about the width of the attribute, not the
  // sum.
  const Case cases[] = {
      {"header cut short", [](Z3D& f) { f.values.clear(), f.indices.clear(); }, 10, "header"},
      {"values cut short", [](Z3D&) {}, 8, "claim"},
      {"huge vertex count", [](Z3D& f) { f.vertices = 0x7FFFFFFF; }, 0, "claim"},
      {"huge index count", [](Z3D& f) { f.indexCount = 0xFFFFFFFF; }, 0, "claim"},
      {"negative vertex count", [](Z3D& f) { f.vertices = -3; }, 0, "negative"},
      {"16-bit index past the vertices",
       [](Z3D& f) {
         f.indices = {0, 1, 3};
       },
       0, "past"},
      {"32-bit index far past the vertices",
       [](Z3D& f) {
         f.indexWidth = 4, f.indices = {0, 0x80000000u, 1};
       },
       0, "past"},
      {"stride 0", [](Z3D& f) { f.layout.stride = 0; }, 0, "layout"},
      {"attributes wider than the stride", [](Z3D& f) { f.layout.normalCount = 3; }, 0, "layout"},
      {"attribute of 5 floats", [](Z3D& f) { f.layout.vertexCount = 5, f.layout.stride = 8; }, 0,
       "layout"},
      {"two sets in one stride", [](Z3D& f) { f.layout.setCount = 2; }, 0, "layout"},
      {"no sets", [](Z3D& f) { f.layout.setCount = 0; }, 0, "layout"},
  };
  for (const Case& c : cases) {
    Z3D file;
    c.change(file);
    Bytes b = file.bytes();
    b.resize(b.size() - c.cut);
    std::string logged;
    EXPECT_FALSE(load(dataOf(b), &logged)) << c.name;
    EXPECT_NE(logged.find(c.reason), std::string::npos) << c.name << ": " << logged;
  }
}

// ---- PLY

std::string ply(const std::string& header, const std::string& body) {
  // Supplies the magic and the ASCII format line, so cases that need another format line, or no
  // end_header, spell out the whole file instead.
  return "ply\nformat ascii 1.0\n" + header + "end_header\n" + body;
}

// Floats and bytes share one vertex of six values: the byte 255 is stored as 1 and 51 as 51 / 255
// = 0.2. With no normals or texture coordinates named, the colours follow the positions directly.
TEST(ZGLModelLoaderTest, PLYReadsFloatAndByteProperties) {
  const std::string file =
      ply("comment made by hand\n"
          "element vertex 3\n"
          "property float x\nproperty float y\nproperty float z\n"
          "property uchar red\nproperty uchar green\nproperty uchar blue\n"
          "element face 1\nproperty list uchar int vertex_indices\n",
          "0 0 0 255 0 0\n1 0 0 0 255 51\n0 1.5 -2 0 0 255\n3 0 1 2\n");
  ZSmartPtr<ZGLModel> model = load(dataOf(file));
  ASSERT_TRUE(model);
  const ZGLVertexLayout& l = model->layout();
  EXPECT_EQ(l.kind, 1);
  EXPECT_EQ(l.stride, 6);
  EXPECT_EQ(l.vertexCount, 3);
  EXPECT_EQ(l.diffuseCount, 3);
  EXPECT_EQ(l.normalCount + l.texCoordCount, 0);
  EXPECT_EQ(valuesOf(model.get()),
            (std::vector<float>{0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0.2f, 0, 1.5f, -2, 0, 0, 1}));
  EXPECT_EQ(indicesOf(model.get()), (std::vector<uint32_t>{0, 1, 2}));
}

// Values are stored positions, normals, texture coordinates, colours, as
// the layout describes them, whatever order the file lists them in.
TEST(ZGLModelLoaderTest, PLYStoresValuesInLayoutOrder) {
  // The columns hold different numbers, so a value stored in the wrong slot shows. In the first
  // row x is the fifth value, y the eighth and z the third, so the model starts 5, 8, 3.
  const std::string file =
      ply("element vertex 2\n"
          "property float t\nproperty float nz\nproperty float z\nproperty float s\n"
          "property float x\nproperty float nx\nproperty float ny\nproperty float y\n",
          "1 2 3 4 5 6 7 8\n10 20 30 40 50 60 70 80\n");
  ZSmartPtr<ZGLModel> model = load(dataOf(file));
  ASSERT_TRUE(model);
  EXPECT_EQ(model->layout().stride, 8);
  EXPECT_EQ(model->layout().vertexCount, 3);
  EXPECT_EQ(model->layout().normalCount, 3);
  EXPECT_EQ(model->layout().texCoordCount, 2);
  //                       x  y  z  nx ny nz s  t
  EXPECT_EQ(valuesOf(model.get()),
            (std::vector<float>{5, 8, 3, 6, 7, 2, 4, 1, 50, 80, 30, 60, 70, 20, 40, 10}));
  // A file without a face element still gives a model, one with no indices.
  EXPECT_EQ(model->indexCount(), 0);
}

// Each face's list count says how many indices follow; polygons become
// fans of triangles around their first corner.
TEST(ZGLModelLoaderTest, PLYHonoursFaceListCounts) {
  struct Case {
    const char* name;
    const char* faces;
    int faceCount;
    std::vector<uint32_t> indices;
  };
  // A polygon of n corners gives n - 2 triangles. The pentagon starts at vertex 4, so a fan built
  // around vertex 0 instead of the first corner would be caught. Faces of one or two corners give
  // no triangle, yet their indices must be consumed, or the next face would take one of them for
  // its count.
  const Case cases[] = {
      {"triangle", "3 0 1 2\n", 1, {0, 1, 2}},
      {"quad", "4 0 1 2 3\n", 1, {0, 1, 2, 0, 2, 3}},
      {"pentagon", "5 4 3 2 1 0\n", 1, {4, 3, 2, 4, 2, 1, 4, 1, 0}},
      {"quad then triangle", "4 0 1 2 3\n3 4 0 1\n", 2, {0, 1, 2, 0, 2, 3, 4, 0, 1}},
      {"segment and point draw nothing", "2 0 1\n1 3\n3 1 2 3\n", 3, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    const std::string file =
        ply("element vertex 5\nproperty float x\nelement face " + std::to_string(c.faceCount) +
                "\nproperty list uchar uint vertex_indices\n",
            std::string("0\n1\n2\n3\n4\n") + c.faces);
    ZSmartPtr<ZGLModel> model = load(dataOf(file));
    ASSERT_TRUE(model) << c.name;
    EXPECT_EQ(indicesOf(model.get()), c.indices) << c.name;
  }
}

// Values of properties the model does not keep are still read, so that the
// ones after them land where they belong.
TEST(ZGLModelLoaderTest, PLYSkipsValuesOfPropertiesItDoesNotKeep) {
  // The first row reads as x 1, confidence 0.5, y 9, a list of two (7 7) and z 3, which leaves 1
  // and 3. In the second the list count is 0, so z follows at once and 4 and 6 are kept. y has a
  // known name but is a double, so it is dropped too and the layout has two position values. The
  // edge row has to be read past before the face begins.
  const std::string file =
      ply("element vertex 2\n"
          "property float x\nproperty float confidence\nproperty double y\n"
          "property list uchar float extra\nproperty float z\n"
          "element edge 1\nproperty int vertex1\nproperty int vertex2\n"
          "element face 1\nproperty uchar flags\nproperty list uchar int vertex_index\n"
          "property list uchar float texcoord\n",
          "1 0.5 9 2 7 7 3\n4 0.5 9 0 6\n0 1\n5 3 1 0 1 2 1 0.5 0.25\n");
  // The property warnings go to standard output, not to the log that the load helper captures. The
  // capture ends before the first assertion because a failing ASSERT_TRUE returns from the test
  // and would leave it open.
  testing::internal::CaptureStdout();
  ZSmartPtr<ZGLModel> model = load(dataOf(file));
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(model);
  EXPECT_EQ(model->layout().stride, 2);
  EXPECT_EQ(model->layout().vertexCount, 2);
  EXPECT_EQ(valuesOf(model.get()), (std::vector<float>{1, 3, 4, 6}));
  EXPECT_EQ(indicesOf(model.get()), (std::vector<uint32_t>{1, 0, 1}));
  EXPECT_NE(printed.find("ZGLModelLoader warning: unsupported property name, skipping"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("ZGLModelLoader warning: unsupported property type, skipping"),
            std::string::npos)
      << printed;
}

TEST(ZGLModelLoaderTest, PLYBodySeparatorsMayBeAnyWhitespace) {
  // The header mixes the plain newlines of ply() with CRLF lines. The body separates its values by
  // tab, CRLF with spaces, and vertical tab, and ends in a form feed; +3e0 must read as 3.
  const std::string file =
      ply("element vertex 2\r\nproperty float x\r\nproperty float y\r\n", "1\t2\r\n  +3e0\v4\f");
  ZSmartPtr<ZGLModel> model = load(dataOf(file));
  ASSERT_TRUE(model);
  EXPECT_EQ(valuesOf(model.get()), (std::vector<float>{1, 2, 3, 4}));
}

TEST(ZGLModelLoaderTest, PLYRefusesBadFiles) {
  const std::string vertexHeader =
      "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n";
  const std::string faceHeader = "element face 1\nproperty list uchar int vertex_indices\n";
  const std::string vertices = "0 0 0\n1 0 0\n0 1 0\n";
  struct Case {
    const char* name;
    std::string file;
    const char* reason;
  };
  // Nine one-digit values with their separators need at least 17 bytes. The body cut short has 15,
  // so the count check refuses it; the padded one is long enough to pass that check and runs out
  // at the ninth value instead, hence "early". The index 4294967296 is 2^32, which cut to 32 bits
  // would pass as vertex 0.
  const Case cases[] = {
      {"binary little endian",
       "ply\nformat binary_little_endian 1.0\n" + vertexHeader + "end_header\n" +
           std::string(36, '\0'),
       "binary_little_endian"},
      {"binary big endian", "ply\nformat binary_big_endian 1.0\nend_header\n", "binary_big"},
      {"no format line", "ply\n" + vertexHeader + "end_header\n" + vertices, "format"},
      {"no end_header", "ply\nformat ascii 1.0\n" + vertexHeader, "end_header"},
      {"header only, cut short", "ply\nformat ascii 1.0\nelem", "end_header"},
      {"huge vertex count", ply("element vertex 4000000000000\nproperty float x\n", "1 2 3\n"),
       "claim"},
      {"vertex count past 64 bits",
       ply("element vertex 99999999999999999999\nproperty float x\n", "1\n"), "element"},
      {"huge face count",
       ply(vertexHeader + "element face 900000000\n" + "property list uchar int vertex_indices\n",
           vertices + "3 0 1 2\n"),
       "claim"},
      {"vertex body cut short", ply(vertexHeader, "0 0 0\n1 0 0\n0 1"), "claim"},
      {"vertex body cut short, padded", ply(vertexHeader, "0 0 0\n1 0 0\n0 1          \n"),
       "early"},
      {"face body cut short", ply(vertexHeader + faceHeader, vertices + "3 0 1"), "early"},
      {"face list count past the data", ply(vertexHeader + faceHeader, vertices + "200 0 1 2"),
       "count"},
      {"huge face list count", ply(vertexHeader + faceHeader, vertices + "4e9 0 1 2"), "count"},
      {"negative list count", ply(vertexHeader + faceHeader, vertices + "-3 0 1 2"), "count"},
      {"index past the vertices", ply(vertexHeader + faceHeader, vertices + "3 0 1 3\n"), "past"},
      {"huge index", ply(vertexHeader + faceHeader, vertices + "3 0 1 4294967296\n"), "past"},
      {"negative index", ply(vertexHeader + faceHeader, vertices + "3 0 -1 2\n"), "past"},
      {"faces without vertices", ply(faceHeader, "3 0 1 2\n"), "past"},
      {"word that is no number", ply(vertexHeader, "0 0 0\n1 zero 0\n0 1 0\n"), "no number"},
      {"property named twice", ply(vertexHeader + "property float x\n", vertices), "twice"},
      {"property before any element", ply("property float x\n" + vertexHeader, vertices), "before"},
  };
  for (const Case& c : cases) {
    std::string logged;
    EXPECT_FALSE(load(dataOf(c.file), &logged)) << c.name;
    EXPECT_NE(logged.find(c.reason), std::string::npos) << c.name << ": " << logged;
  }
}

// ---- 3DS

Bytes chunk(uint16_t id, const Bytes& content, int64_t claimedExtra = 0) {
  // The length field counts the six header bytes as well as the content. claimedExtra changes only
  // that field, not the bytes written: for empty content -6 claims a length of 0 and -1 a length
  // of 5.
  Bytes b;
  put16(b, id);
  put32(b, static_cast<uint32_t>(static_cast<int64_t>(content.size() + 6) + claimedExtra));
  b.insert(b.end(), content.begin(), content.end());
  return b;
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// The count is in points, not floats. Three points give 2 + 36 bytes of content and a chunk of 44,
// with the low byte of the count at offset 6.
Bytes vertexList(const std::vector<float>& xyz) {
  Bytes b;
  put16(b, static_cast<uint32_t>(xyz.size() / 3));
  for (float f : xyz) putFloat(b, f);
  return chunk(0x4110, b);
}
Bytes faceList(const std::vector<uint32_t>& corners) {
  Bytes b;
  put16(b, static_cast<uint32_t>(corners.size() / 3));
  // A face takes four 16-bit words, its three corners and then the flags, so 8 bytes. A reader
  // that took the corners as one unbroken run would meet the 7 as an index.
  for (size_t k = 0; k < corners.size(); ++k) {
    put16(b, corners[k]);
    if (k % 3 == 2) put16(b, 7);  // flags
  }
  return chunk(0x4120, b);
}
Bytes mappingList(const std::vector<float>& uv) {
  Bytes b;
  put16(b, static_cast<uint32_t>(uv.size() / 2));
  for (float f : uv) putFloat(b, f);
  return chunk(0x4140, b);
}
Bytes mesh(const Bytes& lists) {
  // The name carries no length; its zero byte is what tells where the nested chunks start. The
  // 0x0002 chunk stands ahead of the mesh, so a reader has to step over it by its length.
  const Bytes name = {'B', 'o', 'x', 0};
  return chunk(0x4D4D, chunk(0x0002, {3, 0, 0, 0}) +
                           chunk(0x3D3D, chunk(0x4000, name + chunk(0x4100, lists))));
}

// The unrelated 0x4160 chunk sits between the lists and must be skipped. The mapping list comes
// after the faces, yet its values still reach the vertices. The normal is the cross product of the
// edges (1, 0, 0) and (0, 1, 0), which is (0, 0, 1).
TEST(ZGLModelLoaderTest, ThreeDSTriangleGetsPositionsNormalsAndMapping) {
  const Bytes file = mesh(vertexList({0, 0, 0, 1, 0, 0, 0, 1, 0}) + chunk(0x4160, Bytes(48)) +
                          faceList({0, 1, 2}) + mappingList({0.25f, 0.5f, 1, 0}));
  ZSmartPtr<ZGLModel> model = load(dataOf(file));
  ASSERT_TRUE(model);
  const ZGLVertexLayout& l = model->layout();
  EXPECT_EQ(l.kind, 1);
  EXPECT_EQ(l.stride, 8);
  EXPECT_EQ(l.vertexCount, 3);
  EXPECT_EQ(l.normalCount, 3);
  EXPECT_EQ(l.texCoordCount, 2);
  // The mapping list is shorter than the vertex list: the last vertex gets
  // (0, 0).
  EXPECT_EQ(valuesOf(model.get()), (std::vector<float>{0, 0, 0, 0, 0, 1, 0.25f, 0.5f,  //
                                                       1, 0, 0, 0, 0, 1, 1,     0,     //
                                                       0, 1, 0, 0, 0, 1, 0,     0}));
  EXPECT_EQ(indicesOf(model.get()), (std::vector<uint32_t>{0, 1, 2}));
}

// The faces' normals are (0, 0, 1) and (0, 1, 0). Vertices 0 and 1 belong to both, so their sum
// (0, 1, 1) is divided by its length, the square root of 2. The lone vertex has a sum of length 0
// and must stay zero; dividing it would give NaN.
TEST(ZGLModelLoaderTest, ThreeDSNormalsSumTheFacesAndSkipLoneVertices) {
  // Two triangles at right angles sharing the edge 0-1; vertex 4 is in no
  // face.
  const Bytes file = mesh(vertexList({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 5, 5}) +
                          faceList({0, 1, 2, 1, 0, 3}));
  ZSmartPtr<ZGLModel> model = load(dataOf(file));
  ASSERT_TRUE(model);
  ASSERT_EQ(model->vertexCount(), 5);
  const float h = 1.0f / std::sqrt(2.0f);
  const float expected[5][3] = {{0, h, h}, {0, h, h}, {0, 0, 1}, {0, 1, 0}, {0, 0, 0}};
  for (int v = 0; v < 5; ++v)
    for (int a = 0; a < 3; ++a)
      EXPECT_NEAR(model->values()[v * 8 + 3 + a], expected[v][a], 1e-6) << v << "," << a;
}

// The face count is 16 bits in the file, its index count is not.
TEST(ZGLModelLoaderTest, ThreeDSReadsMoreThan21845Faces) {
  // 65535 faces make 196605 indices, while 21845 faces already make 65535, the largest 16-bit
  // number. Just the very last corner is 3, so finding it at the end shows that the whole list was
  // read.
  std::vector<uint32_t> corners;
  for (int f = 0; f < 65535; ++f) corners.insert(corners.end(), {0, 1, 2});
  corners[3 * 65534 + 2] = 3;
  const Bytes file = mesh(vertexList({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}) + faceList(corners));
  ZSmartPtr<ZGLModel> model = load(dataOf(file));
  ASSERT_TRUE(model);
  ASSERT_EQ(model->indexCount(), 3 * 65535);
  EXPECT_EQ(model->indices()[3 * 65535 - 1], 3u);
}

// An enclosing chunk may overrun the data, whereas a list that does so is refused, as the table of
// bad files shows. The vertex list here lies directly in the main chunk and has no faces, so the
// normal and mapping values stay zero.
TEST(ZGLModelLoaderTest, ThreeDSReadsAChunkThatOverrunsTheDataUpToItsEnd) {
  // The main chunk claims a kilobyte more than the file holds.
  const Bytes file = chunk(0x4D4D, vertexList({1, 2, 3}), 1024);
  ZSmartPtr<ZGLModel> model = load(dataOf(file));
  ASSERT_TRUE(model);
  EXPECT_EQ(valuesOf(model.get()), (std::vector<float>{1, 2, 3, 0, 0, 0, 0, 0}));
}

// A second object's vertices never meet the first object's faces, and a
// second face list is skipped, not read as chunks.
TEST(ZGLModelLoaderTest, ThreeDSReadsTheFirstMeshWithFaces) {
  const Bytes name = {'B', 0};
  const Bytes first =
      chunk(0x4000, name + chunk(0x4100, vertexList({0, 0, 0, 1, 0, 0, 0, 1, 0}) +
                                             faceList({0, 1, 2}) + faceList({0, 0, 0})));
  const Bytes second =
      chunk(0x4000, name + chunk(0x4100, vertexList({9, 9, 9, 8, 8, 8, 7, 7, 7, 6, 6, 6}) +
                                             faceList({3, 2, 1}) + mappingList({1, 1, 1, 1})));
  ZSmartPtr<ZGLModel> model = load(dataOf(chunk(0x4D4D, chunk(0x3D3D, first + second))));
  ASSERT_TRUE(model);
  // Three vertices, not the second object's four. Value 8 is x of vertex 1 and value 6 is u of
  // vertex 0, which would be 1 had the second object's mapping list been applied.
  EXPECT_EQ(model->vertexCount(), 3);
  EXPECT_EQ(model->values()[8], 1.0f);
  EXPECT_EQ(model->values()[6], 0.0f);
  EXPECT_EQ(indicesOf(model.get()), (std::vector<uint32_t>{0, 1, 2}));
}

TEST(ZGLModelLoaderTest, ThreeDSRefusesBadFiles) {
  const Bytes triangle = vertexList({0, 0, 0, 1, 0, 0, 0, 1, 0});
  Bytes longVertexList = triangle;
  longVertexList[6] = 200;  // 200 vertices in a chunk holding three
  Bytes longFaceList = faceList({0, 1, 2});
  // Byte 6 is the low byte of the count. Two faces need 16 bytes after the count, and the chunk
  // holds 8.
  longFaceList[6] = 2;
  struct Case {
    const char* name;
    Bytes file;
    const char* reason;
  };
  // With no vertices even index 0 is past the end. A chunk length below 6 cannot cover its own
  // header, and stepping on by a length of 0 would stay at the same place for good. The last case
  // leaves three bytes after a good chunk, half a header.
  const Case cases[] = {
      {"index past the vertices", mesh(triangle + faceList({0, 1, 3})), "past"},
      {"faces without vertices", mesh(faceList({0, 0, 0})), "past"},
      {"vertex list longer than its chunk", mesh(longVertexList), "claims"},
      {"face list longer than its chunk", mesh(triangle + longFaceList), "claims"},
      {"vertex list cut short", Bytes(triangle.begin(), triangle.end() - 5), "claims"},
      {"list without its count", chunk(0x4110, {1}), "claims"},
      {"chunk length 0", chunk(0x4D4D, {}, -6) + triangle, "shorter"},
      {"chunk length 5", chunk(0x1234, {}, -1), "shorter"},
      {"header cut short", triangle + Bytes{0x10, 0x41, 1}, "cut short"},
  };
  for (const Case& c : cases) {
    std::string logged;
    EXPECT_FALSE(load(dataOf(c.file), &logged)) << c.name;
    EXPECT_NE(logged.find(c.reason), std::string::npos) << c.name << ": " << logged;
  }
}

TEST(ZGLModelLoaderTest, FirstBytesChooseTheReader) {
  EXPECT_FALSE(load(ZSmartPtr<ZData>()));
  EXPECT_FALSE(load(dataOf("", 0)));
  // The same bytes through each entry point: only the matching reader
  // makes a model of them.
  const Bytes z3d = Z3D().bytes();
  const std::string plyFile = ply("element vertex 1\nproperty float x\n", "7\n");
  const Bytes threeDS = mesh(vertexList({1, 2, 3}));
  ZSmartPtr<ZGLModel> model;
  // The direct calls below bypass the load helper and its capture, so this one takes the lines of
  // their refusals.
  ZLogCapture quiet;
  ZGLModelLoader::loadZ3D(model, dataOf(z3d).get());
  EXPECT_TRUE(model);
  ZGLModelLoader::loadPLY(model, dataOf(z3d).get());
  // The model from the call before was still in the variable, so this also shows that a refusal
  // empties the output.
  EXPECT_FALSE(model);
  // As a 3DS file it is one unknown chunk: no vertices.
  ZGLModelLoader::load3DS(model, dataOf(z3d).get());
  ASSERT_TRUE(model);
  // Read as a chunk header, the bytes after "Z3" are 'D', 2, 0, 0, a length of 580. That is more
  // than the 145 bytes of the file, so the one chunk covers all of it.
  EXPECT_EQ(model->valueCount(), 0);
  EXPECT_EQ(load(dataOf(plyFile))->layout().stride, 1);
  EXPECT_EQ(load(dataOf(threeDS))->layout().stride, 8);
  ZGLModelLoader::loadZ3D(model, dataOf(threeDS).get());
  EXPECT_FALSE(model);
}

}  // namespace
