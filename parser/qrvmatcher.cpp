// The shared-work matcher.
//
// A tree (non-recursive, so its language is regular) is compiled into an automaton over
// its nodes: each node has a start and an exit state, and a path from one to the other
// spells exactly the non-empty texts the node accepts (a node's empty text is decided by
// its Optional flag alone, so empty matches are bypass edges in the parent). A sequence
// has boundary states B(j, f) before child j, f telling whether anything was consumed
// since the group was entered; only B(k, 1) leads to the group's exit.
//
// The backtracking definition picks, in a sequence, the longest piece for child j for which
// the rest still matches (trying a repetition of j before moving on), and in an
// alternatives group the first child that matches. Both questions are answered without
// backtracking: a backward pass from the group's exit at the end of its piece tells, for
// every position m and child j, whether children j.. can match from m to the end
// (B(j, 1) co-reachable), and a forward pass from a child's start tells where it can end.
// Every pass runs on a lazily built deterministic automaton, so each character costs a
// table look-up, and the compiled tree with its automata is kept per thread for the next
// tree of the same shape.
#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "parser/qrvmatcher_internal.h"
#include "parser/qrvparser_messages.h"

namespace qrvParser {
namespace internal {

namespace {

using ByteSet = std::array<std::uint64_t, 4>;

bool Has(const ByteSet& set, unsigned char c) { return (set[c >> 6] >> (c & 63)) & 1; }
void Put(ByteSet& set, unsigned char c) { set[c >> 6] |= std::uint64_t{1} << (c & 63); }
unsigned char Up(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// Deterministic states kept per compiled tree before all of them are dropped and rebuilt
// on demand; bounds the memory a hostile text can make the matcher use.
constexpr std::size_t kMaxDfaStates = 1 << 15;
constexpr std::size_t kMaxDfaSetEntries = 1 << 22;
// Compiled trees kept per thread.
constexpr std::size_t kCacheEntries = 8;

struct CNode {
  enum Kind : std::uint8_t { kSequence, kAlternatives, kKeyword, kClass };
  Kind kind = kClass;
  bool optional = false;
  bool repeatable = false;  // a group with RepeatCount 0
  bool upper = false;       // the text the node matches is upper-cased
  bool valueUpper = false;  // its value, as its parent saw it, is upper-cased
  bool namedBelow = false;  // a node below it has a name, so matching it gives lines
  std::string name;
  std::string keyword;
  int classSet = -1;
  std::vector<int> children;
  int start = -1, exit = -1;
  int lo = 0, hi = 0;    // its automaton states are lo..hi-1
  int boundary = -1;     // sequence: B(j, f) = boundary + 2 * j + f
  int forward = -1, backward = -1;  // indexes of its lazily made automata

  bool IsGroup() const { return kind == kSequence || kind == kAlternatives; }
};

struct NState {
  int consumeSet = -1;  // byte set of the one character it consumes, or -1
  int consumeTo = -1;
  std::vector<int> eps, epsFrom, consumeFrom;
};

struct SetHash {
  std::size_t operator()(const std::vector<int>& v) const {
    std::size_t h = 1469598103934665603ull;
    for (int x : v) h = (h ^ static_cast<std::size_t>(x)) * 1099511628211ull;
    return h;
  }
};

// A lazily built deterministic automaton over the states of one node: forward from its
// start (accepting where its exit is reached), or backward from its exit (reporting, per
// state, which of the node's query states can still reach the exit).
struct Dfa {
  int lo = 0, hi = 0;
  bool backward = false;
  int acceptState = -1;
  std::vector<int> query;
  int words = 0;
  std::vector<int> startSet;
  int start = 0;
  std::uint32_t generation = 0;
  std::vector<std::vector<int>> sets;
  std::unordered_map<std::vector<int>, int, SetHash> index;
  std::vector<std::int32_t> next;
  std::vector<std::uint8_t> accepting;
  std::vector<std::uint64_t> masks;

  const std::uint64_t* Mask(int id) const { return masks.data() + std::size_t(id) * words; }
};

}  // namespace

class TCompiled {
 public:
  TCompiled(const TQRVParser* root, bool applyRootCase);

