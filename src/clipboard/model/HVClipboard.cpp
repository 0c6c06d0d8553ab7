/*
 * Holds clipboard contents as two parallel arrays, type identifiers and dictionaries, where one
 * index names one entry. An entry whose dictionary has no "data" value is a promise: the type is
 * announced but its bytes are not there. The format setters turn text, HTML, property lists or
 * images into bytes and store them through setDataForType, which replaces an entry in place or
 * appends to both arrays; the getters look the type up and convert back. File paths, proposal
 * paths and the delivery list are kept beside the arrays and have lifetimes of their own.
 */
#include "clipboard/model/HVClipboard.h"

#include <cstring>
#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZGUID.h"
#include "foundation/ZPropertyList.h"
#include "foundation/ZRandom.h"
#include "foundation/ZString.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZImageCodec.h"

Z_CLASS_NAME_DEF(HVClipboard);

namespace {

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

ZSmartPtr<ZString> keyData() { return str("data"); }
ZSmartPtr<ZString> keyTags() { return str("tags"); }

// Writes the lowest byte first whatever the host's byte order: 40 becomes 28 00 00 00 in hex.
void putLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Decodes UTF-16 in whole units; a trailing odd byte is dropped.
void decodeUTF16(ZSmartPtr<ZString>& out, const ZData* data, bool bigEndian) {
  ZString::stringWithBytes(out, data->bytes(), static_cast<size_t>(data->length() & ~uint64_t{1}),
                           bigEndian ? kZStringEncodingUTF16BE : kZStringEncodingUTF16LE);
}

// Returns the offset of the first match at or after from, or -1. The loop bound keeps each
// comparison inside the block, so the bytes need no terminating zero.
int64_t findBytes(const uint8_t* bytes, int64_t length, int64_t from, const char* needle) {
  const int64_t n = static_cast<int64_t>(strlen(needle));
  for (int64_t i = from; i + n <= length; ++i)
    if (memcmp(bytes + i, needle, static_cast<size_t>(n)) == 0) return i;
  return -1;
}

// Reads the number in the bytes from..to, or gives -1 when they make no string. The caller must
// ensure to >= from, because a negative difference would turn into a huge size_t.
int64_t decimalBetween(const uint8_t* bytes, int64_t from, int64_t to) {
  ZSmartPtr<ZString> text;
  ZString::stringWithBytes(text, bytes + from, static_cast<size_t>(to - from), kZStringEncodingUTF8);
  // The integer reading skips only tab, line feed, carriage return and space
  // around the digits; anything else makes the value 0, as for any text that
  // is no number.
  return text ? text->longLongValue() : -1;
}

}  // namespace

void HVClipboard::create(ZSmartPtr<HVClipboard>& out) { out = new HVClipboard(); }

// The arrays exist from the start, so the other methods use them without a null check. The
// proposal list is made later, when setFileContractProposal is given paths.
HVClipboard::HVClipboard() {
  ZMutableArray::create(m_types);
  ZMutableArray::create(m_contents);
  ZMutableArray::create(m_filePaths);
  ZMutableArray::create(m_deliveryList);
}

HVClipboard::~HVClipboard() = default;

void HVClipboard::description(ZSmartPtr<ZString>& out) const {
  if (isPromise())
    ZString::stringWithCFormat(out, "HVClipboard\ntypes: %N", m_types.get());
  else
    ZString::stringWithCFormat(out, "HVClipboard\ntypes: %N\ncontents: %N", m_types.get(),
                               m_contents.get());
}

// Types and contents are emptied together, since an index must name the same entry in both. The
// proposal paths and the delivery list are left as they are.
void HVClipboard::clear() {
  m_types->removeAllObjects();
  m_contents->removeAllObjects();
  m_filePaths->removeAllObjects();
  m_dragImage = nullptr;
  m_dragImageData = nullptr;
}

// Looks at the types, so a clipboard holding only promises is not empty.
bool HVClipboard::isEmpty() const { return m_types->count() == 0; }

