/*
 * Presents the PulseAudio server's sinks and sources as audio devices, reads and sets the
 * defaults, and tells listeners when either changes. Requests follow one pattern: acquire the
 * shared context, start an operation, wait while its callback fills a struct on the caller's
 * stack, then release. Changes come the other way: the first listener subscribes to the server,
 * whose events go through onServerEvent() to dispatch() and on to the listeners. Two locks are
 * involved, the context's and the events object's own; the second must not be held while the first
 * is being acquired.
 */
#include "media/audio/ZCoreAudioDevices.h"

#include <string>

#include "foundation/ZClassFactory.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "platform/coreaudio/ZPulseContext.h"

Z_CLASS_NAME_DEF(ZCoreAudioDevice);
Z_CLASS_NAME_DEF(ZCoreAudioDevices);
Z_CLASS_NAME_DEF(ZCoreAudioEvents);

namespace {

constexpr const char* kTag = "ZCoreAudioDevices";

const ZClassRegistration kDevicesRegistration(ZCoreAudioDevices::kClassName,
                                              ZAudioDevices::kClassName,
                                              &ZCoreAudioDevices::createInstance);
const ZClassRegistration kEventsRegistration(ZCoreAudioEvents::kClassName,
                                             &ZCoreAudioEvents::createInstance);

// A null value stays a null pointer and does not become an empty string; makeDefault() and
// description() test for exactly that.
ZSmartPtr<ZString> text(const char* value) {
  ZSmartPtr<ZString> out;
  if (value) ZString::stringWithUTF8String(out, value);
  return out;
}

// Translates the server's sample layout into a media type. Two channels of PA_SAMPLE_S16LE at
// 48000 Hz give PCM, 48000, 2 channels and 16 bits. Byte order is not carried over: both variants
// of a width give the same type.
ZSmartPtr<ZMediaType> formatOf(const pa_sample_spec& spec) {
  int32_t bits = 0;
  int32_t format = kZMediaFormatPCM;
  switch (spec.format) {
    case PA_SAMPLE_U8:
      bits = 8;
      break;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
      bits = 16;
      break;
    // The S24_32 layouts keep 24 significant bits in a 32-bit word, so the depth given here is not
    // the storage size.
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
      bits = 24;
      break;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
      bits = 32;
      break;
    default:  // floating point and companded samples are not integer PCM
      // The depth is then the storage size: a 32-bit float sample takes 4 bytes and gives 32.
      // Format 0 keeps it from being taken for integer PCM of the same width.
      bits = static_cast<int32_t>(pa_sample_size(&spec) * 8);
      format = 0;
      break;
  }
  ZSmartPtr<ZMutableMediaType> type;
  ZMutableMediaType::createAudio(type, format);
  type->setIntAttribute(kZMediaTypeSampleRate, static_cast<int32_t>(spec.rate));
  type->setIntAttribute(kZMediaTypeChannels, spec.channels);
  type->setIntAttribute(kZMediaTypeDepthBits, bits);
  return ZSmartPtr<ZMediaType>(type.get());
}

// Passed as user data to the listing callbacks. It lives on the stack of the method that waits, so
// it has to outlast the operation; the context pointer is there so that a callback can wake that
// method.
struct Collected {
  ZPulseContext* pulse = nullptr;
  std::vector<ZSmartPtr<ZCoreAudioDevice>> devices;
  bool failed = false;
};

// Called once for each sink with eol 0, then a last time with a nonzero eol and no device; a
// negative eol means that the query failed. Name and description are turned into the device's own
// strings here, because info is valid only during the call.
void onSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* collected = static_cast<Collected*>(userdata);
  if (eol < 0) collected->failed = true;
  if (info && !eol)
    collected->devices.emplace_back(new ZCoreAudioDevice(
        info->index, false, info->name, info->description, formatOf(info->sample_spec)));
  // Signals on the normal end and on failure alike, so the waiting thread is woken in both cases.
  if (eol) collected->pulse->signal();
}

void onSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* collected = static_cast<Collected*>(userdata);
  if (eol < 0) collected->failed = true;
  // A sink's monitor is what the sink plays, not a microphone.
  if (info && !eol && info->monitor_of_sink == PA_INVALID_INDEX)
    collected->devices.emplace_back(new ZCoreAudioDevice(
        info->index, true, info->name, info->description, formatOf(info->sample_spec)));
  if (eol) collected->pulse->signal();
}