  std::vector<CNode> nodes;  // nodes[0] is the root
  std::vector<NState> states;
  std::vector<ByteSet> byteSets;
  std::array<std::uint8_t, 256> classOf{};
  int classes = 0;
  std::vector<Dfa> dfas;

  // The node's automata, made on first use.
  int ForwardOf(int node) {
    const int known = nodes[node].forward;
    return known >= 0 ? known : MakeForward(node);
  }
  int BackwardOf(int node) {
    const int known = nodes[node].backward;
    return known >= 0 ? known : MakeBackward(node);
  }
  int MakeForward(int node);
  int MakeBackward(int node);
  // The state after c; known moves are a table look-up, new ones are made by StepNew.
  int Step(int dfa, int id, unsigned char c) {
    const std::int32_t known = dfas[dfa].next[std::size_t(id) * classes + classOf[c]];
    return known >= 0 ? known : StepNew(dfa, id, c);
  }
  int StepNew(int dfa, int id, unsigned char c);
  int Intern(Dfa& d, std::vector<int>&& set);

  bool LeafMatches(const CNode& n, const unsigned char* text, int first, int length) const;
  int ClassRun(const CNode& n, const unsigned char* text, int first, int last) const;

 private:
  int Build(const TQRVParser* p, bool inheritedUpper, bool isRoot, bool applyRootCase);
  int NewState() {
    states.emplace_back();
    return static_cast<int>(states.size()) - 1;
  }
  void Eps(int from, int to) {
    states[from].eps.push_back(to);
    states[to].epsFrom.push_back(from);
  }
  void Consume(int from, int set, int to) {
    states[from].consumeSet = set;
    states[from].consumeTo = to;
    states[to].consumeFrom.push_back(from);
  }
  int SetIndex(const ByteSet& set);
  void MakeClasses();
  void Close(std::vector<int>& set, const Dfa& d);
  void ResetAll();
  void Reset(Dfa& d);
  int AddDfa(Dfa d, int seed);
  std::uint32_t NextStamp();