// One entry with a data value is enough to make this false, even if that data has zero length. A
// clipboard with no entries counts as a promise too.
bool HVClipboard::isPromise() const {
  const ZSmartPtr<ZString> data = keyData();
  for (uint64_t i = 0; i < m_contents->count(); ++i) {
    ZSmartPtr<ZObject> value;
    contentAt(static_cast<int64_t>(i))->objectForKey(value, data);
    if (value) return false;
  }
  return true;
}

void HVClipboard::setTypes(const ZArray* given) {
  // A copy first: the array may be the model's own type list.
  ZSmartPtr<ZMutableArray> types;
  if (given) ZMutableArray::arrayWithArray(types, given);
  clear();
  // A null list has cleared the clipboard and announces nothing.
  if (types == nullptr) return;
  for (uint64_t i = 0; i < types->count(); ++i) {
    auto* type = zCast<ZString>(types->objectAtIndexUnretained(i));
    if (type == nullptr) continue;
    ZSmartPtr<ZMutableDictionary> content;
    // Null data makes each type a promise. A type given twice ends up as one entry, because the
    // second call replaces the first.
    setDataForType(content, type, nullptr);
  }
}

void HVClipboard::setFromDictionary(const ZDictionary* dictionary, bool collectFiles) {
  clear();
  if (dictionary == nullptr) return;
  ZDictionaryIterator it(dictionary, true);
  ZSmartPtr<ZObject> key, value;
  while (it.nextKeyAndValue(key, value)) {
    auto* type = zCast<ZString>(key.get());
    if (type == nullptr) continue;
    // With collectFiles set, the two file types are left out of the model altogether, not even
    // kept as promises.
    if (collectFiles && (isType(type, kFiles) || isType(type, kFileURL))) continue;
    ZSmartPtr<ZMutableDictionary> content;
    if (auto* given = zCast<ZDictionary>(value.get())) {
      ZSmartPtr<ZObject> copy;
      // A mutable copy is taken so that later changes to the entry, such as clearDataForType, do
      // not reach into the given dictionary.
      given->mutableCopy(copy);
      content = copy.cast<ZMutableDictionary>();
    }
    // A value that is no dictionary announces the type as a promise.
    if (!content) ZMutableDictionary::dictionary(content);
    const int64_t index = indexOfType(type);
    if (index >= 0) {
      m_contents->replaceObjectAtIndex(static_cast<uint64_t>(index), content);
    } else {
      // The key object itself goes into the list here, while setDataForType adds a copy. The
      // content must be added right after it to keep the two arrays in step.
      m_types->addObject(const_cast<ZString*>(type));
      m_contents->addObject(content);
    }
  }
}

// A linear search by equality, not identity. Null gives -1, so the lookups built on this treat a
// null type as one that is absent.
int64_t HVClipboard::indexOfType(const ZString* type) const {
  if (type == nullptr) return -1;
  for (uint64_t i = 0; i < m_types->count(); ++i)
    if (type->isEqual(m_types->objectAtIndexUnretained(i))) return static_cast<int64_t>(i);
  return -1;
}

int64_t HVClipboard::indexOfType(const char* type) const { return indexOfType(str(type)); }

// The index must come from indexOfType or a loop over the arrays, as callers use the result
// without a null check. This relies on m_contents receiving nothing but mutable dictionaries. The
// pointer is borrowed and ends with the entry.
ZMutableDictionary* HVClipboard::contentAt(int64_t index) const {
  return zCast<ZMutableDictionary>(m_contents->objectAtIndexUnretained(static_cast<uint64_t>(index)));
}

// Starts from a fresh dictionary, so replacing an entry also drops its tags, and null data turns
// it into a promise. A replaced entry keeps its position; a new one goes to the end. The
// dictionary handed out is the stored one, so changing it changes the clipboard. The type must not
// be null.
void HVClipboard::setDataForType(ZSmartPtr<ZMutableDictionary>& out, const ZString* type,
                                 const ZData* data) {
  ZMutableDictionary::dictionary(out);
  if (data) out->setObjectForKey(const_cast<ZData*>(data), keyData());
  const int64_t index = indexOfType(type);
  if (index >= 0) {
    m_contents->replaceObjectAtIndex(static_cast<uint64_t>(index), out);
  } else {
    // The type is copied so that a mutable string changed later by the caller cannot alter the
    // list; the original serves only when no copy came back.
    ZSmartPtr<ZObject> copy;
    type->copy(copy);
    m_types->addObject(copy ? copy.get() : const_cast<ZString*>(type));
    m_contents->addObject(out);
  }
}