// known separates a server that answered but has no default, where the names are empty, from one
// that gave no answer.
struct Defaults {
  std::string sink, source;
  bool known = false;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
  auto* defaults = static_cast<Defaults*>(userdata);
  if (info) {
    defaults->sink = info->default_sink_name ? info->default_sink_name : "";
    defaults->source = info->default_source_name ? info->default_source_name : "";
    defaults->known = true;
  }
}

// Callers start the integer at 0, so a request that was never answered counts as refused.
void onSuccess(pa_context*, int success, void* userdata) { *static_cast<int*>(userdata) = success; }

// With the lock held.
bool readDefaults(ZPulseContext* pulse, Defaults& defaults) {
  return pulse->wait(pa_context_get_server_info(pulse->context(), onServerInfo, &defaults)) &&
         defaults.known;
}

}  // namespace

// The callbacks pass the server's internal name as uid and its readable description as name. The
// uid is what later requests to the server use; the numeric id appears only in the description
// text.
ZCoreAudioDevice::ZCoreAudioDevice(uint32_t deviceId, bool isInput, const char* uid,
                                   const char* name, ZMediaType* format)
    : m_deviceId(deviceId), m_isInput(isInput), m_uid(text(uid)), m_name(text(name)),
      m_format(format) {}

ZResult ZCoreAudioDevice::makeDefaultInput() { return makeDefault(true); }

ZResult ZCoreAudioDevice::makeDefaultOutput() { return makeDefault(false); }

ZResult ZCoreAudioDevice::makeDefault(bool input) {
  // A source cannot become the default output, nor a sink the default input, and without a uid
  // there is nothing to name to the server. Both are refused before the context is acquired.
  if (input != m_isInput || !m_uid) return kZResultFail;
  ZPulseContext* pulse = ZPulseContext::acquire();
  if (!pulse) return kZResultFail;
  int success = 0;
  const char* uid = m_uid->UTF8String();
  pa_operation* operation =
      input ? pa_context_set_default_source(pulse->context(), uid, onSuccess, &success)
            : pa_context_set_default_sink(pulse->context(), uid, onSuccess, &success);
  const bool done = pulse->wait(operation);
  // Read before the release, while the context is still held, so that the message below belongs to
  // this request.
  const int error = pa_context_errno(pulse->context());
  pulse->release();
  // Both are needed: done says that the operation ran to its end, success is the server's answer
  // to it.
  if (done && success) return kZResultOK;
  zLog(kTag, this, 3, "setting the default device failed: %s", pa_strerror(error));
  return kZResultFail;
}

// Outputs, and inputs without a format, give an empty list and not null, so callers can loop
// without a check.
void ZCoreAudioDevice::formats(ZSmartPtr<ZArray>& out) {
  if (m_isInput && m_format)
    ZArray::arrayWithObject(out, m_format);
  else
    ZArray::createEmpty(out);
}

void ZCoreAudioDevice::description(ZSmartPtr<ZString>& out) const {
  std::string line = "ZCoreAudioDevice: name: ";
  line += m_name ? m_name->UTF8String() : "(null)";
  line += ", ID: " + std::to_string(m_deviceId) + ", UID: ";
  line += m_uid ? m_uid->UTF8String() : "(null)";
  line += "\n";
  ZString::stringWithUTF8String(out, line.c_str());
}

ZObject* ZCoreAudioDevices::createInstance() { return new ZCoreAudioDevices; }

// Leaves out null when the server cannot be reached or a query fails; a server without devices
// gives an empty list instead. Sinks come before sources.
void ZCoreAudioDevices::devices(ZSmartPtr<ZArray>& out) {
  out = nullptr;
  ZPulseContext* pulse = ZPulseContext::acquire();
  if (!pulse) return;
  Collected collected;
  collected.pulse = pulse;
  bool done = pulse->wait(pa_context_get_sink_info_list(pulse->context(), onSink, &collected));
  // The sources are not requested once the sink query has failed, since a partial list would be
  // thrown away below in any case.
  done = done &&
         pulse->wait(pa_context_get_source_info_list(pulse->context(), onSource, &collected));
  pulse->release();
  if (!done || collected.failed) {
    zLog(kTag, this, 3, "cannot list the sound server's devices");
    return;
  }
  ZSmartPtr<ZMutableArray> list;
  ZMutableArray::create(list);
  for (const auto& device : collected.devices) list->addObject(device);
  out = list.get();
}

