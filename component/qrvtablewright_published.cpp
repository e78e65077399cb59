#include "component/qrvtablewright_published.h"

#include "component/qrvtablewright.h"

namespace qrvTablewright {

const host::TComponentClass& TQRVTablewrightClass() {
  using C = TQRVTablewright;
  // Built on first use: nothing runs when the library holding it is loaded.
  static const host::TComponentClass cls = host::ComponentClass<C>(
      "TQRVTablewright",
      {
          host::IntegerProperty<C>("TableLevel", &C::TableLevel, &C::SetTableLevel),
          host::EventProperty<C>("BeforeParsing", &C::BeforeParsing, &C::SetBeforeParsing),
          host::EventProperty<C>("AfterParsing", &C::AfterParsing, &C::SetAfterParsing),
          host::BooleanProperty<C>("UseUniqueIndexes", &C::UseUniqueIndexes,
                                   &C::SetUseUniqueIndexes),
      });
  return cls;
}

}  // namespace qrvTablewright