  std::map<ByteSet, int> setIndex_;
  std::vector<std::uint32_t> mark_;
  std::uint32_t stamp_ = 0;
  std::vector<int> stack_;
  std::size_t dfaStates_ = 0;
  std::size_t dfaEntries_ = 0;
};

bool InClass(TQRVMatchType type, unsigned char c) {
  switch (type) {
    case mtMixed:
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    case mtUpper:
      return c >= 'A' && c <= 'Z';
    case mtLower:
      return c >= 'a' && c <= 'z';
    case mtDigit:
      return c >= '0' && c <= '9';
    case mtSpaces:
      return c == ' ';
    case mtAllChars:
      return c >= 33 && c <= 126;
    case mtObjectName:
      return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
             c == '_';
    default:
      return false;
  }
}

bool IsKnownClass(TQRVMatchType type) { return type >= mtMixed && type <= mtObjectName; }

TCompiled::TCompiled(const TQRVParser* root, bool applyRootCase) {
  Build(root, false, true, applyRootCase);
  MakeClasses();
  mark_.assign(states.size(), 0);
}

int TCompiled::SetIndex(const ByteSet& set) {
  auto [it, added] = setIndex_.emplace(set, static_cast<int>(byteSets.size()));
  if (added) byteSets.push_back(set);
  return it->second;
}

int TCompiled::Build(const TQRVParser* p, bool inheritedUpper, bool isRoot, bool applyRootCase) {
  const int id = static_cast<int>(nodes.size());
  nodes.emplace_back();
  const bool upper = inheritedUpper || (p->CaseInsensitive && (!isRoot || applyRootCase));
  {
    CNode& n = nodes[id];
    n.optional = p->Optional;
    n.repeatable = p->RepeatCount == 0;
    n.upper = upper;
    n.valueUpper = inheritedUpper;
    n.name = p->ParserName;
    n.lo = static_cast<int>(states.size());
  }
  const int k = p->Parsers.Count();
  if (k > 0) {
    const bool sequence = p->Operator == operAnd;
    const int start = NewState();
    int boundary = -1;
    if (sequence) {
      boundary = static_cast<int>(states.size());
      for (int i = 0; i < 2 * (k + 1); ++i) NewState();
    }
    std::vector<int> children;
    children.reserve(k);
    for (const TQRVParser* child : p->Parsers)
      children.push_back(Build(child, upper, false, applyRootCase));
    const int exit = NewState();
    CNode& n = nodes[id];
    n.kind = sequence ? CNode::kSequence : CNode::kAlternatives;
    n.start = start;
    n.exit = exit;
    n.boundary = boundary;
    n.children = children;
    for (int child : children)
      if (!nodes[child].name.empty() || nodes[child].namedBelow) n.namedBelow = true;
    if (sequence) {
      auto b = [&](int j, int f) { return boundary + 2 * j + f; };
      Eps(start, b(0, 0));
      for (int j = 0; j < k; ++j) {
        const CNode& c = nodes[children[j]];
        for (int f = 0; f < 2; ++f) {
          Eps(b(j, f), c.start);
          if (c.optional) Eps(b(j, f), b(j + 1, f));
        }
        Eps(c.exit, b(j + 1, 1));
        // A repeatable group tries itself once more before its next sibling; the last
        // child must take the whole rest at once.
        if (c.IsGroup() && c.repeatable && j < k - 1) Eps(c.exit, b(j, 1));
      }
      Eps(b(k, 1), exit);
    } else {
      for (int child : children) {
        Eps(start, nodes[child].start);
        Eps(nodes[child].exit, exit);
      }
    }
  } else if (!p->MatchTo.empty()) {
    const int start = NewState();
    int previous = start;
    for (char ch : p->MatchTo) {
      const unsigned char want = static_cast<unsigned char>(ch);
      ByteSet set{};
      for (int x = 0; x < 256; ++x) {
        const unsigned char c = static_cast<unsigned char>(x);
        if ((upper ? Up(c) : c) == want) Put(set, c);
      }
      const int state = NewState();
      Consume(previous, SetIndex(set), state);
      previous = state;
    }
    CNode& n = nodes[id];
    n.kind = CNode::kKeyword;
    n.keyword = p->MatchTo;
    n.start = start;
    n.exit = previous;
  } else {
    ByteSet set{};
    bool any = false;
    for (int x = 0; x < 256; ++x) {
      const unsigned char c = static_cast<unsigned char>(x);
      if (InClass(p->MatchType, upper ? Up(c) : c)) {
        Put(set, c);
        any = true;
      }
    }
    const int start = NewState();
    const int exit = NewState();
    const int index = SetIndex(set);
    if (any) {
      Consume(start, index, exit);
      Consume(exit, index, exit);
    }
    CNode& n = nodes[id];
    n.kind = CNode::kClass;
    n.classSet = index;
    n.start = start;
    n.exit = exit;
  }
  nodes[id].hi = static_cast<int>(states.size());
  return id;
}

void TCompiled::MakeClasses() {
  std::map<std::vector<bool>, int> bySignature;
  for (int x = 0; x < 256; ++x) {
    std::vector<bool> signature(byteSets.size());
    for (std::size_t i = 0; i < byteSets.size(); ++i)
      signature[i] = Has(byteSets[i], static_cast<unsigned char>(x));
    auto [it, added] = bySignature.emplace(std::move(signature), classes);
    if (added) ++classes;
    classOf[x] = static_cast<std::uint8_t>(it->second);
  }
}

std::uint32_t TCompiled::NextStamp() {
  if (++stamp_ == 0) {
    std::fill(mark_.begin(), mark_.end(), 0);
    stamp_ = 1;
  }
  return stamp_;
}

// Closes set (whose states carry the current stamp) under the automaton's empty moves,
// forward or backward, within the node's states, and sorts it.
void TCompiled::Close(std::vector<int>& set, const Dfa& d) {
  stack_.assign(set.begin(), set.end());
  while (!stack_.empty()) {
    const int q = stack_.back();
    stack_.pop_back();
    for (int t : d.backward ? states[q].epsFrom : states[q].eps) {
      if (t < d.lo || t >= d.hi || mark_[t] == stamp_) continue;
      mark_[t] = stamp_;
      set.push_back(t);
      stack_.push_back(t);
    }
  }
  std::sort(set.begin(), set.end());
}

int TCompiled::Intern(Dfa& d, std::vector<int>&& set) {
  auto found = d.index.find(set);
  if (found != d.index.end()) return found->second;
  const int id = static_cast<int>(d.sets.size());
  d.accepting.push_back(!d.backward && std::binary_search(set.begin(), set.end(), d.acceptState));
  for (int w = 0; w < d.words; ++w) d.masks.push_back(0);
  for (std::size_t t = 0; t < d.query.size(); ++t)
    if (std::binary_search(set.begin(), set.end(), d.query[t]))
      d.masks[std::size_t(id) * d.words + t / 64] |= std::uint64_t{1} << (t % 64);
  d.next.resize(d.next.size() + classes, -1);
  dfaStates_ += 1;
  dfaEntries_ += set.size();
  d.index.emplace(set, id);
  d.sets.push_back(std::move(set));
  return id;
}

void TCompiled::Reset(Dfa& d) {
  d.sets.clear();
  d.index.clear();
  d.next.clear();
  d.accepting.clear();
  d.masks.clear();
  ++d.generation;
  Intern(d, {});  // the dead state is always 0
  d.start = Intern(d, std::vector<int>(d.startSet));
}

void TCompiled::ResetAll() {
  dfaStates_ = 0;
  dfaEntries_ = 0;
  for (Dfa& d : dfas) Reset(d);
}

int TCompiled::MakeForward(int node) {
  const CNode& n = nodes[node];
  Dfa d;
  d.lo = n.lo;
  d.hi = n.hi;
  d.acceptState = n.exit;
  return nodes[node].forward = AddDfa(std::move(d), n.start);
}

int TCompiled::MakeBackward(int node) {
  const CNode& n = nodes[node];
  Dfa d;
  d.lo = n.lo;
  d.hi = n.hi;
  d.backward = true;
  if (n.kind == CNode::kSequence) {
    for (std::size_t j = 0; j <= n.children.size(); ++j)
      d.query.push_back(n.boundary + 2 * static_cast<int>(j) + 1);
  } else {
    for (int child : n.children) d.query.push_back(nodes[child].start);
  }
  d.words = static_cast<int>((d.query.size() + 63) / 64);
  return nodes[node].backward = AddDfa(std::move(d), n.exit);
}

int TCompiled::AddDfa(Dfa d, int seed) {
  NextStamp();
  std::vector<int> set{seed};
  mark_[seed] = stamp_;
  Close(set, d);
  d.startSet = set;
  Intern(d, {});
  d.start = Intern(d, std::move(set));
  dfas.push_back(std::move(d));
  return static_cast<int>(dfas.size()) - 1;
}

int TCompiled::StepNew(int dfa, int id, unsigned char c) {
  const int cls = classOf[c];
  Dfa* d = &dfas[dfa];
  NextStamp();
  std::vector<int> target;
  for (int q : d->sets[id]) {
    if (!d->backward) {
      const NState& s = states[q];
      if (s.consumeSet < 0 || !Has(byteSets[s.consumeSet], c)) continue;
      const int t = s.consumeTo;
      if (t < d->lo || t >= d->hi || mark_[t] == stamp_) continue;
      mark_[t] = stamp_;
      target.push_back(t);
    } else {
      for (int t : states[q].consumeFrom) {
        if (t < d->lo || t >= d->hi || mark_[t] == stamp_) continue;
        if (!Has(byteSets[states[t].consumeSet], c)) continue;
        mark_[t] = stamp_;
        target.push_back(t);
      }
    }
  }
  Close(target, *d);
  if (dfaStates_ >= kMaxDfaStates || dfaEntries_ >= kMaxDfaSetEntries) {
    std::vector<int> current = d->sets[id];
    ResetAll();
    d = &dfas[dfa];
    id = Intern(*d, std::move(current));
  }
  const int result = Intern(*d, std::move(target));
  d->next[std::size_t(id) * classes + cls] = result;
  return result;
}

bool TCompiled::LeafMatches(const CNode& n, const unsigned char* text, int first,
                            int length) const {
  if (n.kind == CNode::kKeyword) {
    if (static_cast<std::size_t>(length) != n.keyword.size()) return false;
    for (int i = 0; i < length; ++i) {
      const unsigned char c = n.upper ? Up(text[first + i]) : text[first + i];
      if (c != static_cast<unsigned char>(n.keyword[i])) return false;
    }
    return true;
  }
  return ClassRun(n, text, first, first + length) == length;
}

int TCompiled::ClassRun(const CNode& n, const unsigned char* text, int first, int last) const {
  const ByteSet& set = byteSets[n.classSet];
  int p = first;
  while (p < last && Has(set, text[p])) ++p;
  return p - first;
}

namespace {

// Runs one automaton over characters with its tables at hand; they are looked up again
// only after a new move was made (which may move or rebuild them).
class TRunner {
 public:
  TRunner(TCompiled& compiled, int dfa)
      : c_(compiled), dfa_(dfa), d_(compiled.dfas[dfa]), classOf_(compiled.classOf.data()),
        classes_(compiled.classes) {
    Load();
  }

