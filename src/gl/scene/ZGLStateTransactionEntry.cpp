/*
 * Carries one property change from queueing to its end. A caller steps the entry with the current
 * time until step() returns true; each step either ends it, applies a plain set, or advances an
 * animation through the curve. The acceptor's registration for the key decides whether an entry
 * may run, must wait behind another, or hands its values to the running one. Values reach the
 * scene only through the acceptor's applyProperty().
 */
#include "gl/scene/ZGLStateTransactionEntry.h"

#include <cmath>

#include "foundation/ZNull.h"
#include "foundation/ZNumber.h"
#include "gl/scene/MGLInterpolatable.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/objects/ZGLObject.h"

Z_CLASS_NAME_DEF(ZGLStateTransactionEntry);

namespace {

// A null target is kept as the shared ZNull so that a set of "nothing" still
// travels as a value.
void storeTarget(ZSmartPtr<ZObject>& slot, ZObject* value) {
  if (value) {
    slot = value;
    return;
  }
  ZSmartPtr<ZNull> null;
  ZNull::null(null);
  slot = null.get();
}

}  // namespace

ZGLStateTransactionEntry::ZGLStateTransactionEntry() = default;

// Release holders have no acceptor. For the others the member still holds the acceptor here, since
// members are destroyed after this body.
ZGLStateTransactionEntry::~ZGLStateTransactionEntry() {
  // The acceptor's running-entry list does not own its entries.
  if (m_acceptor) m_acceptor->forgetTransaction(this);
}

void ZGLStateTransactionEntry::createSet(ZSmartPtr<ZGLStateTransactionEntry>& out,
                                         ZGLObject* acceptor, ZObject* value, uint32_t key) {
  out = new ZGLStateTransactionEntry();
  out->m_acceptor = acceptor;
  storeTarget(out->m_toValue, value);
  out->m_key = key;
}

void ZGLStateTransactionEntry::createAnimation(ZSmartPtr<ZGLStateTransactionEntry>& out,
                                               ZGLObject* acceptor, ZObject* from, ZObject* to,
                                               uint32_t key, bool startFromCurrent,
                                               float duration, float delay, bool replaceRunning,
                                               const ZGLAnimationCurve& curve) {
  out = new ZGLStateTransactionEntry();
  out->m_acceptor = acceptor;
  // Unlike the target, a null start stays null: interpolate() then shows the target at once and
  // timeOffset() gives 0.
  out->m_fromValue = from;
  storeTarget(out->m_toValue, to);
  out->m_key = key;
  out->m_startFromCurrent = startFromCurrent;
  out->m_duration = duration;
  out->m_delay = delay;
  out->m_replaceRunning = replaceRunning;
  out->m_curve = curve;
}

void ZGLStateTransactionEntry::createReleaseHolder(ZSmartPtr<ZGLStateTransactionEntry>& out,
                                                   ZObject* object) {
  out = new ZGLStateTransactionEntry();
  out->m_toValue = object;
  out->m_key = 0;
}

void ZGLStateTransactionEntry::apply(ZObject* value) {
  if (m_acceptor) m_acceptor->applyProperty(value, m_key);
}

void ZGLStateTransactionEntry::clearRunning() {
  if (m_acceptor) m_acceptor->transactionDidEnd(m_key);
}

bool ZGLStateTransactionEntry::step(double now) {
  // This must come first: a release holder has no acceptor, and both step functions below use it
  // unchecked. Clearing the value drops this entry's hold on the object.
  if (m_key == 0) {
    m_toValue = nullptr;
    return true;
  }
  // A mode stored earlier through setEndMode() is carried out here; a live entry falls through.
  if (end(m_endMode)) return true;
  // A delay without a duration still counts as timed until the delay has run out.
  if (m_duration <= 0.0f && m_delay <= 0.0f) return stepUntimed();
  return stepTimed(now);
}

