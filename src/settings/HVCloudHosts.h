// The two deployment host suffixes (dotted domain suffixes, leading dot
// included): the cloud host suffix under which the cloud service names agent
// computers, and the maker's host suffix. Records append and strip them; the
// URL import recognises cloud computers by them. The application may replace
// the defaults at start from its settings.
//
// Threading: any thread.
#pragma once

#include "foundation/ZObject.h"

class ZString;

void hvCloudHostSuffix(ZSmartPtr<ZString>& out);
void hvMakerHostSuffix(ZSmartPtr<ZString>& out);
// Null keeps a suffix as it is.
void hvSetHostSuffixes(ZString* cloud, ZString* maker);
