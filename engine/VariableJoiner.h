// The joiner of request variables: how repeated names of a form or a
// multipart body become one variable.
#pragma once

#include <set>
#include <string>

#include "engine/Classes.h"

namespace qv {

// Adds request variables to a name=value list by the engine's rule: a name the
// list already holds (letter case ignored) keeps one item, whose values are
// joined by CR LF in arrival order and whose name takes the newest spelling.
// A sorted list (the request's own) is held in an ordered tree while the
// joiner works on it, so that n pairs cost n log n and a large form cannot tie
// the process up for minutes; the list gets its items back, in the order that
// adding them one by one gives, at Flush and at destruction, and reads empty
// until then. Other lists are changed in place, item by item.
class TVariableJoiner {
 public:
  explicit TVariableJoiner(TStringList& list) : list_(list) {}
  ~TVariableJoiner();
  TVariableJoiner(const TVariableJoiner&) = delete;
  TVariableJoiner& operator=(const TVariableJoiner&) = delete;
  // name=value, joined with the item of that name when there is one.
  void Join(const std::string& name, const std::string& value);
  // The item as it is, never joined.
  void Append(std::string item);
  // Hands every item back to the list. The next Join or Append takes them
  // over again, with whatever was added to the list meanwhile.
  void Flush();

 private:
  struct NameKey {
    const std::string& name;
  };
  struct Less {
    using is_transparent = void;
    bool operator()(const std::string& a, const std::string& b) const;
    bool operator()(const std::string& item, const NameKey& key) const;
    bool operator()(const NameKey& key, const std::string& item) const;
  };
  void Take();
  TStringList& list_;
  std::multiset<std::string, Less> items_;
  bool holding_ = false;
};

}  // namespace qv
