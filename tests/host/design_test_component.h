// A small component with one property of each kind, one of them with a declared
// default, for the tests of published properties and streaming.
#pragma once

#include "host/typinfo.h"

namespace host::testing_support {

class TGadget : public TComponent {
 public:
  explicit TGadget(TComponent* AOwner) : TComponent(AOwner) {}
  std::int32_t Size() const { return FSize; }
  void SetSize(std::int32_t v) {
    if (v < 0) throw Exception("Size may not be negative.");
    FSize = v;
  }
  std::int32_t Margin() const { return FMargin; }
  void SetMargin(std::int32_t v) { FMargin = v; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool v) { FVisible = v; }
  const TNotifyEvent& OnClick() const { return FOnClick; }
  void SetOnClick(TNotifyEvent e) { FOnClick = std::move(e); }
  std::string ClassName() const override { return "TGadget"; }

 private:
  std::int32_t FSize = 0;
  std::int32_t FMargin = 4;
  bool FVisible = true;
  TNotifyEvent FOnClick;
};

// Size: no default (always written); Margin: default 4; Visible: default True;
// OnClick: an event.
inline const TComponentClass& GadgetClass() {
  static const TComponentClass cls = ComponentClass<TGadget>(
      "TGadget", {
                     IntegerProperty<TGadget>("Size", &TGadget::Size, &TGadget::SetSize),
                     IntegerProperty<TGadget>("Margin", &TGadget::Margin, &TGadget::SetMargin, 4),
                     BooleanProperty<TGadget>("Visible", &TGadget::Visible, &TGadget::SetVisible, true),
                     EventProperty<TGadget>("OnClick", &TGadget::OnClick, &TGadget::SetOnClick),
                 });
  return cls;
}

}  // namespace host::testing_support
