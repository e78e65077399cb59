// The plain backtracking matcher, step by step as the matching rules define it: every
// try copies its pieces, nothing is remembered between tries. Tests, the fuzz target and
// the benchmark compare the production matcher with it. A step budget bounds a run; a
// run that exceeds it raises TBudgetExceeded and has no answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "host/classes.h"
#include "parser/qrvparser.h"

namespace qrvReference {

struct TBudgetExceeded {};

class TReferenceMatcher {
 public:
  // MaxSteps counts calls of Validation and Parse; 0 means no limit.
  explicit TReferenceMatcher(std::int64_t MaxSteps = 0) : FMaxSteps(MaxSteps) {}

  bool Validation(const qrvParser::TQRVParser* Node, const std::string& Text,
                  host::TStringList& Results, std::int32_t& Position);
  bool Parse(const qrvParser::TQRVParser* Group, const std::string& Text, std::int32_t Index,
             host::TStringList& Results);
  void BeforeParsingCheck(const qrvParser::TQRVParser* Group, std::int32_t Index,
                          const std::string& Text, std::int32_t& Candidate, bool& CanMatch);

  std::int64_t Steps() const { return FSteps; }
  // A run that is still going at Deadline raises TBudgetExceeded as well.
  void SetDeadline(std::chrono::steady_clock::time_point Deadline) { FDeadline = Deadline; }

 private:
  void Tick();
  std::int64_t FMaxSteps;
  std::int64_t FSteps = 0;
  std::optional<std::chrono::steady_clock::time_point> FDeadline;
};

// Validation of Root on Text with a fresh budget: 1 matched, 0 not matched, -1 when the
// budget ran out (Results then untouched).
int ReferenceValidation(const qrvParser::TQRVParser* Root, const std::string& Text,
                        host::TStringList& Results, std::int64_t MaxSteps);

}  // namespace qrvReference