ZResult HVClipboard::setDataForType(const char* type, const ZData* data) {
  ZSmartPtr<ZMutableDictionary> content;
  setDataForType(content, str(type), data);
  return kZResultOK;
}

// Hands out the stored dictionary and not a copy, or null for a type that is absent.
void HVClipboard::contentForType(ZSmartPtr<ZMutableDictionary>& out, const ZString* type) const {
  const int64_t index = indexOfType(type);
  out = index >= 0 ? contentAt(index) : nullptr;
}

// Null means either that the type is absent or that it is only promised; hasType tells the two
// apart.
void HVClipboard::dataForType(ZSmartPtr<ZData>& out, const ZString* type) const {
  out = nullptr;
  const int64_t index = indexOfType(type);
  if (index < 0) return;
  ZSmartPtr<ZObject> value;
  contentAt(index)->objectForKey(value, keyData());
  out = value.cast<ZData>();
}

void HVClipboard::dataForType(ZSmartPtr<ZData>& out, const char* type) const {
  dataForType(out, str(type));
}

// Tags arrive inside the dictionaries taken over by setFromDictionary and last until
// setDataForType replaces the entry.
void HVClipboard::tagsForType(ZSmartPtr<ZArray>& out, const ZString* type) const {
  out = nullptr;
  const int64_t index = indexOfType(type);
  if (index < 0) return;
  ZSmartPtr<ZObject> value;
  contentAt(index)->objectForKey(value, keyTags());
  out = value.cast<ZArray>();
}

void HVClipboard::removeType(const ZString* type) {
  const int64_t index = indexOfType(type);
  if (index < 0) return;
  // Both arrays lose the same index; removing from only one would pair every later type with the
  // wrong content.
  m_types->removeObjectAtIndex(static_cast<uint64_t>(index));
  m_contents->removeObjectAtIndex(static_cast<uint64_t>(index));
}

// Stores empty data instead of removing the value, so the type stays announced and does not become
// a promise again. The entry's tags are kept.
void HVClipboard::clearDataForType(const ZString* type) {
  const int64_t index = indexOfType(type);
  if (index < 0) return;
  ZSmartPtr<ZMutableData> empty;
  ZMutableData::data(empty);
  contentAt(index)->setObjectForKey(empty, keyData());
}

// Counts the bytes of the data values only; promises, tags and type names add nothing.
uint64_t HVClipboard::totalDataSize() const {
  uint64_t total = 0;
  const ZSmartPtr<ZString> data = keyData();
  for (uint64_t i = 0; i < m_contents->count(); ++i) {
    ZSmartPtr<ZObject> value;
    contentAt(static_cast<int64_t>(i))->objectForKey(value, data);
    if (auto* d = zCast<ZData>(value.get())) total += d->length();
  }
  return total;
}

void HVClipboard::typeWithLargestData(ZSmartPtr<ZString>& out) const {
  out = nullptr;
  uint64_t largest = 0;
  const ZSmartPtr<ZString> data = keyData();
  for (uint64_t i = 0; i < m_contents->count(); ++i) {
    ZSmartPtr<ZObject> value;
    contentAt(static_cast<int64_t>(i))->objectForKey(value, data);
    auto* d = zCast<ZData>(value.get());
    // The strict comparison from 0 passes over promises and empty data, and the first of equals
    // wins: lengths 3, 7, 7 choose the second type. With no bytes anywhere the result stays null.
    if (d && d->length() > largest) {
      largest = d->length();
      out = zCast<ZString>(m_types->objectAtIndexUnretained(i));
    }
  }
}

