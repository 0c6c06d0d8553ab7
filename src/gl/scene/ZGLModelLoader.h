// Reads mesh files into models ready to be prepared and drawn: the
// toolkit's own binary format (magic "Z3D"), ASCII PLY and 3DS chunk files.
// Plain functions over the file's bytes; nothing is kept between calls.
//
// Mesh files come from outside: every count, length and index is checked
// against the data that remains and against the vertices read before
// anything is allocated or written. A file that fails a check gives a null
// model and one log line under "ZGLModelLoader"; the two PLY property
// warnings go to the debug print and the file is still read.
//
// Threading: any thread; the models are made as ZGLModel says.
#pragma once

#include "foundation/ZObject.h"

class ZData;
class ZGLModel;

namespace ZGLModelLoader {

// Chooses the reader by the first bytes: "Z3D", "ply\n", else 3DS. Null for
// null or empty data.
void load(ZSmartPtr<ZGLModel>& out, const ZData* data);

// The binary format: a 79-byte header (index width, vertex layout record,
// vertex count, index count), the float32 values, then the uint16 or
// uint32 indices. Refused: a short header, a layout whose attributes do not
// fit its stride, sections longer than the data, an index past the vertices.
void loadZ3D(ZSmartPtr<ZGLModel>& out, const ZData* data);

// ASCII PLY: float and uchar vertex properties x y z, nx ny nz, s t, red
// green blue (uchar values divided by 255), stored in that order whatever
// the file's order; faces as index lists, polygons split into triangle
// fans. Values of other vertex properties are read and dropped. Refused:
// binary PLY, a missing end_header, counts the data cannot hold, a body
// that ends early, text that is no number, an index past the vertices, a
// property named twice.
void loadPLY(ZSmartPtr<ZGLModel>& out, const ZData* data);

// 3DS: the first triangle mesh that has a face list (its own vertex and
// mapping lists, or the last ones before it); eight floats a vertex (position, the
// normalised sum of its faces' normals, u v). Refused: a chunk header cut
// short or shorter than itself, a list longer than its chunk, an index
// past the vertices.
void load3DS(ZSmartPtr<ZGLModel>& out, const ZData* data);

}  // namespace ZGLModelLoader