// Sets the target in one go, unless another entry runs on the same key. In that case the set
// either waits or, with m_replaceRunning, ends the other entry first.
bool ZGLStateTransactionEntry::stepUntimed() {
  ZGLStateTransactionEntry* running = m_acceptor->transactionForKey(m_key);
  // An entry retargeted to no duration is still registered as running; it
  // must not wait behind itself.
  if (running == this) {
    apply(m_toValue.get());
    m_endMode = kZGLEndModeDone;
    clearRunning();
    return true;
  }
  if (!running) {
    apply(m_toValue.get());
    // Only an entry with a start value marks itself done here; a plain set just leaves the working
    // set.
    if (m_fromValue) {
      m_endMode = kZGLEndModeDone;
      clearRunning();
    }
    return true;
  }
  // False keeps this entry queued, so it tries again on the next step.
  if (!m_replaceRunning) return false;
  // The replaced entry then finishes on its own next step without applying anything over the value
  // set here.
  running->setEndMode(kZGLEndModeDone);
  apply(m_toValue.get());
  clearRunning();
  return true;
}

// Runs in stages: give way to or take over another running entry, wait out the delay, find the
// starting offset, then interpolate until progress reaches 1.
bool ZGLStateTransactionEntry::stepTimed(double now) {
  ZGLStateTransactionEntry* running = m_acceptor->transactionForKey(m_key);
  if (running && running != this) {
    if (!m_replaceRunning) return false;
    // Keeps the running entry alive through the retarget and the step, which call out to the
    // acceptor.
    ZSmartPtr<ZGLStateTransactionEntry> holder(running);
    running->retarget(m_fromValue.get(), m_toValue.get(), m_startFromCurrent, m_curve,
                      m_duration, m_delay);
    // The taken-over animation shows its first frame in this very step.
    running->step(now);
    // This entry is finished because the running one now carries its values, curve and timing.
    return true;
  }
  // Registering comes before the delay is checked, so a waiting entry already holds the key
  // against later ones.
  m_acceptor->registerTransaction(this);
  if (!m_started) {
    m_started = true;
    m_startTime = now;
  }
  const double elapsed = now - m_startTime;
  if (m_delay > 0.0f) {
    if (elapsed < m_delay) return false;
    // The duration gets a fresh clock on the next step. With a delay of 0.5 started at 10.0, a
    // step at 10.6 ends the delay and shows nothing; a step at 10.7 then starts the animation at
    // elapsed 0.
    m_delay = 0.0f;
    m_started = false;
    m_startTime = 0.0;
    if (m_duration == 0.0f) clearRunning();
    return false;
  }
  // Read once, after the delay, so that the offset reflects the value at the real start. An offset
  // of 0.5 in a 2 second animation makes the first progress 0.25.
  if (m_startFromCurrent) {
    ZSmartPtr<ZObject> current;
    m_acceptor->propertyValue(current, m_key);
    m_timeOffset = timeOffset(m_fromValue.get(), current.get(), m_toValue.get(), m_duration);
    m_startFromCurrent = false;
  }
  if (m_duration > 0.0f) {
    m_progress = static_cast<float>(elapsed + m_timeOffset) / m_duration;
    if (m_progress < 1.0f) {
      ZSmartPtr<ZObject> shown;
      interpolate(shown, m_fromValue.get(), m_toValue.get(), m_progress);
      apply(shown.get());
      return false;
    }
  } else {
    m_progress = 1.0f;
  }
  // The target itself is applied at the end, not an interpolated value, so no rounding remains.
  apply(m_toValue.get());
  m_endMode = kZGLEndModeDone;
  clearRunning();
  return true;
}

// Target and revert apply a value and stop leaves the last one shown; all three then tell the
// acceptor. Done only marks the entry, which leaves that call to whoever set the mode.
bool ZGLStateTransactionEntry::end(int32_t mode) {
  switch (mode) {
    case kZGLEndModeTarget:
      apply(m_toValue.get());
      break;
    case kZGLEndModeRevert:
      apply(m_fromValue.get());
      break;
    case kZGLEndModeStop:
      break;
    case kZGLEndModeDone:
      m_endMode = kZGLEndModeDone;
      return true;
    default:
      return false;
  }
  clearRunning();
  m_endMode = kZGLEndModeDone;
  return true;
}

// Replaces the curve as well; the other overload keeps the present one.
void ZGLStateTransactionEntry::retarget(ZObject* from, ZObject* to, bool startFromCurrent,
                                        const ZGLAnimationCurve& curve, float duration,
                                        float delay) {
  m_curve = curve;
  retarget(from, to, startFromCurrent, duration, delay);
}

