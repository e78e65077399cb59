/*
 * Implements string lists and an ownership tree of named components. TStrings builds its text,
 * file and bulk operations on Count, Strings, Clear, Add and Insert, so they work over the storage
 * a derived list supplies. TStringList keeps its strings in FList; while FSorted is set, Add and
 * IndexOf rely on the binary search in Find, which is right only as long as FList stays ordered
 * under CompareStrings. A TComponent registers with its owner when constructed and leaves it when
 * destroyed, and an owner deletes what it still holds.
 */
#include "host/classes.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "host/sysutils.h"

namespace host {

// ---- TStrings ----

int TStrings::Add(const std::string& s) {
  int index = Count();
  Insert(index, s);
  return index;
}

int TStrings::IndexOf(const std::string& s) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(Strings(i), s)) return i;
  return -1;
}

std::string TStrings::Text() const {
  std::string out;
  for (int i = 0; i < Count(); ++i) {
    out += Strings(i);
    out += '\n';
  }
  return out;
}

// CR, LF and CRLF each end one line, and a final line end adds no extra string: "a\r\nb\n" gives
// "a" and "b", while "a\n\n" gives "a" and an empty string.
void TStrings::SetText(std::string_view text) {
  Clear();
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      Add(std::string(text.substr(start, i - start)));
      // Skips the LF of a CRLF pair, which would otherwise add an empty string.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
    ++i;
  }
  if (start < text.size()) Add(std::string(text.substr(start)));
}

void TStrings::Assign(const TStrings& source) {
  // Without this, Clear would empty the source as well.
  if (&source == this) return;
  Clear();
  AddStrings(source);
}

void TStrings::AddStrings(const TStrings& source) {
  int n = source.Count();  // fixed first: source may be this list
  for (int i = 0; i < n; ++i) Add(source.Strings(i));
}

void TStrings::LoadFromFile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw EFOpenError(messages::CannotOpenFile(fileName));
  std::string data;
  // A read fault (EIO, a directory) surfaces either as badbit or as an exception from
  // the stream buffer; both become the host's read error, never a std exception.
  try {
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    throw EReadError(messages::CannotReadFile(fileName));
  }
  if (in.bad()) throw EReadError(messages::CannotReadFile(fileName));
  // Reached only after a complete read, so a failed load leaves the list as it was.
  SetText(data);
}

void TStrings::SaveToFile(const std::string& fileName) const {
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  if (!out) throw EFOpenError(messages::CannotCreateFile(fileName));
  out << Text();
  // Pushes buffered data out, so that a write failure shows in the stream state tested next.
  out.flush();
  if (!out) throw EWriteError(messages::CannotWriteFile(fileName));
}

// ---- TStringList ----

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) throw EListError(messages::ListIndexError(index));
}

std::string TStringList::Strings(int index) const {
  CheckIndex(index);
  return FList[static_cast<size_t>(index)];
}

void TStringList::SetStrings(int index, const std::string& s) {
  // Replacing a string in place could break the order Find needs, so even a valid index is
  // refused.
  if (FSorted) throw EStringListError(messages::SortedListError());
  CheckIndex(index);
  FList[static_cast<size_t>(index)] = s;
}

void TStringList::Insert(int index, const std::string& s) {
  if (FSorted) throw EStringListError(messages::SortedListError());
  // An index equal to Count() is allowed and appends.
  if (index < 0 || index > Count()) throw EListError(messages::ListIndexError(index));
  FList.insert(FList.begin() + index, s);
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  FList.erase(FList.begin() + index);
}

// An unsorted list appends without looking at FDuplicates. A sorted one inserts straight into
// FList, because Insert refuses sorted lists.
int TStringList::Add(const std::string& s) {
  if (!FSorted) {
    FList.push_back(s);
    return Count() - 1;
  }
  int index = 0;
  // With dupIgnore the index of the existing string comes back; with dupAccept the new string goes
  // in ahead of its equals.
  if (Find(s, index)) {
    if (FDuplicates == dupIgnore) return index;
    if (FDuplicates == dupError) throw EStringListError(messages::DuplicateString());
  }
  FList.insert(FList.begin() + index, s);
  return index;
}

int TStringList::IndexOf(const std::string& s) const {
  if (FSorted) {
    int index = 0;
    return Find(s, index) ? index : -1;
  }
  for (int i = 0; i < Count(); ++i)
    if (CompareStrings(FList[static_cast<size_t>(i)], s) == 0) return i;
  return -1;
}

int TStringList::CompareStrings(const std::string& a, const std::string& b) const {
  return FCaseSensitive ? CompareStr(a, b) : CompareText(a, b);
}

// When nothing matches, index is the insertion point: looking for "b" in "a", "c" returns false
// with index 1.
bool TStringList::Find(const std::string& s, int& index) const {
  int lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int c = CompareStrings(FList[static_cast<size_t>(mid)], s);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        // Puts lo above hi, which ends the search at mid. With dupAccept the search instead
        // continues to the left of the match.
        if (FDuplicates != dupAccept) lo = mid;  // the first of equal strings
      }
    }
  }
  index = lo;
  return found;
}

// The stable sort keeps strings that compare equal in their previous order.
void TStringList::Sort() {
  std::stable_sort(FList.begin(), FList.end(), [this](const std::string& a, const std::string& b) {
    return CompareStrings(a, b) < 0;
  });
}

void TStringList::SetSorted(bool value) {
  // Turning sorting off leaves the strings in their current order.
  if (value && !FSorted) Sort();
  FSorted = value;
}

void TStringList::SetCaseSensitive(bool value) {
  if (value == FCaseSensitive) return;
  FCaseSensitive = value;
  // The comparison has changed, so the old order may no longer suit Find.
  if (FSorted) Sort();
}

// ---- TComponent ----

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
  if (FOwner) FOwner->FComponents.push_back(this);
}

// Owned components must come from new, since they are deleted here. One destroyed earlier has
// already left its owner's list, so it is not deleted twice.
TComponent::~TComponent() {
  // Free owned components last first; each removes itself from FComponents.
  while (!FComponents.empty()) delete FComponents.back();
  if (FOwner) {
    auto& siblings = FOwner->FComponents;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
}

void TComponent::SetName(const std::string& name) {
  // Names must differ only within one owner, and unnamed components may repeat. A refused name
  // leaves the old one in place.
  if (FOwner && !name.empty()) {
    for (TComponent* c : FOwner->FComponents)
      if (c != this && SameText(c->FName, name))
        throw Exception(messages::DuplicateComponentName(name));
  }
  FName = name;
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount()) throw EListError(messages::ListIndexError(index));
  return FComponents[static_cast<size_t>(index)];
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  // An empty name would otherwise match the first unnamed component.
  if (name.empty()) return nullptr;
  for (TComponent* c : FComponents)
    if (SameText(c->FName, name)) return c;
  return nullptr;
}

}  // namespace host