  int Start() const { return d_.start; }
  int Step(int id, unsigned char ch) {
    const std::int32_t known = next_[std::size_t(id) * classes_ + classOf_[ch]];
    if (known >= 0) return known;
    const int made = c_.StepNew(dfa_, id, ch);
    Load();
    return made;
  }
  bool Accepting(int id) const { return accepting_[id] != 0; }
  std::uint64_t Mask(int id) const { return masks_[id]; }  // one-word masks

 private:
  void Load() {
    next_ = d_.next.data();
    accepting_ = d_.accepting.data();
    masks_ = d_.masks.data();
  }

  TCompiled& c_;
  int dfa_;
  const Dfa& d_;
  const std::uint8_t* classOf_;
  std::size_t classes_;
  const std::int32_t* next_ = nullptr;
  const std::uint8_t* accepting_ = nullptr;
  const std::uint64_t* masks_ = nullptr;
};

struct Line {
  int node, first, last;
};

// One extraction of result lines over one text; every call's piece is known to match.
class TWalk {
 public:
  TWalk(TCompiled& compiled, const unsigned char* text, std::vector<Line>& lines,
        std::vector<std::uint64_t>& scratch)
      : c_(compiled), text_(text), lines_(lines), rest_(scratch) {}

  // The group node matches text[s, e): s < e, or a Parse from child index.
  // Returns false only when check is set and the children from index cannot match.
  bool Group(int g, int s, int e, int index, bool check) {
    if (c_.nodes[g].kind == CNode::kAlternatives) return Alternatives(g, s, e);
    return Sequence(g, s, e, index, check);
  }

