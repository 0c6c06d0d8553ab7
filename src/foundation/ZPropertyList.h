// Property lists: trees of strings, numbers, dates, data, arrays, sets and
// dictionaries stored as "bplist00" binary property lists (here, with the
// reader) or as XML property lists (the services library defines the XML
// entry points below, in ZPropertyListXMLReader.cpp).
//
// Hostile input: the binary reader checks every offset, count and object
// reference against the data, rejects reference cycles and limits nesting to
// kZPropertyListMaxDepth. Leaves are shared, containers are built anew for
// each reference; every reference followed, a shared item's included, and
// every byte copied into a leaf counts against a budget of 8 per byte of
// input, so the work and the tree it answers stay in proportion to the input.
//
// Threading: every entry point works on its own state; any thread.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZData;
class ZMutableData;
class ZString;

constexpr int32_t kZPropertyListMaxDepth = 512;
// Objects a binary property list may declare.
constexpr uint64_t kZPropertyListMaxObjects = uint64_t{1} << 24;

class ZPropertyList {
 public:
  // The top object of a binary property list, or null when the bytes are
  // not a well-formed one.
  static void readBinary(ZSmartPtr<ZObject>& out, const void* bytes, uint64_t length);
  static void objectFromBinaryData(ZSmartPtr<ZObject>& out, const ZData* data);
  // The object written as a binary property list, or null when the tree
  // holds an object of a class property lists cannot hold.
  static void binaryData(ZSmartPtr<ZMutableData>& out, const ZObject* object);
  // Appends the binary property list of the object to data.
  static ZResult writeBinaryToData(const ZObject* object, ZMutableData* data);

  // XML property lists (defined by the services library).
  static void objectFromXMLData(ZSmartPtr<ZObject>& out, const ZData* data);
  static void XMLData(ZSmartPtr<ZData>& out, const ZObject* object);
  // XMLData of the object written to the file through the shared file
  // manager (atomically): its result, or kZResultFail when the tree has no
  // XML form.
  static ZResult writeXMLToFile(const ZObject* object, const ZString* path);
};
