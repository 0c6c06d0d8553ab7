/*
 * Builds entries that show an error as a red frame, and a horizontal box that pairs such an entry
 * with an error image. The frame is a CSS class on the entry, styled by a sheet installed once for
 * the default display. A field stores a pointer to itself on its GtkEntry, so the sign view, which
 * holds just the widget, can find the field through fieldOf and switch its frame. The setters of
 * the sign view end in updateLayout, which brings the box into line with the current field, image
 * and shown state.
 */
#include "ui/dialog/HVTextFieldWithErrorIndication.h"
#include "foundation/ZThread.h"

#include <gtk/gtk.h>

Z_CLASS_NAME_DEF(MHVViewWithErrorIndication);
Z_CLASS_NAME_DEF(HVTextFieldWithErrorIndication);
Z_CLASS_NAME_DEF(HVSecureTextFieldWithErrorIndication);
Z_CLASS_NAME_DEF(HVTextFieldWithErrorSign);

namespace {

const char kFieldKey[] = "hv-error-indicating-field";
// The style sheet in installFrameStyle spells this name out again, so both must change together.
const char kErrorClass[] = "hv-error-frame";
// The space between the field and the sign.
constexpr int kSignGap = 8;

GtkWidget* gtkWidget(void* p) { return static_cast<GtkWidget*>(p); }

// One red line, one pixel wide, inside the field's frame.
void installFrameStyle() {
  // Set only after the sheet is in place: a call made before there is a display leaves it false,
  // and the next field tries again.
  static bool installed = false;
  if (installed) return;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(
      provider,
      "entry.hv-error-frame { box-shadow: inset 0 0 0 1px #ff3b30; }"
      // The focus ring would cover the frame in its own colour.
      "entry.hv-error-frame:focus-within { outline-color: alpha(#ff3b30, 0.5); }",
      -1);
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The display keeps its own reference to the provider.
  g_object_unref(provider);
  installed = true;
}

}  // namespace

HVTextFieldWithErrorIndication::HVTextFieldWithErrorIndication()
    : HVTextFieldWithErrorIndication(false) {}

HVTextFieldWithErrorIndication::HVTextFieldWithErrorIndication(bool secure) {
  installFrameStyle();
  GtkWidget* entry = gtk_entry_new();
  if (secure) gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
  // Takes over the floating reference, so the entry stays alive when a container lets go of it.
  g_object_ref_sink(entry);
  // Cast to the interface before it becomes void*, because fieldOf casts back to that same type;
  // with two bases the address may differ from this.
  g_object_set_data(G_OBJECT(entry), kFieldKey, static_cast<MHVViewWithErrorIndication*>(this));
  m_widget = entry;
}

HVTextFieldWithErrorIndication::~HVTextFieldWithErrorIndication() {
  // The entry can outlive this object while a container or a sign view holds it; from here on
  // fieldOf returns null for it.
  g_object_set_data(G_OBJECT(m_widget), kFieldKey, nullptr);
  g_object_unref(gtkWidget(m_widget));
}

MHVViewWithErrorIndication* HVTextFieldWithErrorIndication::fieldOf(void* field) {
  ZAssertMainThread();
  if (!field) return nullptr;
  return static_cast<MHVViewWithErrorIndication*>(g_object_get_data(G_OBJECT(field), kFieldKey));
}

void HVTextFieldWithErrorIndication::setIsErrorIndicatingShown(bool shown) {
  ZAssertMainThread();
  if (shown == m_isErrorIndicatingShown) return;
  m_isErrorIndicatingShown = shown;
  if (shown)
    gtk_widget_add_css_class(gtkWidget(m_widget), kErrorClass);
  else
    gtk_widget_remove_css_class(gtkWidget(m_widget), kErrorClass);
}

HVTextFieldWithErrorSign::HVTextFieldWithErrorSign() {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  g_object_ref_sink(box);
  m_view = box;
  GtkWidget* image = gtk_image_new();
  gtk_widget_set_valign(image, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_start(image, kSignGap);
  // Held here because updateLayout takes the image out of the box and puts it back, and the box's
  // reference goes with each removal.
  g_object_ref_sink(image);
  m_imageView = image;
}

HVTextFieldWithErrorSign::~HVTextFieldWithErrorSign() {
  if (m_errorSignImage) g_object_unref(m_errorSignImage);
  if (m_textField) g_object_unref(m_textField);
  g_object_unref(m_imageView);
  g_object_unref(m_view);
}

void HVTextFieldWithErrorSign::setTextField(void* field) {
  ZAssertMainThread();
  if (m_textField) {
    // The field may have been moved to another container meanwhile, and a box may only remove its
    // own children.
    if (gtk_widget_get_parent(gtkWidget(m_textField)) == m_view)
      gtk_box_remove(GTK_BOX(m_view), gtkWidget(m_textField));
    g_object_unref(m_textField);
  }
  m_textField = field ? g_object_ref(field) : nullptr;
  updateLayout();
}

void HVTextFieldWithErrorSign::setErrorSignImage(void* image) {
  ZAssertMainThread();
  if (m_errorSignImage) g_object_unref(m_errorSignImage);
  m_errorSignImage = image ? g_object_ref(image) : nullptr;
  updateLayout();
}

void HVTextFieldWithErrorSign::setIsErrorSignShown(bool shown) {
  ZAssertMainThread();
  if (shown != m_isErrorSignShown) {
    m_isErrorSignShown = shown;
    // Null when there is no field or it is an ordinary widget; then just the sign changes.
    if (MHVViewWithErrorIndication* field = HVTextFieldWithErrorIndication::fieldOf(m_textField))
      field->setIsErrorIndicatingShown(shown);
  }
  updateLayout();
}

void HVTextFieldWithErrorSign::updateLayout() {
  GtkBox* box = GTK_BOX(m_view);
  GtkWidget* image = gtkWidget(m_imageView);
  if (m_textField && gtk_widget_get_parent(gtkWidget(m_textField)) != m_view) {
    gtk_widget_set_hexpand(gtkWidget(m_textField), TRUE);
    gtk_box_prepend(box, gtkWidget(m_textField));
  }
  // The room at the end is the same in both states. For an image 16 wide, the hidden sign leaves a
  // field margin of 16 + 8 = 24; the shown one takes 16 plus its own start margin of 8. Without an
  // image the margin stays 8.
  const int imageWidth =
      m_errorSignImage ? gdk_paintable_get_intrinsic_width(GDK_PAINTABLE(m_errorSignImage)) : 0;
  const bool signShown = m_isErrorSignShown && m_errorSignImage;
  if (signShown) {
    gtk_image_set_from_paintable(GTK_IMAGE(image), GDK_PAINTABLE(m_errorSignImage));
    gtk_image_set_pixel_size(GTK_IMAGE(image), imageWidth);
    // Appended, while the field is prepended, so the sign comes after the field whichever was set
    // first.
    if (gtk_widget_get_parent(image) != m_view) gtk_box_append(box, image);
  } else if (gtk_widget_get_parent(image) == m_view) {
    gtk_box_remove(box, image);
  }
  // The field keeps its width: the sign's place stays free while it is
  // hidden.
  if (m_textField)
    gtk_widget_set_margin_end(gtkWidget(m_textField), signShown ? 0 : imageWidth + kSignGap);
  gtk_widget_queue_draw(gtkWidget(m_view));
}
