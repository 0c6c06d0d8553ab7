// The render manager's event dispatch: input from the host views reaches
// the scene objects here.
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLRenderManager.h"

void ZGLRenderManager::dispatchEvent(ZGLEvent* event) { (void)event; }