void ZGLStateTransactionEntry::retarget(ZObject* from, ZObject* to, bool startFromCurrent,
                                        float duration, float delay) {
  // Both may be this entry's own values: hold them across the replacement.
  ZSmartPtr<ZObject> newFrom(from);
  ZSmartPtr<ZObject> newTo(to);
  m_fromValue = newFrom;
  storeTarget(m_toValue, newTo.get());
  m_duration = duration;
  m_delay = delay;
  m_startFromCurrent = startFromCurrent;
  // With the flag cleared, the next timed step takes its own time as the new start.
  m_started = false;
  m_startTime = 0.0;
  m_progress = 0.0f;
  m_endMode = kZGLEndModeLive;
}

// The stored value can pass 1 on the last step: 1.1 seconds into a 1 second animation reads as 1,
// not 1.1.
float ZGLStateTransactionEntry::progress() const {
  if (m_progress < 0.0f) return 0.0f;
  if (m_progress > 1.0f) return 1.0f;
  return m_progress;
}

// The type of the start value picks the method. A number or colour whose target is of another type
// jumps straight to the target.
void ZGLStateTransactionEntry::interpolate(ZSmartPtr<ZObject>& out, ZObject* from, ZObject* to,
                                           float t) const {
  if (!from) {
    out = to;
    return;
  }
  if (auto* a = zCast<ZNumber>(from)) {
    auto* b = zCast<ZNumber>(to);
    if (!b) {
      out = to;
      return;
    }
    ZSmartPtr<ZNumber> n;
    ZNumber::numberWithFloat(
        n, ZGLAnimationCurve::evaluate(m_curve, a->floatValue(), b->floatValue(), t));
    out = n.get();
    return;
  }
  if (auto* a = zCast<ZColor>(from)) {
    auto* b = zCast<ZColor>(to);
    if (!b) {
      out = to;
      return;
    }
    const uint8_t fa[4] = {a->red(), a->green(), a->blue(), a->alpha()};
    const uint8_t fb[4] = {b->red(), b->green(), b->blue(), b->alpha()};
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const float c = ZGLAnimationCurve::evaluate(m_curve, fa[i], fb[i], t);
      // Packs red into the lowest byte and alpha into the highest, dropping fractions: 127.9
      // becomes 127.
      value |= (static_cast<uint32_t>(static_cast<int32_t>(c)) & 0xFFu) << (8 * i);
    }
    ZSmartPtr<ZColor> color;
    ZColor::colorWithValue(color, value);
    out = color.get();
    return;
  }
  if (auto* value = zCast<MGLInterpolatable>(from)) {
    value->interpolate(out, to, m_curve, t);
    return;
  }
  // A type that cannot be blended holds its start value until stepTimed() applies the target.
  out = from;
}

// Returns 0, a start from the beginning, when a value is missing or the number or colour types do
// not match.
float ZGLStateTransactionEntry::timeOffset(const ZObject* from, const ZObject* current,
                                           const ZObject* to, float duration) const {
  if (!from || !current || !to) return 0.0f;
  if (auto* a = zCast<ZNumber>(from)) {
    auto* c = zCast<ZNumber>(current);
    auto* b = zCast<ZNumber>(to);
    if (!c || !b) return 0.0f;
    return ZGLAnimationCurve::componentTimeOffset(m_curve, a->floatValue(), c->floatValue(),
                                                  b->floatValue(), duration);
  }
  if (auto* a = zCast<ZColor>(from)) {
    auto* c = zCast<ZColor>(current);
    auto* b = zCast<ZColor>(to);
    if (!c || !b) return 0.0f;
    const uint8_t fa[4] = {a->red(), a->green(), a->blue(), a->alpha()};
    const uint8_t fc[4] = {c->red(), c->green(), c->blue(), c->alpha()};
    const uint8_t fb[4] = {b->red(), b->green(), b->blue(), b->alpha()};
    float largest = 0.0f;
    for (int i = 0; i < 4; ++i) {
      const float o = ZGLAnimationCurve::componentTimeOffset(m_curve, fa[i], fc[i], fb[i], duration);
      // The furthest channel decides: offsets 0.1, 0.4, 0 and 0 give 0.4. Seeding from the first
      // channel lets a negative result stand.
      if (i == 0 || o > largest) largest = o;
    }
    return largest;
  }
  if (auto* value = zCast<MGLInterpolatable>(current)) return value->timeOffset(from, to, m_curve, duration);
  return 0.0f;
}
