// The messages of the clipboard channel ("CLIPBOARD"): capabilities,
// promises, data requests and data, transfer status, and the file
// contracts that move copied files block by block. Each is a channel
// message (HVPChannelMessage.h) with public members, set by the sender
// before encode and filled by decode.
//
// Threading: one thread at a time; no locks, no callbacks.
#pragma once

#include <cstdint>

#include "clipboard/model/HVClipboard.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "hvp/core/HVPChannelMessage.h"

// A message of the clipboard channel by type number, or null.
void createClipboardMessage(uint8_t type, ZSmartPtr<HVPChannelMessage>& out);

// Types 0 and 1: a side's capabilities as key-value pairs.
class HVPClipboardMessageClientCaps : public HVPClipboardMessage {
  HVP_DECLARE_MESSAGE(HVPClipboardMessageClientCaps, 0, HVPClipboardMessage)
 public:
  ZSmartPtr<ZMutableDictionary> caps;
};
class HVPClipboardMessageServerCaps : public HVPClipboardMessage {
  HVP_DECLARE_MESSAGE(HVPClipboardMessageServerCaps, 1, HVPClipboardMessage)
 public:
  ZSmartPtr<ZMutableDictionary> caps;
};

// Type 2, both ways: the types a side's clipboard now offers.
class HVPClipboardMessagePromises : public HVPClipboardMessage {
  HVP_DECLARE_MESSAGE(HVPClipboardMessagePromises, 2, HVPClipboardMessage)
 public:
  uint32_t serial = 0;
  ZSmartPtr<HVClipboard> content;
  // -1 no files, -2 the sender could not index them, else the contract.
  int32_t contractId = -1;
};

// Type 3, both ways: the wanted types (without data) of a promise.
class HVPClipboardMessageDataRequest : public HVPClipboardMessage {
  HVP_DECLARE_MESSAGE(HVPClipboardMessageDataRequest, 3, HVPClipboardMessage)
 public:
  uint32_t serial = 0;
  ZSmartPtr<HVClipboard> content;
};

// Type 4, both ways: clipboard data.
class HVPClipboardMessageData : public HVPClipboardMessage {
  HVP_DECLARE_MESSAGE(HVPClipboardMessageData, 4, HVPClipboardMessage)
 public:
  uint32_t serial = 0;
  ZSmartPtr<HVClipboard> content;
};

// Type 5, server to client: the outcome of a transfer (0 success).
class HVPClipboardMessageStatus : public HVPClipboardMessage {
  HVP_DECLARE_MESSAGE(HVPClipboardMessageStatus, 5, HVPClipboardMessage)
 public:
  uint32_t serial = 0;
  uint8_t status = 0;
};

// Type 6, both ways: one block of a contract's file, or why there is none
// (status 0 data follows, 1 unknown contract, 3 unreadable file).
class HVPClipboardMessageFileContractBlock : public HVPClipboardMessage {
  HVP_DECLARE_MESSAGE(HVPClipboardMessageFileContractBlock, 6, HVPClipboardMessage)
 public:
  int32_t requestTag = -1, contractId = -1, fileId = -1;
  int8_t status = -1;  // 255 as a byte until set
  int64_t offset = 0;
  ZSmartPtr<ZData> data;  // written only when set
};

// Type 7, both ways: a request for one block of a contract's file.
class HVPClipboardMessageFileContractBlockRequest : public HVPClipboardMessage {
  HVP_DECLARE_MESSAGE(HVPClipboardMessageFileContractBlockRequest, 7, HVPClipboardMessage)
 public:
  int32_t requestTag = -1, contractId = -1, fileId = -1;
  int64_t length = 0, offset = 0;
};

// Type 8, both ways: the contract is finished.
class HVPClipboardMessageFileContractClose : public HVPClipboardMessage {
  HVP_DECLARE_MESSAGE(HVPClipboardMessageFileContractClose, 8, HVPClipboardMessage)
 public:
  int32_t contractId = -1;
};

// Types 9 to 11: the server proposes copied files; the client accepts or
// declines. No fields.
class HVPClipboardMessageFileContractProposalNew : public HVPClipboardMessage {
  HVP_DECLARE_MESSAGE(HVPClipboardMessageFileContractProposalNew, 9, HVPClipboardMessage)
};
class HVPClipboardMessageFileContractProposalAccept : public HVPClipboardMessage {
  HVP_DECLARE_MESSAGE(HVPClipboardMessageFileContractProposalAccept, 10, HVPClipboardMessage)
};
class HVPClipboardMessageFileContractProposalCancel : public HVPClipboardMessage {
  HVP_DECLARE_MESSAGE(HVPClipboardMessageFileContractProposalCancel, 11, HVPClipboardMessage)
};
