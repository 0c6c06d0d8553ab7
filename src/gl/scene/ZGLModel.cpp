/*
 * Keeps a mesh's vertex and index arrays in main memory and manages the GPU buffer made from them.
 * Arrays enter by copy or by handing over ownership, and both ways end in setVertices and
 * setIndices, which replace the old ones. The line builders expand points into wider vertex data
 * first. A buffer comes into being at the first prepare, which also registers the model with the
 * state manager; later changes to the arrays reach it through reupload. The model key combines a
 * number and an object for lookups.
 */
#include "gl/scene/ZGLModel.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/ZLog.h"
#include "foundation/ZResult.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/gpu/ZGLVertexBuffer.h"

Z_CLASS_NAME_DEF(ZGLModel);
Z_CLASS_NAME_DEF(ZGLModelKey);

namespace {

// The copy comes from zAlloc because the model later releases its arrays with zFreeIfSet. It is
// bytewise, so T must be a plain type. Null or empty input gives null.
template <class T>
T* copyArray(const T* source, int32_t count) {
  if (source == nullptr || count <= 0) return nullptr;
  T* copy = static_cast<T*>(zAlloc(sizeof(T) * static_cast<size_t>(count)));
  std::memcpy(copy, source, sizeof(T) * static_cast<size_t>(count));
  return copy;
}

// The point each output position stands for, or false when an index lies
// past the points.
bool selectPoints(std::vector<int32_t>& out, int32_t valueCount, const uint32_t* indices,
                  int32_t indexCount, int32_t stride) {
  // Floats that do not fill a whole point are dropped: 10 floats at stride 4 make 2 points. The
  // stride must be above 0, which both callers check first.
  const int32_t available = valueCount > 0 ? valueCount / stride : 0;
  out.clear();
  if (indices == nullptr) {
    for (int32_t i = 0; i < available; ++i) out.push_back(i);
    return true;
  }
  for (int32_t i = 0; i < indexCount; ++i) {
    if (indices[i] >= static_cast<uint32_t>(available)) return false;
    out.push_back(static_cast<int32_t>(indices[i]));
  }
  return true;
}

}  // namespace

ZGLModel::ZGLModel(const ZGLVertexLayout& layout) : m_layout(layout) {}

ZGLModel::~ZGLModel() {
  // The manager is reached through the buffer, so the model must unregister before it lets the
  // buffer go; otherwise the registration made in prepare would outlast the model.
  if (m_vertexBuffer) {
    if (ZGLStateManager* manager = m_vertexBuffer->stateManager())
      manager->unregisterModel(this);
    m_vertexBuffer = nullptr;
  }
  zFreeIfSet(m_values);
  zFreeIfSet(m_indices);
}

void ZGLModel::createWithVertices(ZSmartPtr<ZGLModel>& out, const float* values,
                                  int32_t valueCount, const uint32_t* indices,
                                  int32_t indexCount, bool computeBounds,
                                  const ZGLVertexLayout& layout) {
  // The counts are cleaned the same way as the copies, so a null array goes with a count of 0.
  createTakingArrays(out, copyArray(values, valueCount), values ? std::max(valueCount, 0) : 0,
                     copyArray(indices, indexCount), indices ? std::max(indexCount, 0) : 0,
                     computeBounds, layout);
}

// The new model owns both arrays from here on, so they must come from zAlloc and the caller must
// not free them.
void ZGLModel::createTakingArrays(ZSmartPtr<ZGLModel>& out, float* values, int32_t valueCount,
                                  uint32_t* indices, int32_t indexCount, bool computeBounds,
                                  const ZGLVertexLayout& layout) {
  out = new ZGLModel(layout);
  out->setIndices(indices, indexCount);
  out->setVertices(values, valueCount, computeBounds);
}

void ZGLModel::create(ZSmartPtr<ZGLModel>& out, const ZGLVertexLayout& layout) {
  out = new ZGLModel(layout);
}

