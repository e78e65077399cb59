/*
 * Checks access to properties through their TPropInfo records instead of TGadget's own methods:
 * lookup by name, reading and setting as text, and the decision whether a property is written. A
 * test typically prepares a gadget with its ordinary setters, goes through the record of a
 * property, and compares the outcome. The records come from the class that GadgetClass returns and
 * are shared, so a test that needs a different record changes a copy.
 */
#include "host/typinfo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/host/design_test_component.h"

namespace host {
namespace {

using testing_support::GadgetClass;
using testing_support::TGadget;

const TPropInfo& Prop(const char* name) {
  const TPropInfo* p = GadgetClass().FindProperty(name);
  EXPECT_NE(p, nullptr) << name;
  return *p;
}

TEST(TypInfo, FindsPropertiesIgnoringCase) {
  // Comparing addresses shows that lookup returns the entry in the class's own table. It also
  // fixes the order of that table: Size comes first and OnClick fourth.
  EXPECT_EQ(GadgetClass().FindProperty("size"), &GadgetClass().Properties[0]);
  EXPECT_EQ(GadgetClass().FindProperty("ONCLICK"), &GadgetClass().Properties[3]);
  EXPECT_EQ(GadgetClass().FindProperty("Width"), nullptr);
}

TEST(TypInfo, FactoryCreatesAnInstanceOwnedByTheOwner) {
  TComponent root(nullptr);
  TComponent* made = GadgetClass().Create(root);
  // The factory returns a plain TComponent pointer, so the cast is what proves the real class.
  ASSERT_NE(dynamic_cast<TGadget*>(made), nullptr);
  EXPECT_EQ(made->Owner(), &root);
  EXPECT_EQ(root.ComponentCount(), 1);
}

struct TextCase {
  const char* id;
  const char* prop;
  const char* text;
  const char* readBack;  // nullptr: refused with message
  const char* message;
};
// Read-back text is normalised: " +5 " returns as 5 and TRUE as True. Both ends of the 32-bit
// range are accepted and one past the top is refused. In 1.9 the text converts well and it is the
// Size setter that refuses the value.
constexpr TextCase kTextCases[] = {
    {"1.1", "Size", "17", "17", nullptr},
    {"1.2", "Size", " +5 ", "5", nullptr},
    {"1.3", "Margin", "-2147483648", "-2147483648", nullptr},
    {"1.4", "Margin", "2147483647", "2147483647", nullptr},
    {"1.5", "Margin", "2147483648", nullptr, "'2147483648' is out of the range of a 32-bit integer"},
    {"1.6", "Margin", "99999999999999999999", nullptr,
     "'99999999999999999999' is out of the range of a 32-bit integer"},
    {"1.7", "Size", "12a", nullptr, "'12a' is not a valid integer value"},
    {"1.8", "Size", "", nullptr, "'' is not a valid integer value"},
    {"1.9", "Size", "-1", nullptr, "Size may not be negative."},
    {"2.1", "Visible", "false", "False", nullptr},
    {"2.2", "Visible", "TRUE", "True", nullptr},
    {"2.3", "Visible", "1", nullptr, "'1' is not a valid boolean value"},
    {"3.1", "OnClick", "Form1Click", nullptr, "Property \"OnClick\" is an event and has no value text"},
};

TEST(TypInfo, SetsAndGetsPropertiesAsText) {
  for (const TextCase& c : kTextCases) {
    SCOPED_TRACE(c.id);
    TGadget g(nullptr);
    // Neither 3 nor 9 is a value used in the table, so a refused text that still changed the
    // property would show.
    g.SetSize(3);
    g.SetMargin(9);
    const TPropInfo& p = Prop(c.prop);
    // Taken before the attempt, for the comparison after a refusal. Events are left out, since
    // their text cannot be set.
    std::string before = p.Kind == tkMethod ? "" : GetPropText(g, p);
    if (c.readBack) {
      SetPropText(g, p, c.text);
      EXPECT_EQ(GetPropText(g, p), c.readBack);
    } else {
      EXPECT_THAT([&] { SetPropText(g, p, c.text); },
                  testing::ThrowsMessage<Exception>(testing::StrEq(c.message)));
      if (p.Kind != tkMethod) {
        EXPECT_EQ(GetPropText(g, p), before) << "value changed";
      }
    }
  }
}

TEST(TypInfo, EventTextIsTheHandlersMethodName) {
  TGadget g(nullptr);
  // An event without a handler reads as empty text and not as an error, unlike setting one by
  // text.
  EXPECT_EQ(GetPropText(g, Prop("OnClick")), "");
  g.SetOnClick(TNotifyEvent([](TObject*) {}, "Form1Click"));
  EXPECT_EQ(GetPropText(g, Prop("OnClick")), "Form1Click");
}

TEST(TypInfo, WrittenWhenStoredAndNotTheDeclaredDefault) {
  TGadget g(nullptr);
  // Size declares no default: written even at 0. Margin and Visible at their defaults
  // are not; OnClick without a handler is not.
  EXPECT_TRUE(IsPropWritten(g, Prop("Size")));
  EXPECT_FALSE(IsPropWritten(g, Prop("Margin")));
  EXPECT_FALSE(IsPropWritten(g, Prop("Visible")));
  EXPECT_FALSE(IsPropWritten(g, Prop("OnClick")));
  // One step away from Margin's default of 4 is enough for it to be written.
  g.SetMargin(5);
  g.SetVisible(false);
  g.SetOnClick(TNotifyEvent([](TObject*) {}, "Form1Click"));
  EXPECT_TRUE(IsPropWritten(g, Prop("Margin")));
  EXPECT_TRUE(IsPropWritten(g, Prop("Visible")));
  EXPECT_TRUE(IsPropWritten(g, Prop("OnClick")));
  // This is a copy, so clearing Stored does not alter the shared table for other tests. Size was
  // written a moment ago, so the flag alone makes the difference.
  TPropInfo notStored = Prop("Size");
  notStored.Stored = false;
  EXPECT_FALSE(IsPropWritten(g, notStored));
}

TEST(TypInfo, AccessorsRefuseAnInstanceOfAnotherClass) {
  TComponent other(nullptr);
  // A plain TComponent has no Size, so the accessor must check the class before it touches the
  // instance, on reading and on setting alike.
  EXPECT_THAT([&] { GetPropText(other, Prop("Size")); },
              testing::ThrowsMessage<EInvalidCast>(testing::StrEq("Invalid class typecast")));
  EXPECT_THAT([&] { SetPropText(other, Prop("Visible"), "True"); },
              testing::ThrowsMessage<EInvalidCast>(testing::StrEq("Invalid class typecast")));
}

}  // namespace
}  // namespace host
