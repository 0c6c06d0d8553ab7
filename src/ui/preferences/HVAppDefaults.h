// The application defaults: every application setting gets its default
// value when the store has none yet, and three old settings are tidied
// ("syncMethod" moved off a cloud store, "adv.useDevelGS" dropped, an
// unknown "appcastChannel" reset). Start-up runs it once, after the logger
// and before the dispatcher.
//
// Threading: main thread, before anything reads the settings.
#pragma once

class ZAppSettings;

// On the shared settings store.
void registerAppDefaults();
// On the given store; synchronizes it at the end.
void registerAppDefaults(ZAppSettings* settings);