void ZGLModel::setVertices(float* values, int32_t count, bool computeBounds) {
  // Passing the current array again is allowed, for example after editing it in place; freeing it
  // then would leave the model with a dead pointer.
  if (values != m_values) zFreeIfSet(m_values);
  m_values = values;
  m_valueCount = values ? std::max(count, 0) : 0;
  if (computeBounds)
    this->computeBounds();
  else
    m_bounds.clear();
}

void ZGLModel::setVerticesCopy(const float* values, int32_t count, bool computeBounds) {
  // Empty input leaves the present vertices alone, whereas setVertices with null clears them.
  if (values == nullptr || count <= 0) return;
  setVertices(copyArray(values, count), count, computeBounds);
}

void ZGLModel::setIndices(uint32_t* indices, int32_t count) {
  if (indices != m_indices) zFreeIfSet(m_indices);
  m_indices = indices;
  m_indexCount = indices ? std::max(count, 0) : 0;
}

void ZGLModel::setIndicesCopy(const uint32_t* indices, int32_t count) {
  if (indices == nullptr || count <= 0) return;
  setIndices(copyArray(indices, count), count);
}

int32_t ZGLModel::vertexCount() const {
  // The check keeps a layout without a stride from dividing by zero.
  return m_layout.stride > 0 ? m_valueCount / m_layout.stride : 0;
}

void ZGLModel::computeBounds() {
  m_bounds.clear();
  const int32_t stride = m_layout.stride;
  // At most three position components count. With two, the z bounds keep their initial 0, so the
  // box is flat.
  const int32_t axes = std::min(m_layout.vertexCount, 3);
  const int32_t vertices = vertexCount();
  if (stride < 3 || axes <= 0 || vertices == 0) return;
  float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  for (int32_t v = 0; v < vertices; ++v) {
    const float* p = m_values + static_cast<size_t>(v) * static_cast<size_t>(stride);
    for (int32_t a = 0; a < axes; ++a) {
      // The first vertex sets both limits; starting from the zeros would wrongly pull the origin
      // into the box. For x values 2, -1 and 5 this ends with -1 and 5, hence a width of 6.
      if (v == 0 || p[a] < lo[a]) lo[a] = p[a];
      if (v == 0 || p[a] > hi[a]) hi[a] = p[a];
    }
  }
  m_bounds.x = lo[0];
  m_bounds.y = lo[1];
  m_bounds.z = lo[2];
  // The difference is taken in double, so it is not rounded to a float.
  m_bounds.width = static_cast<double>(hi[0]) - lo[0];
  m_bounds.height = static_cast<double>(hi[1]) - lo[1];
  m_bounds.depth = static_cast<double>(hi[2]) - lo[2];
}

// Turns each pair of points into a quad of two triangles. An odd last point is ignored, so 5
// points give 2 lines. Bad input leaves out null, while no pairs at all still gives an empty
// model.
void ZGLModel::createLines(ZSmartPtr<ZGLModel>& out, const float* points, int32_t valueCount,
                           const uint32_t* indices, int32_t indexCount,
                           const ZGLVertexLayout& layout) {
  out = nullptr;
  const int32_t stride = layout.stride;
  std::vector<int32_t> chosen;
  // The marker overwrites the fourth float of each vertex, so a stride below 4 has no room for it.
  if (stride < 4 || points == nullptr ||
      !selectPoints(chosen, valueCount, indices, indexCount, stride))
    return;
  const size_t pairs = chosen.size() / 2;
  const size_t floats = pairs * 5 * static_cast<size_t>(stride);
  float* values = floats ? static_cast<float*>(zAlloc(floats * sizeof(float))) : nullptr;
  uint32_t* lineIndices =
      pairs ? static_cast<uint32_t*>(zAlloc(pairs * 6 * sizeof(uint32_t))) : nullptr;
  float* v = values;
  // Copies one whole point, replaces its fourth float by the marker and moves on to the next free
  // vertex.
  auto emit = [&](int32_t point, float marker) {
    std::memcpy(v, points + static_cast<size_t>(point) * static_cast<size_t>(stride),
                static_cast<size_t>(stride) * sizeof(float));
    v[3] = marker;
    v += stride;
  };
  for (size_t k = 0; k < pairs; ++k) {
    const int32_t a = chosen[2 * k], b = chosen[2 * k + 1];
    // With this order each indexed vertex is followed in memory by one of the other end point. The
    // fifth vertex repeats the first to provide that for the fourth and is never indexed itself.
    emit(a, 1);
    emit(b, 1);
    emit(a, -1);
    emit(b, -1);
    emit(a, 1);
    // Each line takes 5 vertices, so the second starts at 5 and its indices are 5, 7, 6, 7, 8, 6.
    const uint32_t t = static_cast<uint32_t>(5 * k);
    const uint32_t quad[6] = {t, t + 2, t + 1, t + 2, t + 3, t + 1};
    std::memcpy(lineIndices + 6 * k, quad, sizeof quad);
  }
  ZGLVertexLayout lineLayout = layout;
  lineLayout.setCount = 2;
  lineLayout.setGap = 0;
  createTakingArrays(out, values, static_cast<int32_t>(floats), lineIndices,
                     static_cast<int32_t>(pairs * 6), false, lineLayout);
}