  // An alternatives group known to match text[s, e) through its child at index.
  void Chosen(int g, int index, int s, int e) { Emit(c_.nodes[g].children[index], s, e); }

  // An alternatives group in a Parse on the empty text: the first optional child.
  bool EmptyAlternatives(int g, int s) {
    for (int child : c_.nodes[g].children) {
      if (c_.nodes[child].optional) {
        Emit(child, s, s);
        return true;
      }
    }
    return false;
  }

 private:
  // The lines of child matching text[s, e), its own last. A group with no named node
  // below it gives no lines of its own children, so its division is not worked out.
  void Emit(int child, int s, int e) {
    const CNode& n = c_.nodes[child];
    if (e > s && n.IsGroup() && n.namedBelow && !Group(child, s, e, 0, false))
      throw std::logic_error(messages::InconsistentMatch());
    if (!c_.nodes[child].name.empty()) lines_.push_back({child, s, e});
  }

  bool Alternatives(int g, int s, int e) {
    if (s == e) return EmptyAlternatives(g, s);
    const int dfa = c_.BackwardOf(g);
    int id = c_.dfas[dfa].start;
    for (int p = e - 1; p >= s && id != 0; --p) id = c_.Step(dfa, id, text_[p]);
    // Emit may add states and move the masks: the bits are copied first.
    const int words = c_.dfas[dfa].words;
    const std::uint64_t* mask = c_.dfas[dfa].Mask(id);
    std::uint64_t few[4];
    std::vector<std::uint64_t> many;
    const std::uint64_t* found = few;
    if (words <= 4) {
      std::copy(mask, mask + words, few);
    } else {
      many.assign(mask, mask + words);
      found = many.data();
    }
    const std::vector<int>& children = c_.nodes[g].children;
    for (std::size_t i = 0; i < children.size(); ++i) {
      if ((found[i / 64] >> (i % 64)) & 1) {
        Emit(children[i], s, e);
        return true;
      }
    }
    return false;
  }

