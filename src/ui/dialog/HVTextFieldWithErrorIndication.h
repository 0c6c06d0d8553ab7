// Text fields that can mark their value as wrong with a thin red frame
// (plain and secure), and a view that places an error sign to the right of
// a text field and switches the field's frame with it. The owner of such a
// field switches the indication on while the value is invalid. The field
// keeps its width whether or not the sign shows.
//
// Threading: main thread only; no lock. Each object holds its GtkWidget;
// the sign view holds the text field it shows.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class MHVViewWithErrorIndication : public MObject {
  Z_DECLARE_INTERFACE(MHVViewWithErrorIndication)

 public:
  virtual bool isErrorIndicatingShown() const = 0;
  // Redraws only when the value changes.
  virtual void setIsErrorIndicatingShown(bool shown) = 0;
};

class HVTextFieldWithErrorIndication : public ZObject, public MHVViewWithErrorIndication {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVTextFieldWithErrorIndication, ZObject,
                                  MHVViewWithErrorIndication)

 public:
  // The indication starts off.
  HVTextFieldWithErrorIndication();
  ~HVTextFieldWithErrorIndication() override;

  bool isErrorIndicatingShown() const override { return m_isErrorIndicatingShown; }
  void setIsErrorIndicatingShown(bool shown) override;

  // The GtkEntry.
  void* widget() const { return m_widget; }
  // The error-indicating field a widget belongs to, or null for any other.
  static MHVViewWithErrorIndication* fieldOf(void* widget);

 protected:
  explicit HVTextFieldWithErrorIndication(bool secure);

 private:
  void* m_widget = nullptr;
  bool m_isErrorIndicatingShown = false;
};

// The same field with its text hidden.
class HVSecureTextFieldWithErrorIndication : public HVTextFieldWithErrorIndication {
  Z_DECLARE_CLASS(HVSecureTextFieldWithErrorIndication, HVTextFieldWithErrorIndication)

 public:
  HVSecureTextFieldWithErrorIndication() : HVTextFieldWithErrorIndication(true) {}
};

class HVTextFieldWithErrorSign : public ZObject {
  Z_DECLARE_CLASS(HVTextFieldWithErrorSign, ZObject)

 public:
  HVTextFieldWithErrorSign();
  ~HVTextFieldWithErrorSign() override;

  // The field shown (a GtkWidget), held; null removes it.
  void setTextField(void* field);
  void* textField() const { return m_textField; }
  // The sign's picture (a GdkPaintable), held; null for none.
  void setErrorSignImage(void* image);
  void* errorSignImage() const { return m_errorSignImage; }
  // Shows the sign (when an image is set) and switches the field's frame,
  // when the field is one of the error-indicating ones.
  void setIsErrorSignShown(bool shown);
  bool isErrorSignShown() const { return m_isErrorSignShown; }
  // Tells several sign views of a dialog apart; -1 at first.
  int64_t tag() const { return m_tag; }
  void setTag(int64_t tag) { m_tag = tag; }

  // The view (a GtkWidget) to place in a layout.
  void* widget() const { return m_view; }

 private:
  void updateLayout();

  void* m_view = nullptr;
  void* m_textField = nullptr;
  void* m_errorSignImage = nullptr;
  void* m_imageView = nullptr;
  bool m_isErrorSignShown = false;
  int64_t m_tag = -1;
};