// Builds one strip through all chosen points and needs at least two of them; otherwise out stays
// null.
void ZGLModel::createLineStrip(ZSmartPtr<ZGLModel>& out, const float* points, int32_t valueCount,
                               const uint32_t* indices, int32_t indexCount, bool closed,
                               const ZGLVertexLayout& layout) {
  out = nullptr;
  const int32_t stride = layout.stride;
  std::vector<int32_t> chosen;
  if (stride < 4 || points == nullptr ||
      !selectPoints(chosen, valueCount, indices, indexCount, stride) || chosen.size() < 2)
    return;
  const size_t n = chosen.size();
  const int32_t first = chosen.front(), last = chosen.back();
  // The points in output order: each inner point twice, the ends four
  // times; a closed strip wraps around through the last and first points.
  std::vector<int32_t> order;
  // An open strip of n points needs 2n + 4 entries and a closed one 2n + 6, so this covers both.
  order.reserve(2 * n + 6);
  if (closed) {
    order.insert(order.end(), {last, last, first, first});
  } else {
    order.insert(order.end(), {first, first, first, first});
  }
  for (size_t i = 1; i + 1 < n; ++i) order.insert(order.end(), {chosen[i], chosen[i]});
  if (closed) {
    order.insert(order.end(), {last, last, first, first, chosen[1], chosen[1]});
  } else {
    order.insert(order.end(), {last, last, last, last});
  }
  const size_t vertices = order.size();
  const size_t floats = vertices * static_cast<size_t>(stride);
  float* values = static_cast<float*>(zAlloc(floats * sizeof(float)));
  for (size_t i = 0; i < vertices; ++i) {
    float* v = values + i * static_cast<size_t>(stride);
    std::memcpy(v, points + static_cast<size_t>(order[i]) * static_cast<size_t>(stride),
                static_cast<size_t>(stride) * sizeof(float));
    // The two copies of a point get opposite markers, which works because every point is entered
    // an even number of times.
    v[3] = (i % 2 == 0) ? 1.0f : -1.0f;
  }
  // The last four vertices get no index, so i + 2 and i + 4 exist for every index i. Closed points
  // A, B, C are stored as CC AA BB CC AA BB: 12 vertices, 8 indices, and index 0 finds C, A and B
  // at those three places.
  const size_t count = vertices - 4;
  uint32_t* stripIndices = static_cast<uint32_t*>(zAlloc(count * sizeof(uint32_t)));
  for (size_t i = 0; i < count; ++i) stripIndices[i] = static_cast<uint32_t>(i);
  ZGLVertexLayout stripLayout = layout;
  stripLayout.setCount = 3;
  stripLayout.setGap = stride;
  createTakingArrays(out, values, static_cast<int32_t>(floats), stripIndices,
                     static_cast<int32_t>(count), false, stripLayout);
}

void ZGLModel::copyModel(ZSmartPtr<ZGLModel>& out) const {
  // The copy has its own arrays and no GPU buffer, so it needs its own prepare. Its bounds are
  // computed only if this model has some.
  createWithVertices(out, m_values, m_valueCount, m_indices, m_indexCount, !m_bounds.isEmpty(),
                     m_layout);
  if (out) out->m_detailThreshold = m_detailThreshold;
}