// Draws names until one is not in the list. Each number is padded to at least four hex digits, so
// 1, 171 and 4096 give "dyn.hv-000100ab1000". The name is not reserved; the caller has to add it.
void HVClipboard::makeDynamicType(ZSmartPtr<ZString>& out) const {
  do {
    const int a = randomNumber(), b = randomNumber(), c = randomNumber();
    ZString::stringWithCFormat(out, "dyn.hv-%4.4x%4.4x%4.4x", a, b, c);
  } while (indexOfType(out) >= 0);
}

// Stores the same text in three encodings so that a reader can take the one it knows. Null text,
// or an encoding that yields no data, leaves that type as a promise. The external form is
// big-endian, which is what text() assumes without a byte order mark.
void HVClipboard::setText(const ZString* text) {
  const char* types[3] = {kUTF8Text, kUTF16ExternalText, kUTF16Text};
  const ZStringEncoding encodings[3] = {kZStringEncodingUTF8, kZStringEncodingUTF16BE,
                                        kZStringEncodingUTF16LE};
  for (int i = 0; i < 3; ++i) {
    ZSmartPtr<ZData> data;
    if (text) text->dataUsingEncoding(data, encodings[i]);
    ignoreResult(setDataForType(types[i], data), "the clipboard only refuses a null type");
  }
}

void HVClipboard::setRTF(const ZString* rtf) {
  ZSmartPtr<ZData> data;
  if (rtf) {
    rtf->dataUsingEncoding(data, kZStringEncodingUTF8);
    // Text that cannot be encoded leaves an existing RTF entry untouched, whereas null text
    // replaces it by a promise.
    if (!data) return;
  }
  ignoreResult(setDataForType(kRTF, data), "the clipboard only refuses a null type");
}

// Like the setters that follow, this stores the bytes without looking at their format, and null
// data announces the type as a promise.
void HVClipboard::setRTFData(const ZData* data) {
  ignoreResult(setDataForType(kRTF, data), "the clipboard only refuses a null type");
}
void HVClipboard::setHTML(const ZData* data) {
  ignoreResult(setDataForType(kHTML, data), "the clipboard only refuses a null type");
}
void HVClipboard::setPNG(const ZData* data) {
  ignoreResult(setDataForType(kPNG, data), "the clipboard only refuses a null type");
}
void HVClipboard::setJPEG(const ZData* data) {
  ignoreResult(setDataForType(kJPEG, data), "the clipboard only refuses a null type");
}
void HVClipboard::setGIF(const ZData* data) {
  ignoreResult(setDataForType(kGIF, data), "the clipboard only refuses a null type");
}
void HVClipboard::setTIFF(const ZData* data) {
  ignoreResult(setDataForType(kTIFF, data), "the clipboard only refuses a null type");
}
void HVClipboard::setBMP(const ZData* data) {
  ignoreResult(setDataForType(kBMP, data), "the clipboard only refuses a null type");
}
void HVClipboard::setDIB(const ZData* data) {
  ignoreResult(setDataForType(kDIB, data), "the clipboard only refuses a null type");
}
void HVClipboard::setDIBV5(const ZData* data) {
  ignoreResult(setDataForType(kDIBV5, data), "the clipboard only refuses a null type");
}
void HVClipboard::setFileContract(const ZData* data) {
  ignoreResult(setDataForType(kFileContract, data), "the clipboard only refuses a null type");
}

