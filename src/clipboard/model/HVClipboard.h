// The one in-memory form of clipboard content: type identifiers in a fixed
// order, each with a content dictionary holding its bytes ("data") or only
// promising them, plus the local file paths of a drag, a file-contract
// proposal, the peers the content went to and a drag image. It performs the
// conversions every protocol shares (text encodings, CF_HTML, DIB) and reads
// and writes Apple ScrapData.
//
// Threading: no lock; one thread at a time (owners serialise access).
#pragma once
#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZArray;
class ZBitmap;
class ZData;
class ZDictionary;
class ZGUID;
class ZMutableArray;
class ZMutableData;
class ZMutableDictionary;
class ZString;

class HVClipboard : public ZObject {
  Z_DECLARE_CLASS(HVClipboard, ZObject)

 public:
  static void create(ZSmartPtr<HVClipboard>& out);
  HVClipboard();
  ~HVClipboard() override;

  void description(ZSmartPtr<ZString>& out) const override;

  void clear();
  bool isEmpty() const;
  bool isPromise() const;
  ZMutableArray* types() const { return m_types.get(); }
  void setTypes(const ZArray* types);
  void setFromDictionary(const ZDictionary* dictionary, bool collectFiles);

  // Stores data (null: a promise) under the type, keeping its position;
  // returns the new content dictionary.
  void setDataForType(ZSmartPtr<ZMutableDictionary>& out, const ZString* type, const ZData* data);
  ZResult setDataForType(const char* type, const ZData* data);
  void contentForType(ZSmartPtr<ZMutableDictionary>& out, const ZString* type) const;
  void dataForType(ZSmartPtr<ZData>& out, const ZString* type) const;
  void dataForType(ZSmartPtr<ZData>& out, const char* type) const;
  void tagsForType(ZSmartPtr<ZArray>& out, const ZString* type) const;
  void removeType(const ZString* type);
  void clearDataForType(const ZString* type);
  uint64_t totalDataSize() const;
  void typeWithLargestData(ZSmartPtr<ZString>& out) const;
  void makeDynamicType(ZSmartPtr<ZString>& out) const;

  void setText(const ZString* text);
  void setRTF(const ZString* rtf);
  void setRTFData(const ZData* data);
  void setHTML(const ZData* data);
  // kZResultFail for a block whose header cannot be read or whose offsets
  // lie outside it; the model is then unchanged.
  ZResult setCFHTML(const ZData* data);
  void setPNG(const ZData* data);
  void setJPEG(const ZData* data);
  void setGIF(const ZData* data);
  void setTIFF(const ZData* data);
  void setBMP(const ZData* data);
  void setDIB(const ZData* data);
  void setDIBV5(const ZData* data);
  void setFileContract(const ZData* data);
  ZResult setFileContractProposal(const ZArray* paths);
  void setFilePaths(const ZArray* paths);

  void text(ZSmartPtr<ZString>& out) const;
  void rtfText(ZSmartPtr<ZString>& out) const;
  void htmlData(ZSmartPtr<ZData>& out) const;
  void pngData(ZSmartPtr<ZData>& out) const;
  void jpegData(ZSmartPtr<ZData>& out) const;
  void gifData(ZSmartPtr<ZData>& out) const;
  void tiffData(ZSmartPtr<ZData>& out) const;
  void bmpData(ZSmartPtr<ZData>& out) const;
  // The DIB, made from the first PNG, TIFF or JPEG (and stored) when absent.
  void dibData(ZSmartPtr<ZData>& out);
  void urlString(ZSmartPtr<ZString>& out) const;
  void fileContract(ZSmartPtr<ZDictionary>& out) const;
  void fileItems(ZSmartPtr<ZArray>& out) const;
  ZMutableArray* proposalPaths() const { return m_proposalPaths.get(); }
  ZMutableArray* filePaths() const { return m_filePaths.get(); }
  ZBitmap* dragImage() const { return m_dragImage.get(); }
  ZData* dragImageData() const { return m_dragImageData.get(); }

