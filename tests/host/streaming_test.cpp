/*
 * Checks the text form of a component in both directions: WriteComponent turns a TGadget into
 * text, and ReadComponent builds a new component from such text under a given root. Reading relies
 * on two callbacks, FindGadget for class names and a TMethodResolver for handler names, so an
 * event travels as a name and is bound again on reading. Faults are compared as whole messages,
 * line number included. Tests that read make their own root, because names in use and component
 * counts belong to it.
 */
#include "host/streaming.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "host/sysutils.h"
#include "tests/host/design_test_component.h"

namespace host {
namespace {

using testing_support::GadgetClass;
using testing_support::TGadget;

// Returning nullptr is how a finder says that a class is unknown; the reader turns it into the
// "Class ... not found" fault.
const TComponentClass* FindGadget(const std::string& name) {
  return SameText(name, "TGadget") ? &GadgetClass() : nullptr;
}

// A reader's root with methods by name; each call of a bound handler is counted.
struct TMethods {
  std::map<std::string, int> Calls;
  TMethodResolver Resolver() {
    // The returned resolver and the handlers it makes hold a pointer to this object, so it must
    // outlive them. The handler keeps its own copy of the name, because the parameter is only a
    // reference valid during the call.
    return [this](const std::string& name) -> TNotifyEvent {
      // An empty event means an unknown method, which the reader reports as "Method ... not
      // found".
      if (name != "Form1Click" && name != "Form1Other") return {};
      return TNotifyEvent([this, name](TObject*) { ++Calls[name]; });
    };
  }
};

TEST(Streaming, WritesStoredPropertiesThatDifferFromTheirDefault) {
  TComponent root(nullptr);
  TGadget g(&root);
  g.SetName("Gadget1");
  // Size is written even at 0, while the other properties are left out until the setters below
  // move them off their defaults.
  EXPECT_EQ(WriteComponent(g, GadgetClass()),
            "object Gadget1: TGadget\n"
            "  Size = 0\n"
            "end\n");
  g.SetSize(12);
  g.SetMargin(0);
  g.SetVisible(false);
  // The second argument is the method name, and that name is all that the written text keeps of
  // the handler.
  g.SetOnClick(TNotifyEvent([](TObject*) {}, "Form1Click"));
  EXPECT_EQ(WriteComponent(g, GadgetClass()),
            "object Gadget1: TGadget\n"
            "  Size = 12\n"
            "  Margin = 0\n"
            "  Visible = False\n"
            "  OnClick = Form1Click\n"
            "end\n");
}

TEST(Streaming, UnnamedComponentIsWrittenByClassName) {
  TGadget g(nullptr);
  EXPECT_EQ(WriteComponent(g, GadgetClass()), "object TGadget\n  Size = 0\nend\n");
  TComponent root(nullptr);
  TMethods methods;
  // The new component belongs to root, so the test does not delete it.
  TComponent* read = ReadComponent("object TGadget\n  Size = 3\nend\n", FindGadget, root,
                                   methods.Resolver());
  EXPECT_EQ(read->Name(), "");
  // A cast to a reference throws on a wrong class, so the test fails there instead of going on
  // with a null pointer.
  EXPECT_EQ(dynamic_cast<TGadget&>(*read).Size(), 3);
}

TEST(Streaming, HandlerWithoutMethodNameCannotBeWritten) {
  TGadget g(nullptr);
  g.SetName("Gadget1");
  // Without a name there is nothing to write that a reader could bind again, so writing fails
  // instead of dropping the event.
  g.SetOnClick(TNotifyEvent([](TObject*) {}));
  EXPECT_THAT([&] { WriteComponent(g, GadgetClass()); },
              testing::ThrowsMessage<EWriteError>(testing::StrEq(
                  "Cannot write Gadget1.OnClick: its handler has no method name")));
}

TEST(Streaming, RoundTripRestoresValuesAndBindsHandlersByName) {
  TComponent form(nullptr);
  TGadget g(&form);
  g.SetName("Gadget1");
  g.SetSize(7);
  g.SetVisible(false);
  g.SetOnClick(TNotifyEvent([](TObject*) {}, "Form1Click"));
  std::string text = WriteComponent(g, GadgetClass());

  // Reading goes under a second root because form already owns a component named Gadget1, and a
  // name in use is refused, as case 3.5 below shows.
  TComponent other(nullptr);
  TMethods methods;
  TComponent* read = ReadComponent(text, FindGadget, other, methods.Resolver());
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Owner(), &other);
  EXPECT_EQ(read->Name(), "Gadget1");
  auto& copy = dynamic_cast<TGadget&>(*read);
  EXPECT_EQ(copy.Size(), 7);
  EXPECT_EQ(copy.Margin(), 4);  // not written: the value it was created with
  EXPECT_FALSE(copy.Visible());
  ASSERT_TRUE(copy.OnClick().Assigned());
  // The resolver above builds its event without a method name, so the name found here was added
  // during reading. Without it the second write below would fail.
  EXPECT_EQ(copy.OnClick().MethodName, "Form1Click");
  copy.OnClick()(&copy);
  // The count shows that the handler came from the resolver; the one set on the original gadget
  // counts nothing.
  EXPECT_EQ(methods.Calls["Form1Click"], 1);
  // Writing the copy gives the same text again, so neither the omitted Margin nor the rebound
  // handler changed on the way.
  EXPECT_EQ(WriteComponent(copy, GadgetClass()), text);
}

TEST(Streaming, ReadsLooseLayout) {
  TComponent root(nullptr);
  TMethods methods;
  // Keywords, property names and boolean words are read in any letter case. Blanks and tabs around
  // tokens, carriage returns, and empty lines before, between and after the content are skipped.
  TComponent* read = ReadComponent(
      "\r\n  OBJECT  Gadget2 :TGadget\r\n\tsize=5\r\n\r\n  visible =  TRUE \r\n  END\r\n\r\n",
      FindGadget, root, methods.Resolver());
  auto& g = dynamic_cast<TGadget&>(*read);
  EXPECT_EQ(g.Name(), "Gadget2");
  EXPECT_EQ(g.Size(), 5);
  EXPECT_TRUE(g.Visible());
}

struct Rejected {
  const char* id;
  const char* text;
  const char* message;
};
constexpr Rejected kRejected[] = {
    {"1.1", "", "Error reading component, line 1: \"object\" expected"},
    {"1.2", "\n\nobjects Gadget1: TGadget\nend\n",
     "Error reading component, line 3: \"object\" expected"},
    {"1.3", "object Gadget1: TWidget\nend\n",
     "Error reading component, line 1: Class \"TWidget\" not found"},
    {"1.4", "object Gadget1:\nend\n", "Error reading component, line 1: Class \"\" not found"},
    {"1.5", "object Gadget1: TGadget\n  Size = 1\n",
     "Error reading component, line 3: \"end\" expected"},
    {"1.6", "object Gadget1: TGadget\nend\nSize = 1\n",
     "Error reading component, line 3: text after \"end\""},
    {"2.1", "object Gadget1: TGadget\n  Size 1\nend\n",
     "Error reading component, line 2: \"Name = value\" expected"},
    {"2.2", "object Gadget1: TGadget\n  Size =\nend\n",
     "Error reading component, line 2: \"Name = value\" expected"},
    {"2.3", "object Gadget1: TGadget\n  = 1\nend\n",
     "Error reading component, line 2: \"Name = value\" expected"},
    {"2.4", "object Gadget1: TGadget\n  Width = 1\nend\n",
     "Error reading component, line 2: Property \"Width\" does not exist in class \"TGadget\""},
    {"2.5", "object Gadget1: TGadget\n  object Inner: TGadget\n  end\nend\n",
     "Error reading component, line 2: nested objects are not supported"},
    {"3.1", "object Gadget1: TGadget\n  Size = -4\nend\n",
     "Error reading component, line 2: Error reading property \"Size\": Size may not be "
     "negative."},
    {"3.2", "object Gadget1: TGadget\n  Size = 3000000000\nend\n",
     "Error reading component, line 2: Error reading property \"Size\": '3000000000' is out of "
     "the range of a 32-bit integer"},
    {"3.3", "object Gadget1: TGadget\n  Visible = Yes\nend\n",
     "Error reading component, line 2: Error reading property \"Visible\": 'Yes' is not a valid "
     "boolean value"},
    {"3.4", "object Gadget1: TGadget\n  OnClick = Form1Missing\nend\n",
     "Error reading component, line 2: Error reading property \"OnClick\": Method "
     "\"Form1Missing\" not found"},
    {"3.5", "object Taken: TGadget\nend\n",
     "Error reading component, line 1: A component named Taken already exists"},
};

TEST(Streaming, RejectsWithLineAndFaultAndFreesTheNewComponent) {
  for (const Rejected& c : kRejected) {
    SCOPED_TRACE(c.id);
    // A new root for each case keeps a component left by one failure from affecting the count or
    // the names of the next.
    TComponent root(nullptr);
    TComponent taken(&root);
    // Occupies the name that case 3.5 asks for; the other cases use names that are free.
    taken.SetName("Taken");
    TMethods methods;
    EXPECT_THAT([&] { ReadComponent(c.text, FindGadget, root, methods.Resolver()); },
                testing::ThrowsMessage<EReadError>(testing::StrEq(c.message)));
    // The one component left is taken, so whatever the reader had created before the fault is gone
    // from root again.
    EXPECT_EQ(root.ComponentCount(), 1) << "the half-read component was kept";
  }
}

TEST(Streaming, EventsNeedAResolver) {
  TComponent root(nullptr);
  EXPECT_THAT(
      [&] {
        // The empty braces pass no resolver at all. That has its own message, distinct from the
        // one for a resolver that does not know the name.
        ReadComponent("object G: TGadget\n  OnClick = Form1Click\nend\n", FindGadget, root, {});
      },
      testing::ThrowsMessage<EReadError>(testing::StrEq(
          "Error reading component, line 2: Error reading property \"OnClick\": Method "
          "\"Form1Click\" cannot be bound: the reader has no method resolver")));
}

}  // namespace
}  // namespace host
