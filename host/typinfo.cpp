/*
 * Finds, reads, writes and filters published properties through the accessors stored in each
 * TPropInfo. The property's Kind decides which accessor pair is used: ordinals convert to and from
 * text here, while events can only be read as a method name.
 */
#include "host/typinfo.h"

#include <charconv>
#include <limits>

#include "host/sysutils.h"

namespace host {

const TPropInfo* TComponentClass::FindProperty(std::string_view Name) const {
  // The result points into Properties, so changing that vector can invalidate it.
  for (const TPropInfo& p : Properties)
    if (SameText(p.Name, Name)) return &p;
  return nullptr;
}

std::string GetPropText(const TComponent& Instance, const TPropInfo& Prop) {
  switch (Prop.Kind) {
    case tkInteger:
      return IntToStr(Prop.GetOrd(Instance));
    case tkEnumeration:
      return Prop.GetOrd(Instance) != 0 ? "True" : "False";
    case tkMethod:
      break;
  }
  TNotifyEvent e = Prop.GetMethod(Instance);
  return e.Assigned() ? e.MethodName : std::string();
}

void SetPropText(TComponent& Instance, const TPropInfo& Prop, const std::string& Text) {
  switch (Prop.Kind) {
    case tkInteger: {
      // StrToInt's range is the platform int; the property's is exactly 32 bits.
      std::string t = Trim(Text);
      const char* b = t.data();
      const char* e = b + t.size();
      if (b != e && *b == '+') ++b;
      std::int64_t v = 0;
      auto [ptr, ec] = std::from_chars(b, e, v);
      // An overlong number still has all its digits consumed, so it passes this test and gets the
      // range error below; "12x" stops early and fails here.
      if (t.empty() || ptr != e || (ec != std::errc() && ec != std::errc::result_out_of_range))
        throw EConvertError(messages::InvalidInteger(Text));
      // Must come before SetOrd, since IntegerProperty's setter narrows to 32 bits and would turn
      // 4294967296 into 0.
      if (ec == std::errc::result_out_of_range || v < std::numeric_limits<std::int32_t>::min() ||
          v > std::numeric_limits<std::int32_t>::max())
        throw EConvertError(messages::IntegerOutOfRange(Text));
      Prop.SetOrd(Instance, v);
      return;
    }
    case tkEnumeration: {
      std::string t = Trim(Text);
      if (SameText(t, "True")) {
        Prop.SetOrd(Instance, 1);
      } else if (SameText(t, "False")) {
        Prop.SetOrd(Instance, 0);
      } else {
        throw EConvertError(messages::InvalidBoolean(Text));
      }
      return;
    }
    case tkMethod:
      break;
  }
  throw Exception(messages::NotAnOrdinalProperty(Prop.Name));
}

bool IsPropWritten(const TComponent& Instance, const TPropInfo& Prop) {
  if (!Prop.Stored) return false;
  if (Prop.Kind == tkMethod) return Prop.GetMethod(Instance).Assigned();
  // A skipped value is not restored on reading, so Default must equal what a newly created
  // component holds.
  return !Prop.Default || Prop.GetOrd(Instance) != *Prop.Default;
}

}  // namespace host
