// Internals of the shared-work matcher, used by TQRVParser's own matching methods.
#pragma once

#include <cstdint>
#include <string>

#include "parser/qrvparser.h"

namespace qrvParser::internal {

// True when the character class of Type holds the character c.
bool InClass(TQRVMatchType Type, unsigned char c);
// True for the types that name a character class (mtUpper and mtLower included).
bool IsKnownClass(TQRVMatchType Type);

// Group's Parse(Text, Index, Results): Group has children; for a sequence, Index is one
// of them. Text is taken as given (the group's own case rule is not applied).
bool ParseGroup(TQRVParser* Group, const std::string& Text, std::int32_t Index,
                TStringList& Results);

}  // namespace qrvParser::internal
