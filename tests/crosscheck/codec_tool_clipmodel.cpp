// codec_tool mode over the clipboard content model (see
// clipmodel_crosscheck.py).
//
//   codec_tool clipmodel   a program in, one operation a line, arguments
//                          separated by spaces; bytes and texts are hex ("-"
//                          for null, "_" for empty); texts are UTF-16LE units
//                          so lone surrogates pass. Queries answer one line.
//
// Operations on the one model: new, clear, settext T, setrtf T, set TYPE D,
// remove TYPE, cleardata TYPE, settypes TYPE..., cfhtml D (rc), filepaths
// [-|P...] (UTF-8 paths), proposal [-|f:P|d:P...] (rc), fromdict FLAG
// TYPE=D|TYPE=-|TYPE=! (a dictionary without data; "!" a non-dictionary), fit
// LIMIT. Queries: dump, text, rtftext, url, dib, total, largest, dyn,
// contract, items, istype TYPE. Delivery list: mark G, isdel G, dlstr [-|G...]
// (G sixteen bytes), dlfrom S (UTF-16LE).
#include <cinttypes>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "clipboard/model/HVClipboard.h"
#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZGUID.h"
#include "foundation/ZNumber.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"
#include "ToolBytes.h"

namespace {

// Two digits per byte, high nibble first, so the bytes 0a ff give "0aff". No bytes give "_" rather
// than nothing, which keeps an empty value visible as a word of its own in the space-separated
// answers and apart from a null.
std::string hex(const void* bytes, uint64_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (uint64_t i = 0; i < length; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out.empty() ? "_" : out;
}

// The "_" passed here is the same mark hex() writes for empty, so an answer can be fed back as an
// argument.
std::string unhex(const std::string& s) { return crosscheck::bytesFromHex(s, "_"); }

// For "-" the pointer is left as it came in, so callers pass a fresh one to get null. That keeps
// "no data" apart from data of length zero.
void dataOf(ZSmartPtr<ZData>& out, const std::string& arg) {
  if (arg == "-") return;
  const std::string b = unhex(arg);
  ZData::dataWithBytes(out, b.data(), b.size());
}

// The same "-" rule as dataOf(). The bytes are handed over as UTF-16LE, low byte first, so 4100 is
// the one unit U+0041.
void textOf(ZSmartPtr<ZString>& out, const std::string& arg) {
  if (arg == "-") return;
  const std::string b = unhex(arg);
  ZString::stringWithBytes(out, b.data(), b.size(), kZStringEncodingUTF16LE);
}

// Copies the UTF-16 units out and writes each low byte first, whatever the host's byte order.
// Going through UTF-8 instead could not carry a lone surrogate. The text "A" gives "4100", an
// empty text "_" and a null one "null".
std::string textHex(const ZString* s) {
  if (!s) return "null";
  std::u16string units(s->length(), u'\0');
  if (!units.empty()) s->getCharacters(units.data(), 0, units.size());
  std::string b;
  for (char16_t u : units) {
    b.push_back(static_cast<char>(u & 0xFF));
    b.push_back(static_cast<char>(u >> 8));
  }
  return hex(b.data(), b.size());
}

std::string dataHex(const ZData* d) { return d ? hex(d->bytes(), d->length()) : "null"; }

void typeOf(ZSmartPtr<ZString>& out, const std::string& name) {
  ZString::stringWithUTF8String(out, name.c_str());
}

// The constructor receives a bare pointer without a length, so the size is checked first. With
// anything but sixteen bytes the pointer stays as it was, which for the fresh ones used below
// means null.
void guidOf(ZSmartPtr<ZGUID>& out, const std::string& arg) {
  const std::string b = unhex(arg);
  if (b.size() != 16) return;
  out = new ZGUID(reinterpret_cast<const uint8_t*>(b.data()));
}

// The path list items: f:P a path string, d:P a folder dictionary.
void pathList(ZSmartPtr<ZMutableArray>& out, const std::vector<std::string>& args, size_t from) {
  // The list is created even when no items follow, so an operation without arguments passes an
  // empty list. A null list is the caller's case: it skips this function for "-".
  ZMutableArray::create(out);
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    // With position 0, rfind can match only at the start, so this is a prefix test.
    const bool dir = a.rfind("d:", 0) == 0;
    ZSmartPtr<ZString> path;
    // Both prefixes are two characters long, so "f:2f61" leaves 2f61, the path "/a". An item
    // without a prefix is decoded whole and treated as a path string. A hex digit is never a
    // colon, so the forms cannot be confused.
    const std::string b = unhex(dir || a.rfind("f:", 0) == 0 ? a.substr(2) : a);
    ZString::stringWithStdString(path, b);
    if (!dir) {
      out->addObject(path.get());
      continue;
    }
    ZSmartPtr<ZMutableDictionary> d;
    ZMutableDictionary::createEmpty(d);
    ZSmartPtr<ZString> key;
    typeOf(key, "path");
    d->setObjectForKey(path.get(), key.get());
    typeOf(key, "is_dir");
    d->setBoolForKey(true, key.get());
    out->addObject(d.get());
  }
}

// Prints what pathList() builds: "s" and the text for a string, "d" and the path for a dictionary,
// with "+" added when is_dir is true. Paths go in as UTF-8 but come out as UTF-16LE, so f:2f61 is
// answered as s2f006100.
std::string stringItem(ZObject* o) {
  if (auto* s = zCast<ZString>(o)) return "s" + textHex(s);
  if (auto* d = zCast<ZDictionary>(o)) {
    ZSmartPtr<ZString> key;
    typeOf(key, "path");
    ZSmartPtr<ZString> path;
    d->objectForKeyAs(path, key.get());
    typeOf(key, "is_dir");
    ZSmartPtr<ZNumber> flag;
    d->objectForKeyAs(flag, key.get());
    return "d" + textHex(path.get()) + (flag && flag->boolValue() ? "+" : "");
  }
  return "?";
}

// Appends the model's state as four lines: types, flags, files and proposal. The items of a line
// keep the order of the model's own lists, so a change of order shows in the answer.
void dump(HVClipboard& cb, std::string& out) {
  ZMutableArray* types = cb.types();
  out += "types";
  for (uint64_t i = 0; i < types->count(); ++i) {
    auto* t = zCast<ZString>(types->objectAtIndexUnretained(i));
    ZSmartPtr<ZMutableDictionary> content;
    cb.contentForType(content, t);
    ZSmartPtr<ZData> d;
    cb.dataForType(d, t);
    // Three states are kept apart for each listed type: "missing" when it has no content
    // dictionary, "-" when it has one without data, and hex when data is there, with "_" for data
    // of length zero.
    out += " " + std::string(t ? t->stdString() : "?") + "=" +
           (!content ? "missing" : d ? hex(d->bytes(), d->length()) : "-");
  }
  // The fifteen answers run together without separators, so a reader knows each only by its
  // position. Adding or moving one shifts those after it and has to be matched by whatever reads
  // the line.
  out += "\nflags " + std::to_string(cb.isEmpty()) + std::to_string(cb.isPromise()) +
         std::to_string(cb.hasText()) + std::to_string(cb.hasRTF()) +
         std::to_string(cb.hasHTML()) + std::to_string(cb.hasPNG()) +
         std::to_string(cb.hasJPEG()) + std::to_string(cb.hasGIF()) +
         std::to_string(cb.hasTIFF()) + std::to_string(cb.hasDIB()) +
         std::to_string(cb.hasDIBV5()) + std::to_string(cb.hasURL()) +
         std::to_string(cb.hasFileContract()) + std::to_string(cb.hasFiles()) +
         std::to_string(cb.hasFileURL()) + "\nfiles";
  for (uint64_t i = 0; i < cb.filePaths()->count(); ++i)
    out += " " + stringItem(cb.filePaths()->objectAtIndexUnretained(i));
  out += "\nproposal";
  // A null proposal prints "null" while an empty list prints nothing after the word, so the two
  // remain distinct.
  if (!cb.proposalPaths()) {
    out += " null";
  } else {
    for (uint64_t i = 0; i < cb.proposalPaths()->count(); ++i)
      out += " " + stringItem(cb.proposalPaths()->objectAtIndexUnretained(i));
  }
  out += "\n";
}

}  // namespace