  bool Sequence(int g, int s, int e, int index, bool check) {
    if (!check && index == static_cast<int>(c_.nodes[g].children.size()) - 1) {
      Emit(c_.nodes[g].children[index], s, e);  // the last child takes the whole piece
      return true;
    }
    const int dfa = c_.BackwardOf(g);
    const int words = c_.dfas[dfa].words;
    // rest_[base + (m - s) * words ...]: bit j set when children j.. can match text[m, e).
    // The scratch area is a stack shared by the nested groups of one walk.
    // Its area is not cleared when taken: every entry is written below.
    const std::size_t base = top_;
    const std::size_t need = std::size_t(e - s + 1) * words;
    if (rest_.size() < base + need) rest_.resize(base + need);
    top_ = base + need;
    struct Pop {
      std::size_t& top;
      std::size_t size;
      ~Pop() { top = size; }
    } pop{top_, base};
    if (words == 1) {  // the common case, one mask word per position
      TRunner run(c_, dfa);
      std::uint64_t* to = rest_.data() + base;
      int id = run.Start();
      for (int p = e;; --p) {
        to[p - s] = run.Mask(id);
        if (p == s) break;
        id = run.Step(id, text_[p - 1]);
        if (id == 0) {  // nothing matches from further left
          std::fill(to, to + (p - s), 0);
          break;
        }
      }
    } else {
      int id = c_.dfas[dfa].start;
      for (int p = e;; --p) {
        const std::uint64_t* mask = c_.dfas[dfa].Mask(id);
        std::uint64_t* to = rest_.data() + base + std::size_t(p - s) * words;
        for (int w = 0; w < words; ++w) to[w] = mask[w];
        if (p == s) break;
        id = c_.Step(dfa, id, text_[p - 1]);
        if (id == 0) {  // nothing matches from further left
          std::fill(rest_.begin() + base, rest_.begin() + base + std::size_t(p - s) * words, 0);
          break;
        }
      }
    }
    auto bit = [&](int m, int j) {
      return (rest_[base + std::size_t(m - s) * words + j / 64] >> (j % 64)) & 1;
    };
    if (check && !bit(s, index)) return false;

    const std::vector<int>& children = c_.nodes[g].children;
    const int k = static_cast<int>(children.size());
    int p = s;
    int j = index;
    while (true) {
      const int child = children[j];
      if (j == k - 1) {
        Emit(child, p, e);
        return true;
      }
      const CNode& n = c_.nodes[child];
      const bool repeats = n.IsGroup() && n.repeatable;
      // 2: repeat child j from m, 1: go on with child j + 1 from m, 0: neither works.
      auto choice = [&](int m) {
        if (repeats && m > p && bit(m, j)) return 2;
        return bit(m, j + 1) ? 1 : 0;
      };
      int best = -1;
      int how = 0;
      if (n.kind == CNode::kKeyword) {
        const int length = static_cast<int>(n.keyword.size());
        if (e - p >= length && c_.LeafMatches(n, text_, p, length) && (how = choice(p + length)))
          best = p + length;
      } else if (n.kind == CNode::kClass) {
        for (int m = p + c_.ClassRun(n, text_, p, e); m > p; --m) {
          if ((how = choice(m))) {
            best = m;
            break;
          }
        }
      } else {
        TRunner run(c_, c_.ForwardOf(child));
        int id = run.Start();
        for (int q = p; q < e; ++q) {
          id = run.Step(id, text_[q]);
          if (id == 0) break;
          if (run.Accepting(id)) {
            if (const int h = choice(q + 1)) {
              best = q + 1;
              how = h;
            }
          }
        }
      }
      if (best < 0 && n.optional && (how = choice(p))) best = p;
      if (best < 0) throw std::logic_error(messages::InconsistentMatch());
      Emit(child, p, best);
      p = best;
      if (how == 1) ++j;
    }
  }

