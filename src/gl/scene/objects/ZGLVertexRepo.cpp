/*
 * Builds the unit shapes and keeps them in one dictionary, where boxed model numbers and
 * ZGLModelKey objects serve as keys side by side. Registration reads the number back from the
 * model, so the layout given to a builder decides where its model is stored. Lookups return plain
 * pointers that rely on the dictionary's reference, so replacing an entry or clearing the table
 * can end their life. A keyed lookup falls back on a base model found by number, so bases must be
 * registered before variants are asked for.
 */
#include "gl/scene/objects/ZGLVertexRepo.h"

#include <iterator>

#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "gl/scene/ZGLModel.h"
#include "gl/scene/ZGLSphereModel.h"

Z_CLASS_NAME_DEF(ZGLVertexRepo);

namespace {

const uint32_t kQuadIndices[] = {0, 1, 2, 2, 3, 0};

ZGLVertexLayout quadLayout(int32_t number) {
  ZGLVertexLayout layout = ZGLVertexLayout::init(number);
  layout.stride = 5;
  layout.vertexCount = 3;
  layout.texCoordCount = 2;
  return layout;
}

// With flipV the edge at y = 0 gets v = 1 and the edge at y = 1 gets v = 0. The index list splits
// the four corners along the diagonal from corner 0 to corner 2.
void makeQuad(ZSmartPtr<ZGLModel>& out, int32_t number, bool flipV) {
  const float v0 = flipV ? 1.0f : 0.0f, v1 = flipV ? 0.0f : 1.0f;
  const float values[] = {0, 0, 0, 0, v0,  //
                          1, 0, 0, 1, v0,  //
                          1, 1, 0, 1, v1,  //
                          0, 1, 0, 0, v1};
  ZGLModel::createWithVertices(out, values, std::size(values), kQuadIndices,
                               std::size(kQuadIndices), true, quadLayout(number));
}

void makeCube(ZSmartPtr<ZGLModel>& out) {
  struct Face {
    float normal[3];
    float corners[4][3];
  };
  static const Face kFaces[6] = {
      {{0, 0, 1}, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},
      {{1, 0, 0}, {{1, 0, 1}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}}},
      {{0, 0, -1}, {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {1, 1, 0}}},
      {{-1, 0, 0}, {{0, 0, 1}, {0, 1, 1}, {0, 1, 0}, {0, 0, 0}}},
      {{0, -1, 0}, {{0, 0, 1}, {1, 0, 1}, {1, 0, 0}, {0, 0, 0}}},
      {{0, 1, 0}, {{0, 1, 1}, {1, 1, 1}, {1, 1, 0}, {0, 1, 0}}},
  };
  // Six faces of four corners with six floats each make 144 values. Faces don't share corners,
  // because each copy carries the normal of its own face.
  float values[6 * 4 * 6];
  uint32_t indices[6 * 6];
  float* v = values;
  for (uint32_t f = 0; f < 6; ++f) {
    for (const auto& corner : kFaces[f].corners) {
      for (float c : corner) *v++ = c;
      for (float n : kFaces[f].normal) *v++ = n;
    }
    const uint32_t b = 4 * f;
    // The split runs from corner 1 to corner 3. For f = 2, b is 8 and the indices are 8, 9, 11,
    // 11, 9, 10.
    const uint32_t face[6] = {b, b + 1, b + 3, b + 3, b + 1, b + 2};
    for (int i = 0; i < 6; ++i) indices[6 * f + i] = face[i];
  }
  ZGLVertexLayout layout = ZGLVertexLayout::init(kZGLModelCube);
  layout.stride = 6;
  layout.vertexCount = 3;
  layout.normalCount = 3;
  ZGLModel::createWithVertices(out, values, std::size(values), indices, std::size(indices), true,
                               layout);
}

}  // namespace

ZGLVertexRepo::ZGLVertexRepo() { ZMutableDictionary::dictionary(m_models); }

void ZGLVertexRepo::create(ZSmartPtr<ZGLVertexRepo>& out) {
  out = new ZGLVertexRepo();
  out->registerBuiltInModels();
}

void ZGLVertexRepo::createEmpty(ZSmartPtr<ZGLVertexRepo>& out) { out = new ZGLVertexRepo(); }

void ZGLVertexRepo::registerBuiltInModels() {
  ZSmartPtr<ZGLModel> model;
  makeQuad(model, kZGLModelQuad, true);
  registerModel(model);
  makeQuad(model, kZGLModelQuadUpright, false);
  registerModel(model);
  makeCube(model);
  registerModel(model);
  ZSmartPtr<ZGLSphereModel> sphere;
  ZGLSphereModel::create(sphere, ZGLSphereModel::kDefaultCount);
  registerModel(sphere);
}

void ZGLVertexRepo::registerModel(ZGLModel* model) {
  if (model == nullptr) return;
  ZSmartPtr<ZNumber> key;
  ZNumber::numberWithInt(key, model->modelNumber());
  m_models->setObjectForKey(model, key);
}

ZGLModel* ZGLVertexRepo::modelForNumber(int32_t number) const {
  ZSmartPtr<ZNumber> key;
  ZNumber::numberWithInt(key, number);
  ZSmartPtr<ZGLModel> model;
  m_models->objectForKeyAs(model, key);
  // The dictionary keeps its reference.
  return model.get();
}

ZGLModel* ZGLVertexRepo::modelForKey(const ZObject* key) {
  if (key == nullptr) return nullptr;
  ZSmartPtr<ZGLModel> model;
  // The table is searched before the key's class matters, so a plain ZNumber works here as well.
  if (m_models->objectForKeyAs(model, key)) return model.get();
  const ZGLModelKey* modelKey = zCast<ZGLModelKey>(key);
  if (modelKey == nullptr || modelKey->parameter() == nullptr) return nullptr;
  ZGLModel* base = modelForNumber(modelKey->number());
  if (base == nullptr) return nullptr;
  base->createWithParameter(model, modelKey->parameter());
  if (!model) return nullptr;
  // The entry must be stored before returning: the local smart pointer lets go of the model on
  // exit, and the caller gets no reference.
  m_models->setObjectForKey(model, const_cast<ZObject*>(key));
  return model.get();
}

void ZGLVertexRepo::removeAllModels() { m_models->removeAllObjects(); }

uint64_t ZGLVertexRepo::count() const { return m_models->count(); }