// Runs the program line by line against one model that lives across the lines, so each operation
// sees the effects of the earlier ones. Most setters write nothing; cfhtml and proposal report
// their result code and mark its answer. The function itself returns OK however the operations
// end, so failures are visible only in the text.
ZResult clipModelProgram(const std::string& in, std::string& out) {
  ZSmartPtr<HVClipboard> cb;
  HVClipboard::create(cb);
  std::istringstream lines(in);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream w(line);
    std::vector<std::string> a;
    for (std::string word; w >> word;) a.push_back(word);
    if (a.empty()) continue;
    const std::string& op = a[0];
    // Missing arguments become empty strings, so the branches can read arg1 and arg2 without
    // checking the word count.
    const std::string arg1 = a.size() > 1 ? a[1] : "";
    const std::string arg2 = a.size() > 2 ? a[2] : "";
    ZSmartPtr<ZString> type;
    typeOf(type, arg1);
    if (op == "new") {
      // Replaces the model with a new object, whereas clear works on the existing one.
      HVClipboard::create(cb);
    } else if (op == "clear") {
      cb->clear();
    } else if (op == "settext" || op == "setrtf") {
      ZSmartPtr<ZString> s;
      textOf(s, arg1);
      op == "settext" ? cb->setText(s.get()) : cb->setRTF(s.get());
    } else if (op == "set") {
      ZSmartPtr<ZData> d;
      dataOf(d, arg2);
      ZSmartPtr<ZMutableDictionary> content;
      cb->setDataForType(content, type.get(), d.get());
    } else if (op == "remove") {
      cb->removeType(type.get());
    } else if (op == "cleardata") {
      cb->clearDataForType(type.get());
    } else if (op == "settypes") {
      ZSmartPtr<ZMutableArray> list;
      ZMutableArray::create(list);
      for (size_t i = 1; i < a.size(); ++i) {
        ZSmartPtr<ZString> t;
        typeOf(t, a[i]);
        list->addObject(t.get());
      }
      cb->setTypes(list.get());
    } else if (op == "cfhtml") {
      ZSmartPtr<ZData> d;
      dataOf(d, arg1);
      out += "rc " + std::to_string(static_cast<int>(cb->setCFHTML(d.get()))) + "\n";
    } else if (op == "filepaths" || op == "proposal") {
      ZSmartPtr<ZMutableArray> list;
      // Index 1 skips the operation's own word. For "-" the list stays null and is passed on that
      // way.
      if (arg1 != "-") pathList(list, a, 1);
      if (op == "filepaths") {
        cb->setFilePaths(list.get());
      } else {
        out += "rc " +
               std::to_string(static_cast<int>(cb->setFileContractProposal(list.get()))) +
               "\n";
      }
    } else if (op == "fromdict") {
      ZSmartPtr<ZMutableDictionary> dict;
      // Builds a dictionary from type names to content dictionaries, each holding its bytes under
      // "data". FLAG decides how it is passed: "-" sends null in place of the dictionary, "1"
      // sends true, and any other word sends false.
      ZMutableDictionary::createEmpty(dict);
      ZSmartPtr<ZString> dataKey;
      typeOf(dataKey, "data");
      for (size_t i = 2; i < a.size(); ++i) {
        // The split is at the first '=', so a type name cannot contain one. An item such as a=4100
        // becomes type "a" with two bytes of data.
        const size_t eq = a[i].find('=');
        ZSmartPtr<ZString> t;
        typeOf(t, a[i].substr(0, eq));
        const std::string v = a[i].substr(eq + 1);
        if (v == "!") {
          // Stores the name string itself as the value, which puts a non-dictionary where the
          // model expects a content dictionary.
          dict->setObjectForKey(t.get(), t.get());
          continue;
        }
        ZSmartPtr<ZMutableDictionary> content;
        ZMutableDictionary::createEmpty(content);
        ZSmartPtr<ZData> d;
        dataOf(d, v);
        // For "-" the content dictionary is still added but has no "data" key, which differs from
        // "_", where the key holds empty data.
        if (d) content->setObjectForKey(d.get(), dataKey.get());
        dict->setObjectForKey(content.get(), t.get());
      }
      cb->setFromDictionary(arg1 == "-" ? nullptr : dict.get(), arg1 == "1");
    } else if (op == "fit") {
      const uint64_t limit = std::stoull(arg1);
      // Drops the largest data first until the total fits. With sizes 5, 3 and 1 and a limit of 4,
      // clearing the 5 leaves 4 and the loop ends, provided a cleared type no longer counts. The
      // guard ends the loop after 10000 rounds should clearing fail to lower the total.
      for (int guard = 0; cb->totalDataSize() > limit && guard < 10000; ++guard) {
        ZSmartPtr<ZString> t;
        cb->typeWithLargestData(t);
        // No largest type means nothing is left to clear, so the loop stops even if the total is
        // still above the limit.
        if (!t) break;
        cb->clearDataForType(t.get());
      }
    } else if (op == "dump") {
      dump(*cb, out);
    } else if (op == "text" || op == "rtftext" || op == "url") {
      ZSmartPtr<ZString> s;
      op == "text" ? cb->text(s) : op == "rtftext" ? cb->rtfText(s) : cb->urlString(s);
      out += op + " " + textHex(s.get()) + "\n";
    } else if (op == "dib") {
      ZSmartPtr<ZData> d;
      cb->dibData(d);
      out += "dib " + dataHex(d.get()) + "\n";
    } else if (op == "total") {
      out += "total " + std::to_string(cb->totalDataSize()) + "\n";
    } else if (op == "largest") {
      ZSmartPtr<ZString> t;
      cb->typeWithLargestData(t);
      out += "largest " + std::string(t ? t->stdString() : "null") + "\n";
    } else if (op == "dyn") {
      ZSmartPtr<ZString> t;
      cb->makeDynamicType(t);
      out += "dyn " + std::string(t ? t->stdString() : "null") + "\n";
    } else if (op == "contract") {
      ZSmartPtr<ZDictionary> d;
      cb->fileContract(d);
      // Only the number of entries is printed. An empty contract gives 0 and an absent one "null".
      out += "contract " + std::string(d ? std::to_string(d->count()) : "null") + "\n";
    } else if (op == "items") {
      ZSmartPtr<ZArray> items;
      cb->fileItems(items);
      out += "items " + std::string(items ? std::to_string(items->count()) : "null") + "\n";
    } else if (op == "istype") {
      // Eleven answers about the name alone, independent of the model's contents. The order is not
      // that of the dump flags: BMP is added, GIF is absent and TIFF follows the two DIB tests.
      out += "istype " + std::to_string(HVClipboard::isTextType(type.get())) +
             std::to_string(HVClipboard::isRTFType(type.get())) +
             std::to_string(HVClipboard::isHTMLType(type.get())) +
             std::to_string(HVClipboard::isPNGType(type.get())) +
             std::to_string(HVClipboard::isJPEGType(type.get())) +
             std::to_string(HVClipboard::isBMPType(type.get())) +
             std::to_string(HVClipboard::isDIBType(type.get())) +
             std::to_string(HVClipboard::isDIBV5Type(type.get())) +
             std::to_string(HVClipboard::isTIFFType(type.get())) +
             std::to_string(HVClipboard::isFilesType(type.get())) +
             std::to_string(HVClipboard::isFileURLType(type.get())) + "\n";
    } else if (op == "mark" || op == "isdel") {
      ZSmartPtr<ZGUID> g;
      guidOf(g, arg1);
      const bool r = op == "mark" ? cb->markDeliveredTo(g.get()) : cb->isDeliveredTo(g.get());
      out += op + " " + std::to_string(r) + "\n";
    } else if (op == "dlstr") {
      ZSmartPtr<ZMutableArray> list;
      // "-" keeps the list null, while the bare operation passes an empty list.
      if (arg1 != "-") {
        ZMutableArray::create(list);
        for (size_t i = 1; i < a.size(); ++i) {
          ZSmartPtr<ZGUID> g;
          guidOf(g, a[i]);
          list->addObject(g.get());
        }
      }
      ZSmartPtr<ZString> s;
      HVClipboard::deliveryListString(s, list.get());
      out += "dlstr " + textHex(s.get()) + "\n";
    } else if (op == "dlfrom") {
      ZSmartPtr<ZString> s;
      textOf(s, arg1);
      ZSmartPtr<ZMutableArray> list;
      HVClipboard::deliveryListFromString(list, s.get());
      out += "dlfrom";
      // The test of the list skips the loop for null, which is then answered "dlfrom null". An
      // empty list gives just "dlfrom".
      for (uint64_t i = 0; list && i < list->count(); ++i) {
        auto* g = zCast<ZGUID>(list->objectAtIndexUnretained(i));
        // All sixteen bytes are written in the form guidOf() reads, so an answered identifier can
        // be used with mark or isdel.
        out += " " + (g ? hex(g->bytes(), 16) : std::string("?"));
      }
      out += list ? "\n" : " null\n";
    } else {
      // An unknown word is answered and the program goes on, so one mistyped line does not hide
      // the answers after it.
      out += "bad " + op + "\n";
    }
  }
  return kZResultOK;
}