// Takes the HTML out of a block whose text header gives byte offsets. After "Version:0.9" and CR
// LF, "StartHTML:" lies at 13 and its number begins at 23; with ten digits and CR LF, "EndHTML:"
// lies at 35 and its number begins at 43. The names must come in this order. Each failure returns
// before anything is stored, so an existing HTML entry survives.
ZResult HVClipboard::setCFHTML(const ZData* data) {
  if (data == nullptr) return kZResultFail;
  const uint8_t* bytes = data->bytes();
  const int64_t length = static_cast<int64_t>(data->length());
  const int64_t startHTML = findBytes(bytes, length, 0, "StartHTML:");
  if (startHTML < 0) return kZResultFail;
  const int64_t endHTML = findBytes(bytes, length, startHTML + 1, "EndHTML:");
  if (endHTML < 0) return kZResultFail;
  // Only the position of this name is used, as the end of the EndHTML number; its own value is not
  // read. It cannot begin inside "EndHTML:", which has no S, so the second number's range is never
  // negative.
  const int64_t startFragment = findBytes(bytes, length, endHTML + 1, "StartFragment:");
  if (startFragment < 0) return kZResultFail;
  if (endHTML < startHTML + 10) return kZResultFail;  // the names overlap
  const int64_t from = decimalBetween(bytes, startHTML + 10, endHTML);
  const int64_t to = decimalBetween(bytes, endHTML + 8, startFragment);
  // Offsets come from the peer: both must lie within the block, in order.
  if (from < 0 || to < from || to > length) return kZResultFail;
  // The string is made only to reject bytes that are not UTF-8; what is stored below comes from
  // the block itself.
  ZSmartPtr<ZString> html;
  ZString::stringWithBytes(html, bytes + from, static_cast<size_t>(to - from), kZStringEncodingUTF8);
  if (!html) return kZResultFail;
  // The result begins with the UTF-8 byte order mark, for which the reserve adds 3 bytes. Dropping
  // carriage returns only shortens the text, so that size is enough.
  std::string out = "\xEF\xBB\xBF";
  out.reserve(static_cast<size_t>(to - from) + 3);
  for (int64_t i = from; i < to; ++i) {
    // Only a CR directly before an LF is dropped: "a", CR, LF, "b", CR, "c" keeps its second CR.
    // The bound on i + 1 stops the look ahead at the end of the HTML, so a CR in last place stays.
    if (bytes[i] == '\r' && i + 1 < to && bytes[i + 1] == '\n') continue;
    out.push_back(static_cast<char>(bytes[i]));
  }
  ZSmartPtr<ZData> stored;
  ZData::dataWithBytes(stored, out.data(), out.size());
  setHTML(stored);
  return kZResultOK;
}

// Makes the proposal the clipboard's only type, with the paths as a binary property list. A null
// list announces it as a promise and an empty one fails. The list is serialized before the arrays
// are emptied, so on failure the entries stay, though m_proposalPaths has already changed.
ZResult HVClipboard::setFileContractProposal(const ZArray* given) {
  // Kept alive here: the array may be the model's own proposal list.
  const ZSmartPtr<ZArray> paths(const_cast<ZArray*>(given));
  m_proposalPaths = nullptr;
  if (paths) ZMutableArray::arrayWithArray(m_proposalPaths, paths);
  ZSmartPtr<ZMutableData> plist;
  if (paths) {
    if (paths->count() == 0) return kZResultFail;
    ZPropertyList::binaryData(plist, paths);
    if (!plist) return kZResultFail;
  }
  // Empties the two arrays directly because clear() would also drop the file paths and the drag
  // image.
  m_types->removeAllObjects();
  m_contents->removeAllObjects();
  ignoreResult(setDataForType(kFileContractProposal, plist),
               "the clipboard only refuses a null type");
  return kZResultOK;
}

void HVClipboard::setFilePaths(const ZArray* given) {
  // A copy first: the array may be the model's own file list.
  ZSmartPtr<ZMutableArray> paths;
  if (given) ZMutableArray::arrayWithArray(paths, given);
  m_filePaths->removeAllObjects();
  if (paths == nullptr) return;
  for (uint64_t i = 0; i < paths->count(); ++i) {
    auto* path = zCast<ZString>(paths->objectAtIndexUnretained(i));
    if (path == nullptr) continue;
    m_filePaths->addObject(path);
    ZSmartPtr<ZData> bytes;
    path->dataUsingEncoding(bytes, kZStringEncodingUTF8);
    // There is one entry per type, so each path replaces the bytes of the one before: for /a and
    // /b the entry ends with /b, while m_filePaths keeps both.
    ignoreResult(setDataForType(kFileURL, bytes), "the clipboard only refuses a null type");
  }
}

