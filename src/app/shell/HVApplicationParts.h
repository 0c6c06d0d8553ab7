// The shell's side of the application parts (app/ports/MHVApplicationParts.h):
// whether a window of the program is on screen, and the dispatcher's ports
// that only the toolkit can answer (the application's hold, alerts,
// shutdown services).
//
// Threading: main thread only.
#pragma once

#include "app/ports/MHVApplicationParts.h"

typedef struct _GtkApplication GtkApplication;

// Whether any of the program's windows is on screen (minimized counts):
// the application's own and the session windows, which are not.
bool hvAnyWindowVisible();

// Gives the dispatcher what it asks of the program around it: the platform
// helper's alert, the application's hold while a connection record exists,
// and the updater's cancellation at the end. The makers of controllers and
// the console launcher come with the pieces that build them.
void hvConnectDispatcher(GtkApplication* application);
