// Mesh files (Z3D, ASCII PLY, 3DS): a load either fails or gives a model
// whose indices all name vertices it holds and whose layout fits its
// stride.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "foundation/ZData.h"
#include "gl/scene/ZGLModel.h"
#include "gl/scene/ZGLModelLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (wzfuzz::silenceLogger(), true);
  (void)quiet;
  ZSmartPtr<ZData> file;
  ZData::dataWithBytes(file, data, size);
  ZSmartPtr<ZGLModel> model;
  ZGLModelLoader::load(model, file.get());
  if (!model) return 0;
  const ZGLVertexLayout& layout = model->layout();
  if (model->valueCount() > 0 && layout.stride <= 0) std::abort();
  const int32_t vertices = model->vertexCount();
  for (int32_t k = 0; k < model->indexCount(); ++k)
    if (model->indices()[k] >= static_cast<uint32_t>(vertices)) std::abort();
  // Touch the last value so that a short array shows.
  if (model->valueCount() > 0) {
    volatile float last = model->values()[model->valueCount() - 1];
    (void)last;
  }
  return 0;
}