void ZGLModel::createWithParameter(ZSmartPtr<ZGLModel>& out, ZObject*) const { copyModel(out); }

void ZGLModel::makeBuffer(ZSmartPtr<ZGLVertexBuffer>& out, ZGLStateManager* stateManager) {
  ZGLVertexBuffer::create(out, stateManager, &m_layout, m_values,
                          static_cast<uint32_t>(m_valueCount), m_indices,
                          static_cast<uint32_t>(m_indexCount));
}

bool ZGLModel::prepare(ZGLStateManager* stateManager) {
  // A second call does nothing, so the model is registered once. On failure nothing is stored and
  // a later call can try again.
  if (m_vertexBuffer) return true;
  if (stateManager == nullptr) return false;
  ZSmartPtr<ZGLVertexBuffer> buffer;
  makeBuffer(buffer, stateManager);
  if (!buffer) return false;
  m_vertexBuffer = buffer;
  stateManager->registerModel(this);
  return true;
}

int32_t ZGLModel::reupload() {
  if (!m_vertexBuffer) return kZResultFail;
  return m_vertexBuffer->reload(m_values, static_cast<uint32_t>(m_valueCount), m_indices,
                                static_cast<uint32_t>(m_indexCount));
}

int32_t ZGLModel::releaseGPUResources() {
  // No buffer or no manager counts as failure, since the backend decides what to do.
  ZGLStateManager* manager = m_vertexBuffer ? m_vertexBuffer->stateManager() : nullptr;
  if (manager == nullptr) return kZResultFail;
  switch (manager->backendIndex()) {
    case kZGLBackendDirectX9:
    case kZGLBackendDirectX11:
      return m_vertexBuffer->suspend();
    case kZGLBackendOpenGL:
    case kZGLBackendMetal:
      // The buffer object stays in place, because recreateGPUResources finds the manager through
      // it.
      m_vertexBuffer->releaseGPUResources();
      return kZResultOK;
    default:
      return kZResultFail;
  }
}

int32_t ZGLModel::recreateGPUResources() {
  ZGLStateManager* manager = m_vertexBuffer ? m_vertexBuffer->stateManager() : nullptr;
  if (manager == nullptr) return kZResultFail;
  switch (manager->backendIndex()) {
    case kZGLBackendDirectX9:
    case kZGLBackendDirectX11:
      return m_vertexBuffer->restore();
    case kZGLBackendOpenGL:
    case kZGLBackendMetal: {
      // Replacing m_vertexBuffer drops the buffer that led to the manager, so the manager is held
      // until the swap is done.
      ZSmartPtr<ZGLStateManager> keep(manager);
      ZSmartPtr<ZGLVertexBuffer> buffer;
      makeBuffer(buffer, manager);
      if (!buffer) return kZResultFail;
      // The old buffer is given up only once the new one exists.
      m_vertexBuffer = buffer;
      return kZResultOK;
    }
    default:
      return kZResultFail;
  }
}

void ZGLModel::releaseBuffers() {
  if (m_vertexBuffer) m_vertexBuffer->releaseGPUResources();
}

void ZGLModelKey::create(ZSmartPtr<ZGLModelKey>& out, int32_t number, ZObject* object) {
  out = new ZGLModelKey(number, object);
}

bool ZGLModelKey::isEqual(const ZObject* other) const {
  const ZGLModelKey* key = zCast<ZGLModelKey>(other);
  return key != nullptr && key->m_number == m_number &&
         ZObject::equalObjects(m_object.get(), key->m_object.get());
}

uint64_t ZGLModelKey::hash() const {
  if (!m_object) return static_cast<uint64_t>(static_cast<int64_t>(m_number));
  // Number 2 with an object hash of 10 gives 62 + 10 + 22103 = 22175. Both parts that isEqual
  // compares go in, and unsigned arithmetic simply wraps on overflow.
  return static_cast<uint64_t>(static_cast<int64_t>(m_number)) * 31 + m_object->hash() + 22103;
}
