/*
 * Supplies the default answers and the delegate reports that concrete requesters share. A subclass
 * builds its widget in loadView(); field events arrive through textChanged, enterPressed and
 * escPressed and go on to the delegate when one is set.
 */
#include "ui/dialog/HVInitDialogRequester.h"
#include "foundation/ZThread.h"

#include <gtk/gtk.h>

#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(MHVInitDialogRequesterDelegate);
Z_CLASS_NAME_DEF(HVInitDialogRequester);

HVInitDialogRequester::~HVInitDialogRequester() {
  if (m_view) g_object_unref(static_cast<GtkWidget*>(m_view));
}

void* HVInitDialogRequester::view() {
  ZAssertMainThread();
  if (!m_view) {
    m_view = loadView();
    // Sinking the floating reference makes this object an owner, so the view survives being taken
    // out of a container until the destructor unrefs it. After a null result the next call tries
    // again.
    if (m_view) g_object_ref_sink(static_cast<GtkWidget*>(m_view));
  }
  return m_view;
}

void HVInitDialogRequester::username(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  ZString::stringWithUTF8String(out, "");
}

void HVInitDialogRequester::password(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  ZString::stringWithUTF8String(out, "");
}

void HVInitDialogRequester::domain(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  ZString::stringWithUTF8String(out, "");
}

void HVInitDialogRequester::selectedSessionID(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  out = nullptr;
}

void HVInitDialogRequester::textChanged() {
  ZAssertMainThread();
  if (m_delegate) m_delegate->requesterValid(validateControls());
}

void HVInitDialogRequester::enterPressed() {
  ZAssertMainThread();
  if (m_delegate) m_delegate->requesterEnterPressed();
}

void HVInitDialogRequester::escPressed() {
  ZAssertMainThread();
  if (m_delegate) m_delegate->requesterEscPressed();
}