void ZCoreAudioDevices::defaultInputDevice(ZSmartPtr<ZAudioDevice>& out) {
  defaultDevice(out, true);
}

void ZCoreAudioDevices::defaultOutputDevice(ZSmartPtr<ZAudioDevice>& out) {
  defaultDevice(out, false);
}

// Works in two steps under one acquire: the server's information gives the default's name, then a
// lookup by that name runs through the same callbacks as the full list. out stays null when there
// is no default. It also stays null when the default source is a sink's monitor, because
// onSource() leaves monitors out.
void ZCoreAudioDevices::defaultDevice(ZSmartPtr<ZAudioDevice>& out, bool input) {
  out = nullptr;
  ZPulseContext* pulse = ZPulseContext::acquire();
  if (!pulse) return;
  Defaults defaults;
  Collected collected;
  collected.pulse = pulse;
  if (readDefaults(pulse, defaults)) {
    const std::string& name = input ? defaults.source : defaults.sink;
    if (!name.empty())
      pulse->wait(input ? pa_context_get_source_info_by_name(pulse->context(), name.c_str(),
                                                             onSource, &collected)
                        : pa_context_get_sink_info_by_name(pulse->context(), name.c_str(),
                                                           onSink, &collected));
  }
  pulse->release();
  if (!collected.devices.empty()) out = collected.devices.front().get();
}

// Fetches the whole list and compares uids, so each call costs two queries to the server. A null
// uid, an unreachable server and an unknown uid all leave out null.
void ZCoreAudioDevices::deviceWithUID(ZSmartPtr<ZCoreAudioDevice>& out, const ZString* uid) {
  out = nullptr;
  if (!uid) return;
  ZSmartPtr<ZCoreAudioDevices> list(new ZCoreAudioDevices);
  ZSmartPtr<ZArray> all;
  list->devices(all);
  for (uint64_t i = 0; all && i < all->count(); ++i) {
    auto* device = zCast<ZCoreAudioDevice>(all->objectAtIndexUnretained(i));
    ZSmartPtr<ZString> id;
    if (device) device->uid(id);
    if (id && id->isEqual(uid)) {
      out = device;
      return;
    }
  }
}

namespace {

void onServerEventInfo(pa_context*, const pa_server_info* info, void* userdata) {
  // A failed query brings no info and is ignored; otherwise it would look as if both defaults had
  // disappeared.
  if (info)
    static_cast<ZCoreAudioEvents*>(userdata)->serverDefaults(info->default_sink_name,
                                                             info->default_source_name);
}

// Runs on the context's thread. A new microphone arrives as a source event of the kind NEW and is
// reported as a change of the device list with isInput true. Mere changes to an existing device
// are not passed on.
void onServerEvent(pa_context* context, pa_subscription_event_type_t event, uint32_t,
                   void* userdata) {
  auto* events = static_cast<ZCoreAudioEvents*>(userdata);
  const unsigned facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const unsigned kind = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  if ((facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE) &&
      (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_REMOVE))
    events->dispatch(kZAudioSystemObject, facility == PA_SUBSCRIPTION_EVENT_SOURCE,
                     kZAudioPropertyDevices);
  // The server says only that something of its own changed: its defaults
  // are read again and compared.
  if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
    // Not waited for: the answer is delivered by the very thread this runs on, so waiting here
    // would block it for good. The unref gives up only our reference; the callback still comes.
    pa_operation* operation = pa_context_get_server_info(context, onServerEventInfo, events);
    if (operation) pa_operation_unref(operation);
  }
}

}  // namespace

ZObject* ZCoreAudioEvents::createInstance() { return new ZCoreAudioEvents; }

void ZCoreAudioEvents::shared(ZSmartPtr<ZCoreAudioEvents>& out) {
  ZClassFactory::sharedSingleton(out);
}

ZCoreAudioEvents::ZCoreAudioEvents() { initRecursiveMutex(&m_mutex); }

ZCoreAudioEvents::~ZCoreAudioEvents() {
  if (m_subscribedContext) {
    ZPulseContext* pulse = ZPulseContext::acquire();
    // The callback is removed only from the context it was set on. If the shared context has been
    // replaced since, the new one does not have this object's subscription.
    if (pulse && pulse->context() == m_subscribedContext)
      pa_context_set_subscribe_callback(pulse->context(), nullptr, nullptr);
    if (pulse) pulse->release();
  }
  pthread_mutex_destroy(&m_mutex);
}

