// The host framework's base classes: the root object, pointer lists, string lists,
// components with owners and notify events.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/exceptions.h"
#include "host/host_messages.h"

namespace host {

// Root of the host class tree. Objects with identity are not copied.
class TObject {
 public:
  TObject() = default;
  virtual ~TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual std::string ClassName() const { return "TObject"; }
};

// A method reference: the code to run and, for streaming, the handler's method name.
struct TNotifyEvent {
  std::function<void(TObject* Sender)> Code;
  std::string MethodName;

  TNotifyEvent() = default;
  TNotifyEvent(std::function<void(TObject*)> code, std::string methodName = {})
      : Code(std::move(code)), MethodName(std::move(methodName)) {}
  bool Assigned() const { return static_cast<bool>(Code); }
  explicit operator bool() const { return Assigned(); }
  void operator()(TObject* sender) const { Code(sender); }
};

// Ordered list of pointers it does not own. Indexed access outside 0..Count-1 raises
// EListError "List index out of bounds (n)".
template <class T = TObject>
class TList : public TObject {
 public:
  int Count() const { return static_cast<int>(FList.size()); }
  T* Items(int index) const {
    CheckIndex(index);
    return FList[static_cast<size_t>(index)];
  }
  T* operator[](int index) const { return Items(index); }
  void SetItems(int index, T* item) {
    CheckIndex(index);
    FList[static_cast<size_t>(index)] = item;
  }
  int Add(T* item) {
    FList.push_back(item);
    return Count() - 1;
  }
  void Insert(int index, T* item) {
    if (index < 0 || index > Count()) throw EListError(messages::ListIndexError(index));
    FList.insert(FList.begin() + index, item);
  }
  void Delete(int index) {
    CheckIndex(index);
    FList.erase(FList.begin() + index);
  }
  int IndexOf(const T* item) const {
    for (size_t i = 0; i < FList.size(); ++i)
      if (FList[i] == item) return static_cast<int>(i);
    return -1;
  }
  int Remove(const T* item) {
    int i = IndexOf(item);
    if (i >= 0) Delete(i);
    return i;
  }
  T* First() const { return Items(0); }
  T* Last() const { return Items(Count() - 1); }
  void Clear() { FList.clear(); }

  auto begin() const { return FList.begin(); }
  auto end() const { return FList.end(); }
  size_t size() const { return FList.size(); }

 private:
  void CheckIndex(int index) const {
    if (index < 0 || index >= Count()) throw EListError(messages::ListIndexError(index));
  }
  std::vector<T*> FList;
};

// Abstract list of strings.
class TStrings : public TObject {
 public:
  virtual int Count() const = 0;
  virtual std::string Strings(int index) const = 0;
  virtual void SetStrings(int index, const std::string& s) = 0;
  virtual void Insert(int index, const std::string& s) = 0;
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;
  // Appends s; returns its index.
  virtual int Add(const std::string& s);
  // Index of the first string equal to s ignoring ASCII case, -1 when absent.
  virtual int IndexOf(const std::string& s) const;

  std::string operator[](int index) const { return Strings(index); }

  // Every line followed by a line break ("\n").
  std::string Text() const;
  // Replaces the content: a line ends at CR LF, LF or a lone CR; a final line break
  // adds no empty line.
  void SetText(std::string_view text);
  void Assign(const TStrings& source);
  void AddStrings(const TStrings& source);
  // Throws EFOpenError when the file cannot be opened or created, EReadError or
  // EWriteError when reading or writing it fails.
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName) const;

  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate() { --FUpdateCount; }

  std::string ClassName() const override { return "TStrings"; }

 private:
  int FUpdateCount = 0;
};

enum TDuplicates { dupIgnore, dupAccept, dupError };

// String list with the sorted behaviour of the host: when Sorted, strings are kept in
// ascending order (ignoring ASCII case unless CaseSensitive); Add of a duplicate is
// ignored (dupIgnore, the default), accepted or refused with EStringListError; Insert
// and SetStrings on a sorted list raise EStringListError.
class TStringList : public TStrings {
 public:
  int Count() const override { return static_cast<int>(FList.size()); }
  std::string Strings(int index) const override;
  void SetStrings(int index, const std::string& s) override;
  void Insert(int index, const std::string& s) override;
  void Delete(int index) override;
  void Clear() override { FList.clear(); }
  int Add(const std::string& s) override;
  int IndexOf(const std::string& s) const override;

  bool Sorted() const { return FSorted; }
  void SetSorted(bool value);
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates value) { FDuplicates = value; }
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool value);

  // Binary search of a sorted list: true and the first matching index when found,
  // otherwise false and the index where s would be inserted.
  bool Find(const std::string& s, int& index) const;
  void Sort();

  auto begin() const { return FList.begin(); }
  auto end() const { return FList.end(); }
  size_t size() const { return FList.size(); }

  std::string ClassName() const override { return "TStringList"; }

 protected:
  int CompareStrings(const std::string& a, const std::string& b) const;

 private:
  void CheckIndex(int index) const;
  std::vector<std::string> FList;
  bool FSorted = false;
  TDuplicates FDuplicates = dupIgnore;
  bool FCaseSensitive = false;
};

// A component with an owner: freeing a component frees every component it owns (last
// first); a component freed first leaves its owner's list. Components are owned by
// AOwner when one is given.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;

  TComponent* Owner() const { return FOwner; }
  const std::string& Name() const { return FName; }
  // Throws Exception "A component named X already exists" when a sibling has the name.
  void SetName(const std::string& name);
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int index) const;
  TComponent* FindComponent(std::string_view name) const;

  std::string ClassName() const override { return "TComponent"; }

 private:
  TComponent* FOwner;
  std::string FName;
  std::vector<TComponent*> FComponents;
};

}  // namespace host
