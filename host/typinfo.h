// Published-property information of component classes (the host's unit TypInfo): a
// class reference that creates instances, and for each published property its name,
// type, storage rule and typed accessors. The palette shows it; streaming writes and
// reads through it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/classes.h"
#include "host/design_messages.h"

namespace host {

// Kinds of published properties: 32-bit integers, enumerations (Boolean: False = 0,
// True = 1) and events.
enum TTypeKind { tkInteger, tkEnumeration, tkMethod };

// One published property. Ordinal properties have GetOrd/SetOrd, events
// GetMethod/SetMethod. The accessors throw EInvalidCast when given an instance of
// another class; SetOrd/SetMethod pass on what the component's setter throws.
struct TPropInfo {
  std::string Name;
  std::string TypeName;  // "Integer", "Boolean", "TNotifyEvent"
  TTypeKind Kind = tkInteger;
  bool Stored = true;  // the property is persisted with its owner
  // Declared default of an ordinal property: a stored value equal to it is not written.
  // Empty: no default declared, so the value is always written. Events have no default
  // value: they are written exactly when a handler is assigned.
  std::optional<std::int64_t> Default;
  std::function<std::int64_t(const TComponent&)> GetOrd;
  std::function<void(TComponent&, std::int64_t)> SetOrd;
  std::function<TNotifyEvent(const TComponent&)> GetMethod;
  std::function<void(TComponent&, TNotifyEvent)> SetMethod;
};

// A class reference: the class name, its factory and its published properties in
// declaration order.
struct TComponentClass {
  std::string ClassName;
  // Creates an instance owned by AOwner (its owner frees it).
  std::function<TComponent*(TComponent& AOwner)> Create;
  std::vector<TPropInfo> Properties;

  // The property named Name (ASCII case ignored), nullptr when there is none.
  const TPropInfo* FindProperty(std::string_view Name) const;
};

// The text of a property value: an integer in decimal, a Boolean as True or False, an
// event as its handler's method name ("" when unassigned).
std::string GetPropText(const TComponent& Instance, const TPropInfo& Prop);
// Sets a property from its text. Integers: decimal within 32 bits, else EConvertError;
// Booleans: True or False in any case, else EConvertError. Events cannot be set from
// text (they are bound by name through a resolver): throws Exception.
void SetPropText(TComponent& Instance, const TPropInfo& Prop, const std::string& Text);
// Whether streaming writes the property of Instance: a stored ordinal whose value
// differs from its default (always, when it declares none), or an event with a handler.
bool IsPropWritten(const TComponent& Instance, const TPropInfo& Prop);

namespace typinfo_internal {
template <class C>
const C& Self(const TComponent& c) {
  auto* p = dynamic_cast<const C*>(&c);
  if (!p) throw EInvalidCast(messages::InvalidCast());
  return *p;
}
template <class C>
C& Self(TComponent& c) {
  auto* p = dynamic_cast<C*>(&c);
  if (!p) throw EInvalidCast(messages::InvalidCast());
  return *p;
}
}  // namespace typinfo_internal

// Builders of property entries from a component's getter/setter pair.
template <class C, class Get, class Set>
TPropInfo IntegerProperty(std::string Name, Get get, Set set,
                          std::optional<std::int32_t> Default = std::nullopt) {
  TPropInfo p;
  p.Name = std::move(Name);
  p.TypeName = "Integer";
  p.Kind = tkInteger;
  if (Default) p.Default = *Default;
  p.GetOrd = [get](const TComponent& c) -> std::int64_t {
    return (typinfo_internal::Self<C>(c).*get)();
  };
  p.SetOrd = [set](TComponent& c, std::int64_t v) {
    (typinfo_internal::Self<C>(c).*set)(static_cast<std::int32_t>(v));
  };
  return p;
}

template <class C, class Get, class Set>
TPropInfo BooleanProperty(std::string Name, Get get, Set set,
                          std::optional<bool> Default = std::nullopt) {
  TPropInfo p;
  p.Name = std::move(Name);
  p.TypeName = "Boolean";
  p.Kind = tkEnumeration;
  if (Default) p.Default = *Default ? 1 : 0;
  p.GetOrd = [get](const TComponent& c) -> std::int64_t {
    return (typinfo_internal::Self<C>(c).*get)() ? 1 : 0;
  };
  p.SetOrd = [set](TComponent& c, std::int64_t v) { (typinfo_internal::Self<C>(c).*set)(v != 0); };
  return p;
}

template <class C, class Get, class Set>
TPropInfo EventProperty(std::string Name, Get get, Set set) {
  TPropInfo p;
  p.Name = std::move(Name);
  p.TypeName = "TNotifyEvent";
  p.Kind = tkMethod;
  p.GetMethod = [get](const TComponent& c) -> TNotifyEvent {
    return (typinfo_internal::Self<C>(c).*get)();
  };
  p.SetMethod = [set](TComponent& c, TNotifyEvent e) {
    (typinfo_internal::Self<C>(c).*set)(std::move(e));
  };
  return p;
}

// A class reference whose factory makes a C owned by the given owner.
template <class C>
TComponentClass ComponentClass(std::string ClassName, std::vector<TPropInfo> Properties) {
  TComponentClass cls;
  cls.ClassName = std::move(ClassName);
  cls.Create = [](TComponent& AOwner) -> TComponent* { return new C(&AOwner); };
  cls.Properties = std::move(Properties);
  return cls;
}

}  // namespace host