  bool hasType(const char* type) const;
  bool hasText() const;
  bool hasRTF() const { return hasType(kRTF); }
  bool hasHTML() const { return hasType(kHTML); }
  bool hasPNG() const { return hasType(kPNG); }
  bool hasJPEG() const { return hasType(kJPEG); }
  bool hasGIF() const { return hasType(kGIF); }
  bool hasTIFF() const { return hasType(kTIFF); }
  bool hasDIB() const { return hasType(kDIB); }
  bool hasDIBV5() const { return hasType(kDIBV5); }
  bool hasURL() const { return hasType(kURL); }
  bool hasFileContract() const { return hasType(kFileContract); }
  bool hasFiles() const { return hasType(kFiles); }
  bool hasFileURL() const { return hasType(kFileURL); }

  static bool isType(const ZString* type, const char* identifier);
  static bool isTextType(const ZString* type);
  static bool isRTFType(const ZString* type) { return isType(type, kRTF); }
  static bool isHTMLType(const ZString* type) { return isType(type, kHTML); }
  static bool isPNGType(const ZString* type) { return isType(type, kPNG); }
  static bool isJPEGType(const ZString* type) { return isType(type, kJPEG); }
  static bool isBMPType(const ZString* type) { return isType(type, kBMP); }
  static bool isDIBType(const ZString* type) { return isType(type, kDIB); }
  static bool isDIBV5Type(const ZString* type) { return isType(type, kDIBV5); }
  static bool isTIFFType(const ZString* type) { return isType(type, kTIFF); }
  static bool isFilesType(const ZString* type) { return isType(type, kFiles); }
  static bool isFileURLType(const ZString* type) { return isType(type, kFileURL); }

  ZMutableArray* deliveryList() const { return m_deliveryList.get(); }
  void setDeliveryList(const ZArray* guids);
  bool markDeliveredTo(ZGUID* guid);
  bool isDeliveredTo(const ZGUID* guid) const;
  static void deliveryListString(ZSmartPtr<ZString>& out, const ZArray* guids);
  static void deliveryListFromString(ZSmartPtr<ZMutableArray>& out, const ZString* text);

  // Replaces the content with the flavors of a ScrapData block. 0 on
  // success (also for null or empty data); kZResultInsufficientData when a
  // count or length runs past the end, after keeping the flavors before it.
  ZResult setFromAppleScrapData(const ZData* data);
  // One group with every type, in order.
  void appleScrapData(ZSmartPtr<ZMutableData>& out) const;

  static constexpr const char* kUTF8Text = "public.utf8-plain-text";
  static constexpr const char* kUTF16ExternalText = "public.utf16-external-plain-text";
  static constexpr const char* kUTF16Text = "public.utf16-plain-text";
  static constexpr const char* kRTF = "public.rtf";
  static constexpr const char* kHTML = "public.html";
  static constexpr const char* kPNG = "public.png";
  static constexpr const char* kJPEG = "public.jpeg";
  static constexpr const char* kGIF = "com.compuserve.gif";
  static constexpr const char* kTIFF = "public.tiff";
  static constexpr const char* kBMP = "com.microsoft.bmp";
  static constexpr const char* kDIB = "com.microsoft.dib";
  static constexpr const char* kDIBV5 = "com.microsoft.dibv5";
  static constexpr const char* kURL = "public.url";
  static constexpr const char* kFileURL = "public.file-url";
  static constexpr const char* kFileContract = "com.pellum.file-contract";
  static constexpr const char* kFileContractProposal = "com.pellum.file-contract-proposal";
  static constexpr const char* kFiles = "com.pellum.files";
  static constexpr const char* kDragImagePNG = "com.apple.remotedesktop.dragimage-png";

 private:
  int64_t indexOfType(const ZString* type) const;
  int64_t indexOfType(const char* type) const;
  ZMutableDictionary* contentAt(int64_t index) const;
  void setDragImage(ZBitmap* image, ZData* data);

  ZSmartPtr<ZMutableArray> m_types;
  ZSmartPtr<ZMutableArray> m_contents;  // ZMutableDictionary per type
  ZSmartPtr<ZMutableArray> m_proposalPaths;
  ZSmartPtr<ZMutableArray> m_filePaths;
  ZSmartPtr<ZMutableArray> m_deliveryList;  // ZGUID
  ZSmartPtr<ZBitmap> m_dragImage;
  ZSmartPtr<ZData> m_dragImageData;
};