// Tries UTF-8, then external UTF-16, then plain UTF-16. The first type that has data decides, with
// no further attempt if its decoding gives nothing; promised types are passed over.
void HVClipboard::text(ZSmartPtr<ZString>& out) const {
  out = nullptr;
  ZSmartPtr<ZData> data;
  dataForType(data, kUTF8Text);
  if (data) {
    ZString::stringWithData(out, data, kZStringEncodingUTF8);
    return;
  }
  dataForType(data, kUTF16ExternalText);
  if (data) {
    // FF FE at the start means little-endian, and anything else is read as big-endian. So FF FE 41
    // 00 is read low byte first, and 00 41 without a mark gives "A".
    const bool littleEndian =
        data->length() >= 2 && data->bytes()[0] == 0xFF && data->bytes()[1] == 0xFE;
    decodeUTF16(out, data, !littleEndian);
    return;
  }
  dataForType(data, kUTF16Text);
  if (data) decodeUTF16(out, data, false);
}

void HVClipboard::rtfText(ZSmartPtr<ZString>& out) const {
  out = nullptr;
  ZSmartPtr<ZData> data;
  dataForType(data, kRTF);
  if (data) ZString::stringWithData(out, data, kZStringEncodingUTF8);
}

void HVClipboard::htmlData(ZSmartPtr<ZData>& out) const { dataForType(out, kHTML); }
void HVClipboard::pngData(ZSmartPtr<ZData>& out) const { dataForType(out, kPNG); }
void HVClipboard::jpegData(ZSmartPtr<ZData>& out) const { dataForType(out, kJPEG); }
void HVClipboard::gifData(ZSmartPtr<ZData>& out) const { dataForType(out, kGIF); }
void HVClipboard::tiffData(ZSmartPtr<ZData>& out) const { dataForType(out, kTIFF); }
void HVClipboard::bmpData(ZSmartPtr<ZData>& out) const { dataForType(out, kBMP); }

// Builds a missing DIB from another image and stores it, which is why this getter is not const: a
// successful call adds kDIB to the types or fills its promise. When no image is there or decoding
// fails, the result is null and the clipboard is unchanged.
void HVClipboard::dibData(ZSmartPtr<ZData>& out) {
  dataForType(out, kDIB);
  if (out) return;
  ZSmartPtr<ZData> image;
  // The first type with data is the one decoded; a later one is not tried if that fails.
  for (const char* type : {kPNG, kTIFF, kJPEG}) {
    dataForType(image, type);
    if (image) break;
  }
  if (!image) return;
  ZSmartPtr<ZBitmapGeneric> bitmap;
  ZBitmapGeneric::create(bitmap, kZBitmapFormatBGRA32);
  if (ZImageDecoder::decodeWithAny(image, bitmap) < 0 || bitmap->pixels() == nullptr) return;
  const ZIntSize size = bitmap->size();
  // Decoders cap the pixel count, so the DIB's size fits easily.
  const uint64_t rowLength = static_cast<uint64_t>(size.width) * 4;
  ZSmartPtr<ZMutableData> dib;
  // A 40-byte header followed by the pixels. Rows of 4-byte pixels already end on the 4-byte
  // boundary a DIB requires, so no padding is added: 2 by 3 pixels take 40 + 8 * 3 = 64 bytes.
  ZMutableData::dataWithLength(dib, 40 + rowLength * static_cast<uint64_t>(size.height));
  uint8_t* p = dib->mutableBytes();
  memset(p, 0, 40);
  putLE32(p, 40);
  putLE32(p + 4, static_cast<uint32_t>(size.width));
  // A positive height tells readers that the rows run from bottom to top, so it must agree with
  // the flipped copy below.
  putLE32(p + 8, static_cast<uint32_t>(size.height));
  // Planes and bit depth are 16-bit fields. The low byte is enough, because the header was zeroed;
  // the zeros left in the compression field mean uncompressed pixels.
  p[12] = 1;   // planes
  p[14] = 32;  // bits per pixel
  // With a height of 3, the source rows are written in the order 2, 1, 0. Copying row by row also
  // makes no assumption about how the bitmap spaces its rows.
  for (int64_t y = 0; y < size.height; ++y)
    memcpy(p + 40 + static_cast<uint64_t>(y) * rowLength,
           bitmap->rowPointer(size.height - 1 - y), rowLength);
  setDIB(dib);
  out = dib.get();
}

