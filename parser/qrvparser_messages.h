// Every message text of the unit qrvParser, one function per message.
#pragma once

#include <string>

namespace qrvParser::messages {

// A match was found but no division of the text leads to it: a fault of the matcher.
inline std::string InconsistentMatch() {
  return "qrvParser: internal error: the matched text has no division";
}

}  // namespace qrvParser::messages
