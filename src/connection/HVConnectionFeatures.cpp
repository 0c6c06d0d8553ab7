// The names of the feature interfaces that several protocols' connections
// answer.
#include "connection/MHVAppleGestures.h"
#include "connection/MHVClipboardOperations.h"
#include "connection/MHVPlaybackControl.h"
#include "connection/MHVRecordingControl.h"
#include "connection/MHVRemoteConnectionHVP.h"
#include "connection/MHVScreenLocking.h"
#include "connection/MHVViewResize.h"
#include "connection/MHVTabletEvents.h"
#include "connection/MHVWindowOperations.h"

// Defines the class names of the feature interfaces whose headers are included above, each once
// for the whole program. An interface that further protocols come to share needs its header and
// its line here, with no second definition elsewhere.
Z_CLASS_NAME_DEF(MHVAppleGestures);
Z_CLASS_NAME_DEF(MHVClipboardOperations);
Z_CLASS_NAME_DEF(MHVPlaybackControl);
Z_CLASS_NAME_DEF(MHVRecordingControl);
Z_CLASS_NAME_DEF(MHVRemoteConnectionHVP);
Z_CLASS_NAME_DEF(MHVScreenLocking);
Z_CLASS_NAME_DEF(MHVViewResize);
Z_CLASS_NAME_DEF(MHVTabletEvents);
Z_CLASS_NAME_DEF(MHVWindowOperations);