  TCompiled& c_;
  const unsigned char* text_;
  std::vector<Line>& lines_;
  std::vector<std::uint64_t>& rest_;
  std::size_t top_ = 0;  // rest_ in use by the groups being walked
};

// result is the buffer each line is made in; Add keeps its own copy.
void AddLines(const TCompiled& compiled, const std::string& text, const std::vector<Line>& lines,
              TStringList& results, std::string& result) {
  for (const Line& line : lines) {
    const CNode& n = compiled.nodes[line.node];
    result.assign(n.name);
    result.append("   :");
    const std::size_t valueStart = result.size();
    result.append(text, std::size_t(line.first), std::size_t(line.last - line.first));
    if (n.valueUpper)
      for (std::size_t i = valueStart; i < result.size(); ++i)
        result[i] = static_cast<char>(Up(static_cast<unsigned char>(result[i])));
    results.Add(result);
  }
}

// The shape of a tree as bytes: every field that matching depends on, in tree order.
// Written to a string for a new cache entry, or compared on the fly with an entry's key
// (no copy of the key is made for a tree that is already known).
struct KeyWriter {
  std::string& out;
  void Put(const char* data, std::size_t size) { out.append(data, size); }
  bool Done() const { return false; }
};

struct KeyComparer {
  const std::string& key;
  std::size_t at = 0;
  bool differs = false;
  void Put(const char* data, std::size_t size) {
    if (differs) return;
    if (key.size() - at < size || key.compare(at, size, data, size) != 0)
      differs = true;
    else
      at += size;
  }
  bool Done() const { return differs; }
};

template <class Sink>
void Serialize(const TQRVParser* p, Sink& out) {
  auto number = [&](std::uint32_t v) { out.Put(reinterpret_cast<const char*>(&v), sizeof v); };
  const char flags[] = {static_cast<char>(p->Operator), static_cast<char>(p->Optional),
                        static_cast<char>(p->RepeatCount == 0),
                        static_cast<char>(p->CaseInsensitive), static_cast<char>(p->MatchType)};
  out.Put(flags, sizeof flags);
  number(static_cast<std::uint32_t>(p->MatchTo.size()));
  out.Put(p->MatchTo.data(), p->MatchTo.size());
  number(static_cast<std::uint32_t>(p->ParserName.size()));
  out.Put(p->ParserName.data(), p->ParserName.size());
  number(static_cast<std::uint32_t>(p->Parsers.Count()));
  for (const TQRVParser* child : p->Parsers) {
    if (out.Done()) return;
    Serialize(child, out);
  }
}

// Whether key is the shape of root (with the root's case rule flag first).
bool SameShape(const std::string& key, const TQRVParser* root, bool applyRootCase) {
  if (key.empty() || key[0] != static_cast<char>(applyRootCase)) return false;
  KeyComparer comparer{key, 1};
  Serialize(root, comparer);
  return !comparer.differs && comparer.at == key.size();
}

// The compiled form of a tree, shared by every tree of the same shape on this thread.
std::shared_ptr<TCompiled> Acquire(const TQRVParser* root, bool applyRootCase) {
  struct Entry {
    std::string key;
    std::shared_ptr<TCompiled> compiled;
  };
  thread_local std::vector<Entry> cache;
  for (std::size_t i = 0; i < cache.size(); ++i) {
    if (SameShape(cache[i].key, root, applyRootCase)) {
      std::rotate(cache.begin(), cache.begin() + i, cache.begin() + i + 1);
      return cache.front().compiled;
    }
  }
  std::string key(1, static_cast<char>(applyRootCase));
  KeyWriter writer{key};
  Serialize(root, writer);
  auto compiled = std::make_shared<TCompiled>(root, applyRootCase);
  if (cache.size() >= kCacheEntries) cache.pop_back();
  cache.insert(cache.begin(), Entry{std::move(key), compiled});
  return compiled;
}

}  // namespace

bool ParseGroup(TQRVParser* Group, const std::string& Text, std::int32_t Index,
                TStringList& Results) {
  std::shared_ptr<TCompiled> compiled = Acquire(Group, false);
  std::vector<Line> lines;
  std::vector<std::uint64_t> scratch;
  const auto* text = reinterpret_cast<const unsigned char*>(Text.data());
  TWalk walk(*compiled, text, lines, scratch);
  const int length = static_cast<int>(Text.size());
  const bool matched = compiled->nodes[0].kind == CNode::kAlternatives
                           ? (length == 0 ? walk.EmptyAlternatives(0, 0)
                                          : walk.Group(0, 0, length, 0, true))
                           : walk.Group(0, 0, length, Index, true);
  std::string line;
  if (matched) AddLines(*compiled, Text, lines, Results, line);
  return matched;
}

}  // namespace internal

struct TQRVMatcher::TImpl {
  std::shared_ptr<internal::TCompiled> compiled;
  const std::string& text;
  // Forward run of the root from `first`: accepted[n] tells whether the piece of n
  // characters matches; extended on demand and kept while First stays the same.
  int first = -1;
  std::vector<std::uint8_t> accepted;
  bool dead = false;
  int frontier = 0;
  std::uint32_t generation = 0;  // of the automaton states frontier belongs to
  std::vector<internal::Line> lines;
  std::vector<std::uint64_t> scratch;
  std::string line;