void HVClipboard::urlString(ZSmartPtr<ZString>& out) const {
  out = nullptr;
  ZSmartPtr<ZData> data;
  dataForType(data, kURL);
  if (data) ZString::stringWithData(out, data, kZStringEncodingUTF8);
}

// Gives null when the type has no data or when the property list's top object is not a dictionary.
void HVClipboard::fileContract(ZSmartPtr<ZDictionary>& out) const {
  out = nullptr;
  ZSmartPtr<ZData> data;
  dataForType(data, kFileContract);
  if (!data) return;
  ZSmartPtr<ZObject> top;
  ZPropertyList::objectFromBinaryData(top, data);
  out = top.cast<ZDictionary>();
}

// Reads like fileContract(), but the top object must be an array.
void HVClipboard::fileItems(ZSmartPtr<ZArray>& out) const {
  out = nullptr;
  ZSmartPtr<ZData> data;
  dataForType(data, kFiles);
  if (!data) return;
  ZSmartPtr<ZObject> top;
  ZPropertyList::objectFromBinaryData(top, data);
  out = top.cast<ZArray>();
}

bool HVClipboard::hasType(const char* type) const { return indexOfType(type) >= 0; }

// Promised types count as well, so this can be true while text() still gives null.
bool HVClipboard::hasText() const {
  return hasType(kUTF8Text) || hasType(kUTF16ExternalText) || hasType(kUTF16Text);
}

bool HVClipboard::isType(const ZString* type, const char* identifier) {
  return type != nullptr && type->compareCString(identifier, kZStringEncodingUTF8) == 0;
}

// The same three types as in setText, text() and hasText; a new text type has to be added to all
// four.
bool HVClipboard::isTextType(const ZString* type) {
  return isType(type, kUTF8Text) || isType(type, kUTF16ExternalText) || isType(type, kUTF16Text);
}

// Keeps a copy of the list. Null gives an empty list and not a null one, because markDeliveredTo
// appends without a check.
void HVClipboard::setDeliveryList(const ZArray* guids) {
  if (guids)
    ZMutableArray::arrayWithArray(m_deliveryList, guids);
  else
    ZMutableArray::create(m_deliveryList);
}

// True only when the GUID is new to the list, so a caller can act on the first delivery alone.
// Null and repeated GUIDs change nothing.
bool HVClipboard::markDeliveredTo(ZGUID* guid) {
  if (guid == nullptr || isDeliveredTo(guid)) return false;
  m_deliveryList->addObject(guid);
  return true;
}

bool HVClipboard::isDeliveredTo(const ZGUID* guid) const {
  return guid != nullptr && m_deliveryList->containsObject(guid);
}

void HVClipboard::deliveryListString(ZSmartPtr<ZString>& out, const ZArray* guids) {
  ZSmartPtr<ZMutableString> text;
  ZMutableString::create(text);
  for (uint64_t i = 0; guids && i < guids->count(); ++i) {
    auto* guid = zCast<ZGUID>(guids->objectAtIndexUnretained(i));
    if (guid == nullptr) continue;
    ZSmartPtr<ZString> value;
    guid->stringValue(value);
    // Testing the text's length rather than the index avoids a leading line feed when the first
    // objects are not GUIDs and were skipped. A null or empty list gives an empty string.
    if (text->length() > 0) text->appendUTF8String("\n");
    text->appendString(value);
  }
  out = text.get();
}

// The reverse of deliveryListString. Lines that give no GUID are dropped, order and duplicates are
// kept, and null or empty text yields an empty array, never null.
void HVClipboard::deliveryListFromString(ZSmartPtr<ZMutableArray>& out, const ZString* text) {
  ZMutableArray::create(out);
  if (text == nullptr || text->length() == 0) return;
  ZSmartPtr<ZArray> lines;
  text->componentsSeparatedByString(lines, str("\n"));
  for (uint64_t i = 0; lines && i < lines->count(); ++i) {
    auto* line = zCast<ZString>(lines->objectAtIndexUnretained(i));
    ZSmartPtr<ZGUID> guid;
    if (line) ZGUID::guidWithString(guid, line);
    if (guid) out->addObject(guid);
  }
}
