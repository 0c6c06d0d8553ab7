// The CUPS client library's functions that the printer classes use, opened
// when a printer is first listed or printed to: most sessions never print,
// and libcups with what it pulls in would otherwise load at every start.
//
// Threading: any thread.
#pragma once

#include <cups/cups.h>

#include "foundation/ZLazyLibrary.h"

#define WZ_CUPS_FUNCTIONS(F)                                                            \
  F(cupsGetDests) F(cupsFreeDests) F(cupsServer) F(ippPort) F(httpConnect2) F(httpClose) \
  F(httpError) F(cupsLastErrorString) F(cupsCreateJob) F(cupsStartDocument)             \
  F(cupsWriteRequestData) F(cupsFinishDocument) F(cupsCancelJob2)

struct ZCupsFunctions {
  WZ_CUPS_FUNCTIONS(WZ_LAZY_MEMBER)
};

// The functions, or null (logged) when libcups is not installed.
const ZCupsFunctions* zCups();