// The listener is entered first and the server subscribed second, so no event after the
// subscription can miss it. If subscribing fails, the entry is taken out again and the caller gets
// kZResultFail.
ZResult ZCoreAudioEvents::addListener(uint32_t deviceId, uint32_t propertyId, Listener function,
                                      void* context) {
  if (!function) return kZResultFail;
  {
    ZLockGuard guard(&m_mutex);
    // Each pair of device and property has one entry, and further listeners are appended to it.
    // Adding the same function and context twice makes it called twice.
    Entry* entry = nullptr;
    for (Entry& e : m_entries)
      if (e.deviceId == deviceId && e.propertyId == propertyId) entry = &e;
    if (!entry) entry = &m_entries.emplace_back(Entry{deviceId, propertyId, {}});
    entry->listeners.push_back(Pair{function, context});
  }
  // The server's lock is taken without ours: its thread takes ours to
  // dispatch.
  ZPulseContext* pulse = ZPulseContext::acquire();
  bool subscribed = false;
  if (pulse) {
    // Compares the context itself and not a flag, so after a reconnect with a new context the next
    // listener subscribes again.
    subscribed = m_subscribedContext == pulse->context();
    if (!subscribed) {
      pa_context_set_subscribe_callback(pulse->context(), onServerEvent, this);
      int success = 0;
      const auto mask = static_cast<pa_subscription_mask_t>(
          PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
      Defaults defaults;
      // All three must succeed. The defaults read here are the baseline for serverDefaults();
      // without them the first server event would report both defaults as changed even if they
      // were not.
      subscribed = pulse->wait(pa_context_subscribe(pulse->context(), mask, onSuccess, &success)) &&
                   success && readDefaults(pulse, defaults);
      if (subscribed) {
        // Stored only after full success, so a failed attempt is tried again with the next
        // listener.
        m_subscribedContext = pulse->context();
        m_defaultSink = defaults.sink;
        m_defaultSource = defaults.source;
      }
    }
    pulse->release();
  }
  if (subscribed) return kZResultOK;
  zLog(kTag, this, 3, "the sound server does not report its devices");
  removeListener(deviceId, propertyId, function, context);
  return kZResultFail;
}

// Takes out one registration, the first that matches, so a listener added twice has to be removed
// twice. An unknown listener is ignored.
void ZCoreAudioEvents::removeListener(uint32_t deviceId, uint32_t propertyId, Listener function,
                                      void* context) {
  ZLockGuard guard(&m_mutex);
  for (auto e = m_entries.begin(); e != m_entries.end(); ++e) {
    if (e->deviceId != deviceId || e->propertyId != propertyId) continue;
    for (auto p = e->listeners.begin(); p != e->listeners.end(); ++p) {
      if (p->function == function && p->context == context) {
        e->listeners.erase(p);
        // An entry without listeners is dropped. The return right after it matters, because
        // erasing has made the iterators of both loops invalid.
        if (e->listeners.empty()) m_entries.erase(e);
        return;
      }
    }
    return;
  }
}

// The listeners are copied under the lock and called without it, so a listener can add or remove
// listeners, itself included, without changing the list being walked.
void ZCoreAudioEvents::dispatch(uint32_t deviceId, bool isInput, uint32_t propertyId) {
  std::vector<Pair> listeners;
  {
    ZLockGuard guard(&m_mutex);
    for (const Entry& e : m_entries)
      if (e.deviceId == deviceId && e.propertyId == propertyId) listeners = e.listeners;
  }
  for (const Pair& p : listeners) p.function(deviceId, 0, isInput, propertyId, p.context);
}

// The server does not say what changed, so the new names are compared with the remembered ones, a
// null name counting as empty. If the sink goes from "a" to "b" and the source stays, only the
// default output is reported. Both names are stored before either dispatch, so a repeated event
// with the same names reports nothing.
void ZCoreAudioEvents::serverDefaults(const char* sink, const char* source) {
  const std::string newSink = sink ? sink : "", newSource = source ? source : "";
  const bool sinkChanged = newSink != m_defaultSink, sourceChanged = newSource != m_defaultSource;
  m_defaultSink = newSink;
  m_defaultSource = newSource;
  if (sinkChanged) dispatch(kZAudioSystemObject, false, kZAudioPropertyDefaultOutput);
  if (sourceChanged) dispatch(kZAudioSystemObject, true, kZAudioPropertyDefaultInput);
}
