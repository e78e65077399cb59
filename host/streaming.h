// Streaming of published properties in text form (the host's form-file text):
//
//   object Tablewright1: TQRVTablewright
//     TableLevel = 0
//     BeforeParsing = Form1BeforeParsing
//     UseUniqueIndexes = True
//   end
//
// One "Name = value" line per written property, in declaration order (see
// IsPropWritten); an event is written as its handler's method name.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "host/typinfo.h"

namespace host {

// Binds a method name read from a stream to a handler. Returns an unassigned event when
// the reader's root has no such method.
using TMethodResolver = std::function<TNotifyEvent(const std::string& MethodName)>;
// Finds the class reference of a class name read from a stream, nullptr when unknown.
using TClassFinder = std::function<const TComponentClass*(const std::string& ClassName)>;

// The object block of Instance, an instance of Class. An unnamed component is written as
// "object <ClassName>". Throws EWriteError when an assigned handler has no method name
// (it could not be bound back).
std::string WriteComponent(const TComponent& Instance, const TComponentClass& Class);

// Reads one object block: creates the component of the class named in the block
// (through FindClass), owned by AOwner, gives it the block's name and sets each property
// read; events are bound through Resolve, keeping the method name read. Properties not
// in the block keep the values the component was created with. On any fault the new
// component is freed and EReadError is thrown naming the line and the fault.
TComponent* ReadComponent(std::string_view Text, const TClassFinder& FindClass,
                          TComponent& AOwner, const TMethodResolver& Resolve);

}  // namespace host
