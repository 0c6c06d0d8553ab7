// The models of one render manager by model number (their layout's kind),
// created with the built-in ones: 2 the unit quad with v flipped (the
// sprites' model), 3 the unit quad with v = y, 4 the unit cube with face
// normals, 5 the unit sphere of 32 segments and rings. Keyed variants
// (ZGLModelKey) are derived from a base model on first use and kept.
//
// Owns: its models.
//
// Threading: filled and read on the main thread; no lock of its own.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class ZGLModel;
class ZMutableDictionary;

// The built-in model numbers.
enum : int32_t {
  kZGLModelQuad = 2,
  kZGLModelQuadUpright = 3,
  kZGLModelCube = 4,
  kZGLModelSphere = 5,
};

class ZGLVertexRepo : public ZObject {
  Z_DECLARE_CLASS(ZGLVertexRepo, ZObject)

 public:
  // With the built-in models, registered in number order.
  static void create(ZSmartPtr<ZGLVertexRepo>& out);
  // With no models.
  static void createEmpty(ZSmartPtr<ZGLVertexRepo>& out);

  // Stores the model under its own model number, replacing an earlier one.
  void registerModel(ZGLModel* model);
  // Null when no model has the number.
  ZGLModel* modelForNumber(int32_t number) const;
  // What is stored under the key. A ZGLModelKey with a parameter that is
  // not yet present is derived from the model of its number
  // (createWithParameter), stored under the key and answered; null without
  // that model or when it derives none.
  ZGLModel* modelForKey(const ZObject* key);
  void removeAllModels();
  uint64_t count() const;

 private:
  ZGLVertexRepo();
  void registerBuiltInModels();

  ZSmartPtr<ZMutableDictionary> m_models;
};
