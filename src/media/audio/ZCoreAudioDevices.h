// The machine's audio devices over the sound server (ZPulseContext): every
// sink is an output device and every source that is not a sink's monitor an
// input device; a device's unique id is its sink or source name. Defaults
// come from the server's information. ZCoreAudioDevices is the registry's
// "ZAudioDevices"; ZCoreAudioEvents, the registry's singleton under its own
// name, fans the server's device events out to listeners.
//
// Threading: devices and lists may be asked on any thread but the sound
// server's (a listener asking there gets null or -1). Device objects are
// immutable. Listener functions run on the sound server's thread, without
// the registry's lock; add and remove them from any thread.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media/core/ZAudioDevices.h"
#include "media/core/ZMediaType.h"

class ZCoreAudioDevice : public ZAudioDevice {
  Z_DECLARE_CLASS(ZCoreAudioDevice, ZAudioDevice)

 public:
  // One sink (isInput false) or source as the server described it.
  ZCoreAudioDevice(uint32_t deviceId, bool isInput, const char* uid, const char* name,
                   ZMediaType* format);

  uint32_t deviceId() const { return m_deviceId; }
  void name(ZSmartPtr<ZString>& out) override { out = m_name; }
  void uid(ZSmartPtr<ZString>& out) override { out = m_uid; }
  // Make this source (sink) the server's default; 0, -1 (logged) when the
  // server refuses or the device has no input (output).
  ZResult makeDefaultInput() override;
  ZResult makeDefaultOutput() override;
  bool hasInput() override { return m_isInput; }
  bool hasOutput() override { return !m_isInput; }
  // An input's format as the server runs it; empty for an output.
  void formats(ZSmartPtr<ZArray>& out) override;

  // "ZCoreAudioDevice: name: <name>, ID: <id>, UID: <uid>\n".
  void description(ZSmartPtr<ZString>& out) const override;

 private:
  ZResult makeDefault(bool input);

  uint32_t m_deviceId;
  bool m_isInput;
  ZSmartPtr<ZString> m_uid;
  ZSmartPtr<ZString> m_name;
  ZSmartPtr<ZMediaType> m_format;
};

class ZCoreAudioDevices : public ZAudioDevices {
  Z_DECLARE_CLASS(ZCoreAudioDevices, ZAudioDevices)

 public:
  static ZObject* createInstance();

  // The sinks, then the sources, in the server's order; null when the
  // server cannot be asked.
  void devices(ZSmartPtr<ZArray>& out) override;
  void defaultInputDevice(ZSmartPtr<ZAudioDevice>& out) override;
  void defaultOutputDevice(ZSmartPtr<ZAudioDevice>& out) override;
  // The device whose unique id is uid, or null.
  static void deviceWithUID(ZSmartPtr<ZCoreAudioDevice>& out, const ZString* uid);

 private:
  void defaultDevice(ZSmartPtr<ZAudioDevice>& out, bool input);
};

// What a listener hears about. The device list and the defaults belong to
// kZAudioSystemObject.
enum : uint32_t {
  kZAudioSystemObject = 0xFFFFFFFFu,
  kZAudioPropertyDevices = 0x64657623u,        // 'dev#': a device came or went
  kZAudioPropertyDefaultInput = 0x64496E20u,   // 'dIn ': another default input
  kZAudioPropertyDefaultOutput = 0x644F7574u,  // 'dOut': another default output
};

class ZCoreAudioEvents : public ZObject {
  Z_DECLARE_CLASS(ZCoreAudioEvents, ZObject)

 public:
  // isInput: the event is about a source (for 'dev#'), or the default input.
  using Listener = void (*)(uint32_t deviceId, uint32_t channel, bool isInput,
                            uint32_t propertyId, void* context);

  // The registry's shared instance, or null.
  static void shared(ZSmartPtr<ZCoreAudioEvents>& out);
  static ZObject* createInstance();

  ZCoreAudioEvents();
  ~ZCoreAudioEvents() override;

  // The function hears the property of the device from now on; 0, or -1
  // (logged) when the server cannot be told to report it.
  ZResult addListener(uint32_t deviceId, uint32_t propertyId, Listener function, void* context);
  // Removes one pair equal in function and context; nothing when absent.
  void removeListener(uint32_t deviceId, uint32_t propertyId, Listener function, void* context);

  // The server reports an event (on its thread); public for its callback.
  void dispatch(uint32_t deviceId, bool isInput, uint32_t propertyId);
  // The server's defaults, kept to tell which of them changed.
  void serverDefaults(const char* sink, const char* source);

 private:
  struct Pair {
    Listener function;
    void* context;
  };
  struct Entry {
    uint32_t deviceId;
    uint32_t propertyId;
    std::vector<Pair> listeners;
  };

  pthread_mutex_t m_mutex;
  std::vector<Entry> m_entries;
  // Read and written on the server's thread or under its lock.
  void* m_subscribedContext = nullptr;
  std::string m_defaultSink, m_defaultSource;
};
