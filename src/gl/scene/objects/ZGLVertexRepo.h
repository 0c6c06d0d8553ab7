// The models of one render manager by their layout kind (model number).
//
// Threading: filled and read on the main thread.
#pragma once

#include <cstdint>
#include <map>

#include "foundation/ZObject.h"

class ZGLModel;

class ZGLVertexRepo : public ZObject {
  Z_DECLARE_CLASS(ZGLVertexRepo, ZObject)

 public:
  static void create(ZSmartPtr<ZGLVertexRepo>& out);
  // Null when no model has the number.
  ZGLModel* modelForId(uint32_t number) const;
  void registerModel(uint32_t number, ZGLModel* model);
  size_t count() const { return m_models.size(); }

 private:
  std::map<uint32_t, ZSmartPtr<ZGLModel>> m_models;
};
