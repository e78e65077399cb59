// Unit qrvTablewright: the class reference of TQRVTablewright with its published
// properties, for the host's palette and streaming.
#pragma once

#include "host/typinfo.h"

namespace qrvTablewright {

// TQRVTablewright's class reference. Published properties, in this order:
// TableLevel (Integer), BeforeParsing, AfterParsing (TNotifyEvent), UseUniqueIndexes
// (Boolean). All are stored; TableLevel and UseUniqueIndexes declare no default, so
// streaming always writes them; the events are written when a handler is assigned.
// The factory creates an instance owned by the given owner.
const host::TComponentClass& TQRVTablewrightClass();

}  // namespace qrvTablewright