  TImpl(TQRVParser* root, const std::string& t)
      : compiled(internal::Acquire(root, true)), text(t) {}

  bool Accepts(int First, int Length);
};

bool TQRVMatcher::TImpl::Accepts(int First, int Length) {
  internal::TCompiled& c = *compiled;
  const int dfa = c.ForwardOf(0);
  if (First != first) {
    first = First;
    accepted.assign(1, 0);
    dead = false;
    frontier = c.dfas[dfa].start;
    generation = c.dfas[dfa].generation;
  }
  if (!dead && static_cast<int>(accepted.size()) <= Length) {
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    if (generation != c.dfas[dfa].generation) {
      // The states were dropped in the meantime (a rare, bounded event): the consumed
      // characters lead to the frontier again.
      frontier = c.dfas[dfa].start;
      for (int i = 0; i + 1 < static_cast<int>(accepted.size()); ++i)
        frontier = c.Step(dfa, frontier, t[first + i]);
    }
    int n = static_cast<int>(accepted.size());
    accepted.resize(std::size_t(Length) + 1);
    internal::TRunner run(c, dfa);
    for (; n <= Length; ++n) {
      frontier = run.Step(frontier, t[first + n - 1]);
      accepted[std::size_t(n)] = run.Accepting(frontier);
      if (frontier == 0) {
        dead = true;
        ++n;
        break;
      }
    }
    accepted.resize(std::size_t(n));
    generation = c.dfas[dfa].generation;
  }
  return Length < static_cast<int>(accepted.size()) && accepted[Length];
}

TQRVMatcher::TQRVMatcher(TQRVParser* Root, const std::string& Text)
    : FImpl(std::make_unique<TImpl>(Root, Text)) {}

TQRVMatcher::~TQRVMatcher() = default;

bool TQRVMatcher::Validate(std::int32_t First, std::int32_t Length, TStringList& Results) {
  const auto size = static_cast<std::int64_t>(FImpl->text.size());
  const std::int64_t first = std::clamp<std::int64_t>(First, 0, size);
  const std::int64_t length = std::clamp<std::int64_t>(Length, 0, size - first);
  const internal::TCompiled& c = *FImpl->compiled;
  const internal::CNode& root = c.nodes[0];
  if (length == 0) return root.optional;
  const auto* text = reinterpret_cast<const unsigned char*>(FImpl->text.data());
  if (!root.IsGroup()) return c.LeafMatches(root, text, int(first), int(length));
  if (!FImpl->Accepts(int(first), int(length))) return false;
  FImpl->lines.clear();
  internal::TWalk walk(*FImpl->compiled, text, FImpl->lines, FImpl->scratch);
  // When the forward run ends exactly here, its state tells which alternatives of the
  // root end here too: a child's exit is reached only through that child, from the
  // start of the piece.
  int chosen = -1;
  if (root.kind == internal::CNode::kAlternatives && !FImpl->dead &&
      static_cast<std::int64_t>(FImpl->accepted.size()) == length + 1) {
    const int dfa = FImpl->compiled->ForwardOf(0);
    if (FImpl->generation == c.dfas[dfa].generation) {
      const std::vector<int>& reached = c.dfas[dfa].sets[FImpl->frontier];
      for (std::size_t i = 0; i < root.children.size() && chosen < 0; ++i)
        if (std::binary_search(reached.begin(), reached.end(), c.nodes[root.children[i]].exit))
          chosen = static_cast<int>(i);
    }
  }
  if (chosen >= 0)
    walk.Chosen(0, chosen, int(first), int(first + length));
  else
    walk.Group(0, int(first), int(first + length), 0, false);
  internal::AddLines(c, FImpl->text, FImpl->lines, Results, FImpl->line);
  return true;
}

}  // namespace qrvParser
