/*
 * Turns one component into an "object ... end" text block and builds a component from such a
 * block, using the property table of its class in both directions. Writing asks the property
 * helpers which values to write and for their text. Reading cuts the text into trimmed, numbered
 * lines, creates the component from the first and applies the rest one by one until "end". Faults
 * the reader itself finds leave through Fail, which adds the line number.
 */
#include "host/streaming.h"

#include <memory>
#include <vector>

#include "host/sysutils.h"

namespace host {

namespace {

struct TTextLine {
  int Number;
  std::string Text;  // trimmed
};

std::vector<TTextLine> SplitLines(std::string_view text) {
  std::vector<TTextLine> lines;
  int number = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    ++number;
    std::string t = Trim(text.substr(start, end - start));
    if (!t.empty()) lines.push_back({number, std::move(t)});
    start = end + 1;
  }
  return lines;
}

[[noreturn]] void Fail(int line, const std::string& detail) {
  throw EReadError(messages::ReadErrorAt(line, detail));
}

// The word must be followed by the end of the string or a character up to the space, so "Object X"
// matches "object" but "ObjectName = 1" does not.
bool StartsWithWord(const std::string& s, std::string_view word) {
  return s.size() >= word.size() && SameText(s.substr(0, word.size()), word) &&
         (s.size() == word.size() || static_cast<unsigned char>(s[word.size()]) <= ' ');
}

}  // namespace

std::string WriteComponent(const TComponent& Instance, const TComponentClass& Class) {
  std::string out = "object ";
  out += Instance.Name().empty() ? Class.ClassName : Instance.Name() + ": " + Class.ClassName;
  out += "\n";
  for (const TPropInfo& p : Class.Properties) {
    if (!IsPropWritten(Instance, p)) continue;
    std::string value = GetPropText(Instance, p);
    // An empty name would leave nothing after the equals sign, a line ReadComponent rejects.
    if (p.Kind == tkMethod && value.empty())
      throw EWriteError(messages::HandlerWithoutMethodName(
          Instance.Name().empty() ? Class.ClassName : Instance.Name(), p.Name));
    out += "  " + p.Name + " = " + value + "\n";
  }
  out += "end\n";
  return out;
}

TComponent* ReadComponent(std::string_view Text, const TClassFinder& FindClass,
                          TComponent& AOwner, const TMethodResolver& Resolve) {
  std::vector<TTextLine> lines = SplitLines(Text);
  if (lines.empty() || !StartsWithWord(lines[0].Text, "object"))
    Fail(lines.empty() ? 1 : lines[0].Number, messages::ExpectedObject());

  const TTextLine& head = lines[0];
  std::string rest = Trim(std::string_view(head.Text).substr(6));
  std::string name;
  std::string className = rest;
  if (size_t colon = rest.find(':'); colon != std::string::npos) {
    name = Trim(std::string_view(rest).substr(0, colon));
    className = Trim(std::string_view(rest).substr(colon + 1));
  }
  const TComponentClass* cls = className.empty() ? nullptr : FindClass(className);
  if (!cls) Fail(head.Number, messages::ClassNotFound(className));

  // Frees the component if a later step throws; the release at the end leaves it to AOwner.
  std::unique_ptr<TComponent> instance(cls->Create(AOwner));
  try {
    if (!name.empty()) instance->SetName(name);
  } catch (const Exception& e) {
    Fail(head.Number, e.Message());
  }

  size_t i = 1;
  for (; i < lines.size(); ++i) {
    const TTextLine& line = lines[i];
    if (SameText(line.Text, "end")) break;
    if (StartsWithWord(line.Text, "object")) Fail(line.Number, messages::NestedObjectsNotSupported());
    // Splits at the first equals sign, so a value may itself contain one.
    size_t eq = line.Text.find('=');
    if (eq == std::string::npos) Fail(line.Number, messages::ExpectedPropertyLine());
    std::string propName = Trim(std::string_view(line.Text).substr(0, eq));
    std::string value = Trim(std::string_view(line.Text).substr(eq + 1));
    if (propName.empty() || value.empty()) Fail(line.Number, messages::ExpectedPropertyLine());
    const TPropInfo* prop = cls->FindProperty(propName);
    if (!prop) Fail(line.Number, messages::PropertyNotFound(cls->ClassName, propName));
    // The Fail calls above stay outside this block, otherwise their messages would be wrapped a
    // second time.
    try {
      if (prop->Kind == tkMethod) {
        if (!Resolve) throw Exception(messages::NoMethodResolver(value));
        TNotifyEvent handler = Resolve(value);
        if (!handler.Assigned()) throw Exception(messages::MethodNotFound(value));
        // GetPropText returns this name, so the event can be written out again.
        handler.MethodName = value;
        prop->SetMethod(*instance, std::move(handler));
      } else {
        SetPropText(*instance, *prop, value);
      }
    } catch (const Exception& e) {
      Fail(line.Number, messages::ErrorReadingProperty(prop->Name, e.Message()));
    }
  }
  // Without "end" the fault is placed just after the last non-blank line.
  if (i == lines.size()) Fail(lines.back().Number + 1, messages::ExpectedEnd());
  if (i + 1 < lines.size()) Fail(lines[i + 1].Number, messages::TextAfterEnd());
  return instance.release();
}

}  // namespace host
